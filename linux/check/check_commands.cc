// trunxcheck's side of the command set: every record is listed, and the
// statements that send nothing say why.
#include <string>

#include "check.h"
#include "commands.h"
#include "request_sink.h"
#include "request_text.h"
#include "shell.h"

// The length goes along because records differ in size: a list query, an object query and a plain
// body each have their own.
void on_team_request(const team_request& r, size_t length) { check::request(describe_team_request(&r, length)); }

void on_adapter_request(const char* adapter, const void* record, size_t length) {
  check::request(describe_adapter_request(adapter, record, length));
}

// Like the requests, these lines appear only with -r and without -q, and add nothing to the error
// count.
void on_no_request(const std::string& why) { check::sends_nothing(why); }

int start_service_cmd() {
  check::sends_nothing("START TRUNX runs /sbin/modprobe trunx as root; not run here");
  return 0;
}

// Returns 0, so a STOP TRUNX is listed here without counting as a failed statement.
int stop_service_cmd() {
  check::sends_nothing("STOP TRUNX runs /sbin/rmmod trunx as root; not run here");
  return 0;
}

int ignored_statement_cmd(const char* statement) {
  check::sends_nothing(std::string(statement) + " is accepted and does nothing");
  return 0;
}

void run_shell_command(const char* text) {
  check::sends_nothing(std::string("the shell line \"") + text + "\" is not run here");
}
