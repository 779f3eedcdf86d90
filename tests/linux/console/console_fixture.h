// Starting the built console in end-to-end tests.
#pragma once

#include <string>
#include <vector>

#include "support/runner.h"

namespace console_test {

using testsupport::Invocation;
using testsupport::Result;
using testsupport::TempDir;

extern const std::string kConsole;  // the trunxctl under test
extern const std::string kBanner;
extern const std::string kPrompt;

// The console with these arguments, reading a pipe (or the given input).
Invocation console(std::vector<std::string> args = {}, Invocation::Input input = Invocation::Input::Pipe);

// Runs the console with `input` on a pipe and the given arguments.
Result run_piped(const std::string& input, std::vector<std::string> args = {});

// The console as another user (the test must be root): a copy of it in `dir`,
// which that user can reach wherever the build tree lives.
Invocation console_as_user(const TempDir& dir, int uid, std::vector<std::string> args);

// The stand-in teaming module and adapters' driver (LD_PRELOAD), with its
// state preset from `state_text` and a request log, in a directory of its own.
class StandIn {
 public:
  explicit StandIn(const std::string& state_text);
  // The console with the stand-in preloaded.
  Invocation console(std::vector<std::string> args = {},
                     Invocation::Input input = Invocation::Input::Pipe) const;
  Result run(const std::string& input, std::vector<std::string> args = {}) const;
  // Any program with the stand-in preloaded.
  Invocation program(std::vector<std::string> argv) const;
  // The request log, a line each; and only the requests to one interface, as hex.
  std::vector<std::string> log() const;
  std::vector<std::string> requests(const std::string& ifname) const;
  std::string state() const;
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
  std::string state_path_, log_path_;
};

// The hex of a 16-byte name field holding `name` (cut to 16, zero-padded).
std::string name_field(const std::string& name);

}  // namespace console_test
