// trunxcheck end to end: errors with the file and line they are in, across
// EXECUTE; the exit statuses; and its request listing against what the
// console really sends to the stand-in module and driver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "console_fixture.h"
#include "request_text.h"
#include "support/runner.h"

namespace {

using namespace console_test;
using Lines = std::vector<std::string>;

const std::string kCheck = TRUNXCHECK_PATH;

Result check(std::vector<std::string> args, const std::string& cwd = "", const std::string& input = "") {
  Invocation inv{.argv = {kCheck}, .cwd = cwd};
  inv.argv.insert(inv.argv.end(), args.begin(), args.end());
  return testsupport::run(inv, input, 60);
}

// getline drops the newline and yields a final line even when no newline ends it, so comparing
// Lines does not show whether the last newline was there; an empty text gives no lines.
Lines lines_of(const std::string& text) {
  Lines lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CheckE2E, EveryErrorWithItsFileAndLineAcrossExecute) {
  TempDir dir;
  dir.write_file("main.cmd",
                 "CREATE AGGREGATOR team1\n"
                 "COMMIT 3\n"                   // a number where a name belongs
                 "EXECUTE sub.cmd\n"
                 "/* a comment\n   over lines */ STATUS ADAPTER eth0 x\n"
                 "EXECUTE missing.cmd\n"
                 "CREATE AGGREGATOR\n");        // ends at the line end
  dir.write_file("sub.cmd",
                 "HELP\n"
                 "\n"
                 "USE ADAPTER eth0 eth1\n"
                 "EXECUTE deeper.cmd\n"
                 "LET x\n");
  dir.write_file("deeper.cmd", "# nothing wrong here\nDELETE ADAPTER\n");
  dir.write_file("clean.cmd", "STATUS\n");
  Result r = check({"main.cmd", "clean.cmd"}, dir.path());
  // Errors come in reading order, with those of an executed file between those of its caller. One
  // bad statement does not stop the check. The token for a line end is printed as a backslash and
  // n, which keeps the message on one line.
  EXPECT_EQ(lines_of(r.err), (Lines{
                                 "main.cmd:2: syntax error at \"3\"",
                                 "sub.cmd:3: syntax error at \"eth1\"",
                                 "deeper.cmd:2: syntax error at \"\\n\"",
                                 "sub.cmd:5: syntax error at \"LET\"",
                                 "main.cmd:5: syntax error at \"x\"",
                                 "main.cmd:6: Execute file missing.cmd failed.",
                                 "main.cmd:7: syntax error at \"\\n\"",
                             }));
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 1);
}

// Status 0 means no error, 1 an error in the commands, and 2 a file that could not be read or no
// file at all; 2 wins when a run has both kinds, as the nofile.cmd case shows.
TEST(CheckE2E, ExitStatuses) {
  TempDir dir;
  dir.write_file("clean.cmd", "CREATE AGGREGATOR a\n! rm -rf /\nSTART TRUNX\n");
  dir.write_file("bad.cmd", "CREATE\n");
  dir.write_file("loop.cmd", "EXECUTE loop.cmd\n");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {"clean, shell line and module program not run", {"clean.cmd"}, 0, ""},
      {"an error", {"bad.cmd"}, 1, "bad.cmd:1: syntax error at \"\\n\"\n"},
      {"quiet", {"-q", "bad.cmd"}, 1, ""},
      {"nesting limit", {"loop.cmd"}, 1, "loop.cmd:1: Execute nested too deeply.\n"},
      {"no such file, the others still checked", {"nofile.cmd", "bad.cmd"}, 2,
       "trunxcheck: nofile.cmd: No such file or directory\nbad.cmd:1: syntax error at \"\\n\"\n"},
      {"a directory", {"."}, 2, "trunxcheck: .: Is a directory\n"},
      {"no file", {}, 2, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Result r = check(c.args, dir.path());
    EXPECT_EQ(r.exit_status, c.status);
    if (!c.args.empty()) {
      EXPECT_EQ(r.err, c.err);
    }
  }
  // A dash reads standard input. The closing RELEASE belongs to no statement and takes the number
  // of the last line, here 1.
  Result piped = check({"-r", "-"}, dir.path(), "COMMIT team1\n");
  EXPECT_EQ(piped.out, "(standard input):1: COMMIT aggr=team1\n(standard input):1: RELEASE (the end of the input)\n");
  EXPECT_EQ(piped.exit_status, 0);
}

TEST(CheckE2E, StatementsThatSendNothingSayWhy) {
  TempDir dir;
  dir.write_file("quiet.cmd",
                 "SET ATTRIBUTE MODE OF AGGREGATOR t TO ALB\n"
                 "SET ATTRIBUTE VLAN_ID OF VADAPTER v TO 3\n"
                 "!ip link\n"
                 "SAVE /etc/trunx/x.conf\n"
                 "STOP TRUNX\n");
  Result r = check({"-r", "quiet.cmd"}, dir.path());
  EXPECT_EQ(lines_of(r.out),
            (Lines{
                "quiet.cmd:1: sends nothing: \"ALB\" is no mode (NONE, 802.3AD, GLB, VLB)",
                "quiet.cmd:2: sends nothing: \"VLAN_ID\" is no attribute of a virtual adapter (VLAN, PRIORITY)",
                "quiet.cmd:3: sends nothing: the shell line \"ip link\" is not run here",
                "quiet.cmd:4: sends nothing: SAVE is accepted and does nothing",
                "quiet.cmd:5: sends nothing: STOP TRUNX runs /sbin/rmmod trunx as root; not run here",
                "quiet.cmd:5: RELEASE (the end of the input)",
            }));
  EXPECT_EQ(r.exit_status, 0);
}

// The stand-in's log, a request a line ("trunx HEX", "eth0 HEX ..."), described
// the way trunxcheck lists requests.
Lines described_log(const Lines& log) {
  Lines out;
  for (const std::string& line : log) {
    size_t space = line.find(' ');
    if (space == std::string::npos) continue;  // "socket" and the like
    // An interface that is not there is marked after the bytes (" ENODEV").
    std::string where = line.substr(0, space), hex = line.substr(space + 1);
    hex = hex.substr(0, hex.find(' '));
    std::string bytes;
    // Two hex digits make one byte: 0b00 becomes 0x0b, 0x00. The bound i + 1 drops an odd last
    // digit.
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    out.push_back(where == "trunx" ? describe_team_request(bytes.data(), bytes.size())
                                   : describe_adapter_request(where.c_str(), bytes.data(), bytes.size()));
  }
  return out;
}

// trunxcheck's requests, without their places, and the end-of-input release
// under its plain name.
Lines listed_requests(const std::string& out) {
  Lines requests;
  for (const std::string& line : lines_of(out)) {
    // A line is file:number: text. For quiet.cmd:5: RELEASE the first colon is at 9, the next
    // colon with a space at 11, and the text starts at 13.
    size_t colon = line.find(':');
    colon = line.find(": ", colon + 1);
    std::string text = line.substr(colon + 2);
    if (text.rfind("sends nothing", 0) == 0) continue;
    if (text.rfind("RELEASE", 0) == 0) text = "RELEASE";
    requests.push_back(text);
  }
  return requests;
}

// Has to stay free of syntax errors: one would end the console early and give trunxcheck status 1.
// Statements that send nothing, such as the one with ALB, are mixed in to show that they shift
// neither list.
const char* kEveryStatement =
    "CONNECT TRUNX\nCREATE AGGREGATOR team1\nCREATE VADAPTER v1\nUSE ADAPTER eth0\n"
    "ATTACH ADAPTER eth0 TO team1\nATTACH VADAPTER v1 TO team1\n"
    "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD WITH VLAN\n"
    "SET ATTRIBUTE MODE OF AGGREGATOR team1 TO glb\nSET ATTRIBUTE MODE OF AGGREGATOR team1 TO ALB\n"
    "SET ATTRIBUTE VLAN OF VADAPTER v1 TO 100\nSET ATTRIBUTE priority OF VADAPTER v1 TO 5\n"
    "SET ATTRIBUTE VLAN_ID OF VADAPTER v1 TO 1\nCOMMIT team1\n"
    "STATUS\nSTATUS AGGREGATOR\nSTATUS ADAPTER eth0\nSTATUS VADAPTER v1\nSTATUS AGGREGATOR team1\n"
    "READ MCAM FROM ADAPTER eth0\nREAD VCAM 3 5 FROM ADAPTER eth1\nREAD MODE FROM ADAPTER eth0\n"
    "WRITE MCAM 31 01:00:5e:00:00:01 TO ADAPTER eth0\nWRITE VCAM 40 5000 TO ADAPTER eth1\n"
    "DEATTACH ADAPTER eth0 FROM team1\nDEATTACH VADAPTER v1 FROM team1\n"
    "DELETE VADAPTER v1\nDELETE ADAPTER eth0\nDELETE AGGREGATOR team1\n"
    "ENABLE a OF b\nSAVE /tmp/x\nSET ADAPTER eth0 TO team1 v1\nHELP\nSHOW ATTRIBUTES OF VADAPTER\n";

// TRUNX_AGREE_FILE names another command file to compare on (the
// benchmark's valid file, from bench/team.sh).
TEST(CheckE2E, RequestListingIsWhatTheConsoleSends) {
  TempDir dir;
  std::string file = dir.write_file("every.cmd", kEveryStatement);
  if (const char* other = std::getenv("TRUNX_AGREE_FILE")) file = other;
  StandIn module("module loaded\nnic eth0 link 0x14\nnic eth1 link 0x02\n");
  Result sent = testsupport::run(module.console({file}), "", 600);
  // A console cut off by the limit would leave a partial log, and the comparison below would mean
  // nothing.
  ASSERT_FALSE(sent.timed_out);
  Result listed = check({"-r", file});
  EXPECT_EQ(listed.exit_status, 0) << listed.err;
  Lines expected = described_log(module.log()), got = listed_requests(listed.out);
  // Two empty lists would agree, so a minimum makes sure the console did send requests.
  EXPECT_GT(expected.size(), 20u);
  EXPECT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < std::min(got.size(), expected.size()); ++i) {
    if (got[i] != expected[i]) {
      ADD_FAILURE() << "request " << i << ": trunxcheck lists \"" << got[i] << "\", the console sent \""
                    << expected[i] << "\"";
      // One extra or lost request shifts the pairs after it, so later differences would add
      // nothing.
      break;
    }
  }
}

}  // namespace
