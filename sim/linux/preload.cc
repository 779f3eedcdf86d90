// libtrunxsim.so: preloaded into a program (LD_PRELOAD), it answers the
// private I/O control on "trunx" and "eth0".."eth7" as the teaming module and
// the adapters' driver would, from the state file named by TRUNXSIM_STATE,
// shows /sys/class/net/trunx to access() while the module is loaded, shows
// the bonds and VLAN devices its commits made under /sys/class/net and
// /proc/net/vlan (to access() and open()), and
// plays /sbin/modprobe and /sbin/rmmod for the module. Without TRUNXSIM_STATE
// every call goes straight to the C library.
//
// The console sends the release request from its signal handlers, possibly
// while its main flow is inside one of these calls. So nothing here allocates
// or uses stdio: only system calls, the stack and fixed static storage written
// once at load time. Changes take an exclusive flock on "<state>.lock" and
// replace the state file with rename(), so readers never need the lock; the
// release request never takes it.
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>  // rename() only
#include <cstdlib>
#include <cstring>

#include "devices.h"
#include "state.h"
#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

using namespace trunxsim;

namespace {

constexpr size_t kPathMax = 4000;  // room left for the ".lock" and temporary suffixes

using IoctlFn = int (*)(int, unsigned long, ...);
using SocketFn = int (*)(int, int, int);
using ExecvFn = int (*)(const char*, char* const[]);
using ExecveFn = int (*)(const char*, char* const[], char* const[]);
using AccessFn = int (*)(const char*, int);
using OpenFn = int (*)(const char*, int, ...);
using OpenatFn = int (*)(int, const char*, int, ...);

// Written once, when the library is loaded (or by the first call if another
// library's constructor gets there first), read-only afterwards.
struct Config {
  bool ready;
  bool active;   // TRUNXSIM_STATE is set
  bool logging;  // TRUNXSIM_LOG is set too
  char state[kPathMax];
  char log[kPathMax];
  IoctlFn ioctl;
  SocketFn socket;
  ExecvFn execv;
  ExecveFn execve;
  AccessFn access;
  OpenFn open;
  OpenFn open64;
  OpenatFn openat;
  OpenatFn openat64;
};
Config config;

// Set while this thread holds the state lock: a request that needs the lock
// from a signal handler that interrupted us would wait for ever.
__thread int lock_depth __attribute__((tls_model("initial-exec")));
// Set while this thread is inside an answer: a signal handler that asks
// then must not trust the cached state, which may be half-replaced.
__thread int answer_depth __attribute__((tls_model("initial-exec")));

bool copy_env(const char* name, char* out) {
  const char* value = getenv(name);
  if (value == nullptr || value[0] == '\0' || strlen(value) >= kPathMax) return false;
  strcpy(out, value);
  return true;
}

void setup() {
  if (config.ready) return;
  config.ioctl = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  config.socket = reinterpret_cast<SocketFn>(dlsym(RTLD_NEXT, "socket"));
  config.execv = reinterpret_cast<ExecvFn>(dlsym(RTLD_NEXT, "execv"));
  config.execve = reinterpret_cast<ExecveFn>(dlsym(RTLD_NEXT, "execve"));
  config.access = reinterpret_cast<AccessFn>(dlsym(RTLD_NEXT, "access"));
  config.open = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open"));
  config.open64 = reinterpret_cast<OpenFn>(dlsym(RTLD_NEXT, "open64"));
  config.openat = reinterpret_cast<OpenatFn>(dlsym(RTLD_NEXT, "openat"));
  config.openat64 = reinterpret_cast<OpenatFn>(dlsym(RTLD_NEXT, "openat64"));
  config.active = copy_env("TRUNXSIM_STATE", config.state);
  config.logging = config.active && copy_env("TRUNXSIM_LOG", config.log);
  config.ready = true;
}

__attribute__((constructor)) void load() { setup(); }

int fail(int error) {
  errno = error;
  return -1;
}

// ---- files ----

int open_file(const char* path, int flags, mode_t mode = 0) {
  setup();
  if (config.open == nullptr) return fail(ENOSYS);
  int fd;
  do fd = config.open(path, flags | O_CLOEXEC, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

bool write_all(int fd, const char* bytes, size_t length) {
  while (length > 0) {
    ssize_t n = write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

// One write() of a whole line, appended, on a descriptor kept open for the
// process (opened by whoever logs first, the signal path included).
volatile sig_atomic_t log_fd = -1;

void log_line(const char* line, size_t length) {
  if (!config.logging) return;
  if (log_fd < 0) {
    int fd = open_file(config.log, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd < 0) return;
    log_fd = fd;
  }
  ssize_t n;
  do n = write(log_fd, line, length);
  while (n < 0 && errno == EINTR);
}

// path + suffix into out (which has room for kPathMax + 64).
void suffixed(char* out, const char* path, const char* suffix) {
  size_t n = strlen(path);
  memcpy(out, path, n);
  strcpy(out + n, suffix);
}

// Calls parse(line, length) for each line read from `fd` to its end (the
// descriptor stays open); false on a read error.
template <typename Parse>
bool read_lines_from(int fd, Parse parse) {
  char chunk[4096];
  char line[2048];
  size_t used = 0;
  bool overlong = false;  // the rest of a line too long for any fact is dropped
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    for (ssize_t i = 0; i < n; ++i) {
      if (chunk[i] == '\n') {
        if (!overlong) parse(line, used);
        used = 0;
        overlong = false;
      } else if (used < sizeof line) {
        line[used++] = chunk[i];
      } else {
        overlong = true;
      }
    }
  }
  if (used > 0 && !overlong) parse(line, used);
  return true;
}

// The same for the state file, opened by its name. A missing file has no
// lines; false on any other error.
template <typename Parse>
bool read_lines(Parse parse) {
  int fd = open_file(config.state, O_RDONLY);
  if (fd < 0) return errno == ENOENT;
  bool ok = read_lines_from(fd, parse);
  close(fd);
  return ok;
}

bool load_state(State* state) {
  state_init(state);
  return read_lines([state](const char* line, size_t n) { state_parse_line(state, line, n); });
}

bool load_state_from(State* state, int fd) {
  state_init(state);
  return read_lines_from(fd, [state](const char* line, size_t n) { state_parse_line(state, line, n); });
}

// The state as last read or written by this process, with the file it came
// from held open: while that file keeps its link and its modification time
// and size (every store renames a new file into place; an edit changes
// them), requests are served from memory without reading it.
struct FileKey {
  timespec mtime;
  off_t size;
};

bool same_file(const FileKey& a, const FileKey& b) {
  return a.mtime.tv_sec == b.mtime.tv_sec && a.mtime.tv_nsec == b.mtime.tv_nsec && a.size == b.size;
}

FileKey key_of(const struct stat& st) { return FileKey{st.st_mtim, st.st_size}; }

struct CachedState {
  bool valid;
  bool has_fd;  // fd: the state file the state was read from (or written to)
  int fd;
  FileKey key;
  State state;
};
CachedState cache;

// Whether the state file is still the one the cache holds: one fstat() of
// the file as it was opened (a store renames a new file over it, which
// leaves the old one without a link), or, while there is no file, one stat().
bool cache_current() {
  if (!cache.valid) return false;
  struct stat st;
  if (!cache.has_fd) return stat(config.state, &st) != 0 && errno == ENOENT;
  return fstat(cache.fd, &st) == 0 && st.st_nlink > 0 && same_file(cache.key, key_of(st));
}

void cache_keep(int fd, const struct stat& st) {
  if (cache.has_fd) close(cache.fd);
  cache.fd = fd;
  cache.has_fd = true;
  cache.key = key_of(st);
  cache.valid = true;
}

// The current state, or null when the file cannot be read. Not for the
// signal path, which may have interrupted a change to it.
State* current_state() {
  if (cache_current()) return &cache.state;
  cache.valid = false;
  int fd = open_file(config.state, O_RDONLY);
  if (fd < 0) {
    if (errno != ENOENT) return nullptr;
    state_init(&cache.state);  // no file: the empty state
    if (cache.has_fd) close(cache.fd);
    cache.has_fd = false;
    cache.valid = true;
    return &cache.state;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !load_state_from(&cache.state, fd)) {
    close(fd);
    return nullptr;
  }
  cache_keep(fd, st);
  return &cache.state;
}

bool load_gate(ReleaseGate* gate) {
  gate_init(gate);
  return read_lines([gate](const char* line, size_t n) { gate_parse_line(gate, line, n); });
}

void decimal(char* out, long value) {
  char digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value > 0);
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

struct FileSink {
  int fd;
  bool ok;
};

// Writes the whole state to a temporary file beside the state file and
// renames it over; the caller holds the lock.
bool store_state(const State& state) {
  char tmp[kPathMax + 64];
  char suffix[48] = ".tmp.";
  decimal(suffix + 5, static_cast<long>(getpid()));
  suffixed(tmp, config.state, suffix);
  FileSink file{open_file(tmp, O_WRONLY | O_CREAT | O_TRUNC, 0644), true};
  if (file.fd < 0) return false;
  state_format(state, Sink{[](void* context, const char* bytes, size_t length) {
                             FileSink* f = static_cast<FileSink*>(context);
                             f->ok = f->ok && write_all(f->fd, bytes, length);
                           },
                           &file});
  struct stat st;
  bool ok = file.ok && fstat(file.fd, &st) == 0 && rename(tmp, config.state) == 0;
  if (!ok) {
    close(file.fd);
    unlink(tmp);
    return false;
  }
  // The file now in place is the one written from `state`.
  if (&state == &cache.state) cache_keep(file.fd, st);
  else close(file.fd);
  return true;
}

class StateLock {
 public:
  StateLock() = default;
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  ~StateLock() {
    if (fd_ < 0) return;
    --lock_depth;
    close(fd_);  // drops the flock
  }
  bool acquire() {
    char path[kPathMax + 64];
    suffixed(path, config.state, ".lock");
    fd_ = open_file(path, O_RDWR | O_CREAT, 0644);
    if (fd_ < 0) return false;
    int rc;
    do rc = flock(fd_, LOCK_EX);
    while (rc < 0 && errno == EINTR);
    if (rc < 0) {
      close(fd_);
      fd_ = -1;
      return false;
    }
    ++lock_depth;
    return true;
  }

 private:
  int fd_ = -1;
};

// ---- the private I/O control ----

// The request as received, for the log: the line and where to add to it.
struct LogLine {
  char text[kRequestLineMax + 16];
  size_t length;
  void write(bool no_device) {
    const char* tail = no_device ? " ENODEV\n" : "\n";
    size_t n = strlen(tail);
    memcpy(text + length, tail, n);
    log_line(text, length + n);
  }
};

// Release: no lock (the flow this handler interrupted may hold it) and no
// State on the stack, only whether the module is loaded and refuses it.
__attribute__((noinline)) int answer_release(void* record, LogLine& line) {
  ReleaseGate gate;
  if (!load_gate(&gate)) return fail(EIO);
  line.write(!gate.loaded);
  if (!gate.loaded) return fail(ENODEV);
  uint32_t status = gate.refused ? 1 : 0;
  memcpy(static_cast<char*>(record) + 4, &status, 4);
  return 0;
}

__attribute__((noinline)) int answer_from_state(const char* ifname, void* record, LogLine& line) {
  StateLock lock;
  const bool may_change = may_change_state(ifname, record);
  if (may_change) {
    if (lock_depth > 0) return fail(EDEADLK);
    if (!lock.acquire()) return fail(EIO);
  }
  State* state = current_state();
  if (state == nullptr) return fail(EIO);
  Outcome outcome = handle_request(state, ifname, record);
  bool stored = !outcome.no_device && outcome.changed;
  if (stored && !store_state(*state)) {
    cache.valid = false;
    return fail(EIO);
  }
  if (may_change && !stored) cache.valid = false;  // whatever the handler touched is read again
  line.write(outcome.no_device);  // still under the lock: the log follows the state's order
  return outcome.no_device ? fail(ENODEV) : 0;
}

int answer(const char* ifname, void* record) {
  if (record == nullptr) return fail(EFAULT);
  ++answer_depth;
  int saved_errno = errno;
  LogLine line;
  line.length = format_request_line(line.text, kRequestLineMax, ifname, record, request_length(ifname, record));
  int rc = is_release(ifname, record) ? answer_release(record, line) : answer_from_state(ifname, record, line);
  if (rc == 0) errno = saved_errno;
  --answer_depth;
  return rc;
}

// A request to an interface the stand-ins do not play ("Eth1", "ens3") goes
// to this machine; the log still shows it, as an adapter request, so that
// it holds every request a program made.
void log_passed(const char* ifname, const void* record) {
  char ifname_copy[IFNAMSIZ + 1] = {};
  memcpy(ifname_copy, ifname, strnlen(ifname, IFNAMSIZ));
  uint32_t code;
  memcpy(&code, record, sizeof code);
  LogLine line;
  line.length = format_request_line(line.text, kRequestLineMax, ifname_copy, record,
                                    adapter_request_length(code));
  const char tail[] = " PASSED\n";
  memcpy(line.text + line.length, tail, sizeof tail - 1);
  log_line(line.text, line.length + sizeof tail - 1);
}

// The last descriptor found to be a socket: programs keep theirs, so most
// requests cost no fstat().
volatile sig_atomic_t last_socket = -1;

bool is_socket(int fd) {
  if (fd == last_socket) return true;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
  last_socket = fd;
  return true;
}

// ---- /sys/class/net/trunx ----

// Whether the module is loaded: from the state the requests use (read once
// for a run of requests, and kept for the request that follows), or, when a
// signal handler asks while this thread is inside an answer, from the file
// itself the way the release request reads it (no lock, nothing allocated).
bool module_present() {
  if (answer_depth == 0) {
    ++answer_depth;
    State* state = current_state();
    bool loaded = state != nullptr && state->loaded;
    --answer_depth;
    if (state != nullptr) return loaded;
  }
  ReleaseGate gate;
  return load_gate(&gate) && gate.loaded;
}

// ---- the devices' files ----

// A path the stand-in owns, opened for reading: a descriptor of an unlinked
// file holding the text; -1 with errno for what is not there (or not a text
// when `text_only`). Not for signal handlers (the state is read from memory).
int serve_path(const char* path, bool text_only) {
  State* state = current_state();
  if (state == nullptr) return fail(EIO);
  char text[16384];
  size_t length = 0;
  FileKind kind = device_file(*state, path, text, sizeof text, &length);
  if (kind == FileKind::kNone) return fail(ENOENT);
  if (!text_only) return 0;
  if (kind != FileKind::kText) return fail(EISDIR);
  int fd = memfd_create("trunxsim-device-file", MFD_CLOEXEC);
  if (fd < 0) return -1;
  if (!write_all(fd, text, length) || lseek(fd, 0, SEEK_SET) != 0) {
    close(fd);
    return fail(EIO);
  }
  return fd;
}

// An open() of an owned path, for reading only (what else would be asked of
// /sys is not played).
bool serves_open(const char* path, int flags) {
  setup();
  return config.active && path != nullptr && owns_path(path) && strcmp(path, kTeamInterfacePath) != 0 &&
         (flags & O_ACCMODE) == O_RDONLY;
}

int open_served(const char* path, int flags) {
  if ((flags & O_DIRECTORY) != 0) return fail(ENOTDIR);
  return serve_path(path, true);
}

// ---- /sbin/modprobe and /sbin/rmmod ----

bool argv_is(char* const argv[], const char* program) {
  return argv != nullptr && argv[0] != nullptr && strcmp(argv[0], program) == 0 && argv[1] != nullptr &&
         strcmp(argv[1], "trunx") == 0 && argv[2] == nullptr;
}

void say(const char* text) {
  ssize_t n = write(STDERR_FILENO, text, strlen(text));
  (void)n;
}

// In the child that was about to run the program: does what it would have
// done to the module and exits. Returns for any other program.
void play_module_program(const char* path, char* const argv[]) {
  setup();
  if (!config.active || path == nullptr) return;
  bool load;
  if (strcmp(path, "/sbin/modprobe") == 0 && argv_is(argv, "modprobe")) load = true;
  else if (strcmp(path, "/sbin/rmmod") == 0 && argv_is(argv, "rmmod")) load = false;
  else return;

  char line[64] = "exec ";
  strcat(line, path);
  strcat(line, load ? " modprobe trunx\n" : " rmmod trunx\n");
  log_line(line, strlen(line));

  int status = 0;
  {
    StateLock lock;
    State state;
    bool ok = lock.acquire() && load_state(&state);
    bool changed = false;
    if (ok && load) changed = module_load(&state);
    if (ok && !load) {
      status = module_unload(&state);
      changed = status == 0;
    }
    if (ok && changed) ok = store_state(state);
    if (!ok) {
      say(load ? "modprobe: cannot update the trunx stand-in state\n"
               : "rmmod: cannot update the trunx stand-in state\n");
      status = 1;
    }
  }
  _exit(status);
}

}  // namespace

// Everything else in the library is hidden (-fvisibility=hidden).
extern "C" {

__attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) __THROW {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  setup();
  if (config.active && request == kPrivateIoctl && arg != nullptr && is_socket(fd)) {
    ifreq* ifr = static_cast<ifreq*>(arg);
    if (device_of(ifr->ifr_name) != Device::kNone) return answer(ifr->ifr_name, ifr->ifr_data);
    if (ifr->ifr_data != nullptr) log_passed(ifr->ifr_name, ifr->ifr_data);
  }
  if (config.ioctl == nullptr) return fail(ENOSYS);
  return config.ioctl(fd, request, arg);
}

__attribute__((visibility("default"))) int socket(int domain, int type, int protocol) __THROW {
  setup();
  if (config.socket == nullptr) return fail(ENOSYS);
  int fd = config.socket(domain, type, protocol);
  if (fd >= 0 && config.logging && domain == AF_INET && protocol == 0 &&
      (type & ~(SOCK_CLOEXEC | SOCK_NONBLOCK)) == SOCK_DGRAM) {
    int saved_errno = errno;
    log_line("socket\n", 7);
    errno = saved_errno;
  }
  return fd;
}

__attribute__((visibility("default"))) int access(const char* path, int mode) __THROW {
  setup();
  if (config.active && strcmp(path, kTeamInterfacePath) == 0) {
    int saved_errno = errno;
    if (!module_present()) return fail(ENOENT);
    errno = saved_errno;
    return 0;
  }
  if (config.active && owns_path(path)) {
    int saved_errno = errno;
    if (serve_path(path, false) != 0) return -1;
    errno = saved_errno;
    return 0;
  }
  if (config.access == nullptr) return fail(ENOSYS);
  return config.access(path, mode);
}

// open() and its variants: owned paths from the stand-in, everything else
// (the state file itself included) to the C library.
__attribute__((visibility("default"))) int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (serves_open(path, flags)) return open_served(path, flags);
  if (config.open == nullptr) return fail(ENOSYS);
  return config.open(path, flags, mode);
}

__attribute__((visibility("default"))) int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (serves_open(path, flags)) return open_served(path, flags);
  if (config.open64 == nullptr) return fail(ENOSYS);
  return config.open64(path, flags, mode);
}

__attribute__((visibility("default"))) int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (serves_open(path, flags)) return open_served(path, flags);
  if (config.openat == nullptr) return fail(ENOSYS);
  return config.openat(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int openat64(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(args, mode_t) : 0;
  va_end(args);
  if (serves_open(path, flags)) return open_served(path, flags);
  if (config.openat64 == nullptr) return fail(ENOSYS);
  return config.openat64(dir, path, flags, mode);
}

__attribute__((visibility("default"))) int execv(const char* path, char* const argv[]) __THROW {
  play_module_program(path, argv);
  if (config.execv == nullptr) return fail(ENOSYS);
  return config.execv(path, argv);
}

__attribute__((visibility("default"))) int execve(const char* path, char* const argv[], char* const envp[]) __THROW {
  play_module_program(path, argv);
  if (config.execve == nullptr) return fail(ENOSYS);
  return config.execve(path, argv, envp);
}

}  // extern "C"
