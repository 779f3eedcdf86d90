#include "harness.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "adapterio.h"
#include "grammar.h"
#include "output.h"
#include "scanner.h"
#include "shell.h"

namespace fuzz {
namespace {

// The console's exit, turned into an exception so one process runs many inputs.
struct ConsoleExit {
  int status;
};

std::string transcript;
char last_stream = 0;

bool in_console = false;  // the overrides below act only while console code runs
Cut cut = Cut::Whole;
uint64_t rng = 0;
int opens = 0;
// EXECUTE chains can ask for exponential work (f0 runs f1 fifty times, f1
// runs f2 fifty times, ...): past this many opens every EXECUTE fails.
constexpr int kMaxOpens = 400;

void record(char stream, std::string_view text) {
  if (stream != last_stream) {
    transcript += stream == 'O' ? "\n[out]" : stream == 'E' ? "\n[err]" : "\n[*]";
    last_stream = stream;
  }
  transcript.append(text);
}

size_t piece() {
  rng = rng * 6364136223846793005ULL + 1442695040888963407ULL;
  return 1 + (rng >> 33) % 20;
}

// The input files live in memory, behind descriptors of their own far above
// any real one: a run makes no system call for its input, so the fuzzer
// spends its time in the console and not in the kernel.
constexpr int kFirstVirtualFd = 1 << 20;
constexpr int kInputFile = kExecutableFiles;  // "in", the console target's input
std::string files[kExecutableFiles + 1];
struct OpenFile {
  int file;
  size_t offset;
};
std::vector<OpenFile> open_files;  // by descriptor - kFirstVirtualFd; file -1 once closed

OpenFile* virtual_file(int fd) {
  size_t i = static_cast<size_t>(fd) - kFirstVirtualFd;
  if (fd < kFirstVirtualFd || i >= open_files.size() || open_files[i].file < 0) return nullptr;
  return &open_files[i];
}

int file_named(const char* path) {
  if (strcmp(path, "in") == 0) return kInputFile;
  for (int i = 0; i < kExecutableFiles; ++i) {
    if (executable_name(i) == path) return i;
  }
  return -1;
}

int open_virtual(int file) {
  open_files.push_back(OpenFile{file, 0});
  return kFirstVirtualFd + static_cast<int>(open_files.size() - 1);
}

// How many bytes the next read may return under the current cut.
size_t cut_read(const std::string& data, size_t offset, size_t wanted) {
  wanted = std::min(wanted, data.size() - offset);
  switch (cut) {
    case Cut::Whole: return wanted;
    case Cut::Pieces: return std::min(wanted, piece());
    case Cut::Lines: {
      const void* newline = memchr(data.data() + offset, '\n', wanted);
      return newline == nullptr ? wanted : static_cast<const char*>(newline) - (data.data() + offset) + 1;
    }
  }
  return wanted;
}

ssize_t read_virtual(OpenFile& f, void* buffer, size_t count) {
  const std::string& data = files[f.file];
  if (f.offset >= data.size()) return 0;
  size_t n = cut_read(data, f.offset, count);
  memcpy(buffer, data.data() + f.offset, n);
  f.offset += n;
  return static_cast<ssize_t>(n);
}

void enter(Cut how, uint64_t seed) {
  transcript.clear();
  last_stream = 0;
  cut = how;
  rng = seed;
  opens = 0;
  open_files.clear();
  in_console = true;
}

}  // namespace

std::string executable_name(int i) { return "f" + std::to_string(i); }

void write_input(const std::string& name, std::string_view contents) {
  int file = file_named(name.c_str());
  if (file < 0) abort();
  files[file].assign(contents);
}

std::string scan_transcript(const std::string& top, Cut how, uint64_t seed) {
  enter(how, seed);
  int fd = open_virtual(file_named(top.c_str()));
  try {
    Scanner scanner(fd);
    for (;;) {
      const Token& t = scanner.next_token();
      char head[64];
      snprintf(head, sizeof head, "%s@%d:", token_name(t.kind), scanner.line_number());
      record('T', head);
      if (t.kind == Tok::MAC) {
        char mac[20];
        snprintf(mac, sizeof mac, "%02x%02x%02x%02x%02x%02x", t.mac[0], t.mac[1], t.mac[2],
                 t.mac[3], t.mac[4], t.mac[5]);
        record('T', mac);
      }
      record('T', t.text);
      record('T', "|");
      if (t.kind == Tok::END) break;
    }
  } catch (const ConsoleExit& e) {
    record('*', "exit " + std::to_string(e.status));
  }
  in_console = false;
  return transcript;
}

std::string console_transcript(const std::string& top, Cut how, uint64_t seed) {
  enter(how, seed);
  int fd = open_virtual(file_named(top.c_str()));
  try {
    Scanner scanner(fd);
    int result = parse_commands(scanner);
    record('*', result == kReaderBye ? "bye" : "input ended");
  } catch (const ConsoleExit& e) {
    record('*', "exit " + std::to_string(e.status));
  }
  in_console = false;
  return transcript;
}

void check_cut_independence(const std::string& top, std::string_view input) {
  uint64_t seed = 14695981039346656037ULL;
  for (unsigned char c : input) seed = (seed ^ c) * 1099511628211ULL;
  for (auto run : {scan_transcript, console_transcript}) {
    const std::string whole = run(top, Cut::Whole, seed);
    for (Cut how : {Cut::Lines, Cut::Pieces}) {
      const std::string other = run(top, how, seed);
      if (other != whole) {
        fprintf(stderr, "cut %s changes the result\n--- whole:%s\n--- cut:%s\n",
                how == Cut::Lines ? "by lines" : "in pieces", whole.c_str(), other.c_str());
        abort();
      }
    }
  }
}

}  // namespace fuzz

// ---- The console's output, recorded ----

void out_put(std::string_view text) { fuzz::record('O', text); }
void err_put(std::string_view text) { fuzz::record('E', text); }

namespace {
void vrecord(char stream, const char* format, va_list args) {
  char* text = nullptr;
  int n = vasprintf(&text, format, args);
  if (n >= 0) fuzz::record(stream, std::string_view(text, static_cast<size_t>(n)));
  free(text);
}
}  // namespace

void out_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vrecord('O', format, args);
  va_end(args);
}

void err_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  vrecord('E', format, args);
  va_end(args);
}

void out_flush() {}
void out_flush_from_signal() {}
void console_exit(int status) { throw fuzz::ConsoleExit{status}; }
void die_out_of_memory() {
  err_put("trunxctl: out of memory\n");
  console_exit(2);
}

// No shell runs from fuzzed input: the command is recorded instead.
void run_shell_command(const char* text) {
  fuzz::record('S', "shell: ");
  fuzz::record('S', text);
}

// ---- The platform, as the console sees it here ----

extern "C" {

// The private request of the teaming module and the adapters' driver fails as
// on a machine without them. The interfaces of this machine are never asked:
// a real adapter's driver could act on the request.
int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (request == SIOCDEVPRIVATE + 8) {
    errno = ENODEV;
    return -1;
  }
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}

// START and STOP start no module programs.
pid_t fork() {
  if (fuzz::in_console) {
    errno = EAGAIN;
    return -1;
  }
  static auto* real_fork = reinterpret_cast<pid_t (*)()>(dlsym(RTLD_NEXT, "fork"));
  return real_fork();
}

// EXECUTE reaches only the input files f0..f9, which live in memory.
static int open_checked(const char* path, int flags, mode_t mode) {
  if (fuzz::in_console) {
    int file = fuzz::file_named(path);
    if (file < 0 || file == fuzz::kInputFile || ++fuzz::opens > fuzz::kMaxOpens) {
      errno = ENOENT;
      return -1;
    }
    return fuzz::open_virtual(file);
  }
  return static_cast<int>(syscall(SYS_openat, AT_FDCWD, path, flags, mode));
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  mode_t mode = (flags & O_CREAT) ? va_arg(args, mode_t) : 0;
  va_end(args);
  return open_checked(path, flags, mode);
}

int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t read(int fd, void* buffer, size_t count) {
  if (fuzz::OpenFile* f = fuzz::virtual_file(fd)) return fuzz::read_virtual(*f, buffer, count);
  return syscall(SYS_read, fd, buffer, count);
}

// The scanner looks ahead in regular files with pread() and skips with lseek().
ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (fuzz::OpenFile* f = fuzz::virtual_file(fd)) {
    const std::string& data = fuzz::files[f->file];
    size_t at = std::min(static_cast<size_t>(offset), data.size());
    size_t n = std::min(count, data.size() - at);
    memcpy(buffer, data.data() + at, n);
    return static_cast<ssize_t>(n);
  }
  return syscall(SYS_pread64, fd, buffer, count, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off_t offset) __attribute__((alias("pread")));

off_t lseek(int fd, off_t offset, int whence) {
  if (fuzz::OpenFile* f = fuzz::virtual_file(fd)) {
    off_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? static_cast<off_t>(f->offset) : -1;
    if (base < 0 || base + offset < 0) {
      errno = EINVAL;
      return -1;
    }
    f->offset = static_cast<size_t>(base + offset);
    return base + offset;
  }
  return syscall(SYS_lseek, fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) __attribute__((alias("lseek")));

int close(int fd) {
  if (fuzz::OpenFile* f = fuzz::virtual_file(fd)) {
    f->file = -1;
    return 0;
  }
  return static_cast<int>(syscall(SYS_close, fd));
}

int fstat(int fd, struct stat* st) {
  if (fuzz::OpenFile* f = fuzz::virtual_file(fd)) {
    memset(st, 0, sizeof *st);
    st->st_mode = S_IFREG | 0600;
    st->st_size = static_cast<off_t>(fuzz::files[f->file].size());
    return 0;
  }
  return static_cast<int>(syscall(SYS_fstat, fd, st));
}

int isatty(int fd) {
  if (fuzz::virtual_file(fd) != nullptr) {
    errno = ENOTTY;
    return 0;
  }
  static auto* real_isatty = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "isatty"));
  return real_isatty(fd);
}

int LLVMFuzzerInitialize(int*, char***) {
  adapter_print = [](const char* text) { out_put(text); };
  return 0;
}

}  // extern "C"
