#include "stand_in.h"

#include <cstdio>
#include <cstring>

namespace pkttest {

// Returns the directory with its trailing separator, so callers just append a file name:
// "C:\t\a.exe" gives "C:\t\". A failed or truncated path gives an empty string.
std::string program_directory() {
  char path[MAX_PATH];
  DWORD n = GetModuleFileNameA(nullptr, path, sizeof path);
  std::string s(path, n < sizeof path ? n : 0);
  size_t slash = s.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : s.substr(0, slash + 1);
}

namespace {

struct Manager {
  SC_HANDLE handle = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ~Manager() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

// Opens an existing service; the handle is null if either the manager or the service could not be
// opened. Declared after its Manager, it is closed before it.
struct Service {
  SC_HANDLE handle;
  Service(const Manager& m, const char* name, DWORD access)
      : handle(m.handle != nullptr ? OpenServiceA(m.handle, name, access) : nullptr) {}
  ~Service() {
    if (handle != nullptr) CloseServiceHandle(handle);
  }
};

}  // namespace

// Returns 0 for a service that is missing or cannot be queried, which no real state uses, as
// SERVICE_STOPPED is 1.
DWORD service_state(const char* name) {
  Manager m;
  Service s(m, name, SERVICE_QUERY_STATUS);
  SERVICE_STATUS status{};
  if (s.handle == nullptr || !QueryServiceStatus(s.handle, &status)) return 0;
  return status.dwCurrentState;
}

// Returns the last state seen, so the caller compares it with `wanted`. The limit counts sleeps,
// not clock time: 300 ms allows 15 of them, and a state that already matches returns at once.
DWORD wait_for_service_state(const char* name, DWORD wanted, DWORD ms) {
  DWORD state = service_state(name);
  for (DWORD waited = 0; state != wanted && waited < ms; waited += 20) {
    Sleep(20);
    state = service_state(name);
  }
  return state;
}

bool remove_service(const char* name) {
  {
    // The inner block closes these handles before the wait below, which could not succeed while
    // this function still held the service open.
    Manager m;
    Service s(m, name, SERVICE_STOP | DELETE | SERVICE_QUERY_STATUS);
    // A service that does not exist already counts as removed.
    if (s.handle == nullptr) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    SERVICE_STATUS status{};
    // The result is ignored because a service that is already stopped refuses the request. The
    // loop then allows about 2 seconds for the stop.
    ControlService(s.handle, SERVICE_CONTROL_STOP, &status);
    for (int i = 0; i < 100 && QueryServiceStatus(s.handle, &status) && status.dwCurrentState != SERVICE_STOPPED; ++i) {
      Sleep(20);
    }
    DeleteService(s.handle);
  }
  // The manager lets a deleted service go once every handle to it is closed.
  for (int i = 0; i < 250; ++i) {
    // Opened anew in each round and closed at its end, so the poll's own handle does not keep the
    // service alive. 250 rounds of 20 ms give about 5 seconds.
    Manager m;
    Service s(m, name, SERVICE_QUERY_STATUS);
    if (s.handle == nullptr && GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST) return true;
    Sleep(20);
  }
  return false;
}

// Succeeds if the service runs afterwards, whether or not this call started it. An installed
// service is reused with its stored configuration; the path beside the test program is used only
// when creating one.
bool start_driver_service(const char* name) {
  Manager m;
  if (m.handle == nullptr) return false;
  std::string path = program_directory() + name + ".SYS";
  SC_HANDLE service = OpenServiceA(m.handle, name, SERVICE_ALL_ACCESS);
  if (service == nullptr) {
    service = CreateServiceA(m.handle, name, name, SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER, SERVICE_DEMAND_START,
                             SERVICE_ERROR_NORMAL, path.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (service == nullptr) return false;
  bool ok = StartServiceA(service, 0, nullptr) || GetLastError() == ERROR_SERVICE_ALREADY_RUNNING;
  if (!ok) fprintf(stderr, "StartServiceA %s: error %lu\n", name, GetLastError());
  CloseServiceHandle(service);
  return ok;
}

// Writes to `config` only after the query has succeeded; null strings become empty ones.
bool service_config(const char* name, ServiceConfig* config) {
  Manager m;
  Service s(m, name, SERVICE_QUERY_CONFIG);
  if (s.handle == nullptr) return false;
  std::vector<BYTE> buffer(8192);
  // The strings returned by the query lie inside this buffer, so they are read before it is
  // released.
  auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGA*>(buffer.data());
  DWORD needed = 0;
  if (!QueryServiceConfigA(s.handle, q, static_cast<DWORD>(buffer.size()), &needed)) return false;
  config->type = q->dwServiceType;
  config->start_type = q->dwStartType;
  config->error_control = q->dwErrorControl;
  config->display_name = q->lpDisplayName ? q->lpDisplayName : "";
  config->load_order_group = q->lpLoadOrderGroup ? q->lpLoadOrderGroup : "";
  config->binary_path = q->lpBinaryPathName ? q->lpBinaryPathName : "";
  return true;
}

// SERVICE_NO_CHANGE and the null arguments leave every other setting as it is.
bool set_start_type(const char* name, DWORD start_type) {
  Manager m;
  Service s(m, name, SERVICE_CHANGE_CONFIG);
  return s.handle != nullptr && ChangeServiceConfigA(s.handle, SERVICE_NO_CHANGE, start_type, SERVICE_NO_CHANGE,
                                                     nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// For ZARNPKT4 this opens \\.\ZARNPKT4Ctl. A failed open leaves INVALID_HANDLE_VALUE, so check
// ok() before use.
StandIn::StandIn(const char* driver) {
  std::string path = std::string("\\\\.\\") + driver + "Ctl";
  control_ = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
}

StandIn::~StandIn() {
  if (control_ != INVALID_HANDLE_VALUE) CloseHandle(control_);
}

// The number of bytes returned is not passed on, which is why callers zero their output records
// first.
bool StandIn::control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size) {
  DWORD bytes = 0;
  return DeviceIoControl(control_, code, const_cast<void*>(in), in_size, out, out_size, &bytes, nullptr) != 0;
}

bool StandIn::reset() { return control(ZSIM_RESET, nullptr, 0, nullptr, 0); }

bool StandIn::set_oid(uint32_t adapter, uint32_t oid, const Bytes& answer) {
  ZsimOid request{};
  request.adapter = adapter;
  request.oid = oid;
  // Longer answers are cut to kZsimOidBytes; an empty one is sent with length 0.
  request.length = static_cast<uint32_t>(answer.size() < kZsimOidBytes ? answer.size() : kZsimOidBytes);
  if (request.length > 0) memcpy(request.data, answer.data(), request.length);
  return control(ZSIM_SET_OID, &request, sizeof request, nullptr, 0);
}

bool StandIn::fail_oid(uint32_t adapter, uint32_t oid, uint32_t ndis_status) {
  ZsimOid request{};
  request.adapter = adapter;
  request.oid = oid;
  // For this request the length field carries the NDIS status to fail with.
  request.length = ndis_status;
  return control(ZSIM_FAIL_OID, &request, sizeof request, nullptr, 0);
}

bool StandIn::deliver(uint32_t adapter, const Bytes& frame) {
  ZsimFrame request{};
  request.adapter = adapter;
  request.length = static_cast<uint32_t>(frame.size() < kZsimFrameBytes ? frame.size() : kZsimFrameBytes);
  if (request.length > 0) memcpy(request.data, frame.data(), request.length);
  return control(ZSIM_DELIVER, &request, sizeof request, nullptr, 0);
}

bool StandIn::set_knobs(const ZsimKnobs& knobs) { return control(ZSIM_SET_KNOBS, &knobs, sizeof knobs, nullptr, 0); }

bool StandIn::set_slot(uint16_t bus, uint16_t slot, uint16_t vendor, uint16_t device) {
  ZsimSlot request{bus, slot, vendor, device};
  return control(ZSIM_SET_SLOT, &request, sizeof request, nullptr, 0);
}

// Returns 0 both when nothing was completed and when the request failed.
uint32_t StandIn::complete_requests() {
  uint32_t count = 0;
  return control(ZSIM_COMPLETE_REQUESTS, nullptr, 0, &count, sizeof count) ? count : 0;
}

ZsimState StandIn::state() {
  ZsimState s{};
  control(ZSIM_GET_STATE, nullptr, 0, &s, sizeof s);
  return s;
}

ZsimOpen StandIn::open_record(uint32_t index) {
  ZsimOpen record{};
  control(ZSIM_GET_OPEN, &index, sizeof index, &record, sizeof record);
  return record;
}

ZsimKnobs default_knobs() {
  ZsimKnobs knobs{};
  knobs.unload_word = 0x2;
  return knobs;
}

// Returns the exit code, or -1 if the program could not be started or did not end in time. Output
// and error text arrive mixed in `out`, which is left alone if the start fails.
int run_program(const std::string& program, const std::string& args, std::string* out, DWORD timeout_ms) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE read_end = nullptr, write_end = nullptr;
  if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return -1;
  // The pipe was created with both ends inheritable; only the write end is meant for the child.
  SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = write_end;
  startup.hStdError = write_end;
  startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
  PROCESS_INFORMATION process{};
  std::string path = program_directory() + program;
  // The quotes keep a path with spaces together as the first argument.
  std::string command = "\"" + path + "\" " + args;
  BOOL started = FALSE;
  // A start is tried twice, with the error printed: in one full run under
  // Wine a test aid failed to run at once and its cause is not known yet.
  // The programs started here are the tests' aids, not what they test.
  for (int attempt = 0; attempt < 2 && !started; ++attempt) {
    started = CreateProcessA(path.c_str(), command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                             &process);
    if (!started) {
      fprintf(stderr, "run_program: %s could not be started (error %lu)\n", program.c_str(), GetLastError());
      Sleep(200);
    }
  }
  // The parent's copy must be closed before reading, or ReadFile would never see the end of the
  // pipe.
  CloseHandle(write_end);
  if (!started) {
    CloseHandle(read_end);
    return -1;
  }
  // Output is drained before the wait, because a child that fills the pipe would block and never
  // exit. The timeout therefore counts from the end of the output.
  std::string text;
  char chunk[512];
  DWORD n = 0;
  while (ReadFile(read_end, chunk, sizeof chunk, &n, nullptr) && n > 0) text.append(chunk, n);
  CloseHandle(read_end);
  DWORD code = static_cast<DWORD>(-1);
  if (WaitForSingleObject(process.hProcess, timeout_ms) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  else fprintf(stderr, "run_program: %s did not end within %lu ms\n", program.c_str(), timeout_ms);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  if (out != nullptr) {  // line ends as on the other side of the tests
    out->clear();
    for (char c : text) {
      if (c != '\r') out->push_back(c);
    }
  }
  // Status codes such as STATUS_DLL_INIT_FAILED become negative here, so callers cast back to
  // DWORD to compare them.
  return static_cast<int>(code);
}

}  // namespace pkttest
