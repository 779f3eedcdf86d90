// Records the pauses a module makes: its import of Sleep is pointed at one
// that notes the milliseconds and then sleeps them, for the life of a
// PauseRecord. Tests check the pause asked for, not a clock.
#pragma once

#include <vector>

#include "import_patch.h"
#include "win32.h"

namespace zarnutest {

class PauseRecord {
 public:
  explicit PauseRecord(HMODULE module);
  ~PauseRecord();
  PauseRecord(const PauseRecord&) = delete;
  PauseRecord& operator=(const PauseRecord&) = delete;

  bool ok() const { return patch_.ok(); }
  // Every pause since the record began, in milliseconds, in order.
  std::vector<DWORD> pauses() const;

 private:
  pkttest::ImportPatch patch_;
};

}  // namespace zarnutest
