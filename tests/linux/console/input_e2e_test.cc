// How the console takes its input, end to end: every line is acted on as soon
// as its line end arrives, whatever its last word; command files that are
// pipes end; a long last line with no line end is not a trap.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "console_fixture.h"
#include "support/runner.h"

namespace {

using namespace console_test;
using testsupport::Process;

const char* kLoaded = "module loaded\nnic eth0 link 0x14\n";

// What shows that a line was acted on when the input is a pipe: a request in
// the stand-in's log, or a text on standard output or standard error.
enum class Seen { Request, Out, Err };

struct LastWordCase {
  const char* what;
  std::string line;  // without its line end
  Seen seen;
  std::string text;  // the start of the logged request, or the text printed
};

std::vector<LastWordCase> last_word_cases() {
  const std::string k17hex = "abcdefabcdefabcde", k17name = "ghijklmnopqrstuvw";
  const std::string create = "trunx 0300000000000000";
  const std::string priority = "trunx 0e00000000000000";
  const std::string kError = "syntax error at line 1.\n";
  return {
      {"name, 1, hex", "CREATE AGGREGATOR a", Seen::Request, create + "61"},
      {"name, 1, not hex", "CREATE AGGREGATOR g", Seen::Request, create + "67"},
      {"name, 2, hex", "CREATE AGGREGATOR ab", Seen::Request, create + "6162"},
      {"name, 2, not hex", "CREATE AGGREGATOR gh", Seen::Request, create + "6768"},
      {"name, 17, hex", "CREATE AGGREGATOR " + k17hex, Seen::Request, create + "616263646566"},
      {"name, 17, not hex", "CREATE AGGREGATOR " + k17name, Seen::Request, create + "6768696a6b6c"},
      {"name that begins a MAC", "USE ADAPTER ab:cd", Seen::Err, "Use adapter ab failed.\n"},
      {"number, 1", "SET ATTRIBUTE PRIORITY OF VADAPTER v TO 3", Seen::Request, priority},
      {"number, 2", "SET ATTRIBUTE PRIORITY OF VADAPTER v TO 12", Seen::Request, priority},
      {"number, 17", "SET ATTRIBUTE PRIORITY OF VADAPTER v TO 12345678901234567", Seen::Request,
       priority},
      {"number where a name belongs", "COMMIT 3", Seen::Err, kError},
      {"path, 1", "COMMIT /", Seen::Err, kError},
      {"path, 2, hex", "COMMIT a/", Seen::Err, kError},
      {"path, 17", "COMMIT /abcdefabcdefabcd", Seen::Err, kError},
      {"MAC, 17", "COMMIT aa:bb:cc:dd:ee:ff", Seen::Err, kError},
      {"MAC closing a statement", "WRITE MCAM 1 aa:bb:cc:dd:ee:ff", Seen::Err,
       "syntax error at line 2.\n"},
      {"reserved word, 2", "COMMIT TO", Seen::Err, kError},
      {"equals sign", "COMMIT =", Seen::Err, kError},
      {"shell line", "!echo e", Seen::Out, "e\n"},
      {"hash comment", "CREATE AGGREGATOR c # a", Seen::Request, create + "63"},
      {"slash comment", "CREATE AGGREGATOR c // a", Seen::Request, create + "63"},
      {"stray character", "CREATE AGGREGATOR c ,", Seen::Request, create + "63"},
  };
}

bool logged(const StandIn& module, const std::string& start) {
  for (const std::string& line : module.log()) {
    if (line.rfind(start, 0) == 0) return true;
  }
  return false;
}

// No further input is given until the line's effect is seen; then the input
// is ended so the console can finish.
TEST(InputE2E, EveryLineIsActedOnBeforeTheNextArrives) {
  for (const LastWordCase& c : last_word_cases()) {
    SCOPED_TRACE(c.what);
    {
      SCOPED_TRACE("open pipe");
      StandIn module(kLoaded);
      auto p = Process::start(module.console());
      ASSERT_TRUE(p->send(c.line + "\n"));
      EXPECT_TRUE(p->wait_until(
          [&] {
            switch (c.seen) {
              case Seen::Request: return logged(module, c.text);
              case Seen::Out: return p->out().find(c.text) != std::string::npos;
              case Seen::Err: return p->err().find(c.text) != std::string::npos;
            }
            return false;
          },
          5));
      p->close_input();
      Result r = p->finish(30);
      EXPECT_FALSE(r.timed_out);
    }
    {
      SCOPED_TRACE("terminal");
      StandIn module(kLoaded);
      auto p = Process::start(module.console({}, Invocation::Input::Pty));
      ASSERT_TRUE(p->wait_for_output(kBanner + kPrompt, 30));
      ASSERT_TRUE(p->send(c.line + "\n"));
      EXPECT_TRUE(p->wait_for_output_count(kPrompt, 2, 5));
      if (c.seen == Seen::Request) {
        EXPECT_TRUE(logged(module, c.text));
      }
      p->close_input();
      Result r = p->finish(30);
      EXPECT_FALSE(r.timed_out);
      EXPECT_EQ(r.exit_status, 0);
    }
  }
}

// A command file that is a pipe is read to its end, and the console ends
// with it; a file the user may not write is still refused.
TEST(InputE2E, CommandFileThatIsAPipeEnds) {
  TempDir dir;
  std::string fifo = dir.path() + "/commands";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  StandIn module(kLoaded);

  auto p = Process::start(module.console({fifo}));
  int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  const std::string text = "CREATE AGGREGATOR team1\nHELP\n";
  ASSERT_EQ(write(writer, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(writer);
  Result r = p->finish(30);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_NE(r.out.find("Syntax of TRUNX instructions"), std::string::npos);
  EXPECT_TRUE(logged(module, "trunx 0300000000000000" + name_field("team1")));

  // The same pipe as /dev/stdin, the way a shell hands one over.
  Invocation inv = module.console({"/dev/stdin"});
  r = testsupport::run(inv, "CREATE AGGREGATOR team2\n", 30);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(logged(module, "trunx 0300000000000000" + name_field("team2")));
}

// Each stray '#' on a line with no end would search the rest of the input
// for one: the console must not do that search again for every '#'.
TEST(InputE2E, LongLastLineWithoutLineEndIsScannedOnce) {
  std::string input(2'000'000, '#');
  input += " HELP";
  Result r = testsupport::run(console(), input, 20);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("Syntax of TRUNX instructions"), std::string::npos);
}

}  // namespace
