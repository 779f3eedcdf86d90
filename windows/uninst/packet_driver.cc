// The packet driver library's protocol driver service goes with the package,
// unless another product still counts on its file under SharedDLLs.
#include "cleanup_rules.h"
#include "uninst.h"

namespace zarnu {

bool IsPacketDriverUnshared(unsigned major) {
  Path key;
  packet_driver_key(major, key);
  HKEY service = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE, &service) != ERROR_SUCCESS) return false;
  char image_path[kPathBytes + 1] = {};
  DWORD type = 0, size = kPathBytes;
  const LONG found =
      RegQueryValueExA(service, kImagePathValue, nullptr, &type, reinterpret_cast<BYTE*>(image_path), &size);
  RegCloseKey(service);
  // Without its file's name there is no telling who else counts on it.
  if (found != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  HKEY shared = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSharedDllsKey, 0, KEY_QUERY_VALUE, &shared) != ERROR_SUCCESS) return false;
  // Up to four bytes of the count, whatever the value's type: a longer value
  // does not fit and cannot be read.
  const char* name = shared_count_name(image_path, sizeof image_path);
  uint8_t count[4] = {};
  DWORD count_size = sizeof count;
  const LONG read = RegQueryValueExA(shared, name, nullptr, nullptr, count, &count_size);
  RegCloseKey(shared);
  const CountRead outcome = read == ERROR_SUCCESS          ? CountRead::kRead
                            : read == ERROR_FILE_NOT_FOUND ? CountRead::kMissing
                                                           : CountRead::kUnreadable;
  return shared_count_allows_removal(outcome, count, count_size);
}

void RemovePacketDriverService() {
  const unsigned major = GetVersion() & 0xFFu;
  if (!IsPacketDriverUnshared(major)) return;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return;
  const char* name = packet_driver_service(major);
  SC_HANDLE service = name != nullptr ? OpenServiceA(manager, name, SERVICE_ALL_ACCESS) : nullptr;
  if (service != nullptr) {
    SERVICE_STATUS status;
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    DeleteService(service);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace zarnu
