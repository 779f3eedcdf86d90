// Preloaded into the console for the teaming benchmark: records every system
// call its own code makes after start-up (private I/O controls, the sysfs
// checks, its reads, seeks and writes, the signal mask around output) and
// passes each on to the kernel, so that the recorded run takes the console's
// real paths. Each call is appended to $CALL_RECORD as it is made (the
// console may end with _exit), in the form call_replay reads: a kind byte,
// then
//   'i' ioctl      u8 name length, the interface name, u32 record length, the record
//   'a' access     u8 path length, the path, i32 mode
//   'r' read       i32 fd, u32 count
//   'p' pread      i32 fd, u32 count, i64 offset
//   'l' lseek      i32 fd, i64 offset, i32 whence
//   'w' write      i32 fd, u32 count
//   'm' sigprocmask  i32 how, u8 flags (1: the old mask asked for, 2: a set given),
//                  the set's first 8 bytes
// The rest (the loader's, socket(), the capability drop) happens once a run.
// With CALL_FAIL set, the private I/O controls and the sysfs checks are
// answered in the process instead, the kernel never asked: "absent" as on a
// kernel without the module (no such entry, ENODEV), "refused" as when the
// interface is there and its driver refuses (EOPNOTSUPP). The console's own
// work, timed without the kernel's part of those calls.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

namespace {

int record_fd = -2;  // -2: not opened yet; -1: no record wanted

enum class Fail { kNo, kAbsent, kRefused };

Fail fail_mode() {
  static const Fail mode = [] {
    const char* v = getenv("CALL_FAIL");
    if (v == nullptr) return Fail::kNo;
    return strcmp(v, "refused") == 0 ? Fail::kRefused : Fail::kAbsent;
  }();
  return mode;
}

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

uint32_t length_of(const char* ifname, const void* record) {
  uint32_t code;
  memcpy(&code, record, sizeof code);
  if (strcmp(ifname, kTeamInterface) != 0) return adapter_request_length(code);
  uint32_t query_length = 0;
  if (code == kTeamQuery) memcpy(&query_length, static_cast<const char*>(record) + 12, sizeof query_length);
  return team_request_length(code, query_length);
}

// Whether a record is wanted ($CALL_RECORD), its file opened at the first
// call; errno is left as it was. Without one, no entry is even built.
bool recording() {
  if (record_fd == -2) {
    int saved = errno;
    const char* path = getenv("CALL_RECORD");
    record_fd = path == nullptr ? -1 : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    errno = saved;
  }
  return record_fd >= 0;
}

// An entry under construction; written whole with one raw write, so that the
// recorder's own writes are not recorded, and errno is left as it was.
struct Entry {
  char bytes[1 + 1 + 255 + 4 + 512];
  size_t at = 0;
  void put(const void* from, size_t n) {
    memcpy(bytes + at, from, n);
    at += n;
  }
  template <typename T>
  void put(T value) { put(&value, sizeof value); }
  void put_name(const char* name, size_t limit) {
    uint8_t n = static_cast<uint8_t>(strnlen(name, limit));
    put(n);
    put(name, n);
  }
  void append() {
    int saved = errno;
    long n = syscall(SYS_write, record_fd, bytes, at);
    (void)n;
    errno = saved;
  }
};

Entry start(char kind) {
  Entry e;
  e.put(kind);
  return e;
}

}  // namespace

#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  static auto* next = real<int (*)(int, unsigned long, ...)>("ioctl");
  if (request == kPrivateIoctl && arg != nullptr) {
    const auto* ifr = static_cast<const ifreq*>(arg);
    if (ifr->ifr_data != nullptr && recording()) {
      Entry e = start('i');
      e.put_name(ifr->ifr_name, IFNAMSIZ);
      uint32_t length = length_of(ifr->ifr_name, ifr->ifr_data);
      if (length > 512) length = 512;
      e.put(length);
      e.put(ifr->ifr_data, length);
      e.append();
    }
    if (fail_mode() != Fail::kNo) {
      errno = fail_mode() == Fail::kRefused ? EOPNOTSUPP : ENODEV;
      return -1;
    }
  }
  return next(fd, request, arg);
}

EXPORT int access(const char* path, int mode) {
  static auto* next = real<int (*)(const char*, int)>("access");
  if (recording()) {
    Entry e = start('a');
    e.put_name(path, 255);
    e.put(static_cast<int32_t>(mode));
    e.append();
  }
  if (fail_mode() == Fail::kAbsent) {
    errno = ENOENT;
    return -1;
  }
  if (fail_mode() == Fail::kRefused) return 0;
  return next(path, mode);
}

EXPORT ssize_t read(int fd, void* buf, size_t count) {
  static auto* next = real<ssize_t (*)(int, void*, size_t)>("read");
  if (recording()) {
    Entry e = start('r');
    e.put(static_cast<int32_t>(fd));
    e.put(static_cast<uint32_t>(count));
    e.append();
  }
  return next(fd, buf, count);
}

EXPORT ssize_t pread64(int fd, void* buf, size_t count, off_t offset) {
  static auto* next = real<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
  if (recording()) {
    Entry e = start('p');
    e.put(static_cast<int32_t>(fd));
    e.put(static_cast<uint32_t>(count));
    e.put(static_cast<int64_t>(offset));
    e.append();
  }
  return next(fd, buf, count, offset);
}

EXPORT ssize_t pread(int fd, void* buf, size_t count, off_t offset) { return pread64(fd, buf, count, offset); }

EXPORT off_t lseek(int fd, off_t offset, int whence) {
  static auto* next = real<off_t (*)(int, off_t, int)>("lseek");
  if (recording()) {
    Entry e = start('l');
    e.put(static_cast<int32_t>(fd));
    e.put(static_cast<int64_t>(offset));
    e.put(static_cast<int32_t>(whence));
    e.append();
  }
  return next(fd, offset, whence);
}

EXPORT off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

EXPORT ssize_t write(int fd, const void* buf, size_t count) {
  static auto* next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (recording()) {
    Entry e = start('w');
    e.put(static_cast<int32_t>(fd));
    e.put(static_cast<uint32_t>(count));
    e.append();
  }
  return next(fd, buf, count);
}

EXPORT int sigprocmask(int how, const sigset_t* set, sigset_t* old) {
  static auto* next = real<int (*)(int, const sigset_t*, sigset_t*)>("sigprocmask");
  if (recording()) {
    Entry e = start('m');
    e.put(static_cast<int32_t>(how));
    e.put(static_cast<uint8_t>((old != nullptr ? 1 : 0) | (set != nullptr ? 2 : 0)));
    uint64_t bits = 0;
    if (set != nullptr) memcpy(&bits, set, sizeof bits);
    e.put(bits);
    e.append();
  }
  return next(how, set, old);
}
