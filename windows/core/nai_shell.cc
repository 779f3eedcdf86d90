/*
 * Parses the service's command line, builds and updates its status record, maps controls to
 * actions and formats log entries and paths. No state is kept here: results go back by value or
 * into the caller's buffers. A status record begins in InitialServiceStatus and changes through
 * ApplyReport, which can take the state ActionFor picks. LogTimeText makes the time text that
 * FormatLogEntry puts first, and ProgramDirectory makes the directory that FileInDirectory joins
 * to a name.
 */
#include "nai_shell.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "win_values.h"

namespace naisvc {

// The first '-' or '/' decides, even inside a word; only P lets the scan go on. In "-P5 -S" the
// mark at 0 resumes the scan at index 3, and the mark at 4 gives kStart.
Word ParseCommandLine(const char* text) {
  for (size_t i = 0; text[i] != '\0'; ++i) {
    if (text[i] != '-' && text[i] != '/') continue;
    // A mark at the very end reads the terminating zero here and gives kQuit. The cast matters
    // because toupper is undefined for negative characters.
    switch (toupper(static_cast<unsigned char>(text[i + 1]))) {
      case 'I': return Word::kInstall;
      case 'W': return Word::kInstallOnly;
      case 'S': return Word::kStart;
      case 'G': return Word::kStop;
      case 'U': return Word::kRemove;
      case 'T': return Word::kForeground;
      case 'P':
        // P and the character after it are passed over.
        if (text[i + 2] == '\0') return Word::kNone;
        i += 2;
        break;
      default: return Word::kQuit;
    }
  }
  return Word::kNone;
}

ServiceStatus InitialServiceStatus() {
  return ServiceStatus{win::kServiceWin32,
                       win::kServiceStartPending,
                       win::kServiceAcceptStop | win::kServiceAcceptShutdown,
                       win::kErrorServiceSpecificError,
                       0,
                       0,
                       10000};
}

void ApplyReport(ServiceStatus* status, int32_t state, int32_t check_point) {
  if (state >= 0) status->state = static_cast<uint32_t>(state);
  if (check_point < 0) {
    // The initial check point is 0, so the first report with kNextCheckPoint makes it 1.
    ++status->check_point;
  } else {
    status->check_point = static_cast<uint32_t>(check_point);
  }
}

ControlAction ActionFor(uint32_t control) {
  switch (control) {
    case win::kServiceControlStop:
    case win::kServiceControlShutdown:
      return {"Got SERVICE CONTROL STOP or SHUTDOWN", static_cast<int32_t>(win::kServiceStopPending), true};
    case win::kServiceControlPause: return {"Got SERVICE CONTROL Pause", kUnchanged, false};
    case win::kServiceControlContinue:
    case win::kServiceControlInterrogate: return {"Got SERVICE CONTROL Continue", kUnchanged, false};
    default: return {"Got SERVICE default.", kUnchanged, false};
  }
}

void LogTimeText(const LogTime& t, char (&text)[32]) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const char* day = t.weekday >= 0 && t.weekday < 7 ? kDays[t.weekday] : "???";
  const char* month = t.month >= 0 && t.month < 12 ? kMonths[t.month] : "???";
  // The remainders hold each number to its width: a second of 127 prints as 27.
  snprintf(text, sizeof text, "%s %s %02d %02d:%02d:%02d %04d", day, month, t.day % 100, t.hour % 100,
           t.minute % 100, t.second % 100, t.year % 10000);
}

size_t FormatLogEntry(const char* time_text, const char* text, const char* system_message, int32_t error,
                      char (&entry)[kLogEntryLimit + 1]) {
  char tail[32];
  int tail_length = snprintf(tail, sizeof tail, "ErrNum = %d.\n\n", error);
  size_t room = kLogEntryLimit - static_cast<size_t>(tail_length);
  // The head "%s %s %s " is cut to fit before the tail.
  int head = snprintf(entry, room + 1, "%s %s %s ", time_text, text, system_message);
  // snprintf returns the length it wanted, not what it wrote, hence the clamp. With error 5 the
  // tail takes 13 bytes and room is 487, so a head of 600 counts as 487 and the entry is 500 long.
  size_t head_length = head < 0 ? 0 : (static_cast<size_t>(head) > room ? room : static_cast<size_t>(head));
  memcpy(entry + head_length, tail, static_cast<size_t>(tail_length) + 1);
  return head_length + static_cast<size_t>(tail_length);
}

void ProgramDirectory(const char* program_path, char (&directory)[260]) {
  const char* slash = strrchr(program_path, '\\');
  size_t n = slash == nullptr ? 0 : static_cast<size_t>(slash - program_path) + 1;
  // A directory that leaves no space for the zero becomes "", not a cut path.
  if (n >= sizeof directory) n = 0;
  memcpy(directory, program_path, n);
  directory[n] = '\0';
}

bool FileInDirectory(const char* directory, const char* file, char (&path)[260]) {
  int n = snprintf(path, sizeof path, "%s%s", directory, file);
  return n >= 0 && static_cast<size_t>(n) < sizeof path;
}

}  // namespace naisvc
