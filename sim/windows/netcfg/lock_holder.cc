// Holds the network configuration's write lock for a while, as another
// configuration program would:  netcfg_lock_holder.exe HOLDER MILLISECONDS
// Signals the event "ZarnSimNetCfgLockTaken" once it holds the lock; exits 0
// after releasing it, 1 when it could not take it.
#include <stdlib.h>

#include "win32.h"

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  wchar_t holder[64] = {};
  for (int i = 0; i < 63 && argv[1][i] != 0; ++i) holder[i] = static_cast<unsigned char>(argv[1][i]);
  const DWORD hold_ms = static_cast<DWORD>(strtoul(argv[2], nullptr, 10));
  CoInitialize(nullptr);
  INetCfg* config = nullptr;
  INetCfgLock* lock = nullptr;
  int result = 1;
  if (SUCCEEDED(CoCreateInstance(CLSID_CNetCfg, nullptr, CLSCTX_INPROC_SERVER, IID_INetCfg,
                                 reinterpret_cast<void**>(&config))) &&
      SUCCEEDED(config->QueryInterface(IID_INetCfgLock, reinterpret_cast<void**>(&lock)))) {
    LPWSTR current = nullptr;
    if (lock->AcquireWriteLock(0, holder, &current) == S_OK) {
      HANDLE taken = CreateEventA(nullptr, TRUE, FALSE, "ZarnSimNetCfgLockTaken");
      SetEvent(taken);
      Sleep(hold_ms);
      lock->ReleaseWriteLock();
      CloseHandle(taken);
      result = 0;
    }
    if (current != nullptr) CoTaskMemFree(current);
  }
  if (lock != nullptr) lock->Release();
  if (config != nullptr) config->Release();
  CoUninitialize();
  return result;
}
