#include "output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kOutCapacity = 1 << 16;
char out_buffer[kOutCapacity];
// The first out_length bytes are buffered and not yet written. A length is
// published only after the bytes it covers are in place, so the signal path
// always sees a consistent buffer.
std::atomic<size_t> out_length{0};

static_assert(std::atomic<size_t>::is_always_lock_free);

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

void vformat_to(void (*sink)(std::string_view), const char* format, va_list args) {
  char small[512];
  va_list again;
  va_copy(again, args);
  int n = vsnprintf(small, sizeof small, format, args);
  if (n < 0) {
    va_end(again);
    return;
  }
  if (static_cast<size_t>(n) < sizeof small) {
    sink(std::string_view(small, static_cast<size_t>(n)));
  } else {
    char* big = static_cast<char*>(malloc(static_cast<size_t>(n) + 1));
    if (big == nullptr) die_out_of_memory();
    vsnprintf(big, static_cast<size_t>(n) + 1, format, again);
    sink(std::string_view(big, static_cast<size_t>(n)));
    free(big);
  }
  va_end(again);
}

}  // namespace

// The termination signals are held off while bytes are written and marked
// written, so that the signal path can neither lose nor repeat any of them.
void out_flush() {
  if (out_length.load(std::memory_order_relaxed) == 0) return;
  sigset_t terminating, previous;
  sigemptyset(&terminating);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&terminating, sig);
  sigprocmask(SIG_BLOCK, &terminating, &previous);
  size_t end = out_length.load(std::memory_order_relaxed);
  size_t start = 0;
  while (start < end) {
    ssize_t n = write(STDOUT_FILENO, out_buffer + start, end - start);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;  // stdout is gone; what cannot be written is dropped, as stdio would
    }
    start += static_cast<size_t>(n);
  }
  out_length.store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void out_flush_from_signal() {
  write_all(STDOUT_FILENO, out_buffer, out_length.load(std::memory_order_relaxed));
}

void out_put(std::string_view text) {
  size_t length = out_length.load(std::memory_order_relaxed);
  if (text.size() > kOutCapacity - length) {
    out_flush();
    length = 0;
    if (text.size() > kOutCapacity) {
      write_all(STDOUT_FILENO, text.data(), text.size());
      return;
    }
  }
  memcpy(out_buffer + length, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  out_length.store(length + text.size(), std::memory_order_relaxed);
}

void out_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_to(out_put, format, args);
  va_end(args);
}

void err_put(std::string_view text) {
  out_flush();
  write_all(STDERR_FILENO, text.data(), text.size());
}

void err_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_to(err_put, format, args);
  va_end(args);
}

void console_exit(int status) {
  out_flush();
  _exit(status);
}

void die_out_of_memory() {
  err_put("trunxctl: out of memory\n");
  console_exit(2);
}
