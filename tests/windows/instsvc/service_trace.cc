/*
 * Reads a growing trace file back as message boxes and service status records. Mark stores the
 * file's current size, and Lines reopens the file for each query and parses from that offset, so
 * nothing is cached between queries. ServiceProcess, Boxes and Statuses pick their lines by body
 * text, and the process id from the first is what the other two filter on. Line numbers in the
 * results index the list Lines returns, so boxes and statuses can be ordered against each other
 * while the mark stays put.
 */
#include "service_trace.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "win32.h"

namespace naitest {

namespace {

// Gives 0 when the file can't be queried, so a mark taken before the file exists means reading
// from its start.
uint64_t FileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return 0;
  return (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
}

// The text between the quotes that start at `*at`; *at moves past them.
bool Quoted(const std::string& s, size_t* at, std::string* text) {
  size_t open = s.find('"', *at);
  if (open == std::string::npos) return false;
  size_t close = s.find('"', open + 1);
  if (close == std::string::npos) return false;
  *text = s.substr(open + 1, close - open - 1);
  *at = close + 1;
  return true;
}

}  // namespace

std::string ToString(const Status& s) {
  char text[160];
  snprintf(text, sizeof text, "state %u check point %u exit %u/%u wait %u type %#x controls %#x", s.state,
           s.check_point, s.win32_exit, s.specific_exit, s.wait_hint, s.type, s.controls);
  return text;
}

void ServiceTrace::Mark() { mark_ = FileSize(path_); }

std::vector<ServiceTrace::Line> ServiceTrace::Lines() const {
  std::vector<Line> lines;
  // Sharing read, write and delete lets the traced programs keep the file open and go on writing
  // during the read.
  HANDLE file = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                            nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return lines;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(mark_);
  SetFilePointerEx(file, at, nullptr, FILE_BEGIN);
  std::string text;
  char buffer[65536];
  DWORD got = 0;
  while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
  CloseHandle(file);
  // Only whole lines: a writer may be in the middle of one.
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    std::string line = text.substr(start, end - start);
    unsigned process = 0, thread = 0;
    int used = 0;
    // The ten characters are two four-digit ids with their colons, as in "0178:0188:". A shorter
    // "12:34:" gives used 6 and is dropped; without the second colon %n is never reached and used
    // stays 0. Dropped lines take no line number.
    if (sscanf(line.c_str(), "%4x:%4x:%n", &process, &thread, &used) == 2 && used == 10) {
      lines.push_back(Line{process, thread, line.substr(10)});
    }
  }
  return lines;
}

uint32_t ServiceTrace::ServiceProcess(const char* service) const {
  std::string start = std::string("trace:service:service_handle_control L\"") + service + "\" control 0 ";
  for (const Line& l : Lines()) {
    if (l.body.rfind(start, 0) == 0) return l.process;
  }
  return 0;
}

std::vector<Box> ServiceTrace::Boxes(uint32_t process) const {
  static const char kCall[] = "Call user32.MessageBoxA(";
  static const char kReturn[] = "Ret  user32.MessageBoxA() retval=";
  static const char kDialog[] = ",msg=WM_INITDIALOG,";
  std::vector<Box> boxes;
  // Holds indexes into boxes, not pointers, because push_back may move the elements.
  std::vector<size_t> open;  // boxes not returned yet
  std::vector<Line> lines = Lines();
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    if (l.process != process) continue;
    const std::string& b = l.body;
    if (b.rfind(kCall, 0) == 0) {
      // Call user32.MessageBoxA(OWNER,ADDR "TEXT",ADDR "TITLE",TYPE) ret=...
      Box box;
      box.thread = l.thread;
      box.called_at = n;
      size_t at = sizeof kCall - 1;
      box.owner = b.substr(at, b.find(',', at) - at);
      if (!Quoted(b, &at, &box.text) || !Quoted(b, &at, &box.title)) continue;
      if (at < b.size() && b[at] == ',') ++at;
      box.type = b.substr(at, b.find(')', at) - at);
      open.push_back(boxes.size());
      boxes.push_back(box);
      continue;
    }
    // The last open box of the thread: the one these lines belong to.
    Box* box = nullptr;
    size_t slot = 0;
    // Searched from the newest back, so with nested boxes on one thread a return closes the inner
    // one first.
    for (size_t i = open.size(); i-- > 0;) {
      if (boxes[open[i]].thread == l.thread) {
        box = &boxes[open[i]];
        slot = i;
        break;
      }
    }
    if (box == nullptr) continue;
    size_t dialog = b.find(kDialog);
    // Only the first WM_INITDIALOG after the call sets the window; later ones, such as a nested
    // dialog's, leave it alone.
    if (box->dialog == 0 && b.rfind("Call window proc ", 0) == 0 && dialog != std::string::npos) {
      size_t hwnd = b.find("(hwnd=");
      if (hwnd != std::string::npos) box->dialog = strtoull(b.c_str() + hwnd + 6, nullptr, 16);
    } else if (b.rfind(kReturn, 0) == 0) {
      box->returned = true;
      box->returned_at = n;
      box->result = static_cast<uint32_t>(strtoul(b.c_str() + sizeof kReturn - 1, nullptr, 16));
      open.erase(open.begin() + static_cast<std::ptrdiff_t>(slot));
    }
  }
  return boxes;
}

std::vector<Status> ServiceTrace::Statuses(uint32_t process) const {
  static const char kSet[] = "trace:service:SetServiceStatus ";
  std::vector<Status> statuses;
  std::vector<Line> lines = Lines();
  for (size_t n = 0; n < lines.size(); ++n) {
    const Line& l = lines[n];
    if (l.process != process || l.body.rfind(kSet, 0) != 0) continue;
    // SetServiceStatus HANDLE type state controls win32-exit service-exit check-point wait-hint
    const char* p = l.body.c_str() + sizeof kSet - 1;
    char* end = nullptr;
    // The handle is hexadecimal without needing a prefix, so it is skipped in base 16; the members
    // after it use base 0, which takes both "0x10" and "16".
    strtoull(p, &end, 16);
    uint32_t v[7];
    int got = 0;
    for (; got < 7; ++got) {
      p = end;
      v[got] = static_cast<uint32_t>(strtoul(p, &end, 0));
      // No digits were consumed, so the record is cut short and is skipped below.
      if (end == p) break;
    }
    if (got != 7) continue;
    statuses.push_back(Status{l.thread, v[0], v[1], v[2], v[3], v[4], v[5], v[6], n});
  }
  return statuses;
}

bool CloseBox(const Box& box) {
  // Zero means the trace has not shown the dialog's window yet, so there is nothing to post to; a
  // caller can read Boxes again and retry.
  if (box.dialog == 0) return false;
  return PostMessageA(reinterpret_cast<HWND>(box.dialog), WM_COMMAND, IDOK, 0) != 0;
}

}  // namespace naitest
