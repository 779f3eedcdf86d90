// The statement reader against a recording command interface: which handler
// each statement calls, with which arguments, and when.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "grammar.h"
#include "recording_commands.h"
#include "scanner.h"
#include "token.h"

namespace {

// What one run of the parser left: its return value, which tells end of input from BYE, and the
// recorded calls in order.
struct Reading {
  int result;
  std::vector<std::string> calls;  // prompts left out
};

// Parses the input with a scanner of its own, so line numbers start at 1 for each reading. The
// recorder must be reset before parsing: that empties the calls of the previous reading and gives
// it the scanner whose line it stamps. The calls are copied out because the next reading clears
// the shared list.
Reading read_all(const std::string& input, bool keep_prompts = false) {
  Scanner scanner(input);
  recording::reset(&scanner);
  Reading run{parse_commands(scanner), {}};
  for (const std::string& c : recording::calls) {
    if (keep_prompts || c != "prompt") run.calls.push_back(c);
  }
  return run;
}

using Calls = std::vector<std::string>;

// One input and the exact calls it must produce, in order; an empty list means that no handler
// runs and no error is reported.
struct Case {
  const char* input;
  Calls calls;
};

// The line number in each call tells when the action ran: @1 while the
// statement's own line was being read, @2 once its line end had been read.
const Case kStatements[] = {
    {"\n", {}},
    {"CONNECT TRUNX\n", {"connect_service_cmd() @1"}},
    {"start trunx\n", {"start_service_cmd() @1"}},
    {"Stop Trunx\n", {"stop_service_cmd() @1"}},
    {"RESTART TRUNX\n", {"stop_service_cmd() @1", "start_service_cmd() @1"}},
    {"CREATE AGGREGATOR team1\n", {"create_aggregator_cmd(team1) @1"}},
    {"create vadapter Blue\n", {"create_vadapter_cmd(Blue) @1"}},
    {"CREATE VADAPTER\n", {"ignored_statement_cmd(CREATE VADAPTER) @2"}},
    {"USE ADAPTER eth0\n", {"use_adapter_cmd(eth0) @1"}},
    {"delete aggregator t1\n", {"delete_cmd(AGGREGATOR,t1) @1"}},
    {"Delete Vadapter v1\n", {"delete_cmd(VADAPTER,v1) @1"}},
    {"DELETE adapter eth1\n", {"delete_cmd(ADAPTER,eth1) @1"}},
    {"ATTACH ADAPTER eth0 TO team1\n", {"attach_adapter_cmd(eth0,team1) @1"}},
    {"ATTACH VADAPTER v1 TO team1\n", {"attach_vadapter_cmd(v1,team1) @1"}},
    {"DEATTACH ADAPTER eth0 FROM team1\n", {"detach_adapter_cmd(eth0,team1) @1"}},
    {"DEATTACH VADAPTER v1 FROM team1\n", {"detach_vadapter_cmd(v1,team1) @1"}},
    {"SET ATTRIBUTE MODE OF AGGREGATOR team1 TO 802.3AD\n",
     {"set_aggregator_mode_cmd(team1,mode,802.3AD,0) @2"}},
    {"set attribute mode of aggregator team1 to glb with VLAN\n",
     {"set_aggregator_mode_cmd(team1,mode,glb,1) @1"}},
    {"SET ATTRIBUTE MODE OF AGGREGATOR team1 TO vlb WITH anything\n",
     {"set_aggregator_mode_cmd(team1,mode,vlb,1) @1"}},
    {"SET ATTRIBUTE VLAN OF VADAPTER blue TO 0012\n", {"set_vadapter_attr_cmd(blue,VLAN,0012) @1"}},
    {"SET ADAPTER a TO b c\n", {"ignored_statement_cmd(SET ADAPTER) @1"}},
    {"COMMIT team1\n", {"commit_cmd(team1) @1"}},
    {"STATUS\n", {"show_status(null,null) @2"}},
    {"status adapter\n", {"show_status(ADAPTER,null) @2"}},
    {"Status Aggregator\n", {"show_status(AGGREGATOR,null) @2"}},
    {"status adapter Eth0\n", {"show_status(ADAPTER,Eth0) @1"}},
    {"STATUS VADAPTER v1\n", {"show_status(VADAPTER,v1) @1"}},
    {"READ MCAM FROM ADAPTER eth0\n", {"show_mcam_cmd(eth0,0,31) @1"}},
    {"READ MCAM 5 FROM ADAPTER eth0\n", {"show_mcam_cmd(eth0,5,5) @1"}},
    {"READ MCAM 6 5 FROM ADAPTER eth0\n", {"show_mcam_cmd(eth0,6,5) @1"}},
    {"READ MCAM 0012 99999999999999999999 FROM ADAPTER eth0\n",
     {"show_mcam_cmd(eth0,12,2147483647) @1"}},
    {"READ VCAM FROM ADAPTER eth1\n", {"show_vcam_cmd(eth1,0,31) @1"}},
    {"read vcam 5 from adapter eth1\n", {"show_vcam_cmd(eth1,5,5) @1"}},
    {"READ VCAM 2147483648 3 FROM ADAPTER eth1\n", {"show_vcam_cmd(eth1,2147483647,3) @1"}},
    {"READ MODE FROM ADAPTER eth0\n", {"show_mode_cmd(eth0) @1"}},
    {"WRITE VCAM 3 65537 TO ADAPTER eth1\n", {"write_vcam_cmd(eth1,3,65537) @1"}},
    {"WRITE MCAM 2 AA:bb:0c:DD:ee:ff TO ADAPTER eth1\n",
     {"write_mcam_cmd(eth1,2,aa:bb:0c:dd:ee:ff) @1"}},
    {"ENABLE a OF b\n", {"ignored_statement_cmd(ENABLE) @1"}},
    {"DISABLE a OF b\n", {"ignored_statement_cmd(DISABLE) @1"}},
    {"SAVE /tmp/conf\n", {"ignored_statement_cmd(SAVE) @1"}},
    {"HELP\n", {}},
    {"SHOW ATTRIBUTES OF AGGREGATOR\n", {}},
    {"SHOW ATTRIBUTES OF VADAPTER\n", {}},
    {"SHOW OPTIONS OF VADAPTER\n", {"ignored_statement_cmd(SHOW OPTIONS) @1"}},
    {"!echo hi\n", {"run_shell_command(echo hi) @1"}},
    {"!\n", {"run_shell_command() @1"}},
    {"!w\n", {"run_shell_command(w) @1"}},
    {"!  #not a comment !x\n", {"run_shell_command(  #not a comment !x) @1"}},
    // A block comment continues the statement across lines.
    {"STATUS /* from\n here */ ADAPTER\n", {"show_status(ADAPTER,null) @3"}},
};

// The stamps show how far the parser had to read before acting. STATUS ADAPTER Eth0 is complete at
// its name and runs @1, while STATUS ADAPTER could still be followed by a name, so it waits for
// the line end and runs @2. The same holds for a mode without WITH. The table also fixes the
// defaults of the READ statements: no index means 0 to 31, and a single 5 means 5 to 5.
TEST(Grammar, EachStatementCallsItsHandlerAtItsMoment) {
  for (const Case& c : kStatements) {
    Reading run = read_all(c.input);
    EXPECT_EQ(run.result, kReaderInputEnded) << c.input;
    EXPECT_EQ(run.calls, c.calls) << c.input;
  }
}

// Each message carries the text of the token that did not fit. When that token is the line end
// itself, as after a bare COMMIT, the scanner has already counted it, hence @2 for an error on the
// first line.
const Case kErrors[] = {
    {"STATUS eth0\n", {"error(syntax error at eth0) @1"}},
    {"COMMIT\n", {"error(syntax error at \n) @2"}},
    {"DEATTACH AGGREGATOR a FROM b\n", {"error(syntax error at AGGREGATOR) @1"}},
    {"SHOW ATTRIBUTES OF ADAPTER\n", {"error(syntax error at ADAPTER) @1"}},
    {"SET MODE OF AGGREGATOR a TO glb\n", {"error(syntax error at MODE) @1"}},
    {"SET ATTRIBUTE VLAN OF VADAPTER blue TO twelve\n", {"error(syntax error at twelve) @1"}},
    {"SET ATTRIBUTE MODE OF VADAPTER blue TO 5\n", {"error(syntax error at VADAPTER) @1"}},
    {"SET ATTRIBUTE MODE OF AGGREGATOR a TO glb WITH TRUE\n", {"error(syntax error at TRUE) @1"}},
    {"SAVE conf\n", {"error(syntax error at conf) @1"}},
    {"WRITE MCAM 1 2 TO ADAPTER eth0\n", {"error(syntax error at 2) @1"}},
    {"ATTACH ADAPTER eth0 TO trunx\n", {"error(syntax error at trunx) @1"}},
    {"MAP OUT PRIORITY 3 TO 4\n", {"error(syntax error at MAP) @1"}},
    {"ON FAIL\n", {"error(syntax error at ON) @1"}},
    {"LET x = 1\n", {"error(syntax error at LET) @1"}},
    {"LIST AGGREGATOR\n", {"error(syntax error at LIST) @1"}},
    {"= 1\n", {"error(syntax error at =) @1"}},
    {"12\n", {"error(syntax error at 12) @1"}},
    // First group: the action has run when the extra word is seen.
    {"CREATE AGGREGATOR team1 now\n", {"create_aggregator_cmd(team1) @1", "error(syntax error at now) @1"}},
    {"STATUS ADAPTER eth0 eth1\n", {"show_status(ADAPTER,eth0) @1", "error(syntax error at eth1) @1"}},
    {"HELP me\n", {"error(syntax error at me) @1"}},
    // Second group: an extra word means no action.
    {"STATUS AGGREGATOR =\n", {"error(syntax error at =) @1"}},
    {"CREATE VADAPTER /x\n", {"error(syntax error at /x) @1"}},
    {"SET ATTRIBUTE MODE OF AGGREGATOR a TO glb extra\n", {"error(syntax error at extra) @1"}},
};

// Comparing the whole list also proves what did not run: a handler called before or after the
// error would show up as an extra entry.
TEST(Grammar, SyntaxErrorsAreReportedAtTheOffendingToken) {
  for (const Case& c : kErrors) {
    EXPECT_EQ(read_all(c.input).calls, c.calls) << c.input;
  }
}

TEST(Grammar, RecoveryDiscardsTheRestOfTheLineWithoutRunningIt) {
  // One message per line; the shell command in the discarded part is not run.
  Reading run = read_all("MAP MAP !echo no\nSTATUS\n", true);
  EXPECT_EQ(run.calls, (Calls{"error(syntax error at MAP) @1", "prompt", "show_status(null,null) @3",
                              "prompt"}));
}

TEST(Grammar, ErrorAtTheLineEndDiscardsOnlyIt) {
  Reading run = read_all("COMMIT\nCOMMIT t\n", true);
  EXPECT_EQ(run.calls,
            (Calls{"error(syntax error at \n) @2", "prompt", "commit_cmd(t) @2", "prompt"}));
}

// An empty line, a good statement and a rejected one get one prompt each, and the prompt comes
// after the statement's action or error.
TEST(Grammar, PromptFollowsEveryLine) {
  Reading run = read_all("\nCREATE AGGREGATOR a\nbogus\n", true);
  EXPECT_EQ(run.calls, (Calls{"prompt", "create_aggregator_cmd(a) @2", "prompt",
                              "error(syntax error at bogus) @3", "prompt"}));
}

// The three inputs put another line, extra words and nothing at all after the word. None of them
// may change the outcome: the extra words are not a syntax error, the STATUS is not run, no line
// end is needed, and no prompt follows.
TEST(Grammar, ByeReleasesAndStopsReadingAtOnce) {
  for (const char* input : {"BYE\nSTATUS\n", "exit more words\n", "Quit"}) {
    Reading run = read_all(input, true);
    EXPECT_EQ(run.result, kReaderBye) << input;
    EXPECT_EQ(run.calls, (Calls{"release_cmd() @1"})) << input;
  }
}

TEST(Grammar, RestartStartsOnlyWhenStopSucceeded) {
  Scanner scanner(std::string("RESTART TRUNX\n"));
  recording::reset(&scanner);
  // This has to come after reset, which puts the result back to 0. For the same reason read_all
  // cannot be used here: it resets just before it parses.
  recording::stop_result = 0xffff;
  parse_commands(scanner);
  // A nonzero result from the stop suppresses the start, but the line still ends with its prompt.
  EXPECT_EQ(recording::calls, (Calls{"stop_service_cmd() @1", "prompt"}));
}

TEST(Grammar, EndOfInputInsideAStatementEndsWithoutError) {
  // The first group has run by then; the second group never completes.
  EXPECT_EQ(read_all("CREATE AGGREGATOR t").calls, (Calls{"create_aggregator_cmd(t) @1"}));
  // STATUS and the mode statement wait for a line end that never comes, so they are dropped
  // silently, neither run nor reported.
  EXPECT_EQ(read_all("STATUS").calls, Calls{});
  EXPECT_EQ(read_all("SET ATTRIBUTE MODE OF AGGREGATOR a TO glb").calls, Calls{});
  // An error needs no line end: MAP is reported as soon as it is read, and the input then ends
  // during recovery.
  EXPECT_EQ(read_all("MAP x").calls, (Calls{"error(syntax error at MAP) @1"}));
}

// Leading zeros do not make a number octal, so 0012 is 12. 2147483647 is reached exactly and one
// more stays there. The 5000 digits exceed every built-in integer type, so the clamp has to take
// effect while digits are being added, not after a full conversion.
TEST(Grammar, NumbersClampToTheLargestInt) {
  EXPECT_EQ(number_value("0"), 0);
  EXPECT_EQ(number_value("0012"), 12);
  EXPECT_EQ(number_value("2147483647"), 2147483647);
  EXPECT_EQ(number_value("2147483648"), 2147483647);
  EXPECT_EQ(number_value(std::string(5000, '9')), 2147483647);
}

}  // namespace
