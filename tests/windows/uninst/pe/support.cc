/*
 * Gives the tests their hold on the system: it loads the DLL under test, steers the KELDA driver
 * through its control device, and wraps registry, file, service and process calls so that failures
 * come back as false or as an empty result. The registry helpers work under HKEY_LOCAL_MACHINE,
 * and the driver, the companion programs and the configuration server are taken from the test
 * program's own directory. A Kelda object opens the control device once, in its constructor, so
 * start_kelda has to succeed before one is made.
 */
#include "support.h"

#include <cstring>

#include "netcfg_state.h"

namespace zarnutest {

namespace {
template <typename F>
void find(HMODULE module, const char* name, F* out) {
  *out = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
}  // namespace

// Succeeds only if each export is found. When one is missing the DLL stays loaded, so unload is
// still needed after a false result.
bool Zarnu::load() {
  module = LoadLibraryA("ZARNu.dll");
  if (module == nullptr) return false;
  find(module, "UninstInitialize", &UninstInitialize);
  find(module, "UninstUnInitialize", &UninstUnInitialize);
  find(module, "IsTorvinNIC9X", &IsTorvinNIC9X);
  find(module, "IsTorvinNICNT", &IsTorvinNICNT);
  find(module, "STOPRUNNINGZARN", &STOPRUNNINGZARN);
  return UninstInitialize && UninstUnInitialize && IsTorvinNIC9X && IsTorvinNICNT && STOPRUNNINGZARN;
}

// Only the module handle is cleared; the function pointers keep their old values and must not be
// called afterwards.
void Zarnu::unload() {
  if (module != nullptr) FreeLibrary(module);
  module = nullptr;
}

std::string bin_directory() {
  std::string d = program_directory();
  // One closing separator is dropped, because callers add their own before a file name.
  if (!d.empty() && (d.back() == '\\' || d.back() == '/')) d.pop_back();
  return d;
}

std::string system_directory() {
  char path[MAX_PATH];
  UINT n = GetSystemDirectoryA(path, sizeof path);
  // On success the length leaves out the closing zero. If the buffer is too small the needed size
  // comes back instead, which is not below MAX_PATH, so the result is empty, as it is on failure
  // (0).
  return std::string(path, n < sizeof path ? n : 0);
}

std::string windows_directory() {
  char path[MAX_PATH];
  UINT n = GetWindowsDirectoryA(path, sizeof path);
  return std::string(path, n < sizeof path ? n : 0);
}

KeldaSlot slot(uint16_t location, uint16_t vendor, uint16_t device, uint8_t revision, uint16_t subsystem_vendor,
               uint16_t subsystem, uint16_t reply_length) {
  KeldaSlot s{};
  s.location = location;
  s.reply_length = reply_length;
  // The pattern wraps at 256, so offset 0xC0 holds 0. The identity fields are then written over
  // it, low byte first: vendor 0x1234 puts 0x34 at offset 0 and 0x12 at offset 1.
  for (int i = 0; i < 256; ++i) s.config[i] = static_cast<uint8_t>(0x40 + i);  // the rest of the space: noise
  s.config[0] = vendor & 0xFF, s.config[1] = vendor >> 8;
  s.config[2] = device & 0xFF, s.config[3] = device >> 8;
  s.config[8] = revision;
  s.config[44] = subsystem_vendor & 0xFF, s.config[45] = subsystem_vendor >> 8;
  s.config[46] = subsystem & 0xFF, s.config[47] = subsystem >> 8;
  return s;
}

Kelda::Kelda() {
  control_ = CreateFileA("\\\\.\\KELDACtl", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}
Kelda::~Kelda() {
  if (control_ != INVALID_HANDLE_VALUE) CloseHandle(control_);
}
bool Kelda::reset() {
  DWORD n = 0;
  return DeviceIoControl(control_, KELDA_RESET, nullptr, 0, nullptr, 0, &n, nullptr) != 0;
}
bool Kelda::add(const KeldaSlot& s) {
  DWORD n = 0;
  return DeviceIoControl(control_, KELDA_ADD_SLOT, const_cast<KeldaSlot*>(&s), sizeof s, nullptr, 0, &n, nullptr) != 0;
}
KeldaCounts Kelda::counts() {
  // Zeroed first, so a failed request reads as no activity.
  KeldaCounts c{};
  DWORD n = 0;
  DeviceIoControl(control_, KELDA_GET_COUNTS, nullptr, 0, &c, sizeof c, &n, nullptr);
  return c;
}
std::vector<uint16_t> Kelda::log() {
  std::vector<uint16_t> entries(kKeldaLogEntries);
  DWORD n = 0;
  if (!DeviceIoControl(control_, KELDA_GET_LOG, nullptr, 0, entries.data(),
                       static_cast<DWORD>(entries.size() * sizeof(uint16_t)), &n, nullptr)) {
    entries.clear();
  }
  // The buffer was sized for a full log; the driver's own count tells how many entries belong to
  // the result.
  entries.resize(counts().logged);
  return entries;
}

// Can be called repeatedly: the file is copied only when missing, an existing service is opened
// rather than created, and a driver that already runs counts as started.
bool start_kelda() {
  const std::string target = system_directory() + "\\kelda.sys";
  if (!file_exists(target)) CopyFileA((bin_directory() + "\\kelda.sys").c_str(), target.c_str(), FALSE);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  SC_HANDLE service = OpenServiceA(manager, "KELDA", SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    service = CreateServiceA(manager, "KELDA", "KELDA", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, target.c_str(), nullptr, nullptr, nullptr,
                             nullptr, nullptr);
  }
  bool ok = service != nullptr &&
            (StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING);
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

// The length includes the closing zero. A null name sets the key's default value, and a missing
// key is created.
bool set_string(const std::string& key, const char* name, const std::string& value, DWORD type) {
  return RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, type, value.c_str(),
                         static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}
bool set_dword(const std::string& key, const char* name, DWORD value) {
  return RegSetKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value, sizeof value) == ERROR_SUCCESS;
}
bool delete_value(const std::string& key, const char* name) {
  LONG r = RegDeleteKeyValueA(HKEY_LOCAL_MACHINE, key.c_str(), name);
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}
bool delete_tree(const std::string& key) {
  LONG r = RegDeleteTreeA(HKEY_LOCAL_MACHINE, key.c_str());
  // RegDeleteTreeA may or may not take the key itself along with its contents, so it is deleted
  // once more; "not found" then means the work is done.
  if (r == ERROR_SUCCESS) r = RegDeleteKeyA(HKEY_LOCAL_MACHINE, key.c_str());
  return r == ERROR_SUCCESS || r == ERROR_FILE_NOT_FOUND;
}
bool key_exists(const std::string& key) {
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return false;
  RegCloseKey(h);
  return true;
}
std::string read_string(const std::string& key, const char* name) {
  std::vector<char> buffer(65536);
  // One byte is held back so that the buffer always ends in a zero. A missing value, one of
  // another type and one too long all give "", just like an empty string.
  DWORD size = static_cast<DWORD>(buffer.size() - 1);
  if (RegGetValueA(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer.data(), &size) !=
      ERROR_SUCCESS) {
    return "";
  }
  return buffer.data();
}

bool write_file(const std::string& path, const std::string& text) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  DWORD n = 0;
  // A short write counts as failure even if WriteFile itself reports success.
  bool ok = WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &n, nullptr) && n == text.size();
  CloseHandle(f);
  return ok;
}
// Also true for a directory, since only the attributes are asked for.
bool file_exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }
std::string read_file(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return "";
  std::string text;
  char chunk[4096];
  // At the end of the file ReadFile succeeds with 0 bytes, so the loop needs the count as well as
  // the result. A read error also ends it, and the text so far is returned.
  DWORD n = 0;
  while (ReadFile(f, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
  CloseHandle(f);
  return text;
}

// Registers the service without copying a driver file or starting it. One that already exists is
// accepted as it is, with its settings unchanged.
bool create_idle_service(const char* name) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  if (manager == nullptr) return false;
  const std::string path = system_directory() + "\\drivers\\" + name + ".sys";
  SC_HANDLE service = CreateServiceA(manager, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  bool ok = service != nullptr || GetLastError() == ERROR_SERVICE_EXISTS;
  if (service != nullptr) CloseServiceHandle(service);
  CloseServiceHandle(manager);
  return ok;
}

// A deleted service can still be opened until its last handle is closed, so this polls until the
// manager no longer knows the name. Only the sleeps are counted: with 50 ms it looks at 0, 20, 40
// and 60 and then gives up, and with 0 it looks once.
bool service_gone(const char* name, DWORD ms) {
  for (DWORD waited = 0;; waited += 20) {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE service = manager != nullptr ? OpenServiceA(manager, name, SERVICE_QUERY_STATUS) : nullptr;
    // Read before the handles are closed, as closing may change it. The handles are closed before
    // each sleep, so the polling does not itself keep the service alive.
    const DWORD error = GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    if (manager != nullptr) CloseServiceHandle(manager);
    if (service == nullptr && error == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    if (waited >= ms) return false;
    Sleep(20);
  }
}

bool install_netcfg_server() {
  const std::string clsid = "SOFTWARE\\Classes\\CLSID\\{5B035261-40F9-11D1-AAEC-00805FC1270E}\\InprocServer32";
  // COM loads the DLL named by the default value of InprocServer32, so creating this class yields
  // the server beside the tests. The old state is deleted before the empty Log and LockHolder are
  // written, or it would take them with it.
  return set_string(clsid, nullptr, bin_directory() + "\\" + kNetCfgServerFile) &&
         set_string(clsid, "ThreadingModel", "Both") && delete_tree(kNetCfgKey) &&
         set_string(kNetCfgKey, "Log", "") && set_string(kNetCfgKey, "LockHolder", "");
}

bool add_component(const char* inf_id, const char* class_text) {
  return set_string(std::string(kNetCfgComponentsKey) + "\\" + inf_id, "Class", class_text);
}

std::string netcfg_log() { return read_string(kNetCfgKey, "Log"); }

// STILL_ACTIVE means that there is no process or that it was still running when the wait ended.
DWORD Process::exit_code(DWORD wait_ms) {
  DWORD code = STILL_ACTIVE;
  if (handle == nullptr) return code;
  WaitForSingleObject(handle, wait_ms);
  GetExitCodeProcess(handle, &code);
  return code;
}

void Process::close() {
  if (handle == nullptr) return;
  // A process that has not ended by itself is killed with exit code 250. The handle is cleared
  // afterwards, so a second close does nothing.
  if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) TerminateProcess(handle, 250);
  CloseHandle(handle);
  handle = nullptr;
}

bool start_program(const std::string& name, const std::string& args, Process* process) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const std::string path = bin_directory() + "\\" + name;
  // The quotes keep a directory with spaces from being split into several arguments.
  std::string command = "\"" + path + "\" " + args;
  if (!CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
    return false;
  }
  // Only the process handle is kept; it passes to the Process, whose close releases it.
  CloseHandle(info.hThread);
  process->handle = info.hProcess;
  return true;
}

// Ready means that a window titled with the program's name exists. It is looked for up to 500
// times, 10 ms apart, so for about five seconds, and the wait stops early if the process exits.
// After a false result the process may still be running, and the caller has to close it.
bool start_companion(const char* name, const std::string& args, Process* process) {
  if (!start_program(std::string(name) + ".exe", args, process)) return false;
  for (int i = 0; i < 500; ++i) {
    if (FindWindowA(nullptr, name) != nullptr) return true;
    if (WaitForSingleObject(process->handle, 10) == WAIT_OBJECT_0) return false;
  }
  return false;
}

}  // namespace zarnutest
