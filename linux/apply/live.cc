/*
 * Reads the teaming module's table through its status queries, then holds each aggregator against
 * what the kernel shows under /sys/class/net and /proc/net/vlan to decide whether it is committed.
 * read_live checks the connection first, lets read_once list the names and query each object, and
 * runs devices_match last, because that needs the finished table. The table belongs to the caller
 * and is refilled on each attempt. Other programs may change the module in between, so a query for
 * a listed name can fail.
 */
#include "live.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "team_channel.h"

namespace apply {

namespace {

// A small text file of the kernel's, whole; false when it cannot be read.
bool read_text(const std::string& path, std::string* text) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  text->clear();
  char chunk[4096];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    // End of file and a read error both end here, and only the first returns true. After false,
    // the text may hold part of the file.
    if (n <= 0) {
      close(fd);
      return n == 0;
    }
    text->append(chunk, static_cast<size_t>(n));
  }
}

// Runs of blanks and newlines count as one separator, so padding and a trailing newline vanish;
// blank text gives an empty list.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

struct VlanDevice {
  std::string name, parent;
  int id;
};

// /proc/net/vlan/config: two header lines, then "NAME | ID | PARENT" (the
// name padded to 15 characters).
std::vector<VlanDevice> vlan_devices() {
  std::vector<VlanDevice> out;
  std::string text;
  if (!read_text("/proc/net/vlan/config", &text)) return out;
  std::istringstream in(text);
  std::string line;
  for (int header = 0; header < 2 && std::getline(in, line); ++header) {
  }
  while (std::getline(in, line)) {
    // For "v5 | 5 | bond0" the bars are at 3 and 7, so the id is cut from position 4 with length
    // 3, " 5 ", and words() trims it.
    size_t bar1 = line.find('|'), bar2 = line.find('|', bar1 + 1);
    if (bar1 == std::string::npos || bar2 == std::string::npos) continue;
    std::vector<std::string> name = words(line.substr(0, bar1));
    std::vector<std::string> id = words(line.substr(bar1 + 1, bar2 - bar1 - 1));
    std::vector<std::string> parent = words(line.substr(bar2 + 1));
    if (name.size() != 1 || id.size() != 1 || parent.size() != 1) continue;
    out.push_back(VlanDevice{name[0], parent[0], atoi(id[0].c_str())});
  }
  return out;
}

// The priority every skb priority is sent to (the module's egress map), 0
// with no map, -1 when the map is mixed or cannot be read.
int egress_priority(const std::string& vlan) {
  std::string text;
  if (!read_text("/proc/net/vlan/" + vlan, &text)) return -1;
  size_t at = text.find("EGRESS priority mappings:");
  if (at == std::string::npos) return -1;
  size_t end = text.find('\n', at);
  // 25 is the length of the heading searched for, so the slice holds just the FROM:TO pairs on the
  // rest of that line.
  std::vector<std::string> maps = words(text.substr(at + 25, end == std::string::npos ? std::string::npos : end - at - 25));
  int priority = 0;
  for (size_t i = 0; i < maps.size(); ++i) {
    size_t colon = maps[i].find(':');
    if (colon == std::string::npos) return -1;
    int to = atoi(maps[i].c_str() + colon + 1);
    // The first pair sets the value and the later ones must agree: "0:5 1:5" gives 5, "0:5 1:3"
    // gives -1.
    if (i > 0 && to != priority) return -1;
    priority = to;
  }
  return priority;
}

// Appends to the names and leaves them alone when the query fails. A subop other than the first
// two lists virtual adapters.
int list(team_request* r, TeamSubop subop, std::vector<std::string>* names) {
  memset(r, 0, sizeof *r);
  int status = subop == kListAggregators ? team_list_aggregators(r, kTeamListLength)
               : subop == kListAdapters  ? team_list_adapters(r, kTeamListLength)
                                         : team_list_vadapters(r, kTeamListLength);
  if (status != 0) return status;
  // The count comes from the reply, so it is bounded before it indexes the names: 9 reads eight of
  // them, -1 reads none.
  int count = std::clamp(r->list.count, 0, 8);
  for (int i = 0; i < count; ++i) names->push_back(field_name(r->list.names[i]));
  return 0;
}

// The record carries the question out and the reply back. It is cleared first so that nothing of
// the previous reply goes out with the new name.
int object(team_request* r, TeamSubop subop, const std::string& name) {
  memset(r, 0, sizeof *r);
  copy_name_field(r->object.name, name.c_str());
  return subop == kQueryAggregator ? team_query_aggregator(r, kTeamObjectLength)
         : subop == kQueryAdapter  ? team_query_adapter(r, kTeamObjectLength)
                                   : team_query_vadapter(r, kTeamObjectLength);
}

// One reading; 1 from a query means the object went while it was read.
int read_once(Table* t, std::string* why) {
  *t = Table{};
  // One record serves all the queries below, so whatever a reply holds must be copied out before
  // the next call to list or object.
  team_request r;
  std::vector<std::string> aggregators, adapters, vadapters;
  const std::pair<TeamSubop, std::vector<std::string>*> lists[] = {
      {kListAggregators, &aggregators}, {kListAdapters, &adapters}, {kListVadapters, &vadapters}};
  for (const auto& [subop, names] : lists) {
    if (int status = list(&r, subop, names); status != 0) {
      *why = "the list of " + std::string(subop == kListAggregators ? "aggregators"
                                          : subop == kListAdapters  ? "adapters"
                                                                    : "virtual adapters") +
             ": " + status_text(kTeamQuery, static_cast<uint32_t>(status));
      return status;
    }
  }
  auto failed = [why](const char* what, const std::string& name, int status) {
    *why = std::string(what) + " " + name;
    return status;
  };
  for (const std::string& name : aggregators) {
    if (int status = object(&r, kQueryAggregator, name); status != 0) return failed("aggregator", name, status);
    const auto& reply = r.object.reply.aggregator;
    // The committed mark is not worked out here: devices_match looks virtual adapters up in the
    // table, and those are read further down.
    Aggregator a;
    a.name = name;
    a.mode = reply.mode;
    for (int i = 0; i < std::clamp(reply.nadapters, 0, 8); ++i) a.adapters.push_back(field_name(reply.adapters[i]));
    for (int i = 0; i < std::clamp(reply.nvadapters, 0, 8); ++i) a.vadapters.push_back(field_name(reply.vadapters[i]));
    t->aggregators.push_back(a);
  }
  for (const std::string& name : adapters) {
    if (int status = object(&r, kQueryAdapter, name); status != 0) return failed("adapter", name, status);
    t->adapters.push_back(Adapter{name, r.object.reply.adapter.link});
  }
  for (const std::string& name : vadapters) {
    if (int status = object(&r, kQueryVadapter, name); status != 0) return failed("virtual adapter", name, status);
    t->vadapters.push_back(Vadapter{name, r.object.reply.vadapter.vlan_id, r.object.reply.vadapter.priority});
  }
  return 0;
}

}  // namespace

// The name becomes one path component. A slash would lead to another directory, and "." or an
// empty name would find the directory itself.
bool interface_exists(const std::string& name) {
  if (name.empty() || name.find('/') != std::string::npos || name == "." || name == "..") return false;
  return access(("/sys/class/net/" + name).c_str(), F_OK) == 0;
}

// An aggregator without an interface is left out. VLAN devices are chosen by their parent alone,
// whether or not the table has a virtual adapter of that name.
std::vector<std::string> module_devices(const Table& live) {
  std::vector<std::string> out;
  for (const Aggregator& a : live.aggregators)
    if (interface_exists(a.name)) out.push_back(a.name);
  for (const VlanDevice& d : vlan_devices())
    if (live.aggregator(d.parent) != nullptr) out.push_back(d.name);
  return out;
}

namespace {

// The devices of one aggregator are as its table says: a bond of its name
// in the bond mode of its bits with exactly its adapters as ports and, with
// WITH VLAN, exactly one VLAN device per virtual adapter on it (`vlans`,
// read once for all aggregators), with its id and priority; none without.
bool devices_match(const Table& t, const Aggregator& a, const std::vector<VlanDevice>& vlans) {
  const std::string bond = "/sys/class/net/" + a.name + "/bonding/";
  std::string text;
  if (!interface_exists(a.name) || !read_text(bond + "mode", &text)) return false;
  // The kernel writes the mode as a name and a number, such as "balance-rr 0"; the name is what
  // gets compared.
  std::vector<std::string> mode = words(text);
  if (mode.empty() || mode[0] != bond_mode(a.mode)) return false;
  if (!read_text(bond + "slaves", &text)) return false;
  // Port order carries no meaning here, so both lists are sorted as copies and the table keeps its
  // own order.
  std::vector<std::string> ports = words(text), adapters = a.adapters;
  std::sort(ports.begin(), ports.end());
  std::sort(adapters.begin(), adapters.end());
  if (ports != adapters) return false;
  // Without the VLAN bit nothing is wanted, so a single VLAN device on the bond makes the match
  // fail.
  std::vector<std::string> wanted = (a.mode & kModeVlan) ? a.vadapters : std::vector<std::string>{};
  size_t on_bond = 0;
  for (const VlanDevice& d : vlans) {
    if (d.parent != a.name) continue;
    ++on_bond;
    const Vadapter* v = t.vadapter(d.name);
    if (v == nullptr || std::find(wanted.begin(), wanted.end(), d.name) == wanted.end() || v->vlan != d.id ||
        egress_priority(d.name) != v->priority)
      return false;
  }
  // Each device counted was found among the wanted names, and interface names are unique, so a
  // lower count means one is missing: v5 alone on the bond when v5 and v6 are wanted gives 1
  // against 2.
  return on_bond == wanted.size();
}

}  // namespace

Live read_live(Table* t, std::string* why) {
  if (access(kTeamInterfacePath, F_OK) != 0) return Live::kNotLoaded;
  if (int identity = check_connection(); identity != 0) return identity == 1 ? Live::kNotLoaded : Live::kNotTrunx;
  // A console or another program may change the table between two queries:
  // an object that is gone when queried means reading again.
  int status = 0;
  // Only status 1 is tried again, at most five times. If the fifth reading still ends in 1, the
  // result is kFailed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    status = read_once(t, why);
    if (status != 1) break;
  }
  // The connection answered just before, so an I/O control that fails now is taken as the module
  // having gone. The table may be partly filled at this point.
  if (status == kTeamIoctlFailed) return Live::kNotLoaded;
  if (status != 0) {
    *why += ": " + status_text(kTeamQuery, static_cast<uint32_t>(status));
    return Live::kFailed;
  }
  const std::vector<VlanDevice> vlans = vlan_devices();
  for (Aggregator& a : t->aggregators) a.committed = devices_match(*t, a, vlans);
  return Live::kRead;
}

}  // namespace apply
