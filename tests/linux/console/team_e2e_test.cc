// The teaming statements of the built console end to end: without a module on
// this machine, and against the stand-in module.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <vector>
#include <unistd.h>

#include "console_fixture.h"

namespace {

using namespace console_test;

// Ten statements give only five lines, because several handlers fail without a word: STATUS
// ADAPTER, CREATE AGGREGATOR, COMMIT, DELETE AGGREGATOR and SET ATTRIBUTE. The failure texts are
// also split between the two streams, CREATE VADAPTER's going to standard output and USE ADAPTER's
// to standard error.
TEST(TeamE2E, WithoutTheModuleEveryRequestFails) {
  Result r = run_piped(
      "CONNECT TRUNX\nSTATUS\nSTATUS ADAPTER eth0\nSTATUS VADAPTER v1\nUSE ADAPTER eth0\n"
      "CREATE VADAPTER v1\nCREATE AGGREGATOR team1\nCOMMIT team1\nDELETE AGGREGATOR team1\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO GLB\n");
  EXPECT_EQ(r.out, "No aggregators\nQuery fail.\nCreate new vadapter v1 failed.\n");
  EXPECT_EQ(r.err, "connect to TRUNX failed.\nUse adapter eth0 failed.\n");
  // A failed statement does not change the console's exit status.
  EXPECT_EQ(r.exit_status, 0);
}

TEST(TeamE2E, StartAndStopNeedRoot) {
  TempDir dir;
  // Run as root, the test starts the console under user id 65534, since root would not be refused;
  // any other user can start it directly.
  Invocation inv = geteuid() == 0 ? console_as_user(dir, 65534, {}) : console();
  Result r = testsupport::run(inv, "START TRUNX\nSTOP TRUNX\nRESTART TRUNX\n", 30);
  // RESTART reports twice, the refusal on standard error and its own failure on standard output,
  // hence three refusals but a single line here.
  EXPECT_EQ(r.out, "Restart trunx failed.\n");
  EXPECT_EQ(r.err, "Permission denied.\nPermission denied.\nPermission denied.\n");
  EXPECT_EQ(r.exit_status, 0);
}

// This needs root to get past the permission check, and a machine with no /sbin/modprobe, so that
// the start fails for want of the program.
TEST(TeamE2E, StartWithoutTheLoaderFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  struct stat st;
  if (stat("/sbin/modprobe", &st) == 0) GTEST_SKIP() << "this machine has /sbin/modprobe";
  Result r = run_piped("START TRUNX\nRESTART TRUNX\n");
  EXPECT_EQ(r.out, "Restart trunx failed.\n");
  // RESTART stops first and gives up when that fails: there is no second "start TRUNX failed."
  // line.
  EXPECT_EQ(r.err, "start TRUNX failed.\nstop TRUNX failed.\n");
}

}  // namespace

namespace {

using Lines = std::vector<std::string>;

// Code 17 (0x11) little-endian and a zero word: a release is 8 bytes, with no name.
const std::string kRelease = "1100000000000000";
const std::string kZeros16 = std::string(32, '0');

// The 40-byte record of a statement that names one object. The code is passed as hex digits
// already in little-endian order, so COMMIT, code 16, is "10000000".
std::string name_request(const char* code, const std::string& name) {
  return std::string(code) + "00000000" + name_field(name) + kZeros16;
}

// The link values are bits that STATUS ADAPTER decodes: further down 0x14 reads as up, 100, full
// duplex, and 0x02 as down, 10, half duplex.
const char* kLoaded = "module loaded\nnic eth0 link 0x14\nnic eth1 link 0x02\n";

// Nineteen statements give nineteen records, though not one for one: the unknown attribute "speed"
// sends nothing, and the release at the end adds one. Names of 16 and of 20 characters give the
// same record, cut to 16 bytes. The records are compared in the order sent, and a refused request
// counts too: no adapter in the state has those long names.
TEST(TeamE2E, RequestRecordsByteForByte) {
  StandIn module(kLoaded);
  Result r = module.run(
      "USE ADAPTER abcdefghijklmno\n"
      "USE ADAPTER abcdefghijklmnop\n"
      "USE ADAPTER abcdefghijklmnopqrst\n"
      "CREATE VADAPTER v1\n"
      "CREATE AGGREGATOR team1\n"
      "ATTACH ADAPTER eth0 TO team1\n"
      "DEATTACH VADAPTER v1 FROM team1\n"
      "DELETE ADAPTER eth0\n"
      "COMMIT team1\n"
      "SET ATTRIBUTE VLAN OF VADAPTER v1 TO 0012\n"
      "SET ATTRIBUTE priority OF VADAPTER v1 TO 99999999999999999999\n"
      "SET ATTRIBUTE speed OF VADAPTER v1 TO 1\n"
      "CONNECT TRUNX\n"
      "ATTACH VADAPTER v1 TO team1\n"
      "DEATTACH ADAPTER eth0 FROM team1\n"
      "DELETE VADAPTER v1\n"
      "DELETE AGGREGATOR team1\n"
      "STATUS AGGREGATOR\n"
      "STATUS ADAPTER eth0\n");
  EXPECT_EQ(r.exit_status, 0);
  // What both attribute records begin with: code 14, a zero word and the name v1. The attribute
  // number, the value's length and the value follow.
  const std::string attr = "0e00000000000000" + name_field("v1");
  EXPECT_EQ(module.requests("trunx"),
            (Lines{name_request("01000000", "abcdefghijklmno"),
                   name_request("01000000", "abcdefghijklmnop"),
                   name_request("01000000", "abcdefghijklmnop"),
                   "0200000000000000" + name_field("v1") + "00000000" "0500" + std::string(20, '0'),
                   name_request("03000000", "team1"),
                   "0700000000000000" + name_field("eth0") + name_field("team1"),
                   "0a00000000000000" + name_field("v1") + name_field("team1"),
                   name_request("04000000", "eth0"),
                   name_request("10000000", "team1"),
                   attr + "00000000" "04000000" "0c000000" "00000000",
                   attr + "01000000" "04000000" "ffffff7f" "00000000",
                   "00000000" "00000000" + std::string(112, '0'),
                   "0800000000000000" + name_field("v1") + name_field("team1"),
                   "0900000000000000" + name_field("eth0") + name_field("team1"),
                   name_request("05000000", "v1"),
                   name_request("06000000", "team1"),
                   // queries: the list record of 148 bytes, the object record of 304
                   "0b000000" "00000000" "00000000" "94000000" + std::string(264, '0'),
                   "0b000000" "00000000" "04000000" "30010000" + name_field("eth0") + std::string(544, '0'),
                   kRelease}));
}

// A statement without WITH gives the mode's own bits and one with it adds bit 0, so glb is 08 and
// GLB WITH VLAN is 09. The word after WITH is not looked at: "WITH anything" gives 05, just as
// WITH VLAN would.
TEST(TeamE2E, ModeWordsGiveModeBits) {
  StandIn module(kLoaded);
  module.run(
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO none\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO None WITH VLAN\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO 802.3ad\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO 802.3AD WITH anything\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO glb\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO GLB WITH VLAN\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO Vlb\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO vlb WITH VLAN\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO 802.3\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR t TO fast WITH VLAN\n");
  Lines expected;
  // In the order of the statements above. Only the low byte of the value word varies, so the other
  // three bytes are fixed zeros.
  for (const char* bits : {"00", "01", "04", "05", "08", "09", "02", "03"}) {
    expected.push_back("0c00000000000000" + name_field("t") + "02000000" "04000000" + bits +
                       "000000" "00000000");
  }
  expected.push_back(kRelease);  // the unknown words sent nothing
  EXPECT_EQ(module.requests("trunx"), expected);
}

struct TextCase {
  const char* what;
  std::string state;
  const char* input;
  std::string out;
  std::string err;
};

// The texts are uneven and are pinned as they are. USE ADAPTER speaks only when it fails, COMMIT
// only when it succeeds. DELETE says "aggregator" for all three kinds, and the fourth DELETE, of
// an aggregator already gone, says nothing. CREATE AGGREGATOR reports a duplicate but keeps quiet
// about another refusal.
TEST(TeamE2E, HandlerTextsOnTheirStreams) {
  // A std::string copy, because two character pointers cannot be joined with +.
  const std::string loaded = kLoaded;
  const TextCase cases[] = {
      {"connect", kLoaded, "CONNECT TRUNX\n", "connect to TRUNX successfully.\n", ""},
      {"wrong signature", "module loaded\nsignature trunx\n", "CONNECT TRUNX\n", "",
       "connect to TRUNX failed.\n"},
      {"use", kLoaded, "USE ADAPTER eth0\nUSE ADAPTER eth9\n", "", "Use adapter eth9 failed.\n"},
      {"create vadapter", kLoaded, "CREATE VADAPTER v1\nCREATE VADAPTER v1\n",
       "Create new vadapter v1.\nCreate new vadapter v1 failed.\n", ""},
      {"create aggregator twice", kLoaded, "CREATE AGGREGATOR t\nCREATE AGGREGATOR t\n",
       "Aggregator already exists.\n", ""},
      {"create aggregator refused", (loaded + "refuse 3\n"), "CREATE AGGREGATOR t\n", "", ""},
      {"delete every kind", (loaded + "used eth0\naggregator t mode 0\nvadapter v vlan 0 priority 0\n"),
       "DELETE ADAPTER eth0\nDELETE VADAPTER v\nDELETE AGGREGATOR t\nDELETE AGGREGATOR t\n",
       "Delete aggregator successfully.\nDelete aggregator successfully.\nDelete aggregator successfully.\n", ""},
      {"commit", (loaded + "aggregator t mode 0\n"), "COMMIT t\nCOMMIT u\n", "Commit successfully.\n", ""},
      {"silent handlers", kLoaded,
       "ATTACH ADAPTER eth0 TO t\nDEATTACH ADAPTER eth0 FROM t\nATTACH VADAPTER v TO t\n"
       "SET ATTRIBUTE MODE OF AGGREGATOR t TO GLB\nSET ATTRIBUTE VLAN OF VADAPTER v TO 1\n",
       "", ""},
  };
  for (const TextCase& c : cases) {
    // A fresh module for each row: an aggregator left by one row would make the next row's CREATE
    // AGGREGATOR a duplicate.
    StandIn module(c.state);
    Result r = module.run(c.input);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_status, 0) << c.what;
  }
}

TEST(TeamE2E, ATeamBuiltStatementByStatement) {
  StandIn module(kLoaded);
  Result r = module.run(
      "CREATE AGGREGATOR team1\nUSE ADAPTER eth0\nATTACH ADAPTER eth0 TO team1\n"
      "CREATE VADAPTER v1\nATTACH VADAPTER v1 TO team1\nSET ATTRIBUTE VLAN OF VADAPTER v1 TO 12\n"
      "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN\nCOMMIT team1\n");
  // Of the eight statements only CREATE VADAPTER and COMMIT report success.
  EXPECT_EQ(r.out, "Create new vadapter v1.\nCommit successfully.\n");
  // A later console sees what this one did, as with a real module.
  Result status = module.run("STATUS\nSTATUS AGGREGATOR team1\n");
  EXPECT_EQ(status.out,
            "The names of pre-created aggregators:\nteam1\nTotal 1 aggregators\n"
            "The names of used adapter:\neth0\nTotal 1 adapter in use.\n"
            "The names of pre-created virtual adapters:\nv1\nTotal 1 virtual adapters\n"
            "Status of aggregator team1 :\n\tAGGREGATOR MODE: 802.3AD (WITH VLAN)\n\n"
            "Attached adapters\n\teth0\n\nAttached vadapters\n\tv1\n\n");
}

// Joins twelve numbered names with commas and no spaces, "e1,e2,...,e12", so that the list stays
// one word of the state line.
std::string twelve(const char* prefix) {
  std::string names;
  for (int i = 1; i <= 12; ++i) names += (i > 1 ? "," : "") + std::string(prefix) + std::to_string(i);
  return names;
}

// Writing the state directly reaches cases that statements would not easily make, such as counts
// that are negative or above eight. Lists stop at 8 names, and the total printed is the capped
// one. Where several mode bits are set one wins: 0x0c (8 + 4) prints 802.3AD and 0x0a (8 + 2)
// prints GLB. A count of -3 prints the heading and a total of 0, unlike an empty list, which
// prints "No aggregators". The heading repeats the name as typed, all 20 characters, though the
// record carries 16.
TEST(TeamE2E, StatusReportsFromPresetStates) {
  std::string many_aggregators = "module loaded\n";
  // Twelve, to go past the eight names a list record holds.
  for (int i = 1; i <= 12; ++i) many_aggregators += "aggregator a" + std::to_string(i) + " mode 0\n";
  const std::string loaded = kLoaded;
  const TextCase cases[] = {
      {"empty module", "module loaded\n", "STATUS\n", "No aggregators\n", ""},
      {"no vadapters", "module loaded\n", "STATUS VADAPTER\nstatus aggregator\n", "No aggregators\n", ""},
      {"no members", "module loaded\naggregator t mode 0\n", "STATUS AGGREGATOR t\n",
       "Status of aggregator t :\n\tAGGREGATOR MODE: NONE (WITHOUT VLAN)\n\n"
       "No attach adapters\n\nNo attach vadapters\n\n",
       ""},
      {"mode 0x0C", "module loaded\naggregator t mode 0x0c\n", "STATUS AGGREGATOR t\n",
       "Status of aggregator t :\n\tAGGREGATOR MODE: 802.3AD (WITHOUT VLAN)\n\n"
       "No attach adapters\n\nNo attach vadapters\n\n",
       ""},
      {"mode 0x0A", "module loaded\naggregator t mode 0x0a\n", "STATUS AGGREGATOR t\n",
       "Status of aggregator t :\n\tAGGREGATOR MODE: GLB (WITHOUT VLAN)\n\n"
       "No attach adapters\n\nNo attach vadapters\n\n",
       ""},
      {"mode 0x01", "module loaded\naggregator t mode 0x01\n", "STATUS AGGREGATOR t\n",
       "Status of aggregator t :\n\tAGGREGATOR MODE: NONE (WITH VLAN)\n\n"
       "No attach adapters\n\nNo attach vadapters\n\n",
       ""},
      {"16-character names", "module loaded\naggregator abcdefghijklmnop mode 0\nused abcdefghijklmnop\n",
       "STATUS\nSTATUS AGGREGATOR abcdefghijklmnopqrst\n",
       "The names of pre-created aggregators:\nabcdefghijklmnop\nTotal 1 aggregators\n"
       "The names of used adapter:\nabcdefghijklmnop\nTotal 1 adapter in use.\n"
       "Status of aggregator abcdefghijklmnopqrst :\n\tAGGREGATOR MODE: NONE (WITHOUT VLAN)\n\n"
       "No attach adapters\n\nNo attach vadapters\n\n",
       ""},
      {"a list claiming 12 names", many_aggregators, "STATUS AGGREGATOR\n",
       "The names of pre-created aggregators:\na1\na2\na3\na4\na5\na6\na7\na8\nTotal 8 aggregators\n", ""},
      {"members claiming 12 names",
       ("module loaded\naggregator t mode 0 adapters " + twelve("e") + " vadapters " + twelve("v") + "\n"),
       "STATUS AGGREGATOR t\n",
       "Status of aggregator t :\n\tAGGREGATOR MODE: NONE (WITHOUT VLAN)\n\n"
       "Attached adapters\n\te1\n\te2\n\te3\n\te4\n\te5\n\te6\n\te7\n\te8\n\n"
       "Attached vadapters\n\tv1\n\tv2\n\tv3\n\tv4\n\tv5\n\tv6\n\tv7\n\tv8\n\n",
       ""},
      {"negative count", "module loaded\naggregator t mode 0\ncount 0 -3\n", "STATUS AGGREGATOR\n",
       "The names of pre-created aggregators:\nTotal 0 aggregators\n", ""},
      {"adapter link bits",
       (loaded + "used eth0\nused eth1\naggregator t mode 0 adapters eth0\n"),
       "STATUS ADAPTER eth0\nstatus adapter eth1\nSTATUS ADAPTER eth7\n",
       "Status of adapter eth0 \n\tAttached to aggregator: t\n\tLINK UP\n\tSPEED: 100\n\tDUPLEX: FULL\n"
       "Status of adapter eth1 \n\tAttached to aggregator: NONE\n\tLINK DOWN\n\tSPEED: 10\n\tDUPLEX: HALF\n",
       ""},
      {"virtual adapter", "module loaded\nvadapter v1 vlan 4095 priority 7\naggregator t mode 0 vadapters v1\n",
       "STATUS VADAPTER v1\nSTATUS VADAPTER v2\n",
       "Status of vadapter v1 \n\tAttached to aggregator: t\n\tVLAN ID: 4095\n\tPRIORITY: 7\nQuery fail.\n", ""},
      {"module not loaded", "module unloaded\n", "STATUS\nSTATUS AGGREGATOR t\nSTATUS VADAPTER v\n",
       "No aggregators\nQuery fail.\n", ""},
  };
  for (const TextCase& c : cases) {
    StandIn module(c.state);
    Result r = module.run(c.input);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
}

// The release must be the last record whichever way the console ends: BYE, end of input, or one of
// two signals.
TEST(TeamE2E, ReleaseEndsEveryOrderlyRun) {
  for (const char* input : {"BYE\n", "STATUS AGGREGATOR t\n"}) {  // BYE, end of input
    StandIn module(kLoaded);
    module.run(input);
    // Only the last record is checked, because the STATUS input sends a query before it.
    EXPECT_EQ(module.requests("trunx").back(), kRelease) << input;
  }
  for (int sig : {SIGINT, SIGTERM}) {
    StandIn module(kLoaded);
    auto p = testsupport::Process::start(module.console({}, Invocation::Input::Pty));
    // The prompt shows that the console is up and waiting for input. A signal sent sooner could
    // reach it while it is still starting.
    ASSERT_TRUE(p->wait_for_output(kPrompt, 20));
    p->signal(sig);
    Result r = p->finish(20);
    EXPECT_EQ(r.exit_status, 0);
    // No statement was typed, so the release is the whole list.
    EXPECT_EQ(module.requests("trunx"), Lines{kRelease}) << sig;
  }
  // A syntax error in a command file ends without it.
  StandIn module(kLoaded);
  module.run("bogus\n");
  EXPECT_EQ(module.requests("trunx"), Lines{});
}

// The statements alternate between uses of each channel, so a socket opened for each request would
// show up as a higher count.
TEST(TeamE2E, OneSocketPerChannel) {
  StandIn module(kLoaded);
  module.run("STATUS\nCREATE AGGREGATOR t\nSTATUS\nREAD MODE FROM ADAPTER eth0\nREAD MCAM FROM ADAPTER eth0\n");
  int sockets = 0;
  // Adds 1 for each log line that reads exactly "socket".
  for (const std::string& line : module.log()) sockets += line == "socket";
  EXPECT_EQ(sockets, 2);  // the teaming channel's and the adapter channel's
  // Each STATUS asks for three lists (aggregators, adapters in use, virtual adapters): 2 x 3
  // queries, one create and one release make 8. The READ statements go to eth0 and are not counted
  // here.
  EXPECT_EQ(module.requests("trunx").size(), 8u);
}

// On a real kernel a request for a missing interface loads the module of
// that name for a caller who may load modules: with no interface "trunx"
// the console sends nothing at all, not even the release at its end.
TEST(TeamE2E, NoRequestWhileTheModuleIsNotLoaded) {
  // The adapter exists though the module does not, so the READ below can still be answered.
  StandIn module("module unloaded\nnic eth0 link 0x14\n");
  Result r = module.run("CONNECT TRUNX\nCREATE AGGREGATOR t\nUSE ADAPTER eth0\nSTATUS\nSTATUS VADAPTER v\n"
                        "READ MODE FROM ADAPTER eth0\nBYE\n");
  EXPECT_EQ(r.out, "No aggregators\nQuery fail.\nmode=0\n\nBye.\n");
  EXPECT_EQ(r.err, "connect to TRUNX failed.\nUse adapter eth0 failed.\n");
  EXPECT_EQ(module.requests("trunx"), Lines{});
  EXPECT_EQ(module.requests("eth0").size(), 1u);  // the adapters' channel is not concerned
}

// Once stopped, the module must stay away: a later CONNECT or STATUS fails instead of bringing it
// back.
TEST(TeamE2E, StopSticks) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  StandIn module(kLoaded);
  Result r = module.run("CONNECT TRUNX\nSTOP TRUNX\nCONNECT TRUNX\nSTATUS\nBYE\n");
  EXPECT_EQ(r.out, "connect to TRUNX successfully.\nstop TRUNX successfully.\nNo aggregators\nBye.\n");
  EXPECT_EQ(r.err, "connect to TRUNX failed.\n");
  // The identify request before STOP, and nothing after it.
  EXPECT_EQ(module.requests("trunx").size(), 1u);
}

// Follows the module through its states: absent, started, restarted, stopped. RESTART prints the
// texts of both its halves when it works. The last one finds nothing to stop, so it ends there
// without trying to start, which accounts for the second "stop TRUNX failed." line.
TEST(TeamE2E, StartAndStopRunTheModulePrograms) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root";
  StandIn module("module unloaded\n");
  Result r = module.run("CONNECT TRUNX\nSTART TRUNX\nCONNECT TRUNX\nRESTART TRUNX\nSTOP TRUNX\nSTOP TRUNX\n"
                        "RESTART TRUNX\n");
  EXPECT_EQ(r.out,
            "start TRUNX successfully.\nconnect to TRUNX successfully.\n"
            "stop TRUNX successfully.\nstart TRUNX successfully.\nstop TRUNX successfully.\n"
            "Restart trunx failed.\n");
  EXPECT_EQ(r.err, "connect to TRUNX failed.\nstop TRUNX failed.\nstop TRUNX failed.\n");
}

}  // namespace

namespace {

// The stand-in reads its state file only when the file has changed: a run of
// queries on an unchanged state opens it once, a change made by the console
// is written without reading it back, and a change made from outside (here
// by a shell line) is seen by the next request.
TEST(TeamE2E, StandInReadsItsStateOnlyWhenItChanged) {
  StandIn module("module loaded\naggregator a1 mode 0x00\n");
  // Non-blocking, so that the reading loop further down ends when the queue is empty instead of
  // waiting for more. Close-on-exec keeps the descriptor out of the console.
  int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, module.dir().path().c_str(), IN_OPEN), 0);

  // 41 statements in all, with the one change in the middle: rereading after it would show as a
  // third open.
  std::string input;
  for (int i = 0; i < 20; ++i) input += "STATUS AGGREGATOR\n";
  input += "CREATE AGGREGATOR b2\n";
  for (int i = 0; i < 20; ++i) input += "STATUS AGGREGATOR a1\n";
  Result r = module.run(input);
  EXPECT_EQ(r.exit_status, 0);

  int opens = 0;
  // Aligned because the bytes are read below through inotify_event pointers.
  alignas(inotify_event) char events[16384];
  ssize_t n;
  while ((n = read(watch, events, sizeof events)) > 0) {
    for (char* p = events; p < events + n;) {
      auto* e = reinterpret_cast<inotify_event*>(p);
      // The directory holds other files too; an event with no name has length 0 and no text to
      // read.
      if (e->len > 0 && std::string(e->name) == "state") ++opens;
      // Events vary in size: the fixed part is followed by len bytes of name, padding included, so
      // both are skipped to reach the next one.
      p += sizeof(inotify_event) + e->len;
    }
  }
  close(watch);
  EXPECT_EQ(opens, 2);  // the first request, and the release at the end (read afresh there)

  // The line beginning with "!" runs in a shell between the two queries of one console. It
  // replaces the state with a single line, so the first query still lists a1 and b2 from the
  // earlier run and the second finds none.
  Result changed = module.run("STATUS AGGREGATOR\n!printf 'module loaded\\n' > " + module.dir().path() +
                              "/state\nSTATUS AGGREGATOR\n");
  EXPECT_EQ(changed.out,
            "The names of pre-created aggregators:\na1\nb2\nTotal 2 aggregators\nNo aggregators\n");
}

}  // namespace
