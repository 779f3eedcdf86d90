// trunxctl end to end: the built console through a pipe, a command file and a
// pseudo-terminal.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_fixture.h"
#include "support/runner.h"

namespace {

using namespace console_test;
using testsupport::Process;

// Drives the built console from outside in three ways: through a pipe, with a command file
// argument, and on a pseudo-terminal with TerminalSession. Expected output is put together from
// constant texts, so the help text doubles as proof that a HELP statement was reached. Without a
// terminal a syntax error ends the console with status 1 and a line number; on a terminal it names
// the token, drops the rest of the line and goes on. Further tests cover EXECUTE nesting, shell
// commands, signals and malformed input.
std::string usage() {
  return "Usage:\n\n" + kConsole +
         " [options]\n"
         "Options:\n"
         "    -h:  Display this help\n"
         "    -s:  Show TRUNX status\n"
         "    -w [filename]: Write current configuration to a file\n"
         "       if the filename is not specified, default filename [/etc/trunx/trunx.conf] is used\n";
}

const std::string kHelp =
    "Syntax of TRUNX instructions\n\n"
    "    ATTACH <ADAPTER | VADAPTER> <NAME> TO <AGGREGATOR NAME>\n"
    "    BYE | EXIT | QUIT\n"
    "    COMMIT <AGGREGATOR NAME>\n"
    "    CONNECT TRUNX\n"
    "    CREATE AGGREGATOR <NAME>\n"
    "    CREATE VADAPTER <NAME>\n"
    "    DEATTACH <ADAPTER | VADAPTER | AGGREGATOR> <NAME> FROM <AGGREGATOR NAME>\n"
    "    DELETE <ADAPTER | VADAPTER | AGGREGATOR> <NAME>\n"
    "    EXECUTE <FILENAME>\n"
    "    MAP <OUT|IN> PRIORITY <3> TO <4>\n"
    "    ON ADAPTER <NAME> FAIL EXECUTE <user program>\n"
    "    ON FAIL EXECUTE <user program>\n"
    "    HELP\n"
    "    RESTART TRUNX\n"
    "    USE ADAPTER <NAME>\n"
    "    SAVE <FILENAME>\n"
    "    SET <ATTRIB> OF <ADAPTER | VADAPTER | AGGREGATOR> <NAME> TO <ATTRIB VALUE>\n"
    "    SHOW ATTRIBUTES OF <ADAPTER | VADAPTER | AGGREGATOR>\n"
    "    START TRUNX\n"
    "    STATUS [ADAPTER | VADAPTER | AGGREGATOR] [NAME]\n"
    "    STOP TRUNX\n"
    "\n";
const std::string kAggregatorAttributes =
    "ATTRIBUTE NAME: MODE\nATTRIBUTE VALUES:\n\tNONE\n\t802.3AD\n\tGLB\n\tVLB\n\n"
    "CURRENT SUPPORT ADDITIONAL ATTRIBUTES\n\tVLAN\n\n";
const std::string kVadapterAttributes =
    "ATTRIBUTE NAME: VLAN_ID\nATTRIBUTE VLAUE: 0-8192\n\n"
    "ATTRIBUTE NAME: PRIORITY_MAP\nATTRIBUTE VLAUE: 0-7\n\n";

struct PipeCase {
  const char* what;
  std::vector<std::string> args;
  std::string input;
  std::string out;
  // Compared as plain text for equality, so a dot matches just a dot.
  std::string err;  // an empty pattern expects no error output
  int status;
};

TEST(ConsoleE2E, PipedInputFromATable) {
  const PipeCase cases[] = {
      {"empty input", {}, "", "", "", 0},
      {"help", {}, "HELP\n", kHelp, "", 0},
      {"attribute texts", {}, "SHOW ATTRIBUTES OF AGGREGATOR\nshow attributes of vadapter\n",
       kAggregatorAttributes + kVadapterAttributes, "", 0},
      {"bye ends at once", {}, "BYE\nHELP\n", "Bye.\n", "", 0},
      {"exit and quit too", {}, "Exit now please\n", "Bye.\n", "", 0},
      {"input ends without bye", {}, "HELP", kHelp, "", 0},
      {"ignored options take values", {"-a", "1", "-d", "2"}, "HELP\n", kHelp, "", 0},
      {"error in the middle of line 3", {}, "HELP\n\nCREATE AGGREGATOR team1 now\nHELP\n", kHelp,
       "syntax error at line 3.\n", 1},
      {"incomplete statement found at the line end", {}, "\n\nCREATE AGGREGATOR\nHELP\n", "",
       "syntax error at line 4.\n", 1},
      {"block comment spanning lines is counted", {}, "/*\n\n*/ bogus\n", "", "syntax error at line 3.\n", 1},
      {"unterminated block comment ends", {}, "HELP /* never closed\n\n", kHelp, "", 0},
      {"quotes and carriage returns are skipped", {}, "SHOW ATTRIBUTES OF \"AGGREGATOR\"\r\n",
       kAggregatorAttributes, "", 0},
      {"path with a comment after it", {}, "SAVE /etc/trunx # where\n", "", "", 0},
      {"// at a token start is a comment", {}, "SAVE //etc/trunx\n", "", "syntax error at line 2.\n", 1},
      {"// inside a word is a path", {}, "SAVE a//b\n", "", "", 0},
      {"/* inside a word ends the path", {}, "SAVE x/*y\n", "", "syntax error at line 1.\n", 1},
      {"# with no newline is a stray character", {}, "SHOW ATTRIBUTES OF AGGREGATOR #x",
       kAggregatorAttributes, "syntax error at line 1.\n", 1},
      {"a seventh hex digit is a number", {}, "WRITE MCAM 1 00:11:22:33:44:556 TO ADAPTER eth0\n", "",
       "syntax error at line 1.\n", 1},
      {"execute a missing file", {}, "EXECUTE /nonexistent/cmds\nHELP\n", kHelp,
       "Execute file /nonexistent/cmds failed.\n", 0},
      {"execute a directory", {}, "EXECUTE / HELP\n", kHelp, "Execute file / failed.\n", 0},
      {"execute takes its name from a later line", {}, "EXECUTE\n\n/nonexistent\n", "\n\n",
       "Execute file /nonexistent failed.\n", 0},
  };
  for (const PipeCase& c : cases) {
    Result r = run_piped(c.input, c.args);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    EXPECT_EQ(r.exit_status, c.status) << c.what;
  }
}

TEST(ConsoleE2E, OutputAndErrorsKeepTheirOrderOnOneStream) {
  Invocation inv = console();
  // The shell joins both streams into one pipe, and exec puts the console in its place, so the
  // status is the console's own. $0 is the argument after the script.
  inv.argv = {"/bin/sh", "-c", "exec \"$0\" 2>&1", kConsole};
  Result r = testsupport::run(inv, "SHOW ATTRIBUTES OF VADAPTER\nEXECUTE /nonexistent\nHELP\nbogus\n", 30);
  // Fails if buffered output is not flushed before an error is written: the EXECUTE message has to
  // sit between the two texts.
  EXPECT_EQ(r.out, kVadapterAttributes + "Execute file /nonexistent failed.\n" + kHelp +
                       "syntax error at line 4.\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST(ConsoleE2E, UsageAndBadOptions) {
  Result help = run_piped("", {"-h"});
  EXPECT_EQ(help.out, usage());
  EXPECT_EQ(help.err, "");
  EXPECT_EQ(help.exit_status, 255);
  // -s and -w are in the usage text but not accepted; -a needs a value.
  for (std::vector<std::string> args :
       {std::vector<std::string>{"-s"}, {"-w", "/tmp/x"}, {"-x"}, {"-a"}}) {
    Result r = run_piped("HELP\n", args);
    // HELP in the input must not run: the output is the usage text and nothing more.
    EXPECT_EQ(r.out, usage()) << args[0];
    EXPECT_NE(r.err.find(kConsole + ": "), std::string::npos) << args[0] << ": " << r.err;
    EXPECT_EQ(r.exit_status, 255) << args[0];
  }
}

TEST(ConsoleE2E, CommandFile) {
  TempDir dir;
  std::string first = dir.write_file("first", "SHOW ATTRIBUTES OF AGGREGATOR\n");
  std::string second = dir.write_file("second", "HELP\nbogus\n");
  // The last file argument is the one read; standard input is not.
  Result r = run_piped("SHOW ATTRIBUTES OF VADAPTER\n", {first, "-a", "x", second});
  // Output from the first file or from standard input would add an attribute text here.
  EXPECT_EQ(r.out, kHelp);
  EXPECT_EQ(r.err, "syntax error at line 2.\n");
  EXPECT_EQ(r.exit_status, 1);

  std::string missing = dir.path() + "/missing";
  Result m = run_piped("", {missing});
  EXPECT_EQ(m.err, missing + ": No such file or directory\n");
  EXPECT_EQ(m.exit_status, 1);

  Result d = run_piped("", {dir.path()});
  EXPECT_EQ(d.err, dir.path() + ": Is a directory\n");
  EXPECT_EQ(d.exit_status, 1);
}

TEST(ConsoleE2E, ReadOnlyCommandFileIsRefused) {
  TempDir dir;
  std::string file = dir.write_file("readonly", "HELP\n", 0444);
  // Root may write any file: run as an ordinary user who may only read it.
  Invocation inv = geteuid() == 0 ? console_as_user(dir, 65534, {file}) : console({file});
  Result r = testsupport::run(inv, "", 30);
  EXPECT_EQ(r.out, "");
  // Permission to read is not enough: the console refuses the file before running its HELP.
  EXPECT_EQ(r.err, file + ": Permission denied\n");
  EXPECT_EQ(r.exit_status, 1);
}

TEST(ConsoleE2E, ExecutedFileTokensCompleteTheStatement) {
  TempDir dir;
  std::string word = dir.write_file("word", "ATTRIBUTES");  // no newline: the word ends with the file
  // EXECUTE works on tokens, not whole statements: the word from the file lands between SHOW and
  // OF and completes the statement.
  Result r = run_piped("SHOW EXECUTE " + word + " OF VADAPTER\n");
  EXPECT_EQ(r.out, kVadapterAttributes);
  EXPECT_EQ(r.exit_status, 0);

  std::string inner = dir.write_file("inner", "HELP\n");
  // The count starts at 1; one newline at the top, three in outer and one in inner are read before
  // bogus, which makes 6.
  std::string outer = dir.write_file("outer", "\nEXECUTE " + inner + "\n\nbogus\n");
  Result n = run_piped("\nEXECUTE " + outer + "\n");
  EXPECT_EQ(n.out, kHelp);
  // One line counter for every source: 2 top-level lines begun, 4 of outer, 1 of inner.
  EXPECT_EQ(n.err, "syntax error at line 6.\n");
  EXPECT_EQ(n.exit_status, 1);
}

TEST(ConsoleE2E, ExecuteNestsAtMostTenDeep) {
  TempDir dir;
  std::string self = dir.path() + "/self";
  // HELP stands before the EXECUTE, so each level entered prints one help text, and ten of them
  // show that the eleventh EXECUTE was refused.
  dir.write_file("self", "HELP\nEXECUTE " + self + "\n");
  Result r = run_piped("EXECUTE " + self + "\n");
  std::string ten_helps;
  for (int i = 0; i < 10; ++i) ten_helps += kHelp;
  EXPECT_EQ(r.out, ten_helps);
  EXPECT_EQ(r.err, "Execute nested too deeply.\n");
  EXPECT_EQ(r.exit_status, 1);

  // The depth is checked before the file is opened.
  std::string chain = dir.path() + "/chain";
  dir.write_file("chain", "EXECUTE " + chain + "\n");
  Result c = run_piped("EXECUTE " + chain + "\n");
  EXPECT_EQ(c.err, "Execute nested too deeply.\n");
}

// An interactive session: start on a terminal, then type lines one by one.
class TerminalSession {
 public:
  // The extra variables go after those already in the invocation. The first prompt may not be
  // there yet when this returns, so tests call started() before typing.
  explicit TerminalSession(std::vector<std::string> args = {}, std::vector<std::string> env = {}) {
    Invocation inv = console(std::move(args), Invocation::Input::Pty);
    inv.env.insert(inv.env.end(), env.begin(), env.end());
    process_ = Process::start(inv);
  }
  // Types a line and waits for the prompt that follows it.
  bool type(const std::string& line) {
    // The wait is for a total, not for a new prompt, so the count rises before the wait: the first
    // typed line waits for prompt 2. Lines sent through process() are not counted, and BYE has to
    // go that way because no prompt follows it.
    ++prompts_;
    return process_->send(line) && process_->wait_for_output_count(kPrompt, prompts_, 20);
  }
  bool started() { return process_->wait_for_output_count(kPrompt, prompts_, 20); }
  Process& process() { return *process_; }

 private:
  std::unique_ptr<Process> process_;
  // Starts at 1 for the prompt after the banner, which started() waits for.
  int prompts_ = 1;
};

TEST(ConsoleE2E, TerminalShowsBannerAndAPromptAfterEachLine) {
  TerminalSession s;
  ASSERT_TRUE(s.started());
  EXPECT_EQ(s.process().out(), kBanner + kPrompt);
  ASSERT_TRUE(s.type("HELP\n"));
  ASSERT_TRUE(s.type("\n"));
  ASSERT_TRUE(s.type("CREATE AGGREGATOR\n"));  // the error is found at the newline
  ASSERT_TRUE(s.type("bogus words\n"));
  ASSERT_TRUE(s.type("EXECUTE /nonexistent\n"));
  ASSERT_TRUE(s.type("ON FAIL EXECUTE /tmp/nonexistent-prog\n"));
  ASSERT_TRUE(s.process().send("BYE\n"));
  Result r = s.process().finish(20);
  // Six typed lines give six prompts after the first one. The lines themselves do not appear in
  // the output.
  EXPECT_EQ(r.out, kBanner + kPrompt + kHelp + kPrompt + kPrompt + kPrompt + kPrompt + kPrompt +
                       kPrompt + "Bye.\n");
  // One syntax error per bad line, since the rest of it is dropped; yet EXECUTE in the dropped ON
  // FAIL line still tries its file, hence two messages there. On a terminal these errors leave the
  // status at 0.
  EXPECT_EQ(r.err,
            "syntax error at \"\n\"\n"
            "syntax error at \"bogus\"\n"
            "Execute file /nonexistent failed.\n"
            "syntax error at \"ON\"\n"
            "Execute file /tmp/nonexistent-prog failed.\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(ConsoleE2E, TerminalExecuteRunsAFileWithoutPrompts) {
  TempDir dir;
  std::string ok = dir.write_file("ok", "HELP\nSHOW ATTRIBUTES OF VADAPTER\n");
  std::string bad = dir.write_file("bad", "\nHELP bogus\n");
  TerminalSession s;
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.type("EXECUTE " + ok + "\n"));
  // No prompt stands between the two texts: lines read from a file do not ask for one.
  EXPECT_EQ(s.process().out(), kBanner + kPrompt + kHelp + kVadapterAttributes + kPrompt);
  // A syntax error inside an executed file ends the console, with the line number.
  ASSERT_TRUE(s.process().send("EXECUTE " + bad + "\n"));
  Result r = s.process().finish(20);
  EXPECT_EQ(r.err, "syntax error at line 5.\n");  // 3 lines of ok, its EXECUTE line, 1 of bad
  EXPECT_EQ(r.exit_status, 1);
}

TEST(ConsoleE2E, TerminalEndOfInputAndSignalsEndWithStatusZero) {
  {
    TerminalSession s;
    ASSERT_TRUE(s.started());
    s.process().close_input();
    Result r = s.process().finish(20);
    EXPECT_EQ(r.out, kBanner + kPrompt);
    EXPECT_EQ(r.exit_status, 0);
  }
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) {
    TerminalSession s;
    ASSERT_TRUE(s.started());
    // Waiting for the prompt means the help text is complete and the console is reading again when
    // the signal comes.
    ASSERT_TRUE(s.type("HELP\n"));
    s.process().signal(sig);
    Result r = s.process().finish(20);
    EXPECT_EQ(r.out, kBanner + kPrompt + kHelp + kPrompt) << sig;  // no "Bye."
    EXPECT_EQ(r.exit_status, 0) << sig;
  }
}

TEST(ConsoleE2E, SignalKeepsOutputAlreadyPrinted) {
  // Output to a pipe is buffered; a signal must not lose it. The console is
  // still reading its input when the signal arrives.
  auto p = Process::start(console());
  ASSERT_TRUE(p->send("HELP\n"));
  // Input stays open, and the signal is sent after the text has arrived; the check for one exact
  // copy below also catches output written twice at exit.
  ASSERT_TRUE(p->wait_for_output(kHelp, 20));
  p->signal(SIGTERM);
  Result r = p->finish(20);
  EXPECT_EQ(r.out, kHelp);
  EXPECT_EQ(r.exit_status, 0);
}

std::string login_shell_name() {
  const passwd* pw = getpwuid(getuid());
  std::string shell = pw != nullptr && pw->pw_shell[0] != '\0' ? pw->pw_shell : "/bin/sh";
  // /bin/bash gives bash; with no slash npos + 1 wraps to 0 and keeps the whole name.
  return shell.substr(shell.rfind('/') + 1);
}

TEST(ConsoleE2E, ShellEscapeRunsTheLoginShell) {
  // The shell line runs to the newline, semicolon and quotes included, and $0 shows the name the
  // shell was started under.
  Result r = run_piped("!echo hi; echo \"$0\"\nHELP\n");
  EXPECT_EQ(r.out, "hi\n" + login_shell_name() + "\n" + kHelp);
  EXPECT_EQ(r.exit_status, 0);

  // A shell command on a line being discarded is not run.
  TerminalSession s;
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.type("bogus !echo ran\n"));
  ASSERT_TRUE(s.type("!echo ran\n"));
  s.process().close_input();
  Result t = s.process().finish(20);
  // The word ran appears once, from the second line; the command after bogus went with the dropped
  // line.
  EXPECT_EQ(t.out, kBanner + kPrompt + kPrompt + "ran\n" + kPrompt);
}

TEST(ConsoleE2E, EmptyShellEscapeStartsAnInteractiveShell) {
  TerminalSession s;
  ASSERT_TRUE(s.started());
  ASSERT_TRUE(s.process().send("!\n"));
  // The shell has to compute 42, so inner-42 cannot come from an echo of the typed line.
  ASSERT_TRUE(s.process().send("echo inner-$((6*7)); exit\n"));
  ASSERT_TRUE(s.process().wait_for_output("inner-42", 20));
  // The second console prompt shows that the inner shell is gone; sent earlier, BYE could be read
  // by that shell.
  ASSERT_TRUE(s.process().wait_for_output_count(kPrompt, 2, 20));
  ASSERT_TRUE(s.process().send("BYE\n"));
  Result r = s.process().finish(20);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Bye.\n"), std::string::npos);
}

TEST(ConsoleE2E, ShellEscapeWithoutAccountStartsNothing) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to take a user id with no account";
  TempDir dir;
  // No account means no login shell: the command is skipped without output and HELP on the next
  // line still runs.
  Result r = testsupport::run(console_as_user(dir, 48213, {}), "!echo started\nHELP\n", 30);
  EXPECT_EQ(r.out, kHelp);
  EXPECT_EQ(r.exit_status, 0);
}

TEST(ConsoleE2E, TerminationSignalEndsTheConsoleDuringAShellCommand) {
  auto p = Process::start(console());
  // The waiting command lets go of the console's output, so that the test sees it end.
  ASSERT_TRUE(p->send("!echo waiting; exec sleep 30 >/dev/null 2>&1\nHELP\n"));
  ASSERT_TRUE(p->wait_for_output("waiting\n", 20));
  p->signal(SIGTERM);
  // The limit of 10 is below the 30 seconds of sleep, so a console that waited for its command
  // would time out.
  Result r = p->finish(10);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.out, "waiting\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(ConsoleE2E, BadInputEndsInDefinedWays) {
  // Random bytes: the console ends by its own rules, never by a crash.
  std::mt19937 random(7);
  for (int round = 0; round < 8; ++round) {
    std::string garbage(1 << 16, '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    Result r = run_piped(garbage);
    EXPECT_EQ(r.term_signal, 0) << round;
    EXPECT_TRUE(r.exit_status == 0 || r.exit_status == 1) << round << ": " << r.err;
  }
  // NUL bytes are skipped like any stray character.
  Result nul = run_piped(std::string("HE\0LP\n\0HELP\n", 12));
  EXPECT_EQ(nul.out, "");
  EXPECT_EQ(nul.err, "syntax error at line 1.\n");

  // A 10 MB token, and 32 MB of comments of every kind.
  std::string long_path = "/" + std::string(10 << 20, 'p');
  // The help text shows that the long token was taken whole and the next statement still found.
  EXPECT_EQ(run_piped("SAVE " + long_path + "\nHELP\n").out, kHelp);
  const std::string four_lines = "# a comment\n// another\n/* and\n a block */\n";
  std::string comments;
  while (comments.size() < (32u << 20)) comments += four_lines;
  Result many = run_piped(comments + "bogus\n");
  // A block holds four newlines, so bogus stands on the line after them; the number shows that all
  // the comment kinds used here count lines alike.
  size_t lines = 4 * (comments.size() / four_lines.size());
  EXPECT_EQ(many.err, "syntax error at line " + std::to_string(1 + lines) + ".\n");
}

TEST(ConsoleE2E, ReadErrorEndsWithStatusTwo) {
  Invocation inv = console({}, Invocation::Input::File);
  inv.input_file = "/";  // a directory: it opens, but every read fails
  Result r = testsupport::run(inv, "", 20);
  // Status 2 sets a failed read apart from a syntax error, which gives 1.
  EXPECT_EQ(r.exit_status, 2);
  EXPECT_NE(r.err.find("Is a directory"), std::string::npos) << r.err;
  // The first newline is the last character, so there is a single line. An empty text would pass
  // too, as npos equals 0 - 1, which the search above rules out.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace
