// Preloaded into the console for the teaming benchmark: records every private
// I/O control it makes (SIOCDEVPRIVATE + 8, on any interface) and passes it
// on to the kernel, so that the recorded run takes the console's real paths.
// Each request is appended to $IOCTL_RECORD as it is made (the console may
// end with _exit), in the form ioctl_replay reads:
//   u8 name length, the interface name, u32 record length, the record.
// With IOCTL_FAIL set, the private I/O controls fail in the process instead
// (ENODEV, as on a kernel without the module) and the kernel is never asked:
// the console's own work, timed without the kernel's.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <net/if.h>
#include <unistd.h>

#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

namespace {

using IoctlFn = int (*)(int, unsigned long, ...);

int record_fd = -2;  // -2: not opened yet; -1: no record wanted

uint32_t length_of(const char* ifname, const void* record) {
  uint32_t code;
  memcpy(&code, record, sizeof code);
  if (strcmp(ifname, kTeamInterface) != 0) return adapter_request_length(code);
  uint32_t query_length = 0;
  if (code == kTeamQuery) memcpy(&query_length, static_cast<const char*>(record) + 12, sizeof query_length);
  return team_request_length(code, query_length);
}

void append(const char* ifname, const void* record) {
  if (record_fd == -2) {
    const char* path = getenv("IOCTL_RECORD");
    record_fd = path == nullptr ? -1 : open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  }
  if (record_fd < 0) return;
  char entry[1 + IFNAMSIZ + 4 + 512];
  uint8_t name_length = static_cast<uint8_t>(strnlen(ifname, IFNAMSIZ));
  uint32_t length = length_of(ifname, record);
  if (length > 512) length = 512;
  size_t at = 0;
  entry[at++] = static_cast<char>(name_length);
  memcpy(entry + at, ifname, name_length);
  at += name_length;
  memcpy(entry + at, &length, 4);
  at += 4;
  memcpy(entry + at, record, length);
  at += length;
  ssize_t n = write(record_fd, entry, at);
  (void)n;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int ioctl(int fd, unsigned long request, ...) {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  static auto* real = reinterpret_cast<IoctlFn>(dlsym(RTLD_NEXT, "ioctl"));
  static const bool fail = getenv("IOCTL_FAIL") != nullptr;
  if (request == kPrivateIoctl && arg != nullptr) {
    const auto* ifr = static_cast<const ifreq*>(arg);
    if (ifr->ifr_data != nullptr) {
      int saved = errno;
      append(ifr->ifr_name, ifr->ifr_data);
      errno = saved;
    }
    if (fail) {
      errno = ENODEV;
      return -1;
    }
  }
  return real(fd, request, arg);
}
