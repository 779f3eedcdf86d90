// Records what a loaded module asks of the service control manager: its
// imports of the service functions are pointed at recording ones (which call
// the real functions) for the life of a ScmTrace. One line per call, e.g.
//   "OpenSCManagerA F003F ok"
//   "CreateServiceA KELDA KELDA F01FF 1 3 1 C:\windows\system32\kelda.sys error 1073"
//   "OpenServiceA KELDA F01FF ok"   "StartServiceA KELDA error 1056"
//   "ControlService ZARNPKT5 1 ok"  "DeleteService ZARNPKT5 ok"  "CloseServiceHandle KELDA"
// (the manager's handle is named "manager").
#pragma once

#include <string>
#include <vector>

#include "win32.h"

namespace zarnutest {

class ScmTrace {
 public:
  explicit ScmTrace(HMODULE module);
  ~ScmTrace();
  ScmTrace(const ScmTrace&) = delete;
  ScmTrace& operator=(const ScmTrace&) = delete;

  // Whether every service function the module imports was redirected.
  bool ok() const { return hooked_ > 0; }
  const std::vector<std::string>& calls() const;
  // How many calls are exactly `line`.
  size_t count(const std::string& line) const;

 private:
  HMODULE module_;
  int hooked_ = 0;
};

}  // namespace zarnutest
