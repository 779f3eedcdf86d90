// What trunxcheck and trunxapply share: a command file read as trunxctl
// would read it, with the same scanner and statement reader, each syntax
// error reported with its file and line. What the statements do is the
// program's own command set.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "check.h"
#include "console.h"
#include "grammar.h"
#include "scanner.h"

namespace check {

Options options;
const char* program = "trunxcheck";
const Scanner* scanner = nullptr;
int errors = 0;

std::string where(bool at_reader) {
  int line = scanner->source_line();
  Tok last = scanner->current().kind;
  if (at_reader && (last == Tok::EOL || last == Tok::END) && line > 1) --line;
  return scanner->source_name() + ":" + std::to_string(line);
}

void error(const std::string& text, bool at_reader) {
  ++errors;
  if (!options.quiet) fprintf(stderr, "%s: %s\n", where(at_reader).c_str(), text.c_str());
}

void request(const std::string& text) {
  if (options.requests && !options.quiet) printf("%s: %s\n", where().c_str(), text.c_str());
}

void sends_nothing(const std::string& why) { request("sends nothing: " + why); }

}  // namespace check

namespace {

// The token as the message quotes it, on one line.
std::string printable(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') {
      char hex[8];
      snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

bool check::read_file(const char* path) {
  const bool standard_input = strcmp(path, "-") == 0;
  int fd = standard_input ? STDIN_FILENO : open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
    close(fd);
    fd = -1;
    errno = EISDIR;
  }
  if (fd < 0) {
    if (!check::options.quiet) fprintf(stderr, "%s: %s: %s\n", check::program, path, strerror(errno));
    return false;
  }
  bool readable = true;
  {
    Scanner scanner(fd);
    scanner.set_top_level_name(standard_input ? "(standard input)" : path);
    check::scanner = &scanner;
    try {
      int result;
      while ((result = parse_commands(scanner)) != kReaderInputEnded && result != kReaderBye) {
      }
      if (result == kReaderInputEnded) check::request("RELEASE (the end of the input)");
    } catch (const check::Abort& abort) {
      readable = abort.status != 2;  // 1: nested too deeply, already reported
    }
    check::scanner = nullptr;
  }
  if (!standard_input) close(fd);
  return readable;
}

// The statement reader's error channel: report, and go on at the next line.
void report_parse_error(const Scanner& scanner, const char* message) {
  check::error(std::string(message) + " at \"" + printable(scanner.last_text()) + "\"");
}

void print_prompt(const Scanner&) {}

