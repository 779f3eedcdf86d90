// trunxcheck: what the parts of the checker share while one file is read.
#pragma once

#include <string>

class Scanner;

namespace check {

struct Options {
  bool quiet = false;     // -q: no output, the exit status alone
  bool requests = false;  // -r: list the requests and the statements that send nothing
};
extern Options options;

// The scanner of the file being checked; its current source and line say
// where a statement is.
extern const Scanner* scanner;
extern int errors;

// "FILE:LINE" of the token most recently read (a line end, or the end of the
// input, counts for the line it ends); with `at_reader` false, of the byte
// the scanner has reached (where its own messages belong).
std::string where(bool at_reader = true);

// "FILE:LINE: text" on standard error, counted as an error.
void error(const std::string& text, bool at_reader = true);
// With -r, "FILE:LINE: text" on standard output.
void request(const std::string& text);
void sends_nothing(const std::string& why);

// The console's exit, while a file is checked: checking of that file stops.
struct Abort {
  int status;
};

}  // namespace check
