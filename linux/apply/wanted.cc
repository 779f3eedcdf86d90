// The console's command set, run on a table of our own instead of the
// module: each statement builds the record the console would send, with the
// console's builders, and the record runs on the table as the module would
// run it. Statements that only read (STATUS, READ ...) change nothing;
// those that act outside the table (STOP TRUNX, WRITE MCAM, shell lines)
// have no place in a wanted state and are errors.
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "adapterio.h"
#include "check.h"
#include "commands.h"
#include "live.h"
#include "request_text.h"
#include "shell.h"
#include "team_channel.h"
#include "wanted.h"

namespace {

apply::Wanted* wanted = nullptr;

void run(const team_request& r) {
  if (wanted == nullptr) return;
  apply::Table& t = wanted->table;
  const std::string name = apply::field_name(r.name.name);
  uint32_t status = apply::run_request(t, r, [](const std::string& adapter) {
    if (apply::interface_exists(adapter)) return true;
    check::error(adapter + " is not an interface of this machine");
    return false;
  });
  if (status == apply::kUnknown && r.hdr.cmd == kTeamUseAdapter) return;  // said above
  if (status != apply::kOk) {
    std::string why = apply::status_text(r.hdr.cmd, status);
    if (const apply::Aggregator* a = t.aggregator(name); r.hdr.cmd == kTeamCommit && a != nullptr)
      apply::commit_check(t, *a, &why);
    check::error(describe_team_request(&r, kTeamBodyLength) + ": " + why + " (status " + std::to_string(status) + ")");
    return;
  }
  if (r.hdr.cmd == kTeamCreateAggregator || r.hdr.cmd == kTeamCreateVadapter) wanted->made_at[name] = check::where();
  if (r.hdr.cmd == kTeamCommit) wanted->committed_at[name] = check::where();
  if (r.hdr.cmd == kTeamDeleteAggregator) wanted->committed_at.erase(name);
}

void name_request(TeamCode code, const char* name) {
  team_request r;
  build_name_request(&r, code, name);
  run(r);
}

void pair_request(TeamCode code, const char* name, const char* aggregator) {
  team_request r;
  build_pair_request(&r, code, name, aggregator);
  run(r);
}

void no_place(const std::string& what) { check::error(what + " has no place in a wanted state: trunxapply does not run it"); }

std::string quoted(const char* text) { return std::string("\"") + text + "\""; }

}  // namespace

namespace apply {

bool read_wanted(const char* path, Wanted* w) {
  *w = Wanted{};
  wanted = w;
  const int before = check::errors;
  bool readable = check::read_file(path);
  wanted = nullptr;
  if (!readable) return false;
  // An aggregator the file commits is committed as the file leaves it.
  for (auto& [name, where] : w->committed_at) {
    Aggregator* a = w->table.aggregator(name);
    if (a == nullptr) continue;
    std::string why;
    if (commit_check(w->table, *a, &why) != kOk) {
      ++check::errors;
      fprintf(stderr, "%s: %s cannot be committed as the file leaves it: %s\n", where.c_str(), name.c_str(),
              why.c_str());
      continue;
    }
    a->committed = true;
  }
  for (Aggregator& a : w->table.aggregators)
    if (w->committed_at.count(a.name) == 0) a.committed = false;
  return check::errors == before;
}

}  // namespace apply

int connect_service_cmd() { return 0; }
// The module must be loaded for a file to be applied; loading it is the
// boot service's (or the administrator's) business.
int start_service_cmd() { return 0; }
int stop_service_cmd() {
  no_place("STOP TRUNX");
  return kCommandFailed;
}

int create_aggregator_cmd(const char* name) { name_request(kTeamCreateAggregator, name); return 0; }
int create_vadapter_cmd(const char* name) { name_request(kTeamCreateVadapter, name); return 0; }
int use_adapter_cmd(const char* name) { name_request(kTeamUseAdapter, name); return 0; }

int delete_cmd(const char* kind, const char* name) {
  if (strcasecmp(kind, "AGGREGATOR") == 0) name_request(kTeamDeleteAggregator, name);
  else if (strcasecmp(kind, "VADAPTER") == 0) name_request(kTeamDeleteVadapter, name);
  else if (strcasecmp(kind, "ADAPTER") == 0) name_request(kTeamDeleteAdapter, name);
  return 0;
}

int attach_adapter_cmd(const char* a, const char* g) { pair_request(kTeamAttachAdapter, a, g); return 0; }
int attach_vadapter_cmd(const char* v, const char* g) { pair_request(kTeamAttachVadapter, v, g); return 0; }
int detach_adapter_cmd(const char* a, const char* g) { pair_request(kTeamDetachAdapter, a, g); return 0; }
int detach_vadapter_cmd(const char* v, const char* g) { pair_request(kTeamDetachVadapter, v, g); return 0; }

int set_aggregator_mode_cmd(const char* aggregator, const char* attribute, const char* mode, int with_vlan) {
  team_request r;
  if (build_mode_request(&r, aggregator, attribute, mode, with_vlan)) run(r);
  else if (strcasecmp(attribute, "MODE") != 0) check::error(quoted(attribute) + " is no attribute of an aggregator (MODE)");
  else check::error(quoted(mode) + " is no mode (NONE, 802.3AD, GLB, VLB)");
  return 0;
}

int set_vadapter_attr_cmd(const char* vadapter, const char* attribute, const char* value) {
  team_request r;
  if (build_vadapter_attr_request(&r, vadapter, attribute, value)) run(r);
  else check::error(quoted(attribute) + " is no attribute of a virtual adapter (VLAN, PRIORITY)");
  return 0;
}

int commit_cmd(const char* aggregator) { name_request(kTeamCommit, aggregator); return 0; }
int release_cmd() { return 0; }
int ignored_statement_cmd(const char*) { return 0; }
int show_status(const char*, const char*) { return 0; }
int show_mcam_cmd(const char*, int, int) { return 0; }
int show_vcam_cmd(const char*, int, int) { return 0; }
int show_mode_cmd(const char*) { return 0; }

int write_mcam_cmd(const char*, int, const unsigned char*) {
  no_place("WRITE MCAM (an adapter's filter table)");
  return 0;
}

int write_vcam_cmd(const char*, int, int) {
  no_place("WRITE VCAM (an adapter's filter table)");
  return 0;
}

void run_shell_command(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  no_place(std::string("the shell line ") + quoted(text));
}
