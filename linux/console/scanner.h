// The console's scanner: turns the current input into tokens.
//
// It owns the input sources: the top-level input (standard input or the
// command file) and the files that EXECUTE suspends it for, at most
// kMaxSuspended deep, each with its own growable read buffer. A terminal is
// read one line at a time, so a typed line is acted on before the next one is
// asked for. Comments, blanks, stray characters and EXECUTE never reach the
// grammar; the end of an executed file resumes the source it suspended, and
// the end of the top-level input is handed out as Tok::END.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <sys/types.h>
#include <string>
#include <string_view>

#include "char_class.h"
#include "token.h"

struct Token {
  Tok kind = Tok::END;
  unsigned char mac[6] = {};  // the address of a MAC token
  // The text as read: the token's value for NAME, NUMBER, PATH and SHELLCMD,
  // and what a parse error quotes for every kind. Valid until the next call.
  std::string_view text;
};

class Scanner {
 public:
  static constexpr int kMaxSuspended = 10;
  // The text of a NAME, NUMBER or PATH lies in the scanner's buffer, which
  // may be read this many bytes from the start of the word, however short the
  // word and wherever the input ends, so that a short word can be moved or
  // compared as whole words.
  static constexpr size_t kWordReadAhead = 16;

  // Takes the top-level input. The descriptor is not closed by the scanner.
  explicit Scanner(int top_level_fd);
  // Top-level input from memory (for tests and benchmarks).
  explicit Scanner(std::string_view top_level_text);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next token; the reference stays valid, its contents change with each call.
  inline const Token& next_token();
  // Whether the next token is `word`, which is then taken as next_token()
  // takes it; when it is not, the next token has been taken all the same.
  // A statement's expected words are matched where they stand, without
  // looking at them byte by byte.
  inline bool next_is(const Keyword& word);
  const Token& current() const { return current_; }

  // The text of the token most recently handed out, as it was typed.
  std::string_view last_text() const { return current_.text; }
  int line_number() const { return line_number_; }
  // The source being read, by its own count: the name it was opened by
  // (EXECUTE's file name, or what the owner gave the top-level input) and the
  // line the next byte is on, counting every newline of that source.
  const std::string& source_name() const { return top().name; }
  int source_line() const { return top().line; }
  void set_top_level_name(std::string name) { sources_[0]->name = std::move(name); }
  // Whether the source being read at this moment is a terminal.
  bool input_is_terminal() const;

 private:
  enum class Mode { Normal, ShellLine, ExecuteFile };
  struct Source {
    int fd = -1;        // -1 for text held in memory
    bool owns_fd = false;
    bool is_tty = false;
    bool ended = false;  // the descriptor reported its end; it is never read again
    int line = 1;
    std::string name;
    char* buf = nullptr;
    size_t cap = 0;
    size_t pos = 0;  // next unread byte; the start of the token being matched
    size_t end = 0;  // one past the last byte read
    // Bytes [no_newline_from, no_newline_to) are known to hold no newline, so
    // a search for a line end never looks at the same bytes twice.
    size_t no_newline_from = 0;
    size_t no_newline_to = 0;
    // A regular file is looked ahead in without being buffered: a comment's
    // line end is found with pread() and the comment skipped with lseek().
    bool regular = false;
    off_t file_pos = 0;              // the file offset of buf[end]
    off_t no_newline_in_file = -1;   // no newline from this offset to the end
  };

  static Source* new_source();
  const Token& next_token_slow();

  // Each returns true when it produced current_, false when the mode changed.
  bool scan_normal();
  bool scan_word(int first);
  // The rarer paths stay out of line, so the common one saves few registers.
  [[gnu::noinline]] bool scan_mac();
  [[gnu::noinline]] bool scan_shell_line();
  [[gnu::noinline]] bool scan_execute_file();
  bool produce(Tok kind, std::string_view text);
  bool source_ended();

  int peek(size_t offset);
  bool hex_at(size_t offset);
  [[gnu::noinline]] bool fill();
  [[gnu::noinline]] bool end_of_source();  // false when the top-level input has ended
  [[gnu::noinline]] void skip_block_comment();
  [[gnu::noinline]] bool newline_before_end(size_t from, size_t* newline_at);
  [[gnu::noinline]] bool skip_comment(size_t from);
  static constexpr size_t kNone = ~size_t{0};
  static size_t buffered_newline(Source& s, size_t at);
  bool newline_in_file_after(Source& s, off_t* newline);
  [[noreturn]] static void die_reading_input();
  [[gnu::noinline]] void execute_file(const std::string& path);
  Source& top() { return *top_; }
  const Source& top() const { return *top_; }

  Source* sources_[kMaxSuspended + 1] = {};
  int depth_ = 0;  // number of suspended sources below the current one
  Source* top_ = nullptr;  // sources_[depth_]
  Mode mode_ = Mode::Normal;
  int line_number_ = 1;
  Token current_;
};

// The byte `offset` places after the token start, or -1 at the end of the source.
inline int Scanner::peek(size_t offset) {
  for (;;) {
    Source& s = top();
    if (s.pos + offset < s.end) return static_cast<unsigned char>(s.buf[s.pos + offset]);
    if (!fill()) return -1;
  }
}

// The common case inline, in the caller: a line end, or a word that ends
// within what is buffered. Everything else takes the full scanner.
inline const Token& Scanner::next_token() {
  using namespace scanner_chars;
  if (mode_ != Mode::Normal) return next_token_slow();
  Source& s = *top_;
  const auto* b = reinterpret_cast<const unsigned char*>(s.buf);
  size_t i = s.pos;
  const size_t e = s.end;
  unsigned acc;
  while ((acc = kClass.of[b[i]]) & kBlank) ++i;  // b[e] is a zero
  s.pos = i;
  if (i >= e) return next_token_slow();
  if (acc & kNewline) {
    s.pos = i + 1;
    ++line_number_;
    ++s.line;
    current_.kind = Tok::EOL;
    current_.text = "\n";
    return current_;
  }
  // Not a word, or maybe a MAC address, or not known where it ends: the full scanner.
  // (b[i + 2] is readable. Past the end it says nothing, but then the word
  // runs to the end and goes to the full scanner below anyway.)
  // (Both tested at once, without a branch between them: whether a name
  // starts with a hex digit is no pattern a branch predictor can learn.)
  const bool not_a_word = (acc & kName) == 0;
  const bool maybe_mac = ((acc & kHex) != 0) & (b[i + 2] == ':');
  if (not_a_word | maybe_mac) return next_token_slow();
  size_t n = i + 1;
  // Two bytes a round; b[e] stops the word at the latest.
  for (;; n += 2) {
    unsigned k = kClass.of[b[n]];
    if (!(k & kPath)) break;
    acc &= k;
    k = kClass.of[b[n + 1]];
    if (!(k & kPath)) {
      ++n;
      break;
    }
    acc &= k;
  }
  if (n >= e) return next_token_slow();
  std::string_view text(s.buf + i, n - i);
  Tok kind = Tok::NAME;
  if (!(acc & kName)) {
    kind = Tok::PATH;
  } else if (acc & kDigit) {
    kind = Tok::NUMBER;
  } else if (acc & kAlpha) {
    bool is_execute;
    kind = reserved_letters(text.data(), text.size(), &is_execute);
    if (is_execute) {
      s.pos = n;
      mode_ = Mode::ExecuteFile;
      return next_token_slow();
    }
  }
  s.pos = n;
  current_.kind = kind;
  current_.text = text;
  return current_;
}

inline bool Scanner::next_is(const Keyword& word) {
  using namespace scanner_chars;
  if (mode_ == Mode::Normal) {
    Source& s = *top_;
    const auto* b = reinterpret_cast<const unsigned char*>(s.buf);
    size_t i = s.pos;
    while (kClass.of[b[i]] & kBlank) ++i;  // b[e] is a zero
    s.pos = i;
    // The word in full, ending within what is buffered: 16 bytes may be read
    // from anywhere before the end (kWordReadAhead).
    const size_t n = i + word.length;
    if (n < s.end) {
      uint64_t low, high;
      memcpy(&low, b + i, 8);
      memcpy(&high, b + i + 8, 8);
      if ((low & word.low_mask) == word.low && (high & word.high_mask) == word.high &&
          !(kClass.of[b[n]] & kPath)) {
        s.pos = n;
        current_.kind = word.kind;
        current_.text = std::string_view(s.buf + i, word.length);
        return true;
      }
    }
  }
  return next_token().kind == word.kind;
}
