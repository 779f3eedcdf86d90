// COMMIT against the kernel's own floor, run inside the test guest with the
// module loaded (bench/module.sh boots it). Wall times on the guest's one CPU;
// each comparison alternates its sides and takes medians of paired ratios.
// Each line of results starts with "BENCH ".
//
//   commit_bench ROUNDS BATCH PAIRS
//       The COMMIT of team1 (802.3ad WITH VLAN, ports eth0 and eth1, v10 on
//       VLAN 10 with priority 3, v20 on VLAN 20 with priority 5), the I/O
//       control alone, against the rtnetlink requests the kernel has to
//       handle for it anyway, sent by this program in one sendmsg on a
//       NETLINK_ROUTE socket opened once: every message acknowledged, every
//       acknowledgement read. Before each COMMIT the table is made by I/O
//       controls; after each side the devices are checked and removed; none
//       of that is timed, so every round starts from the same state. ROUNDS
//       rounds after one uncounted, the order of the sides flipped every
//       round. Each side's time is split too: this process's own CPU time
//       (the kernel's work for its request included) and the other tasks
//       that ran in its window (deferred work on the new devices). What
//       COMMIT does beyond the batch follows: the parts that can be timed
//       from here, and what its code does besides.
//       Then a COMMIT of the team unchanged (committed, nothing changed
//       since) against STATUS's list query (code 11, sub-operation 0, 148
//       bytes), with two requests between them that take COMMIT's own cost
//       apart (unchanged_bench()): PAIRS sets of BATCH requests of each kind,
//       the order rotating from set to set.
//       A count of 0 leaves its part out.
//
// The batch sends what trunx_commit.c does, in its order (remake(), then
// apply_members()): the bond made up (trunx_nl_new_bond(): mode, miimon 100);
// for each port, down, then into the bond (enslave_to()); each VLAN device
// made up on the bond with its id and every skb priority mapped to its own
// (trunx_nl_new_vlan()). The bond is given a fixed index in its message, so
// that the messages after it in the same batch can name it. The batch is
// built and sent by rtnl_batch.h.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
// glibc's first: it tells the kernel's headers not to declare the same again.
#include <net/if.h>
#include <linux/if_bonding.h>
#include <linux/if_link.h>
#include <linux/netlink.h>
#include <linux/pkt_sched.h>
#include <linux/rtnetlink.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "guest_common.h"
#include "rtnl_batch.h"
#include "trunx/team_request.h"

namespace {

// The bond's index in the batch; checked free before each batch.
constexpr int kBondIndex = 4000;
// Deferred work that the last removal set off (link events, bonding's
// timers) is let run before each timed part, so that it falls into neither.
constexpr useconds_t kSettle = 300000;
// Unchanged COMMITs and netlink socket cycles timed in each round.
constexpr int kRepeats = 10;

// ---- the module's table, by its I/O control ----

int control = -1;

// The module's status for the record, or -1 when the I/O control failed.
int request(team_request* r) { return send_team(control, r) ? static_cast<int>(r->hdr.status) : -1; }

void put_name(char* field, const char* name) {
  memset(field, 0, kNameField);
  memcpy(field, name, strnlen(name, kNameField));
}

int send_name(TeamCode code, const char* name) {
  team_request r{};
  r.name.hdr.cmd = code;
  put_name(r.name.name, name);
  if (code == kTeamCreateVadapter) r.name.create_arg = 5;
  return request(&r);
}

int send_pair(TeamCode code, const char* name, const char* aggregator) {
  team_request r{};
  r.pair.hdr.cmd = code;
  put_name(r.pair.name, name);
  put_name(r.pair.aggregator, aggregator);
  return request(&r);
}

int send_attr(TeamCode code, const char* name, TeamAttr attr, uint32_t value) {
  team_request r{};
  r.attr.hdr.cmd = code;
  put_name(r.attr.name, name);
  r.attr.attr = attr;
  r.attr.value_len = 4;
  r.attr.value = value;
  return request(&r);
}

int commit() { return send_name(kTeamCommit, "team1"); }

// The team as bench/module-guest.sh's make.cmd puts it in the table, up to
// its COMMIT; "" when every request was answered 0.
std::string make_table() {
  struct Vlan {
    const char* name;
    uint32_t id, priority;
  };
  int status = send_name(kTeamCreateAggregator, "team1");
  for (const char* port : {"eth0", "eth1"})
    if (status == 0) status = send_name(kTeamUseAdapter, port);
  for (const char* port : {"eth0", "eth1"})
    if (status == 0) status = send_pair(kTeamAttachAdapter, port, "team1");
  if (status == 0) status = send_attr(kTeamSetAggregatorAttr, "team1", kAttrMode, kMode8023ad | kModeVlan);
  for (Vlan v : {Vlan{"v10", 10, 3}, Vlan{"v20", 20, 5}}) {
    if (status == 0) status = send_name(kTeamCreateVadapter, v.name);
    if (status == 0) status = send_attr(kTeamSetVadapterAttr, v.name, kAttrVlanId, v.id);
    if (status == 0) status = send_attr(kTeamSetVadapterAttr, v.name, kAttrPriority, v.priority);
    if (status == 0) status = send_pair(kTeamAttachVadapter, v.name, "team1");
  }
  return status == 0 ? "" : "making the table: status " + std::to_string(status);
}

// As remove.cmd: DELETE AGGREGATOR removes the devices and gives the ports
// back up.
std::string remove_table() {
  int status = send_name(kTeamDeleteAggregator, "team1");
  for (const char* v : {"v10", "v20"})
    if (status == 0) status = send_name(kTeamDeleteVadapter, v);
  for (const char* port : {"eth0", "eth1"})
    if (status == 0) status = send_name(kTeamDeleteAdapter, port);
  return status == 0 ? "" : "emptying the table: status " + std::to_string(status);
}

// ---- the team's rtnetlink requests, as one batch ----

int index_of(const char* dev) { return atoi(read_file(std::string("/sys/class/net/") + dev + "/ifindex").c_str()); }

// What COMMIT asks of the kernel for the team, in its order.
Batch make_batch() {
  Batch b;
  b.begin(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, kBondIndex, IFF_UP, IFF_UP);
  b.put_str(IFLA_IFNAME, "team1");
  size_t info = b.nest(IFLA_LINKINFO);
  b.put_str(IFLA_INFO_KIND, "bond");
  size_t data = b.nest(IFLA_INFO_DATA);
  uint8_t mode = BOND_MODE_8023AD;
  b.put(IFLA_BOND_MODE, &mode, sizeof mode);
  b.put_u32(IFLA_BOND_MIIMON, 100);
  b.end_nest(data);
  b.end_nest(info);
  b.end();
  for (const char* port : {"eth0", "eth1"}) {
    b.begin(RTM_NEWLINK, 0, index_of(port), 0, IFF_UP);
    b.end();
    b.begin(RTM_NEWLINK, 0, index_of(port), 0, 0);
    b.put_u32(IFLA_MASTER, kBondIndex);
    b.end();
  }
  struct Vlan {
    const char* name;
    uint16_t id;
    uint8_t priority;
  };
  for (Vlan v : {Vlan{"v10", 10, 3}, Vlan{"v20", 20, 5}}) {
    b.begin(RTM_NEWLINK, NLM_F_CREATE | NLM_F_EXCL, 0, IFF_UP, IFF_UP);
    b.put_str(IFLA_IFNAME, v.name);
    b.put_u32(IFLA_LINK, kBondIndex);
    info = b.nest(IFLA_LINKINFO);
    b.put_str(IFLA_INFO_KIND, "vlan");
    data = b.nest(IFLA_INFO_DATA);
    b.put(IFLA_VLAN_ID, &v.id, sizeof v.id);
    size_t qos = b.nest(IFLA_VLAN_EGRESS_QOS);
    for (uint32_t from = 0; from <= TC_PRIO_MAX; ++from) {
      ifla_vlan_qos_mapping map{from, v.priority};
      b.put(IFLA_VLAN_QOS_MAPPING, &map, sizeof map);
    }
    b.end_nest(qos);
    b.end_nest(data);
    b.end_nest(info);
    b.end();
  }
  return b;
}

// As remove.ip, untimed: the VLAN devices and the bond removed, the ports up.
Batch remove_batch() {
  Batch b;
  for (const char* v : {"v10", "v20"}) {
    b.begin(RTM_DELLINK, 0, 0, 0, 0);
    b.put_str(IFLA_IFNAME, v);
    b.end();
  }
  b.begin(RTM_DELLINK, 0, kBondIndex, 0, 0);
  b.end();
  for (const char* port : {"eth0", "eth1"}) {
    b.begin(RTM_NEWLINK, 0, index_of(port), IFF_UP, IFF_UP);
    b.end();
  }
  return b;
}

// Seconds for `times` NETLINK_ROUTE sockets opened as nl_open() does, bound
// (the module's is, on its first send) and closed.
double socket_cycles(int times) {
  double start = now();
  for (int i = 0; i < times; ++i) {
    int fd = nl_open();
    sockaddr_nl any{};
    any.nl_family = AF_NETLINK;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0) {
      fail("a netlink socket could not be opened and bound");
      exit(1);
    }
    close(fd);
  }
  return now() - start;
}

// ---- COMMIT against the batch ----

// This thread's CPU time: its own user and kernel time, whatever the kernel
// did in its name (the I/O control, the sendmsg), and not the time of the
// tasks that ran meanwhile (deferred work on the new devices, timers).
double own_cpu() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

struct Round {
  double commit, batch;          // seconds, wall
  double commit_own, batch_own;  // seconds, this thread's CPU
  double unchanged;              // seconds per unchanged COMMIT
  double sockets;                // seconds for three socket cycles
};

// True, with the failure printed, when `what` says something is wrong.
bool failed(const std::string& side, const std::string& what) {
  if (what.empty()) return false;
  fail(side + ": " + what);
  return true;
}

bool commit_side(Round* r) {
  const char* side = "COMMIT";
  if (failed(side, make_table())) return false;
  usleep(kSettle);
  double start = now(), cpu = own_cpu();
  int status = commit();
  r->commit_own = own_cpu() - cpu;
  r->commit = now() - start;
  if (failed(side, status ? "answered " + std::to_string(status) : made_wrong())) return false;
  int bond = index_of("team1");
  start = now();
  for (int i = 0; i < kRepeats; ++i)
    if (failed(side, commit() ? "a COMMIT of the unchanged team was not answered 0" : "")) return false;
  r->unchanged = (now() - start) / kRepeats;
  if (failed(side, index_of("team1") != bond ? "an unchanged COMMIT made the bond anew" : made_wrong())) return false;
  return !failed(side, remove_table()) && !failed(side, removed_wrong());
}

bool batch_side(int fd, Round* r) {
  const char* side = "batch";
  char name[IF_NAMESIZE];
  if (failed(side, if_indextoname(kBondIndex, name) ? "index " + std::to_string(kBondIndex) + " is taken" : ""))
    return false;
  Batch make = make_batch();
  usleep(kSettle);
  double start = now(), cpu = own_cpu();
  std::string what = send_batch(fd, make);
  r->batch_own = own_cpu() - cpu;
  r->batch = now() - start;
  if (failed(side, what) || failed(side, made_wrong())) return false;
  if (failed(side, index_of("team1") != kBondIndex ? "team1 did not get the index it was given" : "")) return false;
  r->sockets = socket_cycles(3 * kRepeats) / kRepeats;
  return !failed(side, send_batch(fd, remove_batch())) && !failed(side, removed_wrong());
}

// The first (1) or third (3) quartile, between the nearest two values.
double quartile(std::vector<double> v, int which) {
  std::sort(v.begin(), v.end());
  double at = (static_cast<double>(v.size()) - 1) * which / 4;
  size_t below = static_cast<size_t>(at);
  double part = at - static_cast<double>(below);
  return below + 1 < v.size() ? v[below] * (1 - part) + v[below + 1] * part : v[below];
}

void print_spread(const char* what, const std::vector<double>& v, double scale, const char* unit) {
  printf("BENCH   %-44s %9.2f %s median (%.2f to %.2f)\n", what, median(v) * scale, unit, lowest(v) * scale,
         highest(v) * scale);
}

int floor_bench(int rounds) {
  int fd = nl_open();
  if (fd < 0) {
    fail("no NETLINK_ROUTE socket");
    return 1;
  }
  if (failed("before the first round", removed_wrong())) return 1;
  std::vector<double> commits, batches, ratios, beyond, unchanged, sockets;
  std::vector<double> commits_own, batches_own, ratios_own, beyond_own, beyond_others;
  int messages = make_batch().count();
  // Round -1 warms both sides, and is not counted.
  for (int round = -1; round < rounds; ++round) {
    Round r{};
    bool ok = round % 2 == 0 ? commit_side(&r) && batch_side(fd, &r) : batch_side(fd, &r) && commit_side(&r);
    if (!ok) return 1;
    if (round < 0) continue;
    commits.push_back(r.commit);
    batches.push_back(r.batch);
    ratios.push_back(r.commit / r.batch);
    beyond.push_back(r.commit - r.batch);
    commits_own.push_back(r.commit_own);
    batches_own.push_back(r.batch_own);
    ratios_own.push_back(r.commit_own / r.batch_own);
    beyond_own.push_back(r.commit_own - r.batch_own);
    beyond_others.push_back((r.commit - r.commit_own) - (r.batch - r.batch_own));
    unchanged.push_back(r.unchanged);
    sockets.push_back(r.sockets);
  }
  close(fd);
  double m = median(ratios);
  printf(
      "BENCH COMMIT against the kernel's own floor: %d rounds, team1 802.3ad WITH VLAN, ports eth0 eth1, "
      "v10 (VLAN 10, priority 3), v20 (VLAN 20, priority 5)\n",
      rounds);
  print_spread("COMMIT (the I/O control alone)", commits, 1e3, "ms");
  print_spread(("batch (" + std::to_string(messages) + " messages, one sendmsg, every ack)").c_str(), batches, 1e3,
               "ms");
  printf(
      "BENCH   COMMIT / batch: median of pair ratios %.3fx (%.3f to %.3f, the middle half %.3f to %.3f); "
      "ratio of medians %.3fx  [target <= 1.15: %s]\n",
      m, lowest(ratios), highest(ratios), quartile(ratios, 1), quartile(ratios, 3), median(commits) / median(batches),
      m <= 1.15 ? "met" : "NOT MET");
  printf("BENCH   of the same windows, on this process's own CPU (in the kernel for it; CLOCK_THREAD_CPUTIME_ID):\n");
  print_spread("  COMMIT", commits_own, 1e3, "ms");
  print_spread("  batch", batches_own, 1e3, "ms");
  printf("BENCH     COMMIT / batch: median of pair ratios %.3fx (%.3f to %.3f, the middle half %.3f to %.3f)\n",
         median(ratios_own), lowest(ratios_own), highest(ratios_own), quartile(ratios_own, 1), quartile(ratios_own, 3));
  printf("BENCH   COMMIT - batch in a round, medians (and the middle half of the rounds), in us:\n");
  auto line = [](const char* what, const std::vector<double>& v) {
    printf("BENCH     %-52s %7.0f (%.0f to %.0f)\n", what, median(v) * 1e6, quartile(v, 1) * 1e6, quartile(v, 3) * 1e6);
  };
  line("wall", beyond);
  line("other tasks in the window (deferred device work)", beyond_others);
  line("this process's own CPU", beyond_own);
  line("  of it, an unchanged COMMIT (every COMMIT's own path)", unchanged);
  line("  3 netlink sockets opened, bound, closed (user space)", sockets);
  printf("BENCH     %-52s %7.0f\n", "  left: its creations and ports, less the batch's own",
         (median(beyond_own) - median(unchanged) - median(sockets)) * 1e6);
  printf("BENCH   what COMMIT does that the batch does not (trunx_commit.c, trunx_rtnl.c):\n");
  printf("BENCH   - in every COMMIT, changed or not (the unchanged COMMIT above): the record copied in and out,\n");
  printf("BENCH     CAP_NET_ADMIN checked, module and device references, the work lock; the head of its\n");
  printf("BENCH     one work area cleared (the table's view of the team; the undo log's slots are cleared as\n");
  printf("BENCH     they are taken); the aggregator copied out of the table and its ports checked, the bond\n");
  printf("BENCH     found again by index, name and kind;\n");
  printf("BENCH   - for each device it makes (team1, v10, v20): the rtnl lock released and taken again (its\n");
  printf("BENCH     release runs the kernel's pending device work), a kernel NETLINK_ROUTE socket made, two\n");
  printf("BENCH     options set, bound on its send and released (timed above from user space, which adds a\n");
  printf("BENCH     file and system calls), a 1 KiB message and a 4 KiB answer buffer allocated zeroed, a\n");
  printf("BENCH     send and a receive of its own, the device looked up again and checked;\n");
  printf("BENCH   - for each port: its state and address recorded, undo steps logged, the table lock taken.\n");
  printf("BENCH   what the batch does that COMMIT does not: the 4 port messages parsed, checked and answered\n");
  printf("BENCH   (COMMIT calls dev_change_flags() and ndo_add_slave() directly); %d answers instead of 3;\n",
         messages);
  printf("BENCH   the sendmsg's own entry and copy. Its socket is opened once, before the rounds.\n");
  return 0;
}

// ---- an unchanged COMMIT against the list query ----

// The list query, and three requests that each go one step further into
// what COMMIT does, so that its cost can be taken apart from here: every
// change needs CAP_NET_ADMIN and the table lock (a SET refused at once);
// every COMMIT takes module and device references and the work lock, and
// clears the head of its work area, before it looks for the team (a COMMIT
// of no such team);
// an unchanged COMMIT then copies the team out of the table and checks its
// ports and its bond, and changes nothing.
struct Kind {
  const char* what;
  int status;                          // the status it must be answered with
  std::vector<double> seconds, ratio;  // per request; against the query
};

int send_kind(int kind) {
  team_request r{};
  switch (kind) {
    case 0:
      r.list.hdr.cmd = kTeamQuery;
      r.list.subop = kListAggregators;
      r.list.length = kTeamListLength;
      return request(&r);
    case 1:
      return send_attr(kTeamSetAggregatorAttr, "team1", kAttrVlanId, 0);
    case 2:
      return send_name(kTeamCommit, "nosuch");
    default:
      return commit();
  }
}

// Seconds for `n` requests of one kind; false when one was answered with
// another status than its own.
bool repeat(const Kind& k, int kind, int n, double* seconds) {
  bool ok = true;
  double start = now();
  for (int i = 0; i < n; ++i) ok &= send_kind(kind) == k.status;
  *seconds = now() - start;
  return ok;
}

int unchanged_bench(int size, int pairs) {
  const char* side = "unchanged COMMIT";
  if (failed(side, removed_wrong()) || failed(side, make_table())) return 1;
  int status = commit();
  if (failed(side, status ? "the first COMMIT answered " + std::to_string(status) : made_wrong())) return 1;
  int bond = index_of("team1");
  Kind kinds[] = {
      {"STATUS list (code 11/0)", 0, {}, {}},
      {"SET refused at once (code 12: 6)", 6, {}, {}},
      {"COMMIT of no such team (code 16: 1)", 1, {}, {}},
      {"COMMIT, nothing changed (code 16: 0)", 0, {}, {}},
  };
  constexpr int n = sizeof kinds / sizeof kinds[0];
  double s[n];
  for (int k = 0; k < n; ++k)  // caches warmed on every path
    if (failed(side, repeat(kinds[k], k, size, &s[k]) ? "" : std::string(kinds[k].what) + ": another status")) return 1;
  // Each set runs every kind once, the order rotating, so that each kind
  // takes each place equally often.
  for (int pair = 0; pair < pairs; ++pair) {
    for (int i = 0; i < n; ++i) {
      int k = (pair + i) % n;
      if (failed(side, repeat(kinds[k], k, size, &s[k]) ? "" : std::string(kinds[k].what) + ": another status"))
        return 1;
    }
    for (int k = 0; k < n; ++k) {
      kinds[k].seconds.push_back(s[k] / size);
      kinds[k].ratio.push_back(s[k] / s[0]);
    }
  }
  if (failed(side, index_of("team1") != bond ? "the bond was made anew" : made_wrong()) ||
      failed(side, remove_table()) || failed(side, removed_wrong()))
    return 1;
  printf(
      "BENCH COMMIT of the unchanged team against STATUS's list query: %d sets of %d requests of each kind; "
      "per request, and the median of the sets' ratios\n",
      pairs, size);
  for (Kind& k : kinds)
    printf("BENCH   %-38s %7.2f us median (%.2f to %.2f); / query %.3fx (%.3f to %.3f)\n", k.what,
           median(k.seconds) * 1e6, lowest(k.seconds) * 1e6, highest(k.seconds) * 1e6, median(k.ratio), lowest(k.ratio),
           highest(k.ratio));
  printf("BENCH   a SET refused at once: CAP_NET_ADMIN checked and the table lock taken; a COMMIT of no such\n");
  printf("BENCH   team adds module and device references, the work lock and its work area's head cleared;\n");
  printf("BENCH   an unchanged COMMIT adds the team copied out, its ports and bond checked.\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  if (argc != 4) {
    fprintf(stderr, "usage: %s ROUNDS BATCH PAIRS\n", argv[0]);
    return 2;
  }
  int rounds = atoi(argv[1]), size = atoi(argv[2]), pairs = atoi(argv[3]);
  control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    fail("no socket for the I/O control");
    return 1;
  }
  int rc = 0;
  if (rounds > 0) rc = floor_bench(rounds);
  if (rc == 0 && pairs > 0 && size > 0) rc = unchanged_bench(size, pairs);
  return failures() ? 1 : rc;
}
