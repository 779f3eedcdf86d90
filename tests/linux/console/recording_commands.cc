/*
 * Defines the command functions the parser calls, so that each call is appended to one list as
 * text instead of being carried out. The handlers turn their arguments into strings and pass them
 * to record(), which adds the line the scanner has reached. The list, the scanner pointer and the
 * stop result are globals shared by all of them, so reset() has to run before each parse. Handlers
 * that return a status report 0, except the stop handler, whose result a test can choose.
 */
#include "recording_commands.h"

#include <cstdio>
#include <initializer_list>
#include <string>

#include "commands.h"
#include "console.h"
#include "scanner.h"
#include "shell.h"

namespace recording {

std::vector<std::string> calls;
// Borrowed, not owned: it must point to a live scanner whenever a handler runs, since record()
// uses it without a check.
const Scanner* scanner = nullptr;
int stop_result = 0;

void reset(const Scanner* s) {
  calls.clear();
  scanner = s;
  stop_result = 0;
}

namespace {

// Building a std::string from a null pointer is undefined, so an absent argument becomes the word
// null, as in show_status(ADAPTER,null).
std::string text(const char* s) { return s == nullptr ? "null" : s; }

void record(const char* name, std::initializer_list<std::string> args) {
  std::string call = std::string(name) + "(";
  bool first = true;
  for (const std::string& a : args) {
    if (!first) call += ",";
    call += a;
    first = false;
  }
  // The line is read at the moment of the call, which is what lets a test tell an action run
  // within its line from one run after the line end.
  call += ") @" + std::to_string(scanner->line_number());
  calls.push_back(call);
}

}  // namespace
}  // namespace recording

using recording::record;
using recording::text;

int connect_service_cmd() { record("connect_service_cmd", {}); return 0; }
int start_service_cmd() { record("start_service_cmd", {}); return 0; }
int stop_service_cmd() {
  record("stop_service_cmd", {});
  // A nonzero value set after reset() makes the stop look failed to the parser.
  return recording::stop_result;
}
int create_aggregator_cmd(const char* n) { record("create_aggregator_cmd", {text(n)}); return 0; }
int create_vadapter_cmd(const char* n) { record("create_vadapter_cmd", {text(n)}); return 0; }
int use_adapter_cmd(const char* n) { record("use_adapter_cmd", {text(n)}); return 0; }
int delete_cmd(const char* k, const char* n) { record("delete_cmd", {text(k), text(n)}); return 0; }
int attach_adapter_cmd(const char* a, const char* b) {
  record("attach_adapter_cmd", {text(a), text(b)});
  return 0;
}
int attach_vadapter_cmd(const char* a, const char* b) {
  record("attach_vadapter_cmd", {text(a), text(b)});
  return 0;
}
int detach_adapter_cmd(const char* a, const char* b) {
  record("detach_adapter_cmd", {text(a), text(b)});
  return 0;
}
int detach_vadapter_cmd(const char* a, const char* b) {
  record("detach_vadapter_cmd", {text(a), text(b)});
  return 0;
}
int set_aggregator_mode_cmd(const char* a, const char* attr, const char* mode, int with_vlan) {
  record("set_aggregator_mode_cmd", {text(a), text(attr), text(mode), std::to_string(with_vlan)});
  return 0;
}
int set_vadapter_attr_cmd(const char* v, const char* attr, const char* value) {
  // The value is recorded as the text received, so 0012 keeps its zeros, unlike the int arguments
  // of other handlers.
  record("set_vadapter_attr_cmd", {text(v), text(attr), text(value)});
  return 0;
}
int commit_cmd(const char* a) { record("commit_cmd", {text(a)}); return 0; }
int release_cmd() { record("release_cmd", {}); return 0; }
int ignored_statement_cmd(const char* s) { record("ignored_statement_cmd", {text(s)}); return 0; }
int show_status(const char* k, const char* n) { record("show_status", {text(k), text(n)}); return 0; }
int show_mcam_cmd(const char* a, int f, int l) {
  record("show_mcam_cmd", {text(a), std::to_string(f), std::to_string(l)});
  return 0;
}
int show_vcam_cmd(const char* a, int f, int l) {
  record("show_vcam_cmd", {text(a), std::to_string(f), std::to_string(l)});
  return 0;
}
int write_mcam_cmd(const char* a, int i, const unsigned char mac[6]) {
  // Six pairs of digits, five colons and the terminating zero make 18. The bytes are printed in
  // lower case, so AA:bb in the input is recorded as aa:bb.
  char hex[18];
  snprintf(hex, sizeof hex, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
           mac[5]);
  record("write_mcam_cmd", {text(a), std::to_string(i), hex});
  return 0;
}
int write_vcam_cmd(const char* a, int i, int v) {
  record("write_vcam_cmd", {text(a), std::to_string(i), std::to_string(v)});
  return 0;
}
int show_mode_cmd(const char* a) { record("show_mode_cmd", {text(a)}); return 0; }

void run_shell_command(const char* t) { record("run_shell_command", {text(t)}); }

void report_parse_error(const Scanner& s, const char* message) {
  // The scanner's last text is the token that was refused; for a missing word this is the line
  // end, recorded as a real newline character.
  record("error", {std::string(message) + " at " + std::string(s.last_text())});
}

// Prompts bypass record() and carry no line, so a test can filter them out by comparing with the
// plain word.
void print_prompt(const Scanner&) { recording::calls.push_back("prompt"); }
