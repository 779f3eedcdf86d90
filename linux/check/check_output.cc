// The console's output, as the checker needs it: the texts statements print
// (help, attribute listings, EXECUTE's echoed line ends) are not the
// checker's business; the scanner's messages are errors at their place.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "check.h"
#include "output.h"

namespace {

void error_text(std::string text) {
  while (!text.empty() && text.back() == '\n') text.pop_back();
  check::error(text, false);
}

}  // namespace

void out_put(std::string_view) {}
void out_printf(const char*, ...) {}

void err_put(std::string_view text) { error_text(std::string(text)); }

void err_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  va_end(args);
  if (n < 0) die_out_of_memory();
  error_text(std::string(text, static_cast<size_t>(n)));
  free(text);
}

void out_flush() { fflush(stdout); }
void out_flush_from_signal() {}

void console_exit(int status) { throw check::Abort{status}; }

void die_out_of_memory() {
  fputs("trunxcheck: out of memory\n", stderr);
  exit(2);
}
