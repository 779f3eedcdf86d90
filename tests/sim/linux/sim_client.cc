// A small client of the teaming module for the stand-in's end-to-end tests.
// One socket for the whole run, like the console.
//
//   sim_client create-query NAME       create aggregator NAME, then query it
//   sim_client churn PREFIX COUNT      COUNT changes over 25 aggregators, with
//                                      release requests from a timer signal
//   sim_client module PATH PROGRAM     fork, execv(PATH, {PROGRAM, "trunx"}), wait
//   sim_client present                 whether access() finds the interface
//                                      "trunx", and still finds "/"
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "trunx/team_request.h"

namespace {

int control_socket = -1;

// The module's status, or -errno when the I/O control failed.
int send(team_request* r) {
  ifreq ifr;
  memset(&ifr, 0, sizeof ifr);
  memcpy(ifr.ifr_name, kTeamInterface, sizeof kTeamInterface);
  ifr.ifr_data = reinterpret_cast<char*>(r);
  if (ioctl(control_socket, kPrivateIoctl, &ifr) < 0) return -errno;
  return static_cast<int>(r->hdr.status);
}

std::string shown(int status) {
  if (status >= 0) return std::to_string(status);
  return -status == ENODEV ? "ENODEV" : "errno " + std::to_string(-status);
}

void set_name(char* field, const std::string& name) {
  memset(field, 0, kNameField);
  memcpy(field, name.data(), name.size() < kNameField ? name.size() : kNameField);
}

int create_query(const std::string& name) {
  team_request r;
  memset(&r, 0, sizeof r);
  r.hdr.cmd = kTeamCreateAggregator;
  set_name(r.name.name, name);
  printf("create %s\n", shown(send(&r)).c_str());

  memset(&r, 0, sizeof r);
  r.hdr.cmd = kTeamQuery;
  r.object.subop = kQueryAggregator;
  r.object.length = kTeamObjectLength;
  set_name(r.object.name, name);
  int status = send(&r);
  printf("query %s", shown(status).c_str());
  if (status == 0)
    printf(" mode %u nadapters %d", static_cast<unsigned>(r.object.reply.aggregator.mode),
           r.object.reply.aggregator.nadapters);
  printf("\n");
  return 0;
}

volatile sig_atomic_t releases = 0;
volatile sig_atomic_t release_failures = 0;

// As the console does on a termination signal: the release request, sent
// while the main flow may be inside another request.
void release_on_signal(int) {
  int saved = errno;
  team_request r;
  memset(&r, 0, kTeamReleaseLength);
  r.hdr.cmd = kTeamRelease;
  if (send(&r) == 0) releases = releases + 1;
  else release_failures = release_failures + 1;
  errno = saved;
}

int churn(const std::string& prefix, int count) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = release_on_signal;
  sa.sa_flags = SA_RESTART;
  sigaction(SIGALRM, &sa, nullptr);
  itimerval timer{{0, 500}, {0, 500}};
  setitimer(ITIMER_REAL, &timer, nullptr);

  int failures = 0;
  for (int k = 0; k < count; ++k) {
    std::string name = prefix + std::to_string(k % 25);
    team_request r;
    memset(&r, 0, sizeof r);
    if (k < 25) {
      r.hdr.cmd = kTeamCreateAggregator;
      set_name(r.name.name, name);
    } else {
      r.hdr.cmd = kTeamSetAggregatorAttr;
      set_name(r.attr.name, name);
      r.attr.attr = kAttrMode;
      r.attr.value_len = 4;
      r.attr.value = static_cast<uint32_t>(k);
    }
    int status = send(&r);
    if (status != 0) {
      fprintf(stderr, "request %d: %s\n", k, shown(status).c_str());
      ++failures;
    }
  }
  while (releases == 0 && release_failures == 0) pause();
  itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  printf("failures %d release failures %d\n", failures, static_cast<int>(release_failures));
  return failures == 0 && release_failures == 0 ? 0 : 1;
}

int module(const char* path, const char* program) {
  pid_t child = fork();
  if (child == 0) {
    char* const argv[] = {const_cast<char*>(program), const_cast<char*>("trunx"), nullptr};
    execv(path, argv);
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, 0);
  printf("exit %d\n", WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  return 0;
}

int present() {
  bool trunx = access(kTeamInterfacePath, F_OK) == 0;
  int error = trunx ? 0 : errno;
  printf("trunx %s, / %s\n", trunx ? "present" : (error == ENOENT ? "ENOENT" : "other error"),
         access("/", F_OK) == 0 ? "present" : "absent");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "module" && argc == 4) return module(argv[2], argv[3]);
  if (mode == "present" && argc == 2) return present();
  control_socket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (control_socket < 0) {
    perror("socket");
    return 2;
  }
  if (mode == "create-query" && argc == 3) return create_query(argv[2]);
  if (mode == "churn" && argc == 4) return churn(argv[2], atoi(argv[3]));
  fprintf(stderr, "usage: sim_client create-query NAME | churn PREFIX COUNT | module PATH PROGRAM | present\n");
  return 2;
}
