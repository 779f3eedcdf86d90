// naisvc.exe: the adapter instrumentation service. The command line
// installs, starts, stops or removes it; started by the service control
// manager it runs as the service (on Windows 95/98 as a process started at
// boot), keeps the maker's adapters registered as a DMI component and logs
// its failures to Errlog.txt.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "nai_shell.h"
#include "naisvc.h"
#include "win32.h"
#include "zarnpkt.h"

namespace {

using namespace naisvc;

char program_path[MAX_PATH + 1];
char program_directory[MAX_PATH];
char program_file[MAX_PATH];   // the program as registered: quoted when it holds a blank
char message_file[MAX_PATH];

SERVICE_STATUS service_status;
SERVICE_STATUS_HANDLE status_handle;
// Written by ServiceCtrlHandler on the dispatcher's thread and polled by ServiceMain on its own,
// hence atomic.
std::atomic<int> stop_flag{0};
// Set by ServiceMain after its last report. Once the service reports itself
// stopped, the dispatcher returns in the main thread; main waits for this
// before it returns, so that what ServiceMain does after that report (its
// log entry when no adapter is found) is not cut off by the process's end.
HANDLE service_main_done = nullptr;

// Lets ApplyReport work on a copy and takes back just the state and the check point, so the type,
// accepted controls and exit codes stay as last set. Needs status_handle from
// RegisterServiceCtrlHandlerA.
void ReportStatus(int32_t state, int32_t check_point) {
  ServiceStatus s{service_status.dwServiceType,   service_status.dwCurrentState,
                  service_status.dwControlsAccepted, service_status.dwWin32ExitCode,
                  service_status.dwServiceSpecificExitCode, service_status.dwCheckPoint,
                  service_status.dwWaitHint};
  ApplyReport(&s, state, check_point);
  service_status.dwCurrentState = s.state;
  service_status.dwCheckPoint = s.check_point;
  SetServiceStatus(status_handle, &service_status);
}

bool Windows95() { return Z32I_IsWindows95() != 0; }

// Registers program_file, so SetUpPaths must have run. On Windows 95/98 that is one value under
// kRunServicesKey; elsewhere the event source comes first, and if its key cannot be made the
// process ends before a service entry is created.
void InstallService() {
  if (Windows95()) {
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(key, kServiceName, 0, REG_SZ, reinterpret_cast<const BYTE*>(program_file),
                     static_cast<DWORD>(strlen(program_file) + 1));
      RegCloseKey(key);
    }
    return;
  }
  HKEY key = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEventSourceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    ExitProcess(0);
  }
  RegSetValueExA(key, "EventMessageFile", 0, REG_SZ, reinterpret_cast<const BYTE*>(message_file),
                 static_cast<DWORD>(strlen(message_file) + 1));
  DWORD types = kTypesSupported;
  RegSetValueExA(key, "TypesSupported", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&types), sizeof types);
  RegCloseKey(key);
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  // An earlier entry of the same name may still be on its way out.
  for (int attempt = 1; attempt <= 200; ++attempt) {
    // A null handle is taken to mean that the name is free. With 100 ms between tries, 200 tries
    // wait about 20 seconds before the process gives up.
    SC_HANDLE earlier = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
    if (earlier == nullptr) break;
    // An entry marked for deletion goes away only when its last handle is closed, so keeping this
    // one open would hold up the very removal the loop waits for.
    CloseServiceHandle(earlier);
    Sleep(100);
    if (attempt == 200) {
      ShowMessage("Service database has been locked, please reboot");
      ExitProcess(0);
    }
  }
  SC_HANDLE service = CreateServiceA(manager, kServiceName, kServiceName, SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_IGNORE,
                                     program_file, nullptr, nullptr, kDependencies, nullptr, nullptr);
  if (service == nullptr) {
    // Logged before the message box, because LogError records GetLastError() as it finds it and
    // the box could change it.
    LogError("Install service error!");
    ShowMessage("Create service error!");
    ExitProcess(1);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Asks for the stop without waiting for it or checking the result, so the service may still be
// winding down on return.
void StopInstrumentationService() {
  if (Windows95()) return;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status;
  ControlService(service, SERVICE_CONTROL_STOP, &status);
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
}

void StartInstrumentationService() {
  if (Windows95()) return;
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, SERVICE_ALL_ACCESS);
  alignas(QUERY_SERVICE_LOCK_STATUSA) BYTE lock_status[32] = {};
  DWORD needed = 0;
  if (!QueryServiceLockStatusA(manager, reinterpret_cast<QUERY_SERVICE_LOCK_STATUSA*>(lock_status),
                               sizeof lock_status, &needed)) {
    ShowMessage("Service Database locked status query error");
  } else if (reinterpret_cast<QUERY_SERVICE_LOCK_STATUSA*>(lock_status)->fIsLocked) {
    ShowMessage("Service Database is locked");
  }
  if (!StartServiceA(service, 0, nullptr)) ShowMessage("Start service failed!");
  if (service != nullptr) CloseServiceHandle(service);
  if (manager != nullptr) CloseServiceHandle(manager);
}

// Stops the service before deleting it, since DeleteService only marks the entry: it remains until
// the service has stopped and its handles are closed. InstallService's retry loop waits out such a
// leftover.
void RemoveService() {
  if (Windows95()) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRunServicesKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
      RegDeleteValueA(key, kServiceName);
      RegCloseKey(key);
    }
    return;
  }
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, kEventSourceKey);
  StopInstrumentationService();
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, kServiceName, DELETE);
  if (!DeleteService(service)) {
    fputs("Remove service error.\n", stdout);
    fflush(stdout);
    ExitProcess(0);
  }
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

// Does ServiceMain's start-up work without reporting to the service control manager. Adapters are
// discovered first because the component draws on their table. On success it returns, and main
// keeps the process alive.
void RunInForeground() {
  if (DiscoverAdapters() == 0) {
    LogError("Cannot find any TORVIN Adapter card.");
    ExitProcess(0);
  }
  if (RegisterComponent() != 0) {
    LogError("Register compoenet error!");
    ExitProcess(0);
  }
  LogError("StartServiceCtrlDispatcher successed.");
}

bool IsAnotherInstanceRunning() {
  // CreateMutexA succeeds even when the name exists and shows the difference only through
  // GetLastError(), which must be read before any other call. What counts is that the named object
  // exists, not who owns it. If it cannot be created, the answer is false and the start goes on.
  HANDLE mutex = CreateMutexA(nullptr, TRUE, kMutexName);
  if (mutex != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) return true;
  if (mutex != nullptr) ReleaseMutex(mutex);  // the handle stays open for the process's life
  return false;
}

void WINAPI ServiceCtrlHandler(DWORD control) {
  ControlAction action = ActionFor(control);
  LogError(action.log_text);
  ReportStatus(action.state, kNextCheckPoint);
  // Set after the report: ServiceMain could otherwise wake and report the service stopped first,
  // and this earlier state would then arrive last.
  if (action.stop) stop_flag = 1;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  ServiceStatus initial = InitialServiceStatus();
  // Filled before the handler is registered, as a control may arrive right after that and
  // ReportStatus sends this record.
  service_status = SERVICE_STATUS{initial.type,          initial.state,       initial.controls, initial.win32_exit,
                                  initial.specific_exit, initial.check_point, initial.wait_hint};
  LogError("TORVIN Component Instrumenation Service start");
  status_handle = RegisterServiceCtrlHandlerA(kServiceName, ServiceCtrlHandler);
  if (status_handle == nullptr) {
    LogError("Cannot register ServiceCtrlHandler ");
    ShowMessage("tt", "eee");
  }
  if (DiscoverAdapters() == 0) {
    // The event is not set on this path: main stays in its wait while the log entry is written,
    // and ExitProcess then ends both threads.
    ReportStatus(SERVICE_STOPPED, 0);
    LogError("Cannot find any network adapter card.");
    ExitProcess(0);
  }
  if (!SetServiceStatus(status_handle, &service_status)) {
    LogError("SetServiceStatus failed");
    ShowMessage("Error!!", "Error tille");
  }
  if (RegisterComponent() != 0) {
    LogError("Register compoenet error!");
    ExitProcess(0);
  }
  ReportStatus(SERVICE_RUNNING, kNextCheckPoint);
  while (stop_flag == 0) Sleep(1000);
  // A stop is noticed within about a second. The component is unregistered before the stopped
  // report, because after it the dispatcher returns in main and the process may end.
  UnregisterComponent();
  service_status.dwWin32ExitCode = 0;
  ReportStatus(SERVICE_STOPPED, kNextCheckPoint);
  if (service_main_done != nullptr) SetEvent(service_main_done);
}

// The text after the program's name on the command line.
const char* Arguments(const char* line) {
  // For a line such as "C:\a b\p.exe" x, the result starts just after the closing quote and keeps
  // the blank before x. Without a closing quote it is the empty text at the line's end.
  if (*line == '"') {
    const char* end = strchr(line + 1, '"');
    return end != nullptr ? end + 1 : line + strlen(line);
  }
  while (*line != '\0' && *line != ' ' && *line != '\t') ++line;
  return line;
}

void SetUpPaths() {
  DWORD n = GetModuleFileNameA(nullptr, program_path, MAX_PATH);
  // When the path fills the buffer, n equals MAX_PATH and the terminator goes into the array's
  // extra byte; a failed call gives 0 and so an empty path.
  program_path[n < MAX_PATH ? n : MAX_PATH] = '\0';
  ProgramDirectory(program_path, program_directory);
  char file[MAX_PATH];
  FileInDirectory(program_directory, kProgramFile, file);
  // A path with a blank is registered quoted, so that the system cannot
  // take a prefix of it for the program.
  snprintf(program_file, sizeof program_file, strchr(file, ' ') != nullptr ? "\"%s\"" : "%s", file);
  FileInDirectory(program_directory, kMessageFile, message_file);
}

}  // namespace

const char* ProgramDirectoryPath() { return program_directory; }
const char* ProgramPath() { return program_path; }

void ShowMessage(const char* text, const char* title) {
  MessageBoxA(nullptr, text, title != nullptr ? title : kServiceName, MB_OK);
}

void LogError(const char* text) {
  // Read first, since the time and file calls below may change it; for the same reason callers log
  // before doing anything else after a failure.
  DWORD error = GetLastError();
  time_t now = time(nullptr);
  struct tm* local = localtime(&now);
  FILE* log = fopen(kLogFile, "a+");
  if (log == nullptr) {
    ShowMessage("TESt", "eee");
    return;
  }
  char* message = nullptr;
  // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of its own buffer through
  // this argument, hence the cast and the LocalFree below. On failure message stays null and an
  // empty text is logged.
  FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 error, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), reinterpret_cast<LPSTR>(&message), 0, nullptr);
  char time_text[32] = "";
  if (local != nullptr) {
    LogTimeText(LogTime{local->tm_wday, local->tm_mon, local->tm_mday, local->tm_hour, local->tm_min,
                        local->tm_sec, local->tm_year + 1900},
                time_text);
  }
  char entry[kLogEntryLimit + 1];
  size_t length = FormatLogEntry(time_text, text, message != nullptr ? message : "", static_cast<int32_t>(error), entry);
  fwrite(entry, 1, length, log);
  fclose(log);
  if (message != nullptr) LocalFree(message);
}

int main() {
  SetUpPaths();
  switch (ParseCommandLine(Arguments(GetCommandLineA()))) {
    case Word::kQuit: return 0;
    case Word::kInstall:
      InstallService();
      Sleep(5000);
      StartInstrumentationService();
      return 0;
    case Word::kInstallOnly: InstallService(); return 0;
    case Word::kStart: StartInstrumentationService(); return 0;
    case Word::kStop: StopInstrumentationService(); return 0;
    case Word::kRemove:
      RemoveService();
      Sleep(5000);
      return 0;
    case Word::kForeground:
      RunInForeground();
      for (;;) Sleep(1000);
    case Word::kNone: break;
  }
  // Reached only without a command word, so installing, stopping or removing works while the
  // service runs, and the foreground command does not take the mutex either.
  if (IsAnotherInstanceRunning()) {
    LogError("Another instance of service is running.");
    ShowMessage("You must shutdown another service before go ahead");
    return 0;
  }
  if (Windows95()) {
    RunInForeground();
    for (;;) Sleep(1000);
  }
  char name[sizeof kServiceName];
  memcpy(name, kServiceName, sizeof name);
  SERVICE_TABLE_ENTRYA table[] = {{name, ServiceMain}, {nullptr, nullptr}};
  // Created before the dispatcher can start ServiceMain, which signals it. If it cannot be
  // created, ServiceMain skips the signal and main skips the wait.
  service_main_done = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!StartServiceCtrlDispatcherA(table)) {
    LogError("StartServiceCtrlDispatcher failed.");
  } else if (service_main_done != nullptr) {
    // The dispatcher has already blocked until the service reported itself stopped; this covers
    // only ServiceMain's last steps, and the 10 second limit keeps a missing signal from holding
    // the process.
    WaitForSingleObject(service_main_done, 10000);
  }
  return 0;
}
