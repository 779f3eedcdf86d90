// The scanner's tokens: the statement reader's slow path (the fast one is
// inline in scanner.h), comments, MAC addresses, words, shell lines and
// EXECUTE's file names. Its input sources are scanner_source.cc.
#include "scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "char_class.h"
#include "output.h"

namespace {

using namespace scanner_chars;

int hex_value(int c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

bool Scanner::hex_at(size_t offset) {
  int c = peek(offset);
  return c >= 0 && (kClass.of[c] & kHex);
}

// A '#' or "//" comment starting at the token start, whose text begins `from`
// bytes on: skipped up to the newline that ends it, which stays. False when
// no newline follows in the source (the comment is then no comment).
bool Scanner::skip_comment(size_t from) {
  Source& s = top();
  if (s.regular && !s.ended) {
    // Only what is buffered is searched here; the file beyond it is looked
    // at, and skipped, without reading it into the buffer.
    size_t hit = buffered_newline(s, s.pos + from);
    if (hit != kNone) {
      s.pos = hit;
      return true;
    }
    off_t newline;
    if (newline_in_file_after(s, &newline)) {
      if (lseek(s.fd, newline, SEEK_SET) != newline) {
        die_reading_input();
      }
      s.pos = s.end = 0;
      s.buf[0] = 0;
      s.no_newline_from = s.no_newline_to = 0;
      s.file_pos = newline;
      return true;
    }
    return false;
  }
  size_t newline;
  if (!newline_before_end(from, &newline)) return false;
  top().pos += newline;
  return true;
}

// After "/*": up to and including the next "*/". Newlines inside are counted.
// A comment still open when its source ends ends with it.
void Scanner::skip_block_comment() {
  for (;;) {
    Source& s = top();
    const char* b = s.buf;
    size_t i = s.pos;
    const size_t e = s.end;
    while (i < e) {
      char c = b[i++];
      if (c == '\n') {
        ++line_number_;
        ++s.line;
      } else if (c == '*' && i < e && b[i] == '/') {
        s.pos = i + 1;
        return;
      }
    }
    // A '*' ending the buffer may be closed by the first byte read next.
    bool star_last = e > s.pos && b[e - 1] == '*';
    s.pos = e;
    if (star_last) {
      int next = peek(0);
      if (next == '/') {
        ++top().pos;
        return;
      }
      if (next < 0) return;
    } else if (!fill()) {
      return;
    }
  }
}

const Token& Scanner::next_token_slow() {
  for (;;) {
    bool produced = false;
    switch (mode_) {
      case Mode::Normal: produced = scan_normal(); break;
      case Mode::ShellLine: produced = scan_shell_line(); break;
      case Mode::ExecuteFile: produced = scan_execute_file(); break;
    }
    if (produced) return current_;
  }
}

bool Scanner::produce(Tok kind, std::string_view text) {
  current_.kind = kind;
  current_.text = text;
  return true;
}

// The end of the current source: true with Tok::END when it was the top-level
// input, false when reading goes on in the source it had suspended.
bool Scanner::source_ended() {
  if (end_of_source()) return false;
  return produce(Tok::END, {});
}

// Returns false when the mode changed and the caller must go on.
bool Scanner::scan_normal() {
  for (;;) {
    Source& s = top();
    size_t i = s.pos;
    const size_t e = s.end;
    const auto* b = reinterpret_cast<const unsigned char*>(s.buf);
    while (i < e && (kClass.of[b[i]] & kSkip)) ++i;  // blanks and stray characters
    s.pos = i;
    if (i == e) {
      if (!fill() && source_ended()) return true;
      continue;
    }
    const int c = b[i];
    switch (c) {
      case '\n':
        ++s.pos;
        ++line_number_;
        ++s.line;
        return produce(Tok::EOL, "\n");
      case '!':
        ++s.pos;
        mode_ = Mode::ShellLine;
        return false;
      case '=':
        ++s.pos;
        return produce(Tok::EQUALS, "=");
      case '#':
        if (!skip_comment(1)) ++top().pos;  // no line end follows: a stray '#'
        continue;
      case '/': {
        int next = peek(1);
        if (next == '*') {
          top().pos += 2;
          skip_block_comment();
          continue;
        }
        if (next == '/' && skip_comment(2)) continue;
        break;  // a path
      }
      default:
        break;
    }
    return scan_word(c);
  }
}

// Reads the MAC address at the token start, if one is there: two hexadecimal
// digits, then five times a colon and two digits. Nothing is required after it.
namespace {

// Whether byte `c` (-1: none) may stand at place `i` of "XX:XX:XX:XX:XX:XX".
constexpr bool fits_mac_at(size_t i, int c) {
  return i % 3 == 2 ? c == ':' : c >= 0 && (kClass.of[c] & kHex);
}

}  // namespace

bool Scanner::scan_mac() {
  static constexpr size_t kLength = 17;
  if (top().end - top().pos >= kLength) {  // all of it buffered: no byte needs asking for
    const auto* p = reinterpret_cast<const unsigned char*>(top().buf + top().pos);
    for (size_t i = 0; i < kLength; ++i) {
      if (!fits_mac_at(i, p[i])) return false;
    }
  } else {
    for (size_t i = 0; i < kLength; ++i) {
      if (!fits_mac_at(i, peek(i))) return false;
    }
  }
  Source& s = top();
  const char* p = s.buf + s.pos;
  for (int g = 0; g < 6; ++g) {
    current_.mac[g] = static_cast<unsigned char>(hex_value(p[3 * g]) * 16 + hex_value(p[3 * g + 1]));
  }
  s.pos += kLength;
  return produce(Tok::MAC, std::string_view(p, kLength));
}

// A word of name and path characters starting with `first`: by longest match
// a PATH when it holds a slash, else a NUMBER when all digits, else a reserved
// word or a NAME.
bool Scanner::scan_word(int first) {
  // Only two hexadecimal digits and a colon can begin a MAC address. The
  // bytes are looked at in order, so a line end settles the question without
  // asking for the next line.
  if ((kClass.of[first] & kHex) && hex_at(1) && peek(2) == ':' && scan_mac()) {
    return true;
  }
  size_t n = 1;
  unsigned acc = kClass.of[first];
  for (;;) {
    Source& s = top();
    const auto* p = reinterpret_cast<const unsigned char*>(s.buf + s.pos);
    const size_t avail = s.end - s.pos;
    while (n < avail) {
      unsigned k = kClass.of[p[n]];
      if (!(k & kPath)) break;
      acc &= k;
      ++n;
    }
    if (n < avail || !fill()) break;
  }
  Source& s = top();
  std::string_view text(s.buf + s.pos, n);
  s.pos += n;
  if (!(acc & kName)) return produce(Tok::PATH, text);
  if (acc & kDigit) return produce(Tok::NUMBER, text);
  if (acc & kAlpha) {
    bool is_execute;
    Tok kind = reserved_letters(text.data(), text.size(), &is_execute);
    if (is_execute) {
      mode_ = Mode::ExecuteFile;
      return false;
    }
    return produce(kind, text);
  }
  return produce(Tok::NAME, text);
}

// After '!': the rest of the line, as it stands, is the shell command.
bool Scanner::scan_shell_line() {
  int c = peek(0);
  if (c < 0) return source_ended();  // still in this mode, in the resumed source
  mode_ = Mode::Normal;
  if (c == '\n') return produce(Tok::SHELLCMD, std::string_view());  // the newline is read again
  size_t n;
  if (!newline_before_end(1, &n)) n = top().end - top().pos;  // up to the end of the source
  Source& s = top();
  std::string_view text(s.buf + s.pos, n);
  s.pos += n;
  return produce(Tok::SHELLCMD, text);
}

// After EXECUTE: the next word, on this line or a later one, names the file.
// Newlines before it are echoed and not counted.
bool Scanner::scan_execute_file() {
  for (;;) {
    int c = peek(0);
    if (c < 0) return source_ended();
    if (c == ' ' || c == '\t') {
      ++top().pos;
      continue;
    }
    if (c == '\n') {
      ++top().pos;
      ++top().line;  // the source's own count; the console's does not see it
      out_put("\n");
      continue;
    }
    size_t n = 1;
    for (int d = peek(n); d >= 0 && d != ' ' && d != '\t' && d != '\n'; d = peek(n)) ++n;
    Source& s = top();
    std::string name(s.buf + s.pos, n);
    s.pos += n;
    mode_ = Mode::Normal;
    execute_file(name);
    return false;
  }
}
