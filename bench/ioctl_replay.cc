// The floor for the console's teaming benchmark: the private I/O controls the
// console made, recorded by ioctl_record, replayed on the real kernel with
// nothing else around them.
//
//   ioctl_replay RECORD    prints the number of requests and the CPU seconds
//                          (user + system) the replay loop alone took
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "trunx/team_request.h"

namespace {

struct Request {
  ifreq ifr{};
  std::vector<unsigned char> record;
};

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Entries of u8 name length, name, u32 record length, record; false at a
// torn entry.
bool load(const std::vector<unsigned char>& bytes, std::vector<Request>* requests) {
  size_t at = 0;
  while (at < bytes.size()) {
    size_t name_length = bytes[at++];
    if (name_length >= IFNAMSIZ || at + name_length + 4 > bytes.size()) return false;
    Request r;
    memcpy(r.ifr.ifr_name, bytes.data() + at, name_length);
    at += name_length;
    uint32_t length;
    memcpy(&length, bytes.data() + at, 4);
    at += 4;
    if (at + length > bytes.size()) return false;
    r.record.assign(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + length));
    at += length;
    r.record.resize(std::max<size_t>(r.record.size(), kTeamObjectLength));  // room for any reply
    requests->push_back(std::move(r));
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s RECORD\n", argv[0]);
    return 2;
  }
  // Read whole: a 64 MiB run's record is some 170 MB.
  std::ifstream in(argv[1], std::ios::binary | std::ios::ate);
  if (!in) return 1;
  std::vector<unsigned char> bytes(static_cast<size_t>(in.tellg()));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) return 1;
  std::vector<Request> requests;
  if (!load(bytes, &requests)) {
    fprintf(stderr, "%s: a torn record\n", argv[1]);
    return 1;
  }
  for (Request& r : requests) r.ifr.ifr_data = reinterpret_cast<char*>(r.record.data());
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  double start = cpu_seconds();
  for (Request& r : requests) ioctl(fd, kPrivateIoctl, &r.ifr);
  double seconds = cpu_seconds() - start;
  printf("%zu %.6f\n", requests.size(), seconds);
  return 0;
}
