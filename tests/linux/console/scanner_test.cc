// The scanner's tokens, from inputs held in memory and from executed files.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "scanner.h"

namespace {

// "KIND(text) KIND(text) ..." up to the end of the input; EOL and words as
// their kind alone.
std::string tokens(Scanner& scanner) {
  std::string out;
  for (Token t = scanner.next_token(); t.kind != Tok::END; t = scanner.next_token()) {
    if (!out.empty()) out += ' ';
    out += token_name(t.kind);
    if (t.kind == Tok::NAME || t.kind == Tok::NUMBER || t.kind == Tok::PATH ||
        t.kind == Tok::SHELLCMD || t.kind == Tok::MAC) {
      out.append("(").append(t.text).append(")");
    }
    if (t.kind == Tok::MAC) {
      char bytes[20];
      snprintf(bytes, sizeof bytes, "=%02x%02x%02x%02x%02x%02x", t.mac[0], t.mac[1], t.mac[2], t.mac[3],
               t.mac[4], t.mac[5]);
      out += bytes;
    }
  }
  return out;
}

std::string tokens(const std::string& input) {
  Scanner scanner(input);
  return tokens(scanner);
}

struct Case {
  std::string input;
  const char* expected;
};

const Case kCases[] = {
    {"eth0 802.3AD 0x10 -5 1.2.3.4 ETH_0", "NAME(eth0) NAME(802.3AD) NAME(0x10) NAME(-5) NAME(1.2.3.4) NAME(ETH_0)"},
    {"001 42", "NUMBER(001) NUMBER(42)"},
    {"./x a/ /etc/trunx /", "PATH(./x) PATH(a/) PATH(/etc/trunx) PATH(/)"},
    {"00-11-22-33-44-55", "NAME(00-11-22-33-44-55)"},
    {"aa:bb:cc:dd:ee:ff A1:B2:C3:D4:E5:F6",
     "MAC(aa:bb:cc:dd:ee:ff)=aabbccddeeff MAC(A1:B2:C3:D4:E5:F6)=a1b2c3d4e5f6"},
    {"1:2:3:4:5:6", "NUMBER(1) NUMBER(2) NUMBER(3) NUMBER(4) NUMBER(5) NUMBER(6)"},
    {"00:11:22:33:44", "NUMBER(00) NUMBER(11) NUMBER(22) NUMBER(33) NUMBER(44)"},
    {"00:11:22:33:44:556", "MAC(00:11:22:33:44:55)=001122334455 NUMBER(6)"},
    {"0a:0b:0c:0d:0e:0fgh", "MAC(0a:0b:0c:0d:0e:0f)=0a0b0c0d0e0f NAME(gh)"},
    {"0a:0b:0c:0d:0e:g0", "NAME(0a) NAME(0b) NAME(0c) NAME(0d) NAME(0e) NAME(g0)"},
    {"trunx Trunx TRUNX trunx0", "TRUNX TRUNX TRUNX NAME(trunx0)"},
    {"Exit quit BYE", "BYE BYE BYE"},
    {"true FALSE", "TRUE TRUE"},
    {"ADAPTERS STATUS1 status", "NAME(ADAPTERS) NAME(STATUS1) STATUS"},
    {"NONE GLB VLAN VLAN_ID PRIORITY", "NAME(NONE) NAME(GLB) NAME(VLAN) NAME(VLAN_ID) NAME(PRIORITY)"},
    {"\"a b\", @x", "NAME(a) NAME(b) NAME(x)"},
    {"a = b", "NAME(a) = NAME(b)"},
    {"line\r\n", "NAME(line) EOL"},
    {std::string("\0\x7f\xff:;", 5), ""},
    // Comments need a newline after them; without it, other rules take over.
    {"#a b\nc", "EOL NAME(c)"},
    {"#a b", "NAME(a) NAME(b)"},
    {"x#y\n", "NAME(x) EOL"},
    {"//etc/trunx\n", "EOL"},
    {"//etc/trunx x\n", "EOL"},
    {"//etc/trunx", "PATH(//etc/trunx)"},
    {"// x y", "PATH(//) NAME(x) NAME(y)"},
    {"a//b\n", "PATH(a//b) EOL"},
    {"x/*y", "PATH(x/) NAME(y)"},
    {"/*a\nb*/c\n", "NAME(c) EOL"},
    {"/* a **/x", "NAME(x)"},
    {"/* */*/", "PATH(/)"},
    {"/* never closed\nSTATUS", ""},
    // Shell lines keep everything up to the newline.
    {"!ls -l\n", "SHELLCMD(ls -l) EOL"},
    {"!\n", "SHELLCMD() EOL"},
    {"! #x //y\n", "SHELLCMD( #x //y) EOL"},
    {"!!", "SHELLCMD(!)"},
};

TEST(Scanner, TokensFollowLongestMatchAndRuleOrder) {
  for (const Case& c : kCases) EXPECT_EQ(tokens(c.input), c.expected) << c.input;
}

TEST(Scanner, LineNumberCountsLineEndsAndNewlinesInBlockComments) {
  Scanner scanner(std::string("a\n/* x\ny\n*/ b # c\n#\n"));
  EXPECT_EQ(scanner.line_number(), 1);
  EXPECT_EQ(tokens(scanner), "NAME(a) EOL NAME(b) EOL EOL");
  EXPECT_EQ(scanner.line_number(), 6);
}

TEST(Scanner, LastTextIsTheTokenAsTyped) {
  Scanner scanner(std::string("  Create\n"));
  scanner.next_token();
  EXPECT_EQ(scanner.last_text(), "Create");
  scanner.next_token();
  EXPECT_EQ(scanner.last_text(), "\n");
}

TEST(Scanner, LongTokensGrowTheBuffer) {
  std::string name(3 << 20, 'n');
  Scanner scanner(name + " " + name + "/\n");
  EXPECT_EQ(scanner.next_token().text, name);
  Token path = scanner.next_token();
  EXPECT_EQ(path.kind, Tok::PATH);
  EXPECT_EQ(path.text.size(), name.size() + 1);
}

class ExecuteTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir_template[] = "/tmp/scanner_test.XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  std::string file(const std::string& name, const std::string& contents) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "w");
    fwrite(contents.data(), 1, contents.size(), f);
    fclose(f);
    return path;
  }
  std::string dir_;
};

TEST_F(ExecuteTest, FileTokensStandWhereExecuteStood) {
  // The file ends without a newline: its last word ends with the file, and the
  // suspended line supplies the line end.
  std::string f = file("f", "AGGREGATOR team1");
  EXPECT_EQ(tokens("CREATE EXECUTE " + f + " tail\n"), "CREATE AGGREGATOR NAME(team1) NAME(tail) EOL");
}

TEST_F(ExecuteTest, NestedFilesShareOneLineCounter) {
  std::string inner = file("inner", "b\n\n");
  std::string outer = file("outer", "a\nexecute " + inner + "\nc\n");
  Scanner scanner("EXECUTE " + outer + "\nd\n");
  EXPECT_EQ(tokens(scanner), "NAME(a) EOL NAME(b) EOL EOL EOL NAME(c) EOL EOL NAME(d) EOL");
  EXPECT_EQ(scanner.line_number(), 8);
}

TEST_F(ExecuteTest, UnopenableFilesAreSkipped) {
  // A missing file and a directory both fail; reading goes on after the name.
  EXPECT_EQ(tokens("EXECUTE " + dir_ + "/missing b\nEXECUTE " + dir_ + " c\n"), "NAME(b) EOL NAME(c) EOL");
}

TEST_F(ExecuteTest, CommentsAndRulesDoNotSpanFiles) {
  // '#' without a newline in its own file is a stray character; the suspended
  // source's newline does not make it a comment.
  std::string f = file("f", "#x y");
  EXPECT_EQ(tokens("EXECUTE " + f + "\n"), "NAME(x) NAME(y) EOL");
}

// A word a statement expects is taken in place only where the full scanner
// would read that very word: same answer, same token, same place after it.
TEST(Scanner, ExpectedWordsAreTakenExactlyAsTheFullScannerReadsThem) {
  static constexpr Keyword kWords[] = {
      keyword(Tok::TO),        keyword(Tok::OF),        keyword(Tok::FROM),
      keyword(Tok::ADAPTER),   keyword(Tok::VADAPTER),  keyword(Tok::AGGREGATOR),
      keyword(Tok::ATTRIBUTE), keyword(Tok::ATTRIBUTES), keyword(Tok::MCAM),
      keyword(Tok::MODE),      keyword(Tok::TRUNX)};
  const std::string inputs[] = {
      "TO x", "to x", "tO\tx\n", "   To\n", "TO", "TOx", "TO/x", "TO.x", "TO-x", "TO_x", "TO=x",
      "TO#x\n", "TO:x", "T O", "TP x", "of eth0", "Of", "from adapter", "FROMX", "adapter eth0",
      "ADAPTERS", "Adapter/", "vadapter v", "aggregator t\n", "AGGREGATORS", "aggregatoR",
      "attribute x", "ATTRIBUTES OF", "attributes", "ATTRIBUTX y", "aggregatox t", "mcam 1", "MCAM:", "Mode x", "trunx\n",
      "\nTO x", "#c\nTO x", "/* c */ TO x", "!TO\n", "EXECUTE x", "ad:00:11:22:33:44",
      std::string("TO\0x", 4), "T\xcfx", "\xd4O x", "",
  };
  for (const Keyword& word : kWords) {
    for (const std::string& input : inputs) {
      SCOPED_TRACE(std::string(token_name(word.kind)) + " in \"" + input + "\"");
      Scanner full(input), in_place(input);
      const Token& t = full.next_token();
      EXPECT_EQ(in_place.next_is(word), t.kind == word.kind);
      EXPECT_EQ(in_place.current().kind, t.kind);
      EXPECT_EQ(in_place.current().text, t.text);
      EXPECT_EQ(in_place.line_number(), full.line_number());
      EXPECT_EQ(tokens(in_place), tokens(full));
    }
  }
}

}  // namespace

namespace {

// The same tokens, whether the input is held in memory, read from a regular
// file (where comments are looked past with pread and skipped with lseek) or
// from a pipe; comments and lines longer than the read buffer included.
TEST(Scanner, FilesPipesAndMemoryGiveTheSameTokens) {
  const std::string big(200000, 'x');
  const std::string cases[] = {
      "# " + big + "\nSTATUS\n",                    // a comment's line end far past the buffer
      "a // " + big + "\nb\n",
      std::string(150000, '#') + " HELP",            // no line end at all: stray '#'s
      "x # " + big + " # y",
      "#\n#" + big + "\nCREATE AGGREGATOR t # done",
      big + " # " + big + "\nz\n",                   // a long word before the comment
  };
  for (const std::string& input : cases) {
    SCOPED_TRACE(input.substr(0, 40));
    const std::string expected = tokens(input);

    char path[] = "/tmp/scanner_test.XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
    lseek(fd, 0, SEEK_SET);
    {
      Scanner from_file(fd);
      EXPECT_EQ(tokens(from_file), expected);
    }
    close(fd);
    unlink(path);

    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = fork();
    if (child == 0) {
      close(pipe_fds[0]);
      size_t done = 0;
      while (done < input.size()) {
        ssize_t n = write(pipe_fds[1], input.data() + done, input.size() - done);
        if (n <= 0) _exit(1);
        done += static_cast<size_t>(n);
      }
      _exit(0);
    }
    close(pipe_fds[1]);
    {
      Scanner from_pipe(pipe_fds[0]);
      EXPECT_EQ(tokens(from_pipe), expected);
    }
    close(pipe_fds[0]);
    waitpid(child, nullptr, 0);
  }
}

}  // namespace
