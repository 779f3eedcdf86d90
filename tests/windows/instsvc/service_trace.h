// What the programs started by Wine's service control manager write to the
// traced prefix's file (scripts/wine-prefix.sh start PREFIX traced): every
// line carries the process and thread ("0178:0188:"); the relay channel
// gives the calls of MessageBoxA and the window procedures' messages, the
// service channel each SetServiceStatus with the record's members.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace naitest {

// One message box shown by a process, as MessageBoxA was called.
struct Box {
  uint32_t thread = 0;
  std::string owner, text, title, type;  // owner and type as the trace prints them (hex)
  uintptr_t dialog = 0;                  // its window, once made
  bool returned = false;
  uint32_t result = 0;                   // MessageBoxA's result once it returned
  size_t called_at = 0, returned_at = 0;  // line numbers (since the mark) of the call and its return
};

// One SetServiceStatus call: the status record passed.
struct Status {
  uint32_t thread = 0;
  uint32_t type = 0, state = 0, controls = 0, win32_exit = 0, specific_exit = 0, check_point = 0, wait_hint = 0;
  size_t at = 0;  // line number since the mark
};
std::string ToString(const Status& s);  // "state 2 check point 0 exit 1066 ..."

class ServiceTrace {
 public:
  explicit ServiceTrace(std::string path) : path_(std::move(path)) {}
  // From now on: later reads see only what is written after this.
  void Mark();
  // The process that the manager started for `service` since the mark (the
  // dispatcher's start of it), 0 when there is none yet.
  uint32_t ServiceProcess(const char* service) const;
  std::vector<Box> Boxes(uint32_t process) const;
  std::vector<Status> Statuses(uint32_t process) const;

 private:
  struct Line {
    uint32_t process, thread;
    std::string body;
  };
  std::vector<Line> Lines() const;

  std::string path_;
  uint64_t mark_ = 0;
};

// Presses OK on a box shown by another process (the window's owner thread
// ends its dialog as for a click).
bool CloseBox(const Box& box);

}  // namespace naitest
