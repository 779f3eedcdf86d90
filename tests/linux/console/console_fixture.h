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

}  // namespace console_test
