// A command file read as the console reads it (trunxcheck, trunxapply): what
// the reader and a program's command set share while one file is read.
#pragma once

#include <string>

class Scanner;

namespace check {

struct Options {
  bool quiet = false;     // -q: no output, the exit status alone
  bool requests = false;  // -r: list the requests and the statements that send nothing
};
extern Options options;
extern const char* program;  // the name messages about a file start with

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

// Reads the file at `path` ("-": standard input) to its end or its BYE,
// running each statement through the command set linked in; syntax errors
// are counted and reported. False when it cannot be read at all (or its
// EXECUTE files nest too deeply).
bool read_file(const char* path);

// The console's exit, while a file is checked: checking of that file stops.
struct Abort {
  int status;
};

}  // namespace check
