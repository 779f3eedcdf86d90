// naisim.exe: lays out the machine naisvc finds under Wine. It starts the
// stand-in protocol driver (service ZARNPKT5, as ZARNPKT installs it), gives
// it the maker's adapters with an answer for every OID that naisvc asks, and
// lists them in the Windows 2000 network class key, where ZARNPKT's registry
// walk finds them; naisvc.exe is made to play Windows XP.
//   naisim [-count N] [-ninth] [-fail OID]
// -count N: adapters of the maker that open (0..8, default 8); -ninth: one
// more of the maker in the registry; -fail OID: that OID (hex) fails on the
// first adapter. Row r of naisvc answers the values of AdapterValues(r).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "control.h"
#include "naisim_values.h"
#include "win32.h"

namespace {

constexpr char kClassKey[] = "System\\CurrentControlSet\\Control\\Class\\{4D36E972-E325-11CE-BFC1-08002BE10318}";

bool StartDriver() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, "ZARNPKT5", SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string file(path, n);
    file = file.substr(0, file.find_last_of('\\') + 1) + "ZARNPKT5.SYS";
    service = CreateServiceA(manager, "ZARNPKT5", "ZARNPKT5", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, file.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
  }
  bool ok = service != nullptr && (StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
  for (int i = 0; ok && i < 100; ++i) {
    SERVICE_STATUS status{};
    if (QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING) break;
    Sleep(50);
  }
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

HANDLE control = INVALID_HANDLE_VALUE;

bool Control(DWORD code, const void* in, DWORD in_size, void* out = nullptr, DWORD out_size = 0) {
  DWORD done = 0;
  return DeviceIoControl(control, code, const_cast<void*>(in), in_size, out, out_size, &done, nullptr) != 0;
}

bool SetOid(uint32_t adapter, uint32_t oid, const void* data, uint32_t length) {
  ZsimOid record{};
  record.adapter = adapter;
  record.oid = oid;
  record.length = length;
  memcpy(record.data, data, length < kZsimOidBytes ? length : kZsimOidBytes);
  return Control(ZSIM_SET_OID, &record, sizeof record);
}

bool SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool ListAdapter(int subkey, const std::string& description, const std::string& device_id, const std::string& name) {
  char path[300];
  snprintf(path, sizeof path, "%s\\%04d", kClassKey, subkey);
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) != 0) {
    return false;
  }
  bool ok = SetText(key, "DriverDesc", description) && SetText(key, "MatchingDeviceId", device_id) &&
            SetText(key, "NetCfgInstanceID", name);
  RegCloseKey(key);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int count = 8;
  bool ninth = false;
  uint32_t failing = 0;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "-count") == 0 && i + 1 < argc) count = atoi(argv[++i]);
    else if (strcmp(argv[i], "-ninth") == 0) ninth = true;
    else if (strcmp(argv[i], "-fail") == 0 && i + 1 < argc) failing = static_cast<uint32_t>(strtoul(argv[++i], nullptr, 16));
  }
  if (count < 0 || count > 8) {
    fprintf(stderr, "naisim: -count 0..8\n");
    return 2;
  }
  // naisvc plays Windows XP: ZARNPKT5 and the Windows 2000 network class key.
  HKEY version = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\AppDefaults\\naisvc.exe", 0, nullptr, 0, KEY_ALL_ACCESS,
                      nullptr, &version, nullptr) == 0) {
    SetText(version, "Version", "winxp");
    RegCloseKey(version);
  }
  if (!StartDriver()) {
    fprintf(stderr, "naisim: the stand-in driver ZARNPKT5 does not start (%lu)\n", GetLastError());
    return 1;
  }
  control = CreateFileA("\\\\.\\ZARNPKT5Ctl", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (control == INVALID_HANDLE_VALUE || !Control(ZSIM_RESET, nullptr, 0)) {
    fprintf(stderr, "naisim: no control device (%lu)\n", GetLastError());
    return 1;
  }
  // The driver stays loaded when the last process lets ZARNPKT go, as an
  // installed driver does: a service started now would otherwise have to
  // start it again from its ServiceMain, which Wine's service control
  // manager, busy starting that service, does not serve.
  ZsimKnobs knobs{};
  knobs.unload_word = 0x1;
  Control(ZSIM_SET_KNOBS, &knobs, sizeof knobs);
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, kClassKey);
  // The driver starts with \Device\E100B1, \Device\{GUID} and a 9x name;
  // the other adapters of the maker are added after them.
  uint32_t driver_index[8] = {0, 1};
  std::string names[8] = {"E100B1", ZSIM_DEFAULT_GUID};
  for (int r = 3; r <= count; ++r) {
    ZsimAdapter adapter{};
    snprintf(adapter.name, sizeof adapter.name, "\\Device\\TVN%d", r);
    uint32_t index = 0;
    if (!Control(ZSIM_ADD_ADAPTER, &adapter, sizeof adapter, &index, sizeof index)) {
      fprintf(stderr, "naisim: the driver takes no adapter %d (%lu)\n", r, GetLastError());
      return 1;
    }
    driver_index[r - 1] = index;
    names[r - 1] = std::string("TVN") + std::to_string(r);
  }
  int subkey = 0;
  ListAdapter(subkey++, "Other Fast Ethernet Adapter", "PCI\\VEN_8086&DEV_1229", "{OTHER-MAKER}");
  for (int r = 1; r <= count; ++r) {
    AdapterValues v = ValuesOfRow(static_cast<uint32_t>(r));
    for (const OidValue& o : v.oids) {
      if (!SetOid(driver_index[r - 1], o.oid, o.data, o.length)) {
        fprintf(stderr, "naisim: OID %08X not set\n", o.oid);
        return 1;
      }
    }
    ListAdapter(subkey++, "TORVIN Fast Ethernet Adapter", "PCI\\VEN_1C6B&DEV_0A10", names[r - 1]);
  }
  if (ninth) ListAdapter(subkey++, "TORVIN Fast Ethernet Adapter", "PCI\\VEN_1C6B&DEV_0A11", "TVN9");
  if (failing != 0) {
    ZsimOid fail{};
    fail.adapter = 0;
    fail.oid = failing;
    fail.length = 0xC0000001;
    Control(ZSIM_FAIL_OID, &fail, sizeof fail);
  }
  printf("naisim: %d adapters of the maker%s\n", count, ninth ? " and a ninth in the registry" : "");
  return 0;
}
