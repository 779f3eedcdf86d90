// The protocol driver: which build, opening its device (installing and
// starting its service on the NT family, loading its file on the 9x family),
// binding an open to an adapter, closing it, and stopping the driver.
#include <cstring>
#include <initializer_list>

#include "pkt_decisions.h"
#include "library.h"
#include "ndis.h"

namespace zarnpkt {
namespace {

constexpr DWORD kDeviceAccess = GENERIC_READ | GENERIC_WRITE;
constexpr DWORD kSharedAccess = FILE_SHARE_READ | FILE_SHARE_WRITE;
// The database lock is polled every 100 ms for at most 30 s; then the service
// is installed without it, as a stuck lock must not hang the caller forever.
constexpr DWORD kLockPollMs = 100;
constexpr int kLockPolls = 300;

const char* nt_driver() { return nt_driver_name(Z32I_IsWindows2000() != 0); }

// The driver file beside the library, by its short path.
bool library_driver_path(const char* base, const char* extension, char (&out)[MAX_PATH]) {
  char module[MAX_PATH];
  DWORD n = GetModuleFileNameA(library_module(), module, sizeof module);
  if (n == 0 || n >= sizeof module) return false;
  GetShortPathNameA(module, module, sizeof module);  // in place; the long name stays if it fails
  return driver_file_path(module, base, extension, out);
}

HANDLE open_device(const char* base, DWORD share, DWORD disposition, DWORD flags) {
  char path[MAX_PATH];
  if (!device_path(base, path)) return INVALID_HANDLE_VALUE;
  return CreateFileA(path, kDeviceAccess, share, nullptr, disposition, flags, nullptr);
}

bool install_service(const char* name, const char* path) {
  reset_error();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) {
    set_system_error();
    return false;
  }
  SC_LOCK lock = nullptr;
  for (int poll = 0; (lock = LockServiceDatabase(manager)) == nullptr && poll < kLockPolls; ++poll) Sleep(kLockPollMs);
  ServiceParameters p = service_parameters(name);
  SC_HANDLE service = OpenServiceA(manager, name, p.access);
  if (service == nullptr) {
    service = CreateServiceA(manager, name, p.display_name, p.access, p.type, p.start_type, p.error_control, path,
                             p.load_order_group, nullptr, nullptr, nullptr, nullptr);
  }
  DWORD error = service == nullptr ? GetLastError() : ERROR_SUCCESS;  // before the unlock can change it
  if (lock != nullptr) UnlockServiceDatabase(lock);
  if (service != nullptr) {
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    return true;
  }
  set_error(error);
  CloseServiceHandle(manager);
  return error == ERROR_SERVICE_EXISTS;
}

bool start_service(const char* name) {
  reset_error();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name, SERVICE_START) : nullptr;
  if (service == nullptr) {
    set_system_error();
    if (manager != nullptr) CloseServiceHandle(manager);
    return false;
  }
  bool started = StartServiceA(service, 0, nullptr) != 0;
  if (!started) {
    DWORD error = GetLastError();
    started = error == ERROR_SERVICE_ALREADY_RUNNING;
    if (!started) set_error(error);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return started;
}

// NT family: the device of the driver for this version; with `install`, the
// driver's service is installed and started when the device is missing.
HANDLE open_nt_driver(bool install) {
  reset_error();
  const char* base = nt_driver();
  constexpr DWORD kFlags = FILE_FLAG_OVERLAPPED | FILE_FLAG_NO_BUFFERING | FILE_ATTRIBUTE_NORMAL;
  HANDLE device = open_device(base, 0, OPEN_EXISTING, kFlags);
  if (device != INVALID_HANDLE_VALUE) return device;
  set_system_error();
  if (!install) return INVALID_HANDLE_VALUE;
  char path[MAX_PATH];
  if (!library_driver_path(base, kSysExtension, path)) return INVALID_HANDLE_VALUE;
  if (!start_service(base) && (!install_service(base, path) || !start_service(base))) return INVALID_HANDLE_VALUE;
  return open_device(base, kSharedAccess, OPEN_EXISTING, kFlags);
}

// 9x family (and any platform outside the NT family): a driver present under
// either device name, or, with `load`, the one loaded from its file.
HANDLE open_9x_driver(bool load) {
  reset_error();
  constexpr DWORD kFlags = FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL;
  for (const char* base : {kDriverWin2k, kDriverVxd}) {
    HANDLE device = open_device(base, kSharedAccess, OPEN_EXISTING, kFlags);
    if (device != INVALID_HANDLE_VALUE) return device;
  }
  if (!load) return INVALID_HANDLE_VALUE;
  char file[MAX_PATH];
  if (!library_driver_path(kDriverVxd, kVxdExtension, file)) return INVALID_HANDLE_VALUE;
  return open_device(file, kSharedAccess, CREATE_NEW, kFlags | FILE_FLAG_DELETE_ON_CLOSE);
}

// Sends a bind control; the system error (or the 9x driver's refusal) is left
// as the last error, and the handle closed, when it fails.
bool bind(HANDLE device, DWORD code, LPVOID name, DWORD length, bool check_refusal) {
  OVERLAPPED after{};
  DWORD control_error = control_and_wait(device, code, name, length, nullptr, 0, &after);
  DWORD error = bind_error(control_error, check_refusal, after.Offset);
  if (error == ERROR_SUCCESS) return true;
  set_error(error);
  CloseHandle(device);
  return false;
}

// Whether the driver may be stopped when the last process lets the library go.
bool may_unload(HANDLE adapter) {
  bool config_read = false;
  DWORD start_type = SERVICE_DEMAND_START;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager != nullptr) {
    SC_HANDLE service = OpenServiceA(manager, nt_driver(), SERVICE_QUERY_CONFIG);
    if (service != nullptr) {
      constexpr DWORD kConfigBytes = 4096;
      auto* config = static_cast<LPQUERY_SERVICE_CONFIGA>(LocalAlloc(LPTR, kConfigBytes));
      if (config != nullptr) {
        DWORD needed = 0;
        config_read = QueryServiceConfigA(service, config, kConfigBytes, &needed) != 0;
        if (config_read) start_type = config->dwStartType;
        else set_system_error();
        LocalFree(config);
      }
      CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
  }
  if (config_read && start_type != SERVICE_DEMAND_START) return false;  // a driver started otherwise stays
  DWORD word = 0;
  DWORD result = own_private_request(adapter, NdisRequestQueryInformation, OID_Z32I_UNLOAD_QUERY, &word,
                                     sizeof word, TRUE);
  return unload_decision(config_read, start_type, result, word);
}

}  // namespace

void stop_driver() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return;
  SC_HANDLE service = OpenServiceA(manager, nt_driver(), SERVICE_STOP);
  if (service != nullptr) {
    SERVICE_STATUS status{};
    ControlService(service, SERVICE_CONTROL_STOP, &status);
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
}

}  // namespace zarnpkt

using namespace zarnpkt;

extern "C" {

HANDLE Z32I_CALL Z32I_OpenProtocolDriver(void) {
  return Z32I_IsWindowsNT() ? open_nt_driver(false) : open_9x_driver(false);
}

HANDLE Z32I_CALL Z32I_OpenAdapterA(LPCSTR adapter_name) {
  reset_error();
  bool nt = Z32I_IsWindowsNT() != 0;
  if (!nt && !Z32I_IsWindows95()) return nullptr;
  if (adapter_name == nullptr) {
    set_error(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE device = nt ? open_nt_driver(true) : open_9x_driver(true);
  if (device == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  char short_name[k9xAdapterNameBytes];
  LPVOID name = const_cast<char*>(adapter_name);
  DWORD length = static_cast<DWORD>(strlen(adapter_name) + 1);
  if (!nt) {
    win9x_adapter_name(adapter_name, short_name);
    name = short_name;
    length = k9xAdapterNameBytes;
  }
  if (!bind(device, IOCTL_Z32I_BIND_ADAPTER, name, length, !nt)) return INVALID_HANDLE_VALUE;
  if (!bind(device, IOCTL_Z32I_OPEN_ADAPTER, name, length, false)) return INVALID_HANDLE_VALUE;
  return device;
}

HANDLE Z32I_CALL Z32I_OpenAdapterW(const void*) {
  reset_error();
  return nullptr;
}

BOOLEAN Z32I_CALL Z32I_CloseAdapter(HANDLE adapter) {
  if (adapter == INVALID_HANDLE_VALUE) return 0;
  if (Z32I_IsWindowsNT()) {
    if (Z32I_SHARED_STATE* shared = shared_state()) shared->UnloadOnLastDetach = may_unload(adapter) ? 1 : 0;
  } else if (!Z32I_IsWindows95()) {
    return 0;
  }
  if (CloseHandle(adapter)) return 1;
  set_system_error();
  return 0;
}

}  // extern "C"
