// The teaming module's benchmarks, run inside the test guest with the module
// loaded (bench/module.sh boots it). Wall times on the guest's one CPU; every
// comparison alternates its sides round after round and takes medians, so
// that a slow stretch of the host hits both alike. Each line of results
// starts with "BENCH ".
//
//   module_bench query BATCH PAIRS
//       STATUS's list query (code 11, sub-operation 0, 148 bytes) against
//       identify (code 0, 64 bytes), the request the module answers at once;
//       PAIRS pairs of BATCH requests each, the order flipped every pair.
//   module_bench team ROUNDS DIR CONSOLE
//       a team of two ports and two VLAN devices made and removed three
//       ways, each round in a rotating order: the console on DIR/make.cmd and
//       DIR/remove.cmd; /sbin/ip once per line of DIR/make.ip and
//       DIR/remove.ip; `ip -batch` on those two files. After every making
//       and every removal the devices are checked (guest_common.h), outside
//       the times.
//       One more round first, not counted, warms every way.
//   module_bench startup RUNS CONSOLE FLOOR SESSION
//       the console's start-up on empty input against FLOOR (a program that
//       does nothing), interleaved; then the console's peak memory on empty
//       input and on SESSION.
// COMMIT against the rtnetlink requests it stands for: commit_bench.cc.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <net/if.h>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "guest_common.h"
#include "trunx/team_request.h"

namespace {

// ---- query against identify ----

int control = -1;

bool request(team_request* r) { return send_team(control, r); }

// Seconds for `n` requests of one kind; false when one was not answered OK.
bool batch(bool query, int n, double* seconds) {
  team_request r;
  bool ok = true;
  double start = now();
  for (int i = 0; i < n; ++i) {
    memset(&r, 0, sizeof r);
    if (query) {
      r.list.hdr.cmd = kTeamQuery;
      r.list.subop = kListAggregators;
      r.list.length = 148;
    } else {
      r.identify.hdr.cmd = kTeamIdentify;
    }
    ok &= request(&r) && r.hdr.status == 0;
  }
  *seconds = now() - start;
  return ok;
}

int query_bench(int size, int pairs) {
  control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control < 0) {
    fail("no socket");
    return 1;
  }
  team_request r{};
  r.list.hdr.cmd = kTeamQuery;
  r.list.subop = kListAggregators;
  r.list.length = 148;
  if (!request(&r) || r.hdr.status != 0) {
    fail("the module does not answer the list query");
    return 1;
  }
  int listed = r.list.count;
  double s;
  batch(false, size, &s);  // caches warmed on both paths
  batch(true, size, &s);
  std::vector<double> identify, query, ratio;
  for (int pair = 0; pair < pairs; ++pair) {
    double a = 0, b = 0;
    bool ok = pair % 2 ? batch(true, size, &b) && batch(false, size, &a)
                       : batch(false, size, &a) && batch(true, size, &b);
    if (!ok) {
      fail("a request in the query benchmark was not answered with status 0");
      return 1;
    }
    identify.push_back(a / size * 1e6);
    query.push_back(b / size * 1e6);
    ratio.push_back(b / a);
  }
  printf("BENCH query: %d pairs of %d requests, %d aggregator(s) listed\n", pairs, size, listed);
  printf("BENCH   identify (code 0)       %8.2f us median (%.2f to %.2f)\n", median(identify),
         lowest(identify), highest(identify));
  printf("BENCH   STATUS list (code 11/0) %8.2f us median (%.2f to %.2f)\n", median(query),
         lowest(query), highest(query));
  double m = median(ratio);
  printf("BENCH   query / identify: median of pair ratios %.3fx (%.3f to %.3f); ratio of medians %.3fx, of the fastest batches %.3fx"
         "  [target <= 1.20: %s]\n",
         m, lowest(ratio), highest(ratio), median(query) / median(identify), lowest(query) / lowest(identify), m <= 1.2 ? "met" : "NOT MET");
  return 0;
}

// ---- making and removing a team ----

// Runs argv with stdout to /dev/null and stderr to `errors`; true when it
// exited 0 and wrote nothing to stderr.
bool run(const std::vector<std::string>& args, const char* errors) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    int err = open(errors, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || err < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(err, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) < 0) return false;
  struct stat st {};
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && stat(errors, &st) == 0 && st.st_size == 0;
}

std::vector<std::vector<std::string>> lines_of(const std::string& path) {
  std::vector<std::vector<std::string>> lines;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::vector<std::string> args{"/sbin/ip"};
    std::string w;
    while (words >> w) args.push_back(w);
    if (args.size() > 1) lines.push_back(args);
  }
  return lines;
}

struct Way {
  const char* name;
  std::vector<std::vector<std::string>> make, remove;
  std::vector<double> made, removed, total;
};

bool run_all(const std::vector<std::vector<std::string>>& commands, const std::string& errors) {
  for (const auto& c : commands)
    if (!run(c, errors.c_str())) return false;
  return true;
}

int team_bench(int rounds, const std::string& dir, const std::string& console) {
  std::string errors = dir + "/errors";
  Way ways[3] = {
      {"console", {{console, dir + "/make.cmd"}}, {{console, dir + "/remove.cmd"}}, {}, {}, {}},
      {"ip, one command each", lines_of(dir + "/make.ip"), lines_of(dir + "/remove.ip"), {}, {}, {}},
      {"ip -batch", {{"/sbin/ip", "-batch", dir + "/make.ip"}}, {{"/sbin/ip", "-batch", dir + "/remove.ip"}}, {}, {}, {}},
  };
  std::string wrong = removed_wrong();
  if (!wrong.empty()) {
    fail("before the first round: " + wrong);
    return 1;
  }
  // Round -1 warms the caches and the paths of each way, and is not counted.
  for (int round = -1; round < rounds; ++round) {
    for (int k = 0; k < 3; ++k) {
      Way& w = ways[(round + 3 + k) % 3];
      double start = now();
      bool ok = run_all(w.make, errors);
      double made = now() - start;
      std::string what = ok ? made_wrong() : "a command failed: " + read_file(errors);
      if (!what.empty()) {
        fail(std::string(w.name) + ", making: " + what);
        return 1;
      }
      start = now();
      ok = run_all(w.remove, errors);
      double removed = now() - start;
      what = ok ? removed_wrong() : "a command failed: " + read_file(errors);
      if (!what.empty()) {
        fail(std::string(w.name) + ", removing: " + what);
        return 1;
      }
      if (round < 0) continue;
      w.made.push_back(made * 1e3);
      w.removed.push_back(removed * 1e3);
      w.total.push_back((made + removed) * 1e3);
    }
  }
  printf("BENCH team of 2 ports and 2 VLANs, made and removed: %d rounds, medians in ms\n", rounds);
  printf("BENCH   %-22s %9s %8s %8s %8s\n", "", "processes", "make", "remove", "total");
  for (Way& w : ways)
    printf("BENCH   %-22s %9zu %8.1f %8.1f %8.1f\n", w.name, w.make.size() + w.remove.size(), median(w.made),
           median(w.removed), median(w.total));
  // Ratios of the medians, and the median of the ratios within a round (the
  // three ways of one round run back to back).
  auto ratio = [&](int a, int b, const char* what) {
    std::vector<double> r;
    for (int i = 0; i < rounds; ++i) r.push_back(ways[a].total[static_cast<size_t>(i)] / ways[b].total[static_cast<size_t>(i)]);
    printf("BENCH   %-30s make %.2fx  remove %.2fx  total %.2fx (in-round median %.2fx)\n", what,
           median(ways[a].made) / median(ways[b].made), median(ways[a].removed) / median(ways[b].removed),
           median(ways[a].total) / median(ways[b].total), median(r));
    return median(ways[a].total) / median(ways[b].total);
  };
  double batch = ratio(0, 2, "console / ip -batch:");
  ratio(0, 1, "console / ip one by one:");
  ratio(1, 2, "ip one by one / ip -batch:");
  printf("BENCH   console at most as slow as ip -batch: %s\n", batch <= 1.0 ? "met" : "NOT MET");
  return 0;
}

// ---- start-up and memory ----

// Wall seconds and peak KiB of one run of program [arg] on empty input.
double run_measured(const char* program, const char* arg, long* peak_kib) {
  double start = now();
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    if (null < 0) _exit(127);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    char* argv[] = {const_cast<char*>(program), const_cast<char*>(arg), nullptr};
    execv(program, argv);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fail(std::string("running ") + program + (arg ? std::string(" ") + arg : "") + " failed");
    exit(1);
  }
  if (peak_kib) *peak_kib = usage.ru_maxrss;
  return now() - start;
}

int startup_bench(int runs, const char* console, const char* floor, const char* session) {
  std::vector<double> c, f, ratio;
  long kib = 0;
  for (int i = 0; i < 5; ++i) {  // page cache and caches warm
    run_measured(console, nullptr, nullptr);
    run_measured(floor, nullptr, nullptr);
  }
  for (int i = 0; i < runs; ++i) {
    double a, b;
    if (i % 2) {
      b = run_measured(floor, nullptr, nullptr);
      a = run_measured(console, nullptr, nullptr);
    } else {
      a = run_measured(console, nullptr, nullptr);
      b = run_measured(floor, nullptr, nullptr);
    }
    c.push_back(a * 1e3);
    f.push_back(b * 1e3);
    ratio.push_back(a / b);
  }
  run_measured(console, nullptr, &kib);
  long session_kib = 0;
  run_measured(console, session, &session_kib);
  long floor_kib = 0;
  run_measured(floor, nullptr, &floor_kib);
  printf("BENCH console start-up on empty input, module loaded: %d runs each, interleaved\n", runs);
  printf("BENCH   trunxctl %.2f ms median, %s %.2f ms median: %.2fx (median of pair ratios %.2fx)\n", median(c),
         floor, median(f), median(c) / median(f), median(ratio));
  printf("BENCH   peak memory (max RSS): trunxctl %ld KiB on empty input, %ld KiB on a session (CONNECT, STATUS of "
         "each kind); %s %ld KiB\n",
         kib, session_kib, floor, floor_kib);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  setvbuf(stdout, nullptr, _IOLBF, 0);
  int rc = 2;
  if (argc == 4 && strcmp(argv[1], "query") == 0)
    rc = query_bench(atoi(argv[2]), atoi(argv[3]));
  else if (argc == 5 && strcmp(argv[1], "team") == 0)
    rc = team_bench(atoi(argv[2]), argv[3], argv[4]);
  else if (argc == 6 && strcmp(argv[1], "startup") == 0)
    rc = startup_bench(atoi(argv[2]), argv[3], argv[4], argv[5]);
  else
    fprintf(stderr,
            "usage: %s query BATCH PAIRS | team ROUNDS DIR CONSOLE | startup RUNS CONSOLE FLOOR SESSION\n",
            argv[0]);
  return failures() ? 1 : rc;
}
