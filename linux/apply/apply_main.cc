// trunxapply: a command file in the console's language as the wanted state
// of the teaming module. It works out the table the file describes, reads
// the module's live table and its devices, and sends only the requests that
// take the one to the other, committing each changed aggregator once. A
// request the module refuses makes it undo what it sent.
//
//   trunxapply [-n] [-k] [-q] FILE      apply (FILE "-": standard input)
//   trunxapply --status [--json]        the live table
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <string>
#include <vector>

#include "check.h"
#include "live.h"
#include "plan.h"
#include "request_text.h"
#include "status.h"
#include "team_channel.h"
#include "wanted.h"

namespace {

// Exit statuses (trunxapply(8)).
constexpr int kApplied = 0;
constexpr int kFileWrong = 1;
constexpr int kModuleRefused = 2;
constexpr int kUndoFailed = 3;
constexpr int kUsage = 64;
constexpr int kPlannerFault = 70;

struct Options {
  bool plan = false;
  bool keep = false;
  bool quiet = false;
  bool status = false;
  bool json = false;
  const char* file = nullptr;
};

void usage(FILE* to) {
  fputs("usage: trunxapply [-n] [-k] [-q] FILE   apply FILE (- for standard input) as the wanted state\n"
        "       trunxapply -s [-j]               show the live table\n"
        "  -n, --plan    print the requests it would send, and send nothing\n"
        "  -k, --keep    keep what the file does not name (else it is removed)\n"
        "  -q, --quiet   print nothing but errors\n"
        "  -s, --status  show the module's table, its aggregators committed or not\n"
        "  -j, --json    with --status: as one JSON object\n"
        "exit: 0 applied or nothing to do, 1 the file is wrong, 2 the module is not loaded or refused\n"
        "      a request (what was sent undone), 3 the undo failed too, 64 usage\n",
        to);
}

bool parse_options(int argc, char** argv, Options* o) {
  static const option kLong[] = {{"plan", no_argument, nullptr, 'n'},   {"keep", no_argument, nullptr, 'k'},
                                 {"quiet", no_argument, nullptr, 'q'},  {"status", no_argument, nullptr, 's'},
                                 {"json", no_argument, nullptr, 'j'},   {"help", no_argument, nullptr, 'h'},
                                 {nullptr, 0, nullptr, 0}};
  int c;
  while ((c = getopt_long(argc, argv, "nkqsjh", kLong, nullptr)) != -1) {
    switch (c) {
      case 'n': o->plan = true; break;
      case 'k': o->keep = true; break;
      case 'q': o->quiet = true; break;
      case 's': o->status = true; break;
      case 'j': o->json = true; break;
      case 'h': usage(stdout); exit(0);
      default: return false;
    }
  }
  if (o->status) return optind == argc && !o->plan && !o->keep;
  if (o->json || optind != argc - 1) return false;
  o->file = argv[optind];
  return true;
}

std::string text_of(const team_request& r) { return describe_team_request(&r, kTeamBodyLength); }

void say(const std::string& message) { fprintf(stderr, "trunxapply: %s\n", message.c_str()); }

// "REQUEST refused: why (status N)".
std::string refusal(const team_request& r, uint32_t status) {
  return text_of(r) + " refused: " + apply::status_text(r.hdr.cmd, status) + " (status " + std::to_string(status) + ")";
}

// Reads the live table; false (with the reason said) when it cannot be.
bool live_table(apply::Table* table, bool* loaded) {
  std::string why;
  switch (apply::read_live(table, &why)) {
    case apply::Live::kRead: *loaded = true; return true;
    case apply::Live::kNotLoaded: *loaded = false; return false;
    case apply::Live::kNotTrunx: say("the interface trunx does not answer as the module trunx"); break;
    case apply::Live::kFailed: say("reading the module's table: " + why); break;
  }
  *loaded = true;
  return false;
}

int show_status(const Options& o) {
  apply::Table table;
  bool loaded;
  if (!live_table(&table, &loaded) && loaded) return kModuleRefused;
  fputs((o.json ? apply::status_json(loaded, table) : apply::status_text(loaded, table)).c_str(), stdout);
  return kApplied;
}

// Sends the requests in order; the index of the one refused, or -1.
int send_all(const std::vector<team_request>& requests, bool quiet, uint32_t* status) {
  for (size_t i = 0; i < requests.size(); ++i) {
    team_request r = requests[i];
    if (!quiet) {
      printf("%s\n", text_of(r).c_str());
      fflush(stdout);
    }
    if (team_ioctl(&r) != 0) *status = kTeamIoctlFailed;
    else *status = r.hdr.status;
    if (*status != 0) return static_cast<int>(i);
  }
  return -1;
}

// After a refusal: the table back to what it was before this run, then
// each aggregator that was committed and whose devices now differ from its
// table committed again (a refused COMMIT has undone its own steps, so its
// devices are usually as they were). Devices are never taken away here.
bool undo(const apply::Table& before, bool quiet) {
  for (bool commit : {false, true}) {
    apply::Table now;
    bool loaded;
    if (!live_table(&now, &loaded)) {
      if (!loaded) say("the module trunx is gone; nothing to undo");
      return false;
    }
    apply::PlanOptions options;
    options.remake_uncommitted = false;
    options.commit = commit;
    std::vector<team_request> requests;
    std::string why;
    if (!apply::plan(now, before, options, &requests, &why)) {
      say("cannot work out the undo: " + why);
      return false;
    }
    uint32_t status = 0;
    int refused = send_all(requests, quiet, &status);
    if (refused >= 0) {
      say("undoing: " + refusal(requests[refused], status));
      return false;
    }
  }
  return true;
}

// An aggregator or virtual adapter the file makes takes a name no other
// interface of this machine has: its bond or VLAN device could not be made.
bool names_free(const apply::Wanted& wanted, const apply::Table& target, const apply::Table& live) {
  bool ok = true;
  const std::vector<std::string> ours = apply::module_devices(live);
  auto taken = [&](const std::string& name, const char* what) {
    if (std::find(ours.begin(), ours.end(), name) != ours.end() || !apply::interface_exists(name)) return;
    auto at = wanted.made_at.find(name);
    fprintf(stderr, "%s: %s %s: an interface of this name exists already, not made by trunx\n",
            at != wanted.made_at.end() ? at->second.c_str() : "trunxapply", what, name.c_str());
    ok = false;
  };
  for (const apply::Aggregator& a : target.aggregators) {
    if (!a.committed) continue;
    taken(a.name, "aggregator");
    if ((a.mode & kModeVlan) == 0) continue;
    for (const std::string& v : a.vadapters) taken(v, "virtual adapter");
  }
  return ok;
}

int apply_file(const Options& o) {
  check::program = "trunxapply";
  apply::Wanted wanted;
  if (!apply::read_wanted(o.file, &wanted)) return kFileWrong;

  apply::Table live;
  bool loaded;
  if (!live_table(&live, &loaded)) {
    if (!loaded) say("the module trunx is not loaded (modprobe trunx)");
    return kModuleRefused;
  }
  const apply::Table target = o.keep ? apply::keep_unnamed(wanted.table, live) : wanted.table;
  if (!names_free(wanted, target, live)) return kFileWrong;

  std::vector<team_request> requests;
  std::string why;
  if (!apply::plan(live, target, apply::PlanOptions{}, &requests, &why)) {
    say("a fault of trunxapply: " + why + "; nothing sent");
    return kPlannerFault;
  }
  if (o.plan) {
    for (const team_request& r : requests) printf("%s\n", text_of(r).c_str());
    return kApplied;
  }
  uint32_t status = 0;
  int refused = send_all(requests, o.quiet, &status);
  if (refused < 0) return kApplied;
  say(refusal(requests[refused], status));
  if (refused == 0 && status == kTeamIoctlFailed) return kModuleRefused;
  if (!undo(live, o.quiet)) {
    say("what was sent could not all be undone: see trunxapply --status");
    return kUndoFailed;
  }
  say("undone: the module's table is as it was before");
  return kModuleRefused;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (!parse_options(argc, argv, &o)) {
    usage(stderr);
    return kUsage;
  }
  int status = o.status ? show_status(o) : apply_file(o);
  fflush(stdout);
  return status;
}
