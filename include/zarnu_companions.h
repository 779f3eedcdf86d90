// What ZARNu and the package's companion programs (ZARNMon, ZARNDiag) agree
// on: the window titles, the registered window message names and the value a
// running companion answers its check message with.
#pragma once

#include <stdint.h>

constexpr uint32_t ZARN_ALIVE_REPLY = 0x5A41524Eu;

constexpr char kZarnMonTitle[] = "ZARNMon";
constexpr char kZarnMonCheckMessage[] = "CheckZARNMonIsRunning";
constexpr char kZarnMonCloseMessage[] = "CloseExitZARNMon";
constexpr char kZarnDiagTitle[] = "ZARNDiag";
constexpr char kZarnDiagCheckMessage[] = "CheckZARNDiagIsRunning";
constexpr char kZarnDiagCloseMessage[] = "CloseExitZARNDiag";
