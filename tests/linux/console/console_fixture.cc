/*
 * Builds the invocations that the end-to-end tests start, plain or with a library preloaded, and
 * reads back what the run left behind. Every StandIn invocation goes through program(), which puts
 * the preload and the paths of a state file and a log file into the environment. log(), requests()
 * and state() open those files anew at each call, so a test can poll them while the process is
 * still running.
 */
#include "console_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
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
  // The arguments go after the program's path, which stays at argv[0]; console_as_user relies on
  // that position.
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  return inv;
}

Result run_piped(const std::string& input, std::vector<std::string> args) {
  return testsupport::run(console(std::move(args)), input, 60);
}

Invocation console_as_user(const TempDir& dir, int uid, std::vector<std::string> args) {
  // Another user needs search permission on the directory to execute the copy inside it.
  chmod(dir.path().c_str(), 0755);
  std::string copy = dir.path() + "/trunxctl";
  std::string command = "cp '" + kConsole + "' '" + copy + "'";
  if (std::system(command.c_str()) != 0) return console(std::move(args));  // the test then fails
  Invocation inv = console(std::move(args));
  // This must precede the insertion below, which moves the console away from index 0. With uid
  // 1000 the result is setpriv --reuid=1000 --regid=1000 --clear-groups, then the copy and its
  // arguments; the group id is the same number as the user id.
  inv.argv[0] = copy;
  std::string id = std::to_string(uid);
  inv.argv.insert(inv.argv.begin(),
                  {"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups"});
  return inv;
}

// Both paths come from dir_, so dir_ has to stay declared before them in the class. Only the state
// file is written here.
StandIn::StandIn(const std::string& state_text)
    : state_path_(dir_.write_file("state", state_text)), log_path_(dir_.path() + "/log") {}

Invocation StandIn::program(std::vector<std::string> argv) const {
  Invocation inv{.argv = std::move(argv), .env = kEnv};
  inv.env.push_back(std::string("LD_PRELOAD=") + TRUNXSIM_PATH);
  inv.env.push_back("TRUNXSIM_STATE=" + state_path_);
  inv.env.push_back("TRUNXSIM_LOG=" + log_path_);
  return inv;
}

Invocation StandIn::console(std::vector<std::string> args, Invocation::Input input) const {
  Invocation inv = program({kConsole});
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  inv.input = input;
  return inv;
}

Result StandIn::run(const std::string& input, std::vector<std::string> args) const {
  return testsupport::run(console(std::move(args)), input, 60);
}

// A log that does not exist yet gives no lines, the same as an empty one.
std::vector<std::string> StandIn::log() const {
  std::vector<std::string> lines;
  std::ifstream in(log_path_);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> StandIn::requests(const std::string& ifname) const {
  std::vector<std::string> hex;
  for (const std::string& line : log()) {
    // The space is part of the prefix so that eth1 does not also match the lines of eth10.
    if (line.rfind(ifname + " ", 0) == 0) hex.push_back(line.substr(ifname.size() + 1));
  }
  return hex;
}

std::string StandIn::state() const {
  std::ifstream in(state_path_);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string name_field(const std::string& name) {
  std::string hex;
  char byte[3];
  for (size_t i = 0; i < 16; ++i) {
    // The cast keeps a byte above 0x7f from being sign-extended to eight digits. "ab" gives 6162
    // followed by 28 zeros, 32 digits in all.
    snprintf(byte, sizeof byte, "%02x", i < name.size() ? static_cast<unsigned char>(name[i]) : 0);
    hex += byte;
  }
  return hex;
}

}  // namespace console_test
