// The floor for the console's teaming benchmark: the system calls the
// console's own code made, recorded by call_record, made again on the real
// kernel with nothing else around them: the same private I/O controls, sysfs
// checks, reads, seeks and signal masks, and writes of the same sizes. The
// console's standard input (fd 0) is INPUT here; what it wrote to fds 1 and 2
// goes to /dev/null, as the benchmark's runs of the console do.
//
//   call_replay INPUT RECORD [KINDS]   prints the number of calls and the CPU
//                                      seconds (user + system) the replay
//                                      loop alone took; with KINDS (kind
//                                      letters, "a" for the sysfs checks),
//                                      only the calls of those kinds
//   call_replay --count RECORD         prints each kind's count, by the names
//                                      strace gives those system calls
#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "trunx/team_request.h"

namespace {

struct Call {
  char kind = 0;
  char name[IFNAMSIZ] = {};  // 'i': the interface
  size_t data = 0;           // 'i' 'a': where the record or the path starts in the arena
  int32_t fd = 0, mode = 0;  // fd: 'r' 'p' 'l' 'w'; mode: access mode, lseek whence, sigprocmask how
  uint32_t count = 0;        // 'i': the record's length; 'r' 'p' 'w'
  int64_t offset = 0;        // 'p' 'l'
  uint8_t flags = 0;         // 'm'
  sigset_t set{};            // 'm'
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

class Bytes {
 public:
  explicit Bytes(const std::vector<unsigned char>& b) : b_(b) {}
  bool more() const { return at_ < b_.size(); }
  template <typename T>
  bool get(T* out) {
    if (b_.size() - at_ < sizeof(T)) return false;
    memcpy(out, b_.data() + at_, sizeof(T));
    at_ += sizeof(T);
    return true;
  }
  bool get(void* out, size_t n) {
    if (b_.size() - at_ < n) return false;
    memcpy(out, b_.data() + at_, n);
    at_ += n;
    return true;
  }

 private:
  const std::vector<unsigned char>& b_;
  size_t at_ = 0;
};

// False at a torn or unknown entry. Records and paths go one after another
// into `arena` (paths with their terminating zero).
bool load(const std::vector<unsigned char>& bytes, std::vector<Call>* calls, std::vector<char>* arena) {
  Bytes in(bytes);
  while (in.more()) {
    Call c;
    uint8_t n = 0;
    if (!in.get(&c.kind)) return false;
    switch (c.kind) {
      case 'i':
        if (!in.get(&n) || n >= IFNAMSIZ || !in.get(c.name, n) || !in.get(&c.count) || c.count > 512) return false;
        c.data = arena->size();
        arena->resize(c.data + c.count);
        if (!in.get(arena->data() + c.data, c.count)) return false;
        break;
      case 'a':
        if (!in.get(&n)) return false;
        c.data = arena->size();
        arena->resize(c.data + n + 1);
        if (!in.get(arena->data() + c.data, n) || !in.get(&c.mode)) return false;
        break;
      case 'r':
      case 'w':
        if (!in.get(&c.fd) || !in.get(&c.count)) return false;
        break;
      case 'p':
        if (!in.get(&c.fd) || !in.get(&c.count) || !in.get(&c.offset)) return false;
        break;
      case 'l':
        if (!in.get(&c.fd) || !in.get(&c.offset) || !in.get(&c.mode)) return false;
        break;
      case 'm': {
        uint64_t bits;
        if (!in.get(&c.mode) || !in.get(&c.flags) || !in.get(&bits)) return false;
        memcpy(&c.set, &bits, sizeof bits);
        break;
      }
      default:
        return false;
    }
    calls->push_back(c);
  }
  return true;
}

bool read_whole(const char* path, std::vector<unsigned char>* bytes) {
  // Read whole: a 64 MiB run's record is some 200 MB.
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  bytes->resize(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  return static_cast<bool>(in.read(reinterpret_cast<char*>(bytes->data()), static_cast<std::streamsize>(bytes->size())));
}

int count(const std::vector<Call>& calls) {
  static constexpr struct {
    char kind;
    const char* name;
  } kNames[] = {{'i', "ioctl"}, {'a', "access"}, {'r', "read"}, {'p', "pread64"},
                {'l', "lseek"}, {'w', "write"},  {'m', "rt_sigprocmask"}};
  for (const auto& k : kNames)
    printf("%s %ld\n", k.name, std::count_if(calls.begin(), calls.end(), [&](const Call& c) { return c.kind == k.kind; }));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && !(argc == 4 && strcmp(argv[1], "--count") != 0)) {
    fprintf(stderr, "usage: %s INPUT RECORD [KINDS] | --count RECORD\n", argv[0]);
    return 2;
  }
  std::vector<unsigned char> bytes;
  std::vector<Call> calls;
  std::vector<char> arena;
  if (!read_whole(argv[2], &bytes)) {
    fprintf(stderr, "%s: cannot be read\n", argv[2]);
    return 1;
  }
  if (!load(bytes, &calls, &arena)) {
    fprintf(stderr, "%s: a torn record\n", argv[2]);
    return 1;
  }
  if (strcmp(argv[1], "--count") == 0) return count(calls);
  if (argc == 4)
    calls.erase(std::remove_if(calls.begin(), calls.end(), [&](const Call& c) { return !strchr(argv[3], c.kind); }),
                calls.end());

  int input = open(argv[1], O_RDONLY | O_CLOEXEC);
  int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (input < 0 || null < 0 || control < 0) {
    fprintf(stderr, "%s: cannot be opened, or no socket\n", argv[1]);
    return 1;
  }
  // The console's fds, as this process has them.
  auto fd_of = [&](int32_t fd) { return fd == 0 ? input : fd == 1 || fd == 2 ? null : -1; };
  for (Call& c : calls) {
    if (c.kind != 'i' && c.kind != 'a' && c.kind != 'm' && fd_of(c.fd) < 0) {
      fprintf(stderr, "%s: a call on fd %d, which the console did not have from its caller\n", argv[2], c.fd);
      return 1;
    }
    c.fd = fd_of(c.fd);
  }
  size_t longest = 0;
  for (const Call& c : calls) longest = std::max<size_t>(longest, c.count);
  std::vector<char> buffer(std::max<size_t>(longest, 1));
  sigset_t old;
  // Each request is built afresh in one record on the stack, as the console
  // builds its own: the floor pays no cache misses the console does not.
  alignas(8) unsigned char record[std::max<size_t>(512, kTeamObjectLength)];
  ifreq ifr{};
  ifr.ifr_data = reinterpret_cast<char*>(record);

  double start = cpu_seconds();
  for (Call& c : calls) {
    switch (c.kind) {
      case 'i':
        memcpy(ifr.ifr_name, c.name, IFNAMSIZ);
        memcpy(record, arena.data() + c.data, c.count);
        ioctl(control, kPrivateIoctl, &ifr);
        break;
      case 'a': access(arena.data() + c.data, c.mode); break;
      case 'r': (void)!read(c.fd, buffer.data(), c.count); break;
      case 'p': (void)!pread(c.fd, buffer.data(), c.count, c.offset); break;
      case 'l': lseek(c.fd, c.offset, c.mode); break;
      case 'w': (void)!write(c.fd, buffer.data(), c.count); break;
      case 'm': sigprocmask(c.mode, c.flags & 2 ? &c.set : nullptr, c.flags & 1 ? &old : nullptr); break;
    }
  }
  double seconds = cpu_seconds() - start;
  printf("%zu %.6f\n", calls.size(), seconds);
  return 0;
}
