// Adapter keys laid out in the test prefix's registry, as the library reads them.
#pragma once

#include <vector>

#include "win32.h"

namespace pkttest {

constexpr char k9xKey[] = "System\\CurrentControlSet\\Services\\Class\\Net";
constexpr char kWin2000Key[] = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr char kNt4Key[] = "Software\\Microsoft\\Windows NT\\CurrentVersion\\NetworkCards";

struct Value {
  const char* subkey;  // below the adapters key; may hold a further level ("0001\\Ndi")
  const char* name;    // null: the subkey alone
  const char* text;
  DWORD type = REG_SZ;
};

// Replaces the adapters key `path` (under HKEY_LOCAL_MACHINE) with exactly `values`.
bool lay_out(const char* path, const std::vector<Value>& values);

}  // namespace pkttest
