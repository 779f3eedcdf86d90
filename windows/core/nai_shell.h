// naisvc's shell as plain functions: the command line, the service status
// record and its reports, the control handler's table, the error log's entry
// and the names and paths the program registers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace naisvc {

constexpr char kServiceName[] = "Vozedaz Ozidude Zazivozozuzarud";  // also display name, title, value name
constexpr char kEventSourceKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\Vozedaz Ozidude Zazivozozuzarud";
constexpr char kRunServicesKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\RunServices";
constexpr char kMutexName[] = "naisvc";
constexpr char kLogFile[] = "Errlog.txt";
constexpr char kDependencies[] = "Win32sl\0";  // a list of one name, ended by an empty one
constexpr char kProgramFile[] = "naisvc.exe";
constexpr char kMessageFile[] = "naisvcmc.dll";
constexpr uint32_t kTypesSupported = 7;
constexpr uint32_t kLogEntryLimit = 500;

// The word of the command line that acts.
enum class Word {
  kNone,        // normal start
  kQuit,        // a mark followed by nothing known: end at once, exit code 0
  kInstall,     // I
  kInstallOnly, // W
  kStart,       // S
  kStop,        // G
  kRemove,      // U
  kForeground,  // T
};
Word ParseCommandLine(const char* text);

// The service status record, as SERVICE_STATUS has it.
struct ServiceStatus {
  uint32_t type, state, controls, win32_exit, specific_exit, check_point, wait_hint;
};
ServiceStatus InitialServiceStatus();
// A negative state leaves the state; a negative check point adds 1 to it.
void ApplyReport(ServiceStatus* status, int32_t state, int32_t check_point);

constexpr int32_t kUnchanged = -1;
constexpr int32_t kNextCheckPoint = -1;

// What the control handler does for a control.
struct ControlAction {
  const char* log_text;
  int32_t state;  // kUnchanged or the state reported
  bool stop;      // sets the stop flag
};
ControlAction ActionFor(uint32_t control);

// The 24-character local time text: "Wed Jun 05 14:03:27 2002".
struct LogTime {
  int weekday;  // 0 = Sunday
  int month;    // 0 = January
  int day, hour, minute, second, year;
};
void LogTimeText(const LogTime& time, char (&text)[32]);

// One entry of the error log, at most 500 bytes: "%s %s %s ErrNum = %d.\n\n"
// with the time, the text and the system's message. What does not fit is cut
// from the texts, never from the error number. Returns the entry's length.
size_t FormatLogEntry(const char* time_text, const char* text, const char* system_message, int32_t error,
                      char (&entry)[kLogEntryLimit + 1]);

// The program's directory: its path cut after the last backslash, which
// stays ("" when there is none). Then a file in it; false when it would not
// fit in 260 characters.
void ProgramDirectory(const char* program_path, char (&directory)[260]);
bool FileInDirectory(const char* directory, const char* file, char (&path)[260]);

}  // namespace naisvc
