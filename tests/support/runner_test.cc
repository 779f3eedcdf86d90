// Tests of the end-to-end process runner against ordinary system programs.

#include "support/runner.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>

namespace testsupport {
namespace {

using Input = Invocation::Input;

// Runs the process runner against ordinary system programs such as sh, cat, head and sleep, and
// compares what it captured. Simple cases hand an Invocation, often built by sh(), to run(), which
// starts, feeds and finishes the program in one call. Tests that must act in mid-run call
// Process::start() and drive send(), the output waits and close_input() themselves before
// finish(). Several tests also measure elapsed time, so a pass cannot come from a long timeout
// running out.
Invocation sh(const std::string& script, Input input = Input::Pipe) {
  Invocation inv;
  inv.argv = {"/bin/sh", "-c", script};
  inv.input = input;
  return inv;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True once `pid` no longer runs (gone, or a zombie waiting for its reaper).
bool process_ended(pid_t pid, double timeout_s) {
  const auto start = std::chrono::steady_clock::now();
  // Probing comes before the time check, so even a timeout of zero looks once.
  do {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    // The command name in parentheses may itself contain spaces or ")", so the state letter is
    // looked for after the last one: "42 (a) b) Z 1" yields " Z ".
    const auto paren = line.rfind(')');
    if (paren != std::string::npos && line.compare(paren + 1, 3, " Z ") == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (seconds_since(start) < timeout_s);
  return false;
}

TEST(Runner, PipeRoundTripWithEnvironmentAndWorkingDirectory) {
  TempDir dir;
  // cat runs until the input is closed, so the other two commands follow the echoed input.
  // ${HOME-unset} prints "unset" only if HOME is absent; a HOME that is merely empty would print
  // nothing.
  Invocation inv = sh("cat; echo \"[$GREETING][${HOME-unset}]\"; pwd -P");
  inv.env = {"GREETING=hi", "HOME"};
  inv.cwd = dir.path();

  const Result r = run(inv, "line one\nline two\n");

  // pwd -P prints the path with symbolic links resolved, so the expected path needs the same
  // treatment.
  EXPECT_EQ(r.out, "line one\nline two\n[hi][unset]\n" +
                       std::filesystem::canonical(dir.path()).string() + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(Runner, FileInputIsARegularFile) {
  // If stdin were a pipe or a terminal, test would fail, cat would be skipped and both checks
  // below would fail.
  Invocation inv = sh("test -f /dev/stdin && cat", Input::File);
  inv.input_file = write_temp_file("from a file\n");

  const Result r = run(inv, "");

  EXPECT_EQ(r.out, "from a file\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Runner, StdoutStderrAndExitStatusAreSeparate) {
  const Result r = run(sh("echo to-out; echo to-err >&2; exit 3"), "");

  EXPECT_EQ(r.out, "to-out\n");
  EXPECT_EQ(r.err, "to-err\n");
  EXPECT_EQ(r.exit_status, 3);
  EXPECT_EQ(r.term_signal, 0);
}

TEST(Runner, PtyIsTheControllingTerminalWithCleanSettings) {
  // stdin and stdout are the terminal, stderr stays a pipe; /dev/tty opens
  // only with a controlling terminal.
  const Result r = run(sh("test -t 0 && test -t 1 && ! test -t 2 && : </dev/tty && echo tty"
                          " && stty -a && echo oops >&2",
                          Input::Pty),
                       "");

  ASSERT_EQ(r.out.substr(0, 4), "tty\n");  // "\n" stays "\n" on output
  EXPECT_EQ(r.err, "oops\n");
  EXPECT_EQ(r.exit_status, 0);
  // stty puts ";" right after some values, so splitting at blanks gives words such as "24;".
  // Looking up whole words keeps "-icanon" from passing as "icanon".
  std::istringstream words(r.out);
  const std::set<std::string> settings{std::istream_iterator<std::string>(words), {}};
  for (const char* flag : {"icanon", "-echo", "-opost", "rows", "24;", "columns", "80;"})
    EXPECT_TRUE(settings.count(flag)) << flag << " missing in:\n" << r.out;
}

TEST(Runner, PtyCanSendStderrToTheTerminal) {
  Invocation inv = sh("test -t 2 && echo on-terminal >&2", Input::Pty);
  inv.stderr_to_pty = true;

  const Result r = run(inv, "");

  EXPECT_EQ(r.out, "on-terminal\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(Runner, PtyConversationLineByLine) {
  auto p = Process::start(
      sh("while read -r line; do echo \"got:$line\"; done; echo bye", Input::Pty));

  ASSERT_TRUE(p->send("one\n"));
  ASSERT_TRUE(p->wait_for_output("got:one\n", 5));
  // Line-at-a-time: an unfinished line is not handed to the program yet.
  ASSERT_TRUE(p->send("tw"));
  // This wait is meant to fail, so it uses up its whole timeout; hence the short one.
  EXPECT_FALSE(p->wait_for_output("got:tw", 0.2));
  ASSERT_TRUE(p->send("o\n"));
  ASSERT_TRUE(p->wait_for_output("got:two\n", 5));
  // No partial line is pending, so the end-of-file character makes the shell's next read return
  // nothing; the loop ends and "bye" follows.
  p->close_input();
  const Result r = p->finish(5);

  EXPECT_EQ(r.out, "got:one\ngot:two\nbye\n");  // nothing echoed, no "\r"
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(r.timed_out);
}

TEST(Runner, PtyCloseInputEndsCatEvenAfterAPartialLine) {
  const auto start = std::chrono::steady_clock::now();
  // On a terminal in line mode, an end-of-file character after a partial line only delivers that
  // line. cat stops at a read of zero bytes, which takes another one.
  const Result r = run(Invocation{.argv = {"/bin/cat"}, .input = Input::Pty}, "first\nno newline");

  EXPECT_EQ(r.out, "first\nno newline");
  EXPECT_EQ(r.term_signal, 0);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(seconds_since(start), 3);
}

TEST(Runner, WaitForOutputCountsAndStopsAtEndOfOutput) {
  // exec sleep keeps stdout open and silent, so the wait for a fourth tick ends by timeout and not
  // by end of output.
  auto ticker = Process::start(sh("echo tick; echo tick; echo tick; exec sleep 100"));
  EXPECT_TRUE(ticker->wait_for_output_count("tick", 3, 5));
  EXPECT_FALSE(ticker->wait_for_output_count("tick", 4, 0.2));

  auto quick = Process::start(sh("echo done"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(quick->wait_for_output("never printed", 10));
  EXPECT_LT(seconds_since(start), 3);
  EXPECT_EQ(quick->out(), "done\n");
}

TEST(Runner, SignalDeathIsReported) {
  auto p = Process::start(Invocation{.argv = {"/bin/sleep", "100"}});
  p->signal(SIGTERM);
  const Result r = p->finish(5);

  EXPECT_EQ(r.exit_status, -1);
  EXPECT_EQ(r.term_signal, SIGTERM);
  EXPECT_FALSE(r.timed_out);
}

TEST(Runner, TimeoutKillsTheWholeProcessGroup) {
  const auto start = std::chrono::steady_clock::now();
  auto p = Process::start(sh("sleep 100 & echo $!; wait"));
  // Waiting for the newline makes sure the whole process number has arrived before it is parsed.
  ASSERT_TRUE(p->wait_for_output("\n", 5));
  const pid_t background = std::stoi(p->out());

  const Result r = p->finish(0.3);

  EXPECT_TRUE(r.timed_out);
  EXPECT_EQ(r.term_signal, SIGKILL);
  EXPECT_EQ(r.exit_status, -1);
  // Killing the shell alone would leave this sleep running. It is not the test's own child, so it
  // may linger as a zombie until another process reaps it, which process_ended() accepts.
  EXPECT_TRUE(process_ended(background, 2)) << "background sleep " << background << " survived";
  EXPECT_LT(seconds_since(start), 3);
}

TEST(Runner, BigInputAndOutputDoNotDeadlock) {
  std::string input;
  // 20 MB is far more than a pipe holds: if output were not read while input is written, cat would
  // block on its output and stop reading.
  for (int i = 0; input.size() < 20'000'000; ++i) input += "line " + std::to_string(i) + "\n";

  const Result r = run(Invocation{.argv = {"/bin/cat"}}, input, 30);

  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  ASSERT_EQ(r.out.size(), input.size());
  // A plain comparison, since EXPECT_EQ would print both 20 MB strings on a mismatch.
  EXPECT_TRUE(r.out == input);
}

TEST(Runner, WritingToAnExitedProgramFailsQuietly) {
  // head leaves after 5 bytes; the rest of the input has nowhere to go.
  const Result r =
      run(Invocation{.argv = {"/usr/bin/head", "-c", "5"}}, std::string(4'000'000, 'x'));
  EXPECT_EQ(r.out, "xxxxx");
  EXPECT_EQ(r.exit_status, 0);

  for (Input input : {Input::Pipe, Input::Pty}) {
    auto p = Process::start(Invocation{.argv = {"/bin/true"}, .input = input});
    // finish() has already reaped the program here, so send() must report failure for a pipe and a
    // terminal alike.
    EXPECT_EQ(p->finish(5).exit_status, 0);
    EXPECT_FALSE(p->send("too late\n", 1));
  }
}

TEST(Runner, FailureToStartThrows) {
  // The three cases fail at different steps: running the program, entering its directory and
  // opening its input file.
  EXPECT_THROW(Process::start(Invocation{.argv = {"/nonexistent/program"}}), std::runtime_error);
  EXPECT_THROW(Process::start(Invocation{.argv = {"/bin/true"}, .cwd = "/nonexistent/dir"}),
               std::runtime_error);
  EXPECT_THROW(Process::start(Invocation{.argv = {"/bin/cat"},
                                   .input = Input::File,
                                   .input_file = "/nonexistent/file"}),
               std::runtime_error);
}

TEST(Runner, TempFilesKeepTheirModeAndTempDirCleansUp) {
  const std::string script = write_temp_file("#!/bin/sh\necho script ran\n", 0755);
  EXPECT_EQ(run(Invocation{.argv = {script}}, "").out, "script ran\n");

  // Kept outside the block so that the removal can be checked after the TempDir destructor has
  // run.
  std::string dir_path;
  {
    TempDir dir;
    dir_path = dir.path();
    const std::string file = dir.write_file("secret", "x", 0400);
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms::owner_read);
    // An ordinary user cannot list a directory without permissions, so a recursive removal has to
    // get past this one.
    std::filesystem::create_directory(dir_path + "/locked");
    std::filesystem::permissions(dir_path + "/locked", std::filesystem::perms::none);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_path));
}

}  // namespace
}  // namespace testsupport
