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
#include <string>
#include <string_view>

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

  // Takes the top-level input. The descriptor is not closed by the scanner.
  explicit Scanner(int top_level_fd);
  // Top-level input from memory (for tests and benchmarks).
  explicit Scanner(std::string_view top_level_text);
  ~Scanner();
  Scanner(const Scanner&) = delete;
  Scanner& operator=(const Scanner&) = delete;

  // The next token; the reference stays valid, its contents change with each call.
  const Token& next_token();
  const Token& current() const { return current_; }

  // The text of the token most recently handed out, as it was typed.
  std::string_view last_text() const { return current_.text; }
  int line_number() const { return line_number_; }
  // Whether the source being read at this moment is a terminal.
  bool input_is_terminal() const;

 private:
  enum class Mode { Normal, ShellLine, ExecuteFile };
  struct Source;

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
  [[gnu::noinline]] bool fill();
  [[gnu::noinline]] bool end_of_source();  // false when the top-level input has ended
  [[gnu::noinline]] void skip_block_comment();
  [[gnu::noinline]] bool newline_before_end(size_t from, size_t* newline_at);
  [[gnu::noinline]] void execute_file(const std::string& path);
  Source& top() { return *sources_[depth_]; }
  const Source& top() const { return *sources_[depth_]; }

  Source* sources_[kMaxSuspended + 1] = {};
  int depth_ = 0;  // number of suspended sources below the current one
  Mode mode_ = Mode::Normal;
  int line_number_ = 1;
  Token current_;
};
