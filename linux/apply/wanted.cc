// trunxapply's side of the command set: each record a statement would send
// runs on a table of our own as the module would run it. Statements that
// only read (STATUS, READ ...) change nothing; those that act outside the
// table (STOP TRUNX, WRITE MCAM, shell lines) have no place in a wanted
// state and are errors.
#include <cstdio>
#include <cstring>
#include <string>

#include "adapterio.h"
#include "check.h"
#include "commands.h"
#include "live.h"
#include "request_sink.h"
#include "request_text.h"
#include "shell.h"
#include "wanted.h"

namespace {

apply::Wanted* wanted = nullptr;
int errors_before = 0;  // check::errors when the file was opened

// After the first error the table is no longer what the file means: later
// statements are still read (and their syntax errors reported), not run.
void run(const team_request& r) {
  if (wanted == nullptr || check::errors > errors_before) return;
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

void no_place(const std::string& what) { check::error(what + " has no place in a wanted state: trunxapply does not run it"); }

}  // namespace

namespace apply {

bool read_wanted(const char* path, Wanted* w) {
  *w = Wanted{};
  wanted = w;
  const int before = errors_before = check::errors;
  bool readable = check::read_file(path);
  wanted = nullptr;
  if (!readable || check::errors > before) return false;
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

void on_team_request(const team_request& r, size_t) { run(r); }

void on_adapter_request(const char*, const void* record, size_t) {
  uint32_t code;
  memcpy(&code, record, sizeof code);
  if (code == kAdapterWriteMcam) no_place("WRITE MCAM (an adapter's filter table)");
  if (code == kAdapterWriteVcam) no_place("WRITE VCAM (an adapter's filter table)");
}

void on_no_request(const std::string& why) { check::error(why); }

// The module must be loaded for a file to be applied; loading it is the
// boot service's (or the administrator's) business.
int start_service_cmd() { return 0; }

int stop_service_cmd() {
  no_place("STOP TRUNX");
  return kCommandFailed;
}

int ignored_statement_cmd(const char*) { return 0; }

void run_shell_command(const char* text) {
  while (*text == ' ' || *text == '\t') ++text;
  no_place(std::string("the shell line \"") + text + "\"");
}
