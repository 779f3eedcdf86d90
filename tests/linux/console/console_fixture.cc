#include "console_fixture.h"

#include <cstdlib>
#include <sys/stat.h>

namespace console_test {

const std::string kConsole = TRUNXCTL_PATH;
const std::string kBanner = "TRUNX Ver. 0.0.1\n";
const std::string kPrompt = "TRUNX> ";

// Sanitizer builds must be told not to insist on being first in the link
// order when a stand-in is preloaded; harmless otherwise.
const std::vector<std::string> kEnv = {"ASAN_OPTIONS=verify_asan_link_order=0"};

Invocation console(std::vector<std::string> args, Invocation::Input input) {
  Invocation inv{.argv = {kConsole}, .env = kEnv, .input = input};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  return inv;
}

Result run_piped(const std::string& input, std::vector<std::string> args) {
  return testsupport::run(console(std::move(args)), input, 60);
}

Invocation console_as_user(const TempDir& dir, int uid, std::vector<std::string> args) {
  chmod(dir.path().c_str(), 0755);
  std::string copy = dir.path() + "/trunxctl";
  std::string command = "cp '" + kConsole + "' '" + copy + "'";
  if (std::system(command.c_str()) != 0) return console(std::move(args));  // the test then fails
  Invocation inv = console(std::move(args));
  inv.argv[0] = copy;
  std::string id = std::to_string(uid);
  inv.argv.insert(inv.argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return inv;
}

}  // namespace console_test
