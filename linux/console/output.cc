#include "output.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <linux/kcmp.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

constexpr size_t kCapacity = 1 << 16;
constexpr int kMaxRuns = 256;

// Buffered bytes not yet written, in the order they were printed, as runs of
// bytes for one descriptor each: run i covers [end of run i-1, end of run i).
// A run's end and the run count are published only after the bytes they
// cover are in place, so the signal path always sees a consistent buffer.
struct Run {
  std::atomic<int> fd;
  std::atomic<size_t> end;
};

char buffer[kCapacity];
Run runs[kMaxRuns];
std::atomic<int> run_count{0};

static_assert(std::atomic<size_t>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

size_t buffered() {
  int count = run_count.load(std::memory_order_relaxed);
  return count == 0 ? 0 : runs[count - 1].end.load(std::memory_order_relaxed);
}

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

void write_runs() {
  int count = run_count.load(std::memory_order_relaxed);
  size_t start = 0;
  for (int i = 0; i < count; ++i) {
    size_t end = runs[i].end.load(std::memory_order_relaxed);
    // A stream that is gone loses what it cannot take, as with stdio; the other goes on.
    write_all(runs[i].fd.load(std::memory_order_relaxed), buffer + start, end - start);
    start = end;
  }
}

// Standard error that shares standard output's open file (2>&1, or one
// terminal opened once) can go out in the same writes: the bytes land exactly
// as they would through two descriptors, with far fewer system calls.
int error_descriptor() {
  static const int fd =
      syscall(SYS_kcmp, getpid(), getpid(), KCMP_FILE, STDOUT_FILENO, STDERR_FILENO) == 0
          ? STDOUT_FILENO
          : STDERR_FILENO;
  return fd;
}

void put(int fd, std::string_view text) {
  if (text.empty()) return;
  int count = run_count.load(std::memory_order_relaxed);
  bool same_run = count > 0 && runs[count - 1].fd.load(std::memory_order_relaxed) == fd;
  if (text.size() > kCapacity - buffered() || (!same_run && count == kMaxRuns)) {
    out_flush();
    count = 0;
    same_run = false;
    if (text.size() > kCapacity) {
      write_all(fd, text.data(), text.size());
      return;
    }
  }
  size_t start = buffered();
  memcpy(buffer + start, text.data(), text.size());
  std::atomic_signal_fence(std::memory_order_seq_cst);
  if (same_run) {
    runs[count - 1].end.store(start + text.size(), std::memory_order_relaxed);
    return;
  }
  runs[count].fd.store(fd, std::memory_order_relaxed);
  runs[count].end.store(start + text.size(), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  run_count.store(count + 1, std::memory_order_relaxed);
}

}  // namespace

// The termination signals are held off while bytes are written and marked
// written, so that the signal path can neither lose nor repeat any of them.
void out_flush() {
  if (run_count.load(std::memory_order_relaxed) == 0) return;
  sigset_t terminating, previous;
  sigemptyset(&terminating);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&terminating, sig);
  sigprocmask(SIG_BLOCK, &terminating, &previous);
  write_runs();
  run_count.store(0, std::memory_order_relaxed);
  sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void out_flush_from_signal() { write_runs(); }

void out_put(std::string_view text) { put(STDOUT_FILENO, text); }

void err_put(std::string_view text) { put(error_descriptor(), text); }

void out_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vformat_to(out_put, format, args);
  va_end(args);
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
