/* What ZARNu and the package's companion programs (ZARNMon, ZARNDiag) agree
   on: the window titles, the registered window message names and the value a
   running companion answers its check message with.
   C and C++: C++ sees typed constants, C the same values as macros. */
#ifndef ZARNU_COMPANIONS_H
#define ZARNU_COMPANIONS_H

#include <stdint.h>

#ifdef __cplusplus

constexpr uint32_t ZARN_ALIVE_REPLY = 0x5A41524Eu;

constexpr char kZarnMonTitle[] = "ZARNMon";
constexpr char kZarnMonCheckMessage[] = "CheckZARNMonIsRunning";
constexpr char kZarnMonCloseMessage[] = "CloseExitZARNMon";
constexpr char kZarnDiagTitle[] = "ZARNDiag";
constexpr char kZarnDiagCheckMessage[] = "CheckZARNDiagIsRunning";
constexpr char kZarnDiagCloseMessage[] = "CloseExitZARNDiag";

#else

#define ZARN_ALIVE_REPLY 0x5A41524Eu

#define kZarnMonTitle "ZARNMon"
#define kZarnMonCheckMessage "CheckZARNMonIsRunning"
#define kZarnMonCloseMessage "CloseExitZARNMon"
#define kZarnDiagTitle "ZARNDiag"
#define kZarnDiagCheckMessage "CheckZARNDiagIsRunning"
#define kZarnDiagCloseMessage "CloseExitZARNDiag"

#endif

#endif /* ZARNU_COMPANIONS_H */
