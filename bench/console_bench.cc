// Throughput of the console's scanner, and of scanner + statement reader with
// handlers that do nothing, on a command file; and the console's start-up
// against /bin/true. One measurement per run; bench/run.sh drives it.
//
//   console_bench scan FILE        tokens of FILE, read as the console reads it
//   console_bench parse FILE       statements of FILE, with no-op handlers
//   console_bench startup PROGRAM N   N runs of PROGRAM and of /bin/true on empty input
#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "grammar.h"
#include "output.h"
#include "scanner.h"

extern long long bench_statements;
extern long long bench_errors;
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The console's own output (texts, failed EXECUTEs) would swamp the results:
// it goes to /dev/null, the results to the original standard output.
FILE* results() {
  static FILE* out = [] {
    FILE* f = fdopen(dup(STDOUT_FILENO), "w");
    int null = open("/dev/null", O_WRONLY);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    close(null);
    return f;
  }();
  return out;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// CPU time of this process (user + system): what the console itself spends,
// whatever else the machine is doing.
double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

int open_input(const char* path, double* megabytes) {
  int fd = open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    fprintf(results(), "cannot open %s\n", path);
    exit(1);
  }
  *megabytes = static_cast<double>(st.st_size) / 1e6;
  return fd;
}

// Runs are repeated and the fastest kept (CPU time): this machine's timings are noisy.
constexpr int kRuns = 5;

int scan(const char* path) {
  double mb = 0;
  double s = 1e9;
  long long tokens = 0;
  for (int run = 0; run < kRuns; ++run) {
    int fd = open_input(path, &mb);
    Scanner scanner(fd);
    tokens = 0;
    double start = cpu_seconds();
    while (scanner.next_token().kind != Tok::END) ++tokens;
    s = std::min(s, cpu_seconds() - start);
    close(fd);
  }
  fprintf(results(), "scan   %-28s %8.1f MB  %8.1f MB/s  %8.2f Mtokens/s (CPU)  peak %ld KiB\n", path, mb, mb / s,
         tokens / s / 1e6, peak_kib());
  return 0;
}

int parse(const char* path) {
  double mb = 0;
  double s = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    int fd = open_input(path, &mb);
    Scanner scanner(fd);
    bench_statements = 0;
    double start = cpu_seconds();
    while (parse_commands(scanner) != kReaderInputEnded) {
    }
    s = std::min(s, cpu_seconds() - start);
    close(fd);
  }
  fprintf(results(), "parse  %-28s %8.1f MB  %8.1f MB/s  %8.2f Mstatements/s (CPU)  peak %ld KiB  (%lld errors)\n",
         path, mb, mb / s, bench_statements / s / 1e6, peak_kib(), bench_errors);
  return 0;
}

// Mean wall time of n runs of `program` with /dev/null as all of its stdio.
double mean_run_seconds(const char* program, int n) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd < 3; ++fd) posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", O_RDWR, 0);
  char* argv[] = {const_cast<char*>(program), nullptr};
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    pid_t pid;
    if (posix_spawn(&pid, program, &actions, nullptr, argv, environ) != 0) {
      fprintf(results(), "cannot run %s\n", program);
      exit(1);
    }
    waitpid(pid, nullptr, 0);
  }
  posix_spawn_file_actions_destroy(&actions);
  return seconds_since(start) / n;
}

int startup(const char* program, int n) {
  mean_run_seconds(program, 20);  // warm the page cache
  mean_run_seconds("/bin/true", 20);
  double console = 0, floor = 0;
  for (int round = 0; round < 5; ++round) {  // interleaved, so drift hits both alike
    console += mean_run_seconds(program, n / 5);
    floor += mean_run_seconds("/bin/true", n / 5);
  }
  const char* slash = strrchr(program, '/');
  fprintf(results(), "startup  %s %.3f ms  /bin/true %.3f ms  ratio %.2fx\n", slash ? slash + 1 : program,
         console / 5 * 1e3, floor / 5 * 1e3, console / floor);
  fflush(results());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  results();
  if (argc == 3 && strcmp(argv[1], "scan") == 0) return scan(argv[2]);
  if (argc == 3 && strcmp(argv[1], "parse") == 0) return parse(argv[2]);
  if (argc == 4 && strcmp(argv[1], "startup") == 0) return startup(argv[2], atoi(argv[3]));
  fprintf(results(), "usage: %s scan FILE | parse FILE | startup PROGRAM N\n", argv[0]);
  return 2;
}
