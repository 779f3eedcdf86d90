// The floor for the console's teaming benchmark: the same private I/O
// controls the console made, replayed from a stand-in request log with
// nothing else around them, on the real kernel.
//
//   ioctl_replay LOG    prints the number of requests and the seconds they took
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <net/if.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "trunx/team_request.h"

namespace {

struct Request {
  char ifname[IFNAMSIZ] = {};
  std::vector<unsigned char> record;
};

// "<ifname> <hex bytes>[ ENODEV]"; socket and exec lines are skipped.
bool parse(const std::string& line, Request* r) {
  size_t space = line.find(' ');
  if (space == std::string::npos || space >= IFNAMSIZ) return false;
  std::string name = line.substr(0, space);
  if (name != "trunx" && name.rfind("eth", 0) != 0) return false;
  memcpy(r->ifname, name.data(), name.size());
  size_t end = line.find(' ', space + 1);
  std::string hex = line.substr(space + 1, end == std::string::npos ? std::string::npos : end - space - 1);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    r->record.push_back(static_cast<unsigned char>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  r->record.resize(std::max<size_t>(r->record.size(), 304));  // room for any reply
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s LOG\n", argv[0]);
    return 2;
  }
  std::ifstream log(argv[1]);
  std::vector<Request> requests;
  for (std::string line; std::getline(log, line);) {
    Request r;
    if (parse(line, &r)) requests.push_back(std::move(r));
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  auto start = std::chrono::steady_clock::now();
  for (Request& r : requests) {
    ifreq ifr{};
    memcpy(ifr.ifr_name, r.ifname, IFNAMSIZ);
    ifr.ifr_data = reinterpret_cast<char*>(r.record.data());
    ioctl(fd, kPrivateIoctl, &ifr);
  }
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  printf("%zu %.6f\n", requests.size(), seconds);
  return 0;
}
