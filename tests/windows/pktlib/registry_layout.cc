/*
 * Rebuilds an adapters key from scratch so that a test starts from a known registry. The first
 * failing call returns false, and whatever was written by then stays.
 */
#include "registry_layout.h"

#include <cstring>
#include <string>

namespace pkttest {

// Replaces the adapters key `path` with exactly `values`, in this order.
bool lay_out(const char* path, const std::vector<Value>& values) {
  LONG gone = RegDeleteTreeA(HKEY_LOCAL_MACHINE, path);
  if (gone != ERROR_SUCCESS && gone != ERROR_FILE_NOT_FOUND) return false;
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return false;
  }
  RegCloseKey(key);
  for (const Value& v : values) {
    std::string full = std::string(path) + "\\" + v.subkey;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, full.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
      return false;
    }
    // The size counts the terminating null: "Torvin" is stored as 7 bytes, and a REG_BINARY value
    // gets the extra byte too.
    LONG set = v.name == nullptr ? ERROR_SUCCESS
                                 : RegSetValueExA(key, v.name, 0, v.type, reinterpret_cast<const BYTE*>(v.text),
                                                  static_cast<DWORD>(strlen(v.text) + 1));
    RegCloseKey(key);
    if (set != ERROR_SUCCESS) return false;
  }
  return true;
}

}  // namespace pkttest
