// trunxapply end to end, against the stand-in module: the plan, what is sent
// (read back from the stand-in's request log, not from what the program
// says), idempotence, removal and --keep, errors in the file, the exit
// statuses with the undo, and the status in JSON.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "request_text.h"
#include "support/runner.h"

namespace {

using namespace console_test;
using Lines = std::vector<std::string>;

// TRUNXAPPLY_PATH is not defined in this file, so the build or an included header has to supply it
// as a string.
const std::string kApply = TRUNXAPPLY_PATH;

// Four adapters; eth1's link is down.
const std::string kMachine =
    "module loaded\n"
    "nic eth0 link 0x14\n"
    "nic eth1 link 0x16\n"
    "nic eth2 link 0x14\n"
    "nic eth3 link 0x00\n";

// What docs/admin.md starts with: two ports, LACP, two VLANs.
const std::string kTeam =
    "CREATE AGGREGATOR team1\n"
    "USE ADAPTER eth0\n"
    "USE ADAPTER eth1\n"
    "ATTACH ADAPTER eth0 TO team1\n"
    "ATTACH ADAPTER eth1 TO team1\n"
    "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN\n"
    "CREATE VADAPTER v12\n"
    "SET ATTRIBUTE VLAN OF VADAPTER v12 TO 12\n"
    "ATTACH VADAPTER v12 TO team1\n"
    "CREATE VADAPTER v13\n"
    "SET ATTRIBUTE VLAN OF VADAPTER v13 TO 13\n"
    "SET ATTRIBUTE PRIORITY OF VADAPTER v13 TO 5\n"
    "ATTACH VADAPTER v13 TO team1\n"
    "COMMIT team1\n";

// kTeam as the stand-in holds it once applied (table and devices).
const std::string kTeamState =
    "used eth0\nused eth1\n"
    "aggregator team1 mode 0x05 adapters eth0,eth1 vadapters v12,v13\n"
    "vadapter v12 vlan 12 priority 0\nvadapter v13 vlan 13 priority 5\n"
    "bond team1 mode 0x05 slaves eth0,eth1\n"
    "vlan v12 dev team1 id 12 priority 0\nvlan v13 dev team1 id 13 priority 5\n";

// The order is the program's own, not the file's. kTeam creates team1 first, but here the adapters
// and the virtual adapters with their attributes come before CREATE_AGGREGATOR, then the mode, the
// attachments and the commit. v12 gets no PRIORITY request, since the file sets none and it ends
// at 0. The same strings are compared with the program's printed lines and with the decoded log,
// so both must use this wording.
const Lines kTeamRequests = {
    "USE_ADAPTER name=eth0",
    "USE_ADAPTER name=eth1",
    "CREATE_VADAPTER name=v12",
    "SET_VADAPTER name=v12 attr=VLAN value=12",
    "CREATE_VADAPTER name=v13",
    "SET_VADAPTER name=v13 attr=VLAN value=13",
    "SET_VADAPTER name=v13 attr=PRIORITY value=5",
    "CREATE_AGGREGATOR name=team1",
    "SET_MODE aggr=team1 mode=802.3AD vlan=1",
    "ATTACH_ADAPTER name=eth0 aggr=team1",
    "ATTACH_ADAPTER name=eth1 aggr=team1",
    "ATTACH_VADAPTER name=v12 aggr=team1",
    "ATTACH_VADAPTER name=v13 aggr=team1",
    "COMMIT aggr=team1",
};

// Splits at each "\n" and drops it. Empty text gives no lines at all, so it equals Lines{}, and a
// last line with or without its "\n" gives the same result. A blank line in the middle stays as an
// empty string and would make a comparison fail.
Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class Machine {
 public:
  // The state is plain text, one fact a line, so tests build richer machines by appending to
  // kMachine: table rows, devices, or "refuse" lines.
  explicit Machine(const std::string& state = kMachine) : sim_(state) {}

  // trunxapply with these arguments, in the stand-in's directory; `file`,
  // when given, is written to trunx.conf there, named last.
  Result apply(std::vector<std::string> args, const std::string& file = "") {
    // An empty `file` means no file argument is added, so a test for an empty configuration has to
    // pass some text, such as "# nothing\n". It also lets a test name a file that does not exist,
    // or give no file at all.
    if (!file.empty()) {
      sim_.dir().write_file("trunx.conf", file);
      args.push_back("trunx.conf");
    }
    Invocation inv = sim_.program({kApply});
    inv.argv.insert(inv.argv.end(), args.begin(), args.end());
    // The file is passed by its bare name, which resolves only from this directory. That is also
    // why the expected errors can begin with "trunx.conf:" and no path.
    inv.cwd = sim_.dir().path();
    // Taken just before the run, so entries from this index on belong to this run. With 14 entries
    // logged earlier, changes() starts at all[14].
    sent_before_ = sim_.requests("trunx").size();
    return testsupport::run(inv, "", 60);
  }

  // The requests that change something, as the module received them, since
  // the last apply() began: identify and the status queries left out.
  Lines changes() const {
    Lines out;
    Lines all = sim_.requests("trunx");
    for (size_t i = sent_before_; i < all.size(); ++i) {
      // The bytes of the request are the hex digits before the first space. With no space, find()
      // gives npos and the whole entry is taken.
      std::string hex = all[i].substr(0, all[i].find(' '));
      std::string bytes;
      // Two digits make one byte: "1f" becomes 31. An odd last digit is ignored, and std::stoi
      // throws if a pair does not start with a hex digit, which fails the test.
      for (size_t k = 0; k + 1 < hex.size(); k += 2) bytes += static_cast<char>(std::stoi(hex.substr(k, 2), nullptr, 16));
      std::string text = describe_team_request(bytes.data(), bytes.size());
      // rfind(prefix, 0) can match only at position 0, so it is a "starts with" test. Any other
      // request, including one a test did not foresee, is kept and makes the comparison fail.
      if (text != "IDENTIFY" && text.rfind("LIST_", 0) != 0 && text.rfind("QUERY_", 0) != 0) out.push_back(text);
    }
    return out;
  }

  std::string state() const { return sim_.state(); }

 private:
  StandIn sim_;
  // Index in the request log of the first entry of the latest run. It is 0 until apply() is
  // called, when changes() would report the whole log.
  size_t sent_before_ = 0;
};

// Runs one file through the life of a team on a machine with an empty table: planned, applied,
// then applied again with nothing left to send. All runs share one Machine, so the order of the
// steps is part of the test.
TEST(ApplyE2E, PlansThenAppliesThenHasNothingToDo) {
  Machine m;
  Result plan = m.apply({"--plan"}, kTeam);
  EXPECT_EQ(plan.exit_status, 0) << plan.err;
  EXPECT_EQ(lines_of(plan.out), kTeamRequests);
  EXPECT_EQ(m.changes(), Lines{}) << "the plan sends nothing";

  Result first = m.apply({}, kTeam);
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(lines_of(first.out), kTeamRequests) << "each request printed as it is sent";
  EXPECT_EQ(m.changes(), kTeamRequests);
  EXPECT_NE(m.state().find(kTeamState), std::string::npos) << m.state();

  // The same file again: the live table and devices are the wanted ones.
  for (const char* option : {"--plan", "-q"}) {
    // With -q the empty output proves little, so the log is what shows that nothing was sent. With
    // --plan it is the output that shows there was nothing to do.
    Result again = m.apply({option}, kTeam);
    EXPECT_EQ(again.exit_status, 0) << again.err;
    EXPECT_EQ(again.out, "") << option;
    EXPECT_EQ(m.changes(), Lines{}) << option;
  }
  // Neither quiet nor a plan: a request sent here would be printed, as in the first run.
  Result again = m.apply({}, kTeam);
  EXPECT_EQ(again.out + again.err, "");
  EXPECT_EQ(m.changes(), Lines{});
}

// From a live team (kTeamState) to the file's: only what differs is sent,
// and each aggregator that changed is committed once.
TEST(ApplyE2E, SendsOnlyTheDifference) {
  // The files are kTeam followed by edits, and what counts is the state they end in, not the
  // steps. Setting v13's VLAN to 13 and later to 31 gives the single request value=31. In the case
  // of the moved port, the file commits team1 before it creates team2, yet both commits are
  // expected last. Expected requests are listed in the exact order of sending.
  struct Case {
    const char* what;
    std::string file;
    Lines requests;
  } cases[] = {
      {"one VLAN added", kTeam + "CREATE VADAPTER v14\nSET ATTRIBUTE VLAN OF VADAPTER v14 TO 14\n"
                                 "ATTACH VADAPTER v14 TO team1\nCOMMIT team1\n",
       {"CREATE_VADAPTER name=v14", "SET_VADAPTER name=v14 attr=VLAN value=14", "ATTACH_VADAPTER name=v14 aggr=team1",
        "COMMIT aggr=team1"}},
      {"a VLAN removed", kTeam + "DEATTACH VADAPTER v13 FROM team1\nDELETE VADAPTER v13\nCOMMIT team1\n",
       {"DETACH_VADAPTER name=v13 aggr=team1", "DELETE_VADAPTER name=v13", "COMMIT aggr=team1"}},
      {"a priority and a VLAN id changed",
       kTeam + "SET ATTRIBUTE PRIORITY OF VADAPTER v12 TO 7\nSET ATTRIBUTE VLAN OF VADAPTER v13 TO 31\nCOMMIT team1\n",
       {"SET_VADAPTER name=v12 attr=PRIORITY value=7", "SET_VADAPTER name=v13 attr=VLAN value=31",
        "COMMIT aggr=team1"}},
      {"the mode changed", kTeam + "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO GLB WITH VLAN\nCOMMIT team1\n",
       {"SET_MODE aggr=team1 mode=GLB vlan=1", "COMMIT aggr=team1"}},
      {"a port swapped", kTeam + "DEATTACH ADAPTER eth1 FROM team1\nDELETE ADAPTER eth1\nUSE ADAPTER eth2\n"
                                 "ATTACH ADAPTER eth2 TO team1\nCOMMIT team1\n",
       {"DETACH_ADAPTER name=eth1 aggr=team1", "DELETE_ADAPTER name=eth1", "USE_ADAPTER name=eth2",
        "ATTACH_ADAPTER name=eth2 aggr=team1", "COMMIT aggr=team1"}},
      {"a second team beside, the first untouched",
       kTeam + "CREATE AGGREGATOR team2\nUSE ADAPTER eth2\nATTACH ADAPTER eth2 TO team2\nCOMMIT team2\n",
       {"USE_ADAPTER name=eth2", "CREATE_AGGREGATOR name=team2", "ATTACH_ADAPTER name=eth2 aggr=team2",
        "COMMIT aggr=team2"}},
      {"a port moved into a second team",
       kTeam + "DEATTACH ADAPTER eth1 FROM team1\nCOMMIT team1\nCREATE AGGREGATOR team2\n"
               "ATTACH ADAPTER eth1 TO team2\nCOMMIT team2\n",
       {"DETACH_ADAPTER name=eth1 aggr=team1", "CREATE_AGGREGATOR name=team2", "ATTACH_ADAPTER name=eth1 aggr=team2",
        "COMMIT aggr=team1", "COMMIT aggr=team2"}},
      {"the team renamed: the old one goes first",
       "CREATE AGGREGATOR bond0\nUSE ADAPTER eth0\nUSE ADAPTER eth1\nATTACH ADAPTER eth0 TO bond0\n"
       "ATTACH ADAPTER eth1 TO bond0\nCOMMIT bond0\n",
       {"DELETE_AGGREGATOR name=team1", "DELETE_VADAPTER name=v12", "DELETE_VADAPTER name=v13",
        "CREATE_AGGREGATOR name=bond0", "ATTACH_ADAPTER name=eth0 aggr=bond0", "ATTACH_ADAPTER name=eth1 aggr=bond0",
        "COMMIT aggr=bond0"}},
      {"an empty file removes everything", "# nothing\n",
       {"DELETE_AGGREGATOR name=team1", "DELETE_VADAPTER name=v12", "DELETE_VADAPTER name=v13",
        "DELETE_ADAPTER name=eth0", "DELETE_ADAPTER name=eth1"}},
      {"a file that never commits the team: made anew, uncommitted",
       "CREATE AGGREGATOR team1\nUSE ADAPTER eth0\nUSE ADAPTER eth1\n",
       {"DELETE_AGGREGATOR name=team1", "DELETE_VADAPTER name=v12", "DELETE_VADAPTER name=v13",
        "CREATE_AGGREGATOR name=team1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh machine for each case, with kTeamState already live, so no case sees the result of
    // another.
    Machine m(kMachine + kTeamState);
    // The plan runs first on the same machine. Had it changed anything, the real run below would
    // have less to send and its comparison with c.requests would fail.
    Result plan = m.apply({"--plan"}, c.file);
    EXPECT_EQ(plan.exit_status, 0) << plan.err;
    EXPECT_EQ(lines_of(plan.out), c.requests);
    Result r = m.apply({"-q"}, c.file);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(m.changes(), c.requests);
    // Without -q, so both a leftover request and a complaint would show up as text.
    Result again = m.apply({}, c.file);
    EXPECT_EQ(again.out + again.err, "") << "the wanted state reached";
    EXPECT_EQ(again.exit_status, 0);
  }
}

TEST(ApplyE2E, KeepLeavesWhatTheFileDoesNotName) {
  // An aggregator with its port and its bond, plus a virtual adapter attached to nothing. None of
  // the names appears in `file`, so what happens to them depends on --keep alone.
  const std::string other =
      "used eth3\naggregator mine mode 0x00 adapters eth3\nbond mine mode 0x00 slaves eth3\n"
      "vadapter spare vlan 40 priority 0\n";
  const std::string file = "CREATE AGGREGATOR team2\nUSE ADAPTER eth2\nATTACH ADAPTER eth2 TO team2\nCOMMIT team2\n";
  {
    Machine m(kMachine + other);
    Result r = m.apply({"--keep", "-q"}, file);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    // The parentheses around Lines{...} are needed: the preprocessor splits macro arguments at
    // commas inside braces, and EXPECT_EQ takes two. A list with one element, or none, can do
    // without them.
    EXPECT_EQ(m.changes(), (Lines{"USE_ADAPTER name=eth2", "CREATE_AGGREGATOR name=team2",
                                  "ATTACH_ADAPTER name=eth2 aggr=team2", "COMMIT aggr=team2"}));
    EXPECT_NE(m.state().find("aggregator mine mode 0x00 adapters eth3\n"), std::string::npos);
  }
  {
    SCOPED_TRACE("a member the file names moves, and its old team is committed again");
    Machine m(kMachine + other);
    // eth3 is in use already, so no USE_ADAPTER is sent for it. --keep protects only what the file
    // does not name: eth3 leaves "mine", which stays in the table without it and needs its own
    // commit, sent after team2's.
    Result r = m.apply({"-k", "-q"}, "CREATE AGGREGATOR team2\nUSE ADAPTER eth3\nATTACH ADAPTER eth3 TO team2\nCOMMIT team2\n");
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(m.changes(), (Lines{"DETACH_ADAPTER name=eth3 aggr=mine", "CREATE_AGGREGATOR name=team2",
                                  "ATTACH_ADAPTER name=eth3 aggr=team2", "COMMIT aggr=team2", "COMMIT aggr=mine"}));
  }
  {
    SCOPED_TRACE("without --keep, the same file removes them");
    Machine m(kMachine + other);
    Result r = m.apply({"-n"}, file);
    // Removals come before anything is created. The aggregator goes before its port, and no
    // DETACH_ADAPTER is expected for eth3.
    EXPECT_EQ(lines_of(r.out), (Lines{"DELETE_AGGREGATOR name=mine", "DELETE_VADAPTER name=spare",
                                       "DELETE_ADAPTER name=eth3", "USE_ADAPTER name=eth2",
                                       "CREATE_AGGREGATOR name=team2", "ATTACH_ADAPTER name=eth2 aggr=team2",
                                       "COMMIT aggr=team2"}));
  }
}

// In these cases the table rows already equal what kTeam asks for, and only the bond and VLAN
// devices differ. Comparing the tables alone would find nothing to do, so the program has to look
// at the devices too. A single commit is the whole remedy, even for v99, which is in no table row.
TEST(ApplyE2E, AnUncommittedChangeOrChangedDevicesAreCommitted) {
  struct Case {
    const char* what;
    std::string live;
  } cases[] = {
      {"the table committed, a port attached since", 
       "used eth0\nused eth1\naggregator team1 mode 0x05 adapters eth0,eth1 vadapters v12,v13\n"
       "vadapter v12 vlan 12 priority 0\nvadapter v13 vlan 13 priority 5\n"
       "bond team1 mode 0x05 slaves eth0\nvlan v12 dev team1 id 12 priority 0\nvlan v13 dev team1 id 13 priority 5\n"},
      {"the bond removed by hand", 
       "used eth0\nused eth1\naggregator team1 mode 0x05 adapters eth0,eth1 vadapters v12,v13\n"
       "vadapter v12 vlan 12 priority 0\nvadapter v13 vlan 13 priority 5\n"},
      {"a VLAN device's priority changed behind the module", 
       "used eth0\nused eth1\naggregator team1 mode 0x05 adapters eth0,eth1 vadapters v12,v13\n"
       "vadapter v12 vlan 12 priority 0\nvadapter v13 vlan 13 priority 5\n"
       "bond team1 mode 0x05 slaves eth0,eth1\nvlan v12 dev team1 id 12 priority 0\nvlan v13 dev team1 id 13 priority 2\n"},
      {"a VLAN device left on the bond", kTeamState + "vlan v99 dev team1 id 99 priority 0\n"},
      {"the bond in another mode", 
       "used eth0\nused eth1\naggregator team1 mode 0x05 adapters eth0,eth1 vadapters v12,v13\n"
       "vadapter v12 vlan 12 priority 0\nvadapter v13 vlan 13 priority 5\n"
       "bond team1 mode 0x01 slaves eth0,eth1\nvlan v12 dev team1 id 12 priority 0\nvlan v13 dev team1 id 13 priority 5\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(kMachine + c.live);
    Result r = m.apply({"-n"}, kTeam);
    EXPECT_EQ(r.exit_status, 0) << r.err;
    EXPECT_EQ(lines_of(r.out), Lines{"COMMIT aggr=team1"});
  }
}

TEST(ApplyE2E, AWrongFileSendsNothing) {
  struct Case {
    const char* what;
    std::string file;
    std::string err;
  } cases[] = {
      {"a syntax error", kTeam + "COMMIT\n", "trunx.conf:15: syntax error at \"\\n\"\n"},
      {"after the first error, syntax errors only (the rest would follow from it)",
       "CREATE VADAPTER v1\nSET ATTRIBUTE VLAN OF VADAPTER v1 TO\nCREATE AGGREGATOR t\n"
       "SET ATTRIBUTE MODE OF AGGREGATOR t TO NONE WITH VLAN\nATTACH VADAPTER v1 TO t\nCOMMIT t\nCOMMIT\n",
       "trunx.conf:2: syntax error at \"\\n\"\ntrunx.conf:7: syntax error at \"\\n\"\n"},
      {"an adapter this machine does not have", "USE ADAPTER eth0\nUSE ADAPTER eth9\n",
       "trunx.conf:2: eth9 is not an interface of this machine\n"},
      {"a request the module would refuse", "CREATE AGGREGATOR team1\nATTACH ADAPTER eth0 TO team1\n",
       "trunx.conf:2: ATTACH_ADAPTER name=eth0 aggr=team1: the aggregator or the member is not in the table "
       "(status 1)\n"},
      {"an adapter in two teams",
       "CREATE AGGREGATOR a\nCREATE AGGREGATOR b\nUSE ADAPTER eth0\nATTACH ADAPTER eth0 TO a\n"
       "ATTACH ADAPTER eth0 TO b\n",
       "trunx.conf:5: ATTACH_ADAPTER name=eth0 aggr=b: attached to an aggregator already (status 3)\n"},
      {"a VLAN id out of range", "CREATE VADAPTER v1\nSET ATTRIBUTE VLAN OF VADAPTER v1 TO 4095\n",
       "trunx.conf:2: SET_VADAPTER name=v1 attr=VLAN value=4095: a value out of range (status 6)\n"},
      {"a name no interface can have", "CREATE AGGREGATOR a_name_of_16_chr\n",
       "trunx.conf:1: CREATE_AGGREGATOR name=a_name_of_16_chr: not a name an interface can have (status 6)\n"},
      {"a commit the module would refuse",
       "CREATE AGGREGATOR t\nCREATE VADAPTER v\nSET ATTRIBUTE VLAN OF VADAPTER v TO 5\nATTACH VADAPTER v TO t\n"
       "COMMIT t\n",
       "trunx.conf:5: COMMIT aggr=t: virtual adapters are attached to t but its mode has no WITH VLAN (status 6)\n"},
      {"a team that cannot be committed as the file leaves it",
       "CREATE AGGREGATOR t\nSET ATTRIBUTE MODE OF AGGREGATOR t TO NONE WITH VLAN\nCOMMIT t\nCREATE VADAPTER v\n"
       "ATTACH VADAPTER v TO t\n",
       "trunx.conf:3: t cannot be committed as the file leaves it: the virtual adapter v has no VLAN id\n"},
      {"a team named like an interface of the machine", "CREATE AGGREGATOR eth3\nCOMMIT eth3\n",
       "trunx.conf:1: aggregator eth3: an interface of this name exists already, not made by trunx\n"},
      {"a filter table write", "WRITE MCAM 0 01:00:5e:00:00:01 TO ADAPTER eth0\n",
       "trunx.conf:1: WRITE MCAM (an adapter's filter table) has no place in a wanted state: trunxapply does not "
       "run it\n"},
      {"a shell line", "! touch /tmp/x\n",
       "trunx.conf:1: the shell line \"touch /tmp/x\" has no place in a wanted state: trunxapply does not run it\n"},
      {"STOP TRUNX", "STOP TRUNX\n",
       "trunx.conf:1: STOP TRUNX has no place in a wanted state: trunxapply does not run it\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m(kMachine + kTeamState);
    // Kept to compare the state as well as the log, so that a change made by some way other than a
    // logged request is noticed too.
    const std::string before = m.state();
    Result r = m.apply({}, c.file);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.changes(), Lines{});
    EXPECT_EQ(m.state(), before);
  }
}

// The statuses scripts can rely on: 1 for a file that is wrong or unreadable, 2 when the module is
// not loaded or refused a request and the undo worked, 3 when the undo failed too, and 64 for
// wrong usage, the EX_USAGE of sysexits.h.
TEST(ApplyE2E, ExitStatuses) {
  {
    SCOPED_TRACE("the module not loaded");
    Machine m("module unloaded\nnic eth0\nnic eth1\n");
    Result r = m.apply({}, kTeam);
    EXPECT_EQ(r.err, "trunxapply: the module trunx is not loaded (modprobe trunx)\n");
    EXPECT_EQ(r.exit_status, 2);
  }
  {
    SCOPED_TRACE("a commit refused: what was sent is undone");
    Machine m(kMachine + kTeamState + "refuse 16\n");
    // The file both adds a team and detaches v13 from the live one, so by the time team1's commit
    // is refused the undo has new rows to delete and an old attachment to restore.
    Result r = m.apply({}, kTeam + "CREATE AGGREGATOR team2\nUSE ADAPTER eth2\nATTACH ADAPTER eth2 TO team2\n"
                                   "DEATTACH VADAPTER v13 FROM team1\nCOMMIT team2\nCOMMIT team1\n");
    EXPECT_EQ(r.err,
              "trunxapply: COMMIT aggr=team1 refused: not in the table (status 1)\n"
              "trunxapply: undone: the module's table is as it was before\n");
    EXPECT_EQ(r.exit_status, 2);
    // kTeamState lists v13 under team1, so finding it whole shows the attachment is back. The next
    // two checks show that the added rows are gone.
    EXPECT_NE(m.state().find(kTeamState), std::string::npos) << m.state();
    EXPECT_EQ(m.state().find("team2"), std::string::npos) << m.state();
    EXPECT_EQ(m.state().find("used eth2"), std::string::npos) << m.state();
  }
  {
    SCOPED_TRACE("the undo refused too");
    // No team is live here, so undoing means deleting team1. The second "refuse" line makes that
    // fail as well, and the messages must then point to --status, not claim the old table is back.
    Machine m(kMachine + "refuse 16\nrefuse 6\n");
    Result r = m.apply({"-q"}, kTeam);
    EXPECT_EQ(r.err,
              "trunxapply: COMMIT aggr=team1 refused: not in the table (status 1)\n"
              "trunxapply: undoing: DELETE_AGGREGATOR name=team1 refused: not in the table (status 1)\n"
              "trunxapply: what was sent could not all be undone: see trunxapply --status\n");
    EXPECT_EQ(r.exit_status, 3);
  }
  {
    SCOPED_TRACE("a file that cannot be read");
    Machine m;
    Result r = m.apply({"no-such.conf"});
    EXPECT_EQ(r.err, "trunxapply: no-such.conf: No such file or directory\n");
    EXPECT_EQ(r.exit_status, 1);
  }
  // In order: no file, two files, --json without --status, --status with a file, and an unknown
  // option. The files named do not exist, so a status of 64 and not 1 shows that the arguments are
  // judged before a file is opened.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"a", "b"}, {"--json", "a"}, {"--status", "a"}, {"-x", "a"}}) {
    Machine m;
    Result r = m.apply(args);
    EXPECT_EQ(r.exit_status, 64);
    EXPECT_NE(r.err.find("usage: trunxapply"), std::string::npos);
  }
}

TEST(ApplyE2E, StatusForScriptsAndPeople) {
  Machine m(kMachine + kTeamState + "used eth2\nvadapter v\\x01\\x22 vlan 0 priority 2\n");
  Result json = m.apply({"--status", "--json"});
  EXPECT_EQ(json.exit_status, 0) << json.err;
  // link_bits repeats the machine's value in decimal: 0x14 is 20 and up, 0x16 is 22 and down. eth3
  // is missing because it is not in use, and eth2 has a null aggregator because it is attached to
  // none.
  EXPECT_EQ(json.out,
            "{\"module\":{\"name\":\"trunx\",\"loaded\":true},\"aggregators\":[{\"name\":\"team1\",\"mode\":\"802.3AD\","
            "\"vlan\":true,\"mode_bits\":5,\"bond_mode\":\"802.3ad\",\"committed\":true,\"adapters\":[\"eth0\","
            "\"eth1\"],\"vadapters\":[\"v12\",\"v13\"]}],\"adapters\":[{\"name\":\"eth0\",\"aggregator\":\"team1\","
            "\"link\":{\"up\":true,\"speed\":100,\"duplex\":\"full\"},\"link_bits\":20},{\"name\":\"eth1\","
            "\"aggregator\":\"team1\",\"link\":{\"up\":false,\"speed\":100,\"duplex\":\"full\"},\"link_bits\":22},"
            "{\"name\":\"eth2\",\"aggregator\":null,\"link\":{\"up\":true,\"speed\":100,\"duplex\":\"full\"},"
            "\"link_bits\":20}],\"vadapters\":[{\"name\":\"v12\",\"aggregator\":\"team1\",\"vlan_id\":12,"
            "\"priority\":0},{\"name\":\"v13\",\"aggregator\":\"team1\",\"vlan_id\":13,\"priority\":5},"
            "{\"name\":\"v\\u0001\\\"\",\"aggregator\":null,\"vlan_id\":null,\"priority\":2}]}\n");
  Result text = m.apply({"-s"});
  EXPECT_EQ(text.out,
            "module trunx: loaded\n"
            "aggregator team1: 802.3AD WITH VLAN (802.3ad), committed\n"
            "  adapter eth0 (up, 100 Mbit/s, full duplex)\n"
            "  adapter eth1 (down, 100 Mbit/s, full duplex)\n"
            "  vadapter v12 (VLAN 12, priority 0)\n"
            "  vadapter v13 (VLAN 13, priority 5)\n"
            "adapter eth2: not attached (up, 100 Mbit/s, full duplex)\n"
            "vadapter v\x01\": not attached (VLAN unset, priority 2)\n");
  EXPECT_EQ(m.changes(), Lines{});

  // Asking for the status of a module that is not loaded is a success, whereas applying a file
  // then exits with 2. The JSON keeps its keys with empty lists, so a script can read it the same
  // way in both cases.
  Machine unloaded("module unloaded\n");
  Result none = unloaded.apply({"-s", "-j"});
  EXPECT_EQ(none.exit_status, 0);
  EXPECT_EQ(none.out, "{\"module\":{\"name\":\"trunx\",\"loaded\":false},\"aggregators\":[],\"adapters\":[],\"vadapters\":[]}\n");
  EXPECT_EQ(unloaded.apply({"-s"}).out, "module trunx: not loaded\n");
}

}  // namespace
