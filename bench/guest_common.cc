/*
 * Counts failed steps, sends team requests, and reduces timings to medians and extremes. It also
 * compares the kernel's view of the team with fixed expectations by reading small text files and
 * testing whether sysfs paths exist. The two final checks stop at the first mismatch and return it
 * as text; they neither print nor count it, so the caller must pass it to the failure counter.
 */
#include "guest_common.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <net/if.h>
#include <sstream>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {
int failed_steps = 0;
}  // namespace

void fail(const std::string& what) {
  printf("BENCH-FAIL %s\n", what.c_str());
  ++failed_steps;
}

int failures() { return failed_steps; }

// ifr_data points at the caller's record, so a reply lands in *r itself. Copying sizeof
// kTeamInterface bytes relies on it being an array, not a pointer.
bool send_team(int fd, team_request* r) {
  ifreq ifr{};
  memcpy(ifr.ifr_name, kTeamInterface, sizeof kTeamInterface);
  ifr.ifr_data = reinterpret_cast<char*>(r);
  return ioctl(fd, kPrivateIoctl, &ifr) == 0;
}

double now() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Takes a copy because it sorts: team_bench later pairs rounds by index, so the caller's order
// must survive. {4, 1, 3, 2} gives (2 + 3) / 2 = 2.5; an empty list gives 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n == 0 ? 0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

double lowest(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }
double highest(const std::vector<double>& v) { return v.empty() ? 0 : *std::max_element(v.begin(), v.end()); }

// A file that cannot be opened reads as "", so the checks see a missing device as a mismatch.
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

bool is_up(const char* dev) {
  // The text is hexadecimal, such as 0x1003; a missing device gives "", which parses to 0, hence
  // not up.
  unsigned long flags = strtoul(read_file(std::string("/sys/class/net/") + dev + "/flags").c_str(), nullptr, 16);
  return flags & IFF_UP;
}

namespace {

// The rest of the line after `label` in `text`, or "" without it.
std::string after(const std::string& text, const std::string& label) {
  size_t at = text.find(label);
  if (at == std::string::npos) return "";
  at += label.size();
  // Without a newline the count is huge, and substr stops at the end of the text.
  return text.substr(at, text.find('\n', at) - at);
}

// 802.1Q's own account of the device (net/8021q/vlanproc.c): its id, its
// lower device, and the egress map as "from:to " pairs in the order of skb
// priority.
std::string vlan_wrong(const char* dev, int id, int priority) {
  std::string proc = read_file(std::string("/proc/net/vlan/") + dev);
  std::string map;
  // For priority 3 this builds "0:3 1:3 ... 15:3 "; the trailing space counts, since the
  // comparison is exact.
  for (int from = 0; from <= 15; ++from) map += std::to_string(from) + ":" + std::to_string(priority) + " ";
  if (atoi(after(proc, "VID: ").c_str()) != id) return std::string(dev) + " is not VLAN " + std::to_string(id);
  if (after(proc, "Device: ") != "team1") return std::string(dev) + " does not lie on team1";
  if (after(proc, "EGRESS priority mappings: ") != map)
    return std::string(dev) + "'s egress map is not every priority to " + std::to_string(priority);
  return "";
}

}  // namespace

std::string made_wrong() {
  // rfind at position 0 tests the prefix only, as the mode's name is followed by its number.
  if (read_file("/sys/class/net/team1/bonding/mode").rfind("802.3ad", 0) != 0) return "team1 is not an 802.3ad bond";
  if (read_file("/sys/class/net/team1/bonding/miimon") != "100\n") return "team1's miimon is not 100";
  // The order matters too: eth1 listed before eth0 fails.
  if (read_file("/sys/class/net/team1/bonding/slaves") != "eth0 eth1\n") return "team1's ports are not eth0 eth1";
  for (const char* dev : {"team1", "v10", "v20"})
    if (!exists(std::string("/sys/class/net/") + dev) || !is_up(dev)) return std::string(dev) + " is missing or down";
  if (!exists("/sys/class/net/team1/upper_v10") || !exists("/sys/class/net/team1/upper_v20"))
    return "v10 and v20 do not lie on team1";
  std::string wrong = vlan_wrong("v10", 10, 3);
  return wrong.empty() ? vlan_wrong("v20", 20, 5) : wrong;
}

std::string removed_wrong() {
  for (const char* dev : {"team1", "v10", "v20"})
    if (exists(std::string("/sys/class/net/") + dev)) return std::string(dev) + " is still there";
  for (const char* dev : {"eth0", "eth1"})
    if (!is_up(dev) || exists(std::string("/sys/class/net/") + dev + "/master"))
      return std::string(dev) + " is down or still a port";
  return "";
}
