// libtrunxsim.so preloaded into a real program (sim_client): the request log,
// the replies, the module programs, and two programs changing the state at once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim_helpers.h"
#include "support/runner.h"

namespace {

using namespace simtest;
using testsupport::Invocation;
using testsupport::Process;
using testsupport::TempDir;

const std::string kLibrary = TRUNXSIM_PATH;
const std::string kClient = SIM_CLIENT_PATH;
const std::string kStateTool = TRUNXSIM_STATE_TOOL;

// A file that cannot be opened gives an empty string, so a check for an empty log also holds when
// no log was ever created.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 0xf];
  }
  return text;
}

// Counts matches that do not overlap. The search moves on by the length of `what`, so `what` must
// not be empty or the loop would never end.
int count_of(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// One state file and one log in a temporary directory of their own. Successive runs share both, so
// a later client sees what an earlier one changed and the log keeps growing across runs.
class Machine {
 public:
  explicit Machine(const std::string& state) : state_(dir_.write_file("state", state)), log_(dir_.path() + "/log") {}

  Invocation client(std::vector<std::string> args, bool with_state = true) const {
    args.insert(args.begin(), kClient);
    // The client is built with AddressSanitizer in dev builds.
    const char* asan = getenv("ASAN_OPTIONS");
    // The preloaded library comes ahead of the AddressSanitizer runtime, which the runtime would
    // otherwise reject at startup. The option goes after the caller's own ASAN_OPTIONS so that
    // those still apply.
    std::vector<std::string> env = {"LD_PRELOAD=" + kLibrary, "TRUNXSIM_LOG=" + log_,
                                    "ASAN_OPTIONS=" + std::string(asan != nullptr ? asan : "") +
                                        ":verify_asan_link_order=0"};
    // The entry without an equals sign gives the variable no value, for the run that must have no
    // state file.
    env.push_back(with_state ? "TRUNXSIM_STATE=" + state_ : "TRUNXSIM_STATE");
    return Invocation{.argv = args, .env = env};
  }
  // Checks that the client wrote nothing to stderr but not its exit status; callers judge the run
  // by the text returned.
  std::string run(std::vector<std::string> args) const {
    testsupport::Result r = testsupport::run(client(std::move(args)), "", 60);
    EXPECT_EQ(r.err, "");
    return r.out;
  }
  std::string state() const { return slurp(state_); }
  std::string log() const { return slurp(log_); }
  const std::string& state_path() const { return state_; }

 private:
  // Must stay declared before the paths: members are initialised in this order, and both paths are
  // built from dir_.
  TempDir dir_;
  std::string state_, log_;
};

std::string default_state() {
  TempDir dir;
  std::string path = dir.path() + "/state";
  testsupport::Result r = testsupport::run(Invocation{.argv = {kStateTool, "default", path}}, "");
  EXPECT_EQ(r.exit_status, 0) << r.err;
  // The text is read before `dir` goes out of scope, so callers hold the contents and never a path
  // into the directory.
  return slurp(path);
}

TEST(SimPreload, CreateAndQueryAnAggregator) {
  std::string demo = default_state();
  EXPECT_NE(demo.find("module loaded\n"), std::string::npos);
  EXPECT_NE(demo.find("nic eth3 link 0x14 version 3.9 revision 255 "), std::string::npos);
  Machine machine(demo);

  EXPECT_EQ(machine.run({"create-query", "team1"}), "create 0\nquery 0 mode 0 nadapters 0\n");
  // The whole log is compared, so the run must open one socket and send just these two records, in
  // this order and byte for byte.
  EXPECT_EQ(machine.log(), "socket\n"
                           "trunx " + hex(team_name(3, "team1")) + "\n" +
                           "trunx " + hex(team_query(3, 304, "team1")) + "\n");
  EXPECT_EQ(machine.state(), canonical(demo + "aggregator team1\n"));

  // Creating a name that exists is answered with status 5, not a failed I/O control, and the state
  // keeps a single team1.
  EXPECT_EQ(machine.run({"create-query", "team1"}), "create 5\nquery 0 mode 0 nadapters 0\n");
  EXPECT_EQ(machine.state(), canonical(demo + "aggregator team1\n"));
}

TEST(SimPreload, ModuleProgramsAndAnAbsentModule) {
  Machine machine("nic eth0\n");
  EXPECT_EQ(machine.run({"create-query", "a"}), "create ENODEV\nquery ENODEV\n");
  // Requests that fail are logged as well, with the error's name after the bytes.
  EXPECT_EQ(machine.log(), "socket\n"
                           "trunx " + hex(team_name(3, "a")) + " ENODEV\n" +
                           "trunx " + hex(team_query(3, 304, "a")) + " ENODEV\n");

  // /sys/class/net/trunx is there exactly while the module is loaded.
  EXPECT_EQ(machine.run({"present"}), "trunx ENOENT, / present\n");
  EXPECT_EQ(machine.run({"module", "/sbin/rmmod", "rmmod"}), "exit 1\n");
  EXPECT_EQ(machine.run({"module", "/sbin/modprobe", "modprobe"}), "exit 0\n");
  EXPECT_EQ(machine.state(), canonical("module loaded\nnic eth0\n"));
  EXPECT_EQ(machine.run({"present"}), "trunx present, / present\n");
  // Loading a module that is already loaded succeeds, whereas the removal of an absent one above
  // exits with 1.
  EXPECT_EQ(machine.run({"module", "/sbin/modprobe", "modprobe"}), "exit 0\n");
  EXPECT_EQ(machine.run({"create-query", "a"}), "create 0\nquery 0 mode 0 nadapters 0\n");
  EXPECT_EQ(machine.run({"module", "/sbin/rmmod", "rmmod"}), "exit 0\n");
  EXPECT_EQ(machine.state(), canonical("nic eth0\n"));
  EXPECT_EQ(machine.run({"present"}), "trunx ENOENT, / present\n");
  // Any other program really runs.
  EXPECT_EQ(machine.run({"module", "/bin/false", "false"}), "exit 1\n");

  std::string log = machine.log();
  EXPECT_EQ(count_of(log, "exec /sbin/modprobe modprobe trunx\n"), 2);
  EXPECT_EQ(count_of(log, "exec /sbin/rmmod rmmod trunx\n"), 2);
  // Two modprobe and two rmmod lines make up all 4, so running /bin/false left no exec line.
  EXPECT_EQ(count_of(log, "exec "), 4);

  // Without a state file the library stays out of the way.
  Machine idle("module loaded\n");
  testsupport::Result r = testsupport::run(idle.client({"create-query", "a"}, false), "", 60);
  // The answer now comes from the real system and its error may differ between machines, so the
  // test asks only for a create line that does not report success.
  EXPECT_EQ(r.out.rfind("create ", 0), 0u);
  EXPECT_EQ(r.out.find("create 0"), std::string::npos);
  EXPECT_EQ(idle.log(), "");
  // Compared raw, not through canonical(), which would add a signature line: the file must not
  // have been rewritten at all.
  EXPECT_EQ(idle.state(), "module loaded\n");
}

// Each client makes 200 changes over 25 aggregators of its own (create, then
// set the mode to the request's number) while a timer sends release requests
// from a signal handler. A lost update would drop an aggregator or leave an
// older mode.
TEST(SimPreload, TwoProgramsAtOnceLoseNoUpdate) {
  Machine machine(default_state());
  // Both clients are started before either is waited for, so that their changes can overlap.
  auto a = Process::start(machine.client({"churn", "A", "200"}));
  auto b = Process::start(machine.client({"churn", "B", "200"}));
  testsupport::Result ra = a->finish(120), rb = b->finish(120);
  EXPECT_EQ(ra.exit_status, 0) << ra.out << ra.err;
  EXPECT_EQ(rb.exit_status, 0) << rb.out << rb.err;

  auto state = parse(machine.state());
  EXPECT_EQ(state->naggregators, 50);
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < 25; ++i) {
      trunxsim::Name name;
      std::string text = prefix + std::to_string(i);
      trunxsim::name_set(&name, text.data(), text.size());
      const trunxsim::Aggregator* aggregator = trunxsim::find_aggregator(state.get(), name);
      ASSERT_NE(aggregator, nullptr) << text;
      // Request k goes to aggregator k % 25, so the last one to reach number i is k = 175 + i; A3,
      // for example, must end with mode 178.
      EXPECT_EQ(aggregator->mode, static_cast<uint32_t>(175 + i)) << text;
    }
  }
  std::string log = machine.log();
  EXPECT_EQ(count_of(log, "socket\n"), 2);
  EXPECT_EQ(count_of(log, "trunx 03000000"), 50);
  // Each client spends its first 25 requests on creates and the other 175 on modes, which makes 2
  // * 175 = 350. Code 12 is logged low byte first, as 0c000000.
  EXPECT_EQ(count_of(log, "trunx 0c000000"), 350);
  // The number of releases depends on the timer, but a client does not exit before its handler has
  // sent at least one, hence a lower bound of one per client.
  EXPECT_GE(count_of(log, "trunx 1100000000000000\n"), 2);
}

}  // namespace
