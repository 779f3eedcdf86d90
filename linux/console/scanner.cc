#include "scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "char_class.h"
#include "output.h"


namespace {

using namespace scanner_chars;

constexpr size_t kReadBlock = 1 << 16;
// Bytes allocated behind every buffer, so that a short word can be read as
// 16 bytes at once (kWordReadAhead; reserved_letters). The first of them is
// always a zero (buf[end] == 0): a loop over word characters or blanks stops
// there without checking the end.
constexpr size_t kSlack = Scanner::kWordReadAhead;


// A read error on the input: a one-line diagnostic and status 2.
[[noreturn]] void die_reading_input() {
  err_printf("trunxctl: cannot read input: %s\n", strerror(errno));
  console_exit(2);
}

int hex_value(int c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

}  // namespace

namespace {

bool is_regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A source with its buffer's end mark in place.
Scanner::Source* Scanner::new_source() {
  auto* s = new Source;
  s->buf = static_cast<char*>(calloc(kSlack, 1));
  if (s->buf == nullptr) die_out_of_memory();
  return s;
}

Scanner::Scanner(int top_level_fd) {
  auto* s = new_source();
  s->fd = top_level_fd;
  s->is_tty = isatty(top_level_fd) == 1;
  s->regular = is_regular_file(top_level_fd);
  sources_[0] = top_ = s;
}

Scanner::Scanner(std::string_view text) {
  auto* s = new Source;
  s->ended = true;
  s->cap = text.size();
  s->buf = static_cast<char*>(calloc(s->cap + kSlack, 1));
  if (s->buf == nullptr) die_out_of_memory();
  if (!text.empty()) memcpy(s->buf, text.data(), text.size());
  s->end = text.size();
  sources_[0] = top_ = s;
}

Scanner::~Scanner() {
  for (int i = 0; i <= depth_; ++i) {
    if (sources_[i]->owns_fd) close(sources_[i]->fd);
    free(sources_[i]->buf);
    delete sources_[i];
  }
}

bool Scanner::input_is_terminal() const { return top().is_tty; }

// Reads more of the current source behind what is buffered. Bytes from `pos`
// on are kept (moved to the front); the buffer grows when a token fills it.
bool Scanner::fill() {
  Source& s = top();
  if (s.ended) return false;
  if (s.pos > 0) {
    memmove(s.buf, s.buf + s.pos, s.end - s.pos);
    s.end -= s.pos;
    s.buf[s.end] = 0;
    if (s.no_newline_to > s.pos) {
      s.no_newline_from = s.no_newline_from > s.pos ? s.no_newline_from - s.pos : 0;
      s.no_newline_to -= s.pos;
    } else {
      s.no_newline_from = s.no_newline_to = 0;
    }
    s.pos = 0;
  }
  if (s.end == s.cap) {
    size_t cap = s.cap == 0 ? kReadBlock : s.cap * 2;
    char* grown = static_cast<char*>(realloc(s.buf, cap + kSlack));
    if (grown == nullptr) die_out_of_memory();
    s.buf = grown;
    s.cap = cap;
  }
  // Whatever was printed, a prompt above all, must be seen before we wait for input.
  out_flush();
  ssize_t n;
  do {
    n = read(s.fd, s.buf + s.end, s.cap - s.end);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    die_reading_input();
  }
  if (n == 0) {
    s.ended = true;
    return false;
  }
  s.end += static_cast<size_t>(n);
  s.buf[s.end] = 0;
  s.file_pos += n;
  return true;
}

// The byte `offset` places after the token start, or -1 at the end of the source.
inline int Scanner::peek(size_t offset) {
  for (;;) {
    Source& s = top();
    if (s.pos + offset < s.end) return static_cast<unsigned char>(s.buf[s.pos + offset]);
    if (!fill()) return -1;
  }
}

bool Scanner::hex_at(size_t offset) {
  int c = peek(offset);
  return c >= 0 && (kClass.of[c] & kHex);
}

// Ends the current source. Resumes the source it suspended, or reports that
// the top-level input is over.
bool Scanner::end_of_source() {
  if (depth_ == 0) return false;
  Source* done = sources_[depth_];
  if (done->owns_fd) close(done->fd);
  free(done->buf);
  delete done;
  sources_[depth_--] = nullptr;
  top_ = sources_[depth_];
  return true;
}

// Whether a newline comes before the end of the current source, looking from
// `from` bytes after the token start; *newline_at gets its offset. Bytes
// already searched in vain are skipped, so a long line without an end costs
// one pass however many comment starts it holds.
bool Scanner::newline_before_end(size_t from, size_t* newline_at) {
  for (;;) {
    Source& s = top();
    size_t hit = buffered_newline(s, s.pos + from);
    if (hit != kNone) {
      *newline_at = hit - s.pos;
      return true;
    }
    from = s.end - s.pos;
    if (!fill()) return false;
  }
}

// The first newline in the buffer at or after `at`, or kNone. Bytes already
// searched in vain are not searched again.
size_t Scanner::buffered_newline(Source& s, size_t at) {
  const size_t start = at;
  if (at >= s.no_newline_from && at < s.no_newline_to) at = s.no_newline_to;
  if (at < s.end) {
    const void* hit = memchr(s.buf + at, '\n', s.end - at);
    if (hit != nullptr) return static_cast<size_t>(static_cast<const char*>(hit) - s.buf);
  }
  // No newline in [start, end): remember it, joined to what was known.
  if (!(start >= s.no_newline_from && start <= s.no_newline_to)) s.no_newline_from = start;
  s.no_newline_to = s.end;
  return kNone;
}

// Whether a newline lies in the file beyond what is buffered; *newline gets
// its offset. Read with pread(), so nothing is buffered for it; the answer
// "none to the end" is kept.
bool Scanner::newline_in_file_after(Source& s, off_t* newline) {
  off_t at = s.file_pos;
  if (s.no_newline_in_file >= 0 && at >= s.no_newline_in_file) return false;
  char block[kReadBlock];
  for (;;) {
    ssize_t n = pread(s.fd, block, sizeof block, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      die_reading_input();
    }
    if (n == 0) break;
    const void* hit = memchr(block, '\n', static_cast<size_t>(n));
    if (hit != nullptr) {
      *newline = at + (static_cast<const char*>(hit) - block);
      return true;
    }
    at += n;
  }
  s.no_newline_in_file = s.file_pos;
  return false;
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

void Scanner::execute_file(const std::string& path) {
  if (depth_ == kMaxSuspended) {
    err_put("Execute nested too deeply.\n");
    console_exit(1);
  }
  int fd = -1;
  if (path.find('\0') == std::string::npos) fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st;
  if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode))) {
    close(fd);  // a directory opens, but cannot be read as commands
    fd = -1;
  }
  if (fd < 0) {
    err_printf("Execute file %s failed.\n", path.c_str());
    return;
  }
  auto* s = new_source();
  s->fd = fd;
  s->owns_fd = true;
  s->is_tty = isatty(fd) == 1;
  s->regular = S_ISREG(st.st_mode);
  s->name = path;
  sources_[++depth_] = top_ = s;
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
