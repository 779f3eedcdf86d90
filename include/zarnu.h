/* ZARNu.dll: the five exports the package's setup program calls, for C and
   C++. Each takes three 32-bit arguments (addresses where it names them), is
   stdcall (WINAPI) and exported undecorated; none reports a failure of its
   own. An area is 256 bytes: on return it holds the identity texts of the
   adapters found, at most 255 characters and the zero. */
#ifndef ZARNU_H
#define ZARNU_H

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Closes the companion programs and removes the package's drivers, services
   and OEM INF files; 0. */
DWORD WINAPI UninstInitialize(DWORD reserved1, DWORD reserved2, DWORD reserved3);
/* Changes nothing; 0. */
DWORD WINAPI UninstUnInitialize(DWORD reserved1, DWORD reserved2, DWORD reserved3);
/* Windows 9x only: scans the PCI configuration ports for the device whose
   identifier *device_and_count holds; 1 when found. *device_and_count then
   holds the count of matches and area their texts. */
DWORD WINAPI IsTorvinNIC9X(DWORD reserved, DWORD* device_and_count, char* area);
/* NT family: area names the directory of kelda.sys on entry; scans for every
   device of the maker through the KELDA driver; 1 when one is found. *count
   holds the count of matches and area their texts. */
DWORD WINAPI IsTorvinNICNT(DWORD reserved, DWORD* count, char* area);
/* Asks the companion programs to close; ZARNMon's answer, or 0. */
DWORD WINAPI STOPRUNNINGZARN(DWORD reserved1, DWORD reserved2, DWORD reserved3);

#ifdef __cplusplus
}
#endif

#endif /* ZARNU_H */
