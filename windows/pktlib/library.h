// What the library keeps per process, shared by its parts.
#pragma once

#include "win32.h"
#include "zarnpkt.h"

namespace zarnpkt {

// The library's last-error value (Z32I_GetLastError reads and clears it).
void reset_error();
void set_error(DWORD code);
DWORD set_system_error();  // the thread's system error, kept and returned
DWORD last_error();

// The version record filled by Z32I_OSGetPlatformVersion.
const OSVERSIONINFOA& version_record();

HMODULE library_module();
Z32I_SHARED_STATE* shared_state();  // null when the section is not mapped

// The protocol driver (driver.cc).
void stop_driver();

// A request to the driver with an OVERLAPPED of its own (a fresh event),
// waited for; the system error, or 0. `overlapped_after` gets the OVERLAPPED
// as the driver left it.
DWORD control_and_wait(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                       OVERLAPPED* overlapped_after);

// One of the library's own private requests on an event made for it.
DWORD own_private_request(HANDLE adapter, DWORD type, DWORD oid, LPVOID buffer, DWORD length, BOOL manual_reset);

}  // namespace zarnpkt
