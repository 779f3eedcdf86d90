// A DLL that carries its own copy of sim_win32 with every symbol but its
// exports made local (private_copy_dll.map), as ZARNPKT is built. Its calls
// must still reach the machine of the program that loads it.
#include "win32.h"

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) { return TRUE; }

extern "C" HANDLE PrivateCopyOpen(const char* name) {
  return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
}

extern "C" BOOL PrivateCopyClose(HANDLE handle) { return CloseHandle(handle); }
