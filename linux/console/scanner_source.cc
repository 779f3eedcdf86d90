// The scanner's input sources: the top-level input and the files EXECUTE
// suspends it for, each with its growable buffer, read as the scanner asks
// (scanner.cc), and a regular file's line ends found without buffering it.
#include "scanner.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "output.h"

namespace {

constexpr size_t kReadBlock = 1 << 16;
// Bytes allocated behind every buffer, so that a short word can be read as
// 16 bytes at once (kWordReadAhead; reserved_letters). The first of them is
// always a zero (buf[end] == 0): a loop over word characters or blanks stops
// there without checking the end.
constexpr size_t kSlack = Scanner::kWordReadAhead;

bool is_regular_file(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// A read error on the input: a one-line diagnostic and status 2.
void Scanner::die_reading_input() {
  err_printf("trunxctl: cannot read input: %s\n", strerror(errno));
  console_exit(2);
}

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
