// The teaming commands: one request to the module (or one system program)
// per statement, the statement's messages, and 0 or kCommandFailed.
#include <cerrno>
#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

#include "commands.h"
#include "output.h"
#include "team_channel.h"
#include "token.h"

namespace {

// Folds every non-zero status into one failure value, whether it came from the module, from a
// failed I/O control (2) or from a word the builders refused (1).
int result_of(int status) { return status == 0 ? 0 : kCommandFailed; }

// Runs a module program by its full path and waits for it. True only when it
// ended normally with status 0.
bool run_module_program(const char* path, const char* name) {
  out_flush();  // our output comes before the program's
  pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // Until execv replaces the program, the child still has the console's signal handlers, and a
    // signal in that gap would run them here. Signals that are ignored would also stay ignored in
    // the new program.
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGQUIT, SIG_DFL);
    char* const argv[] = {const_cast<char*>(name), const_cast<char*>("trunx"), nullptr};
    execv(path, argv);
    // Reached only when execv failed. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and the non-zero code makes the parent report failure.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait while the child is still running, so EINTR waits again; any
  // other error counts as a failed run.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int module_program_cmd(const char* path, const char* name, const char* success, const char* failure) {
  if (geteuid() != 0) {
    err_put("Permission denied.\n");
    return kCommandFailed;
  }
  const bool ran = run_module_program(path, name);
  // Done before the result is looked at, so that a failed run also makes the next request check
  // the sysfs entry again.
  team_interface_changed();  // loaded or unloaded, or half way
  if (!ran) {
    err_put(failure);
    return kCommandFailed;
  }
  out_put(success);
  return 0;
}

}  // namespace

int use_adapter_cmd(const char* name) {
  int status = team_use_adapter(name);
  if (status != 0) {  // "Use adapter %s failed.\n"
    err_put("Use adapter ");
    err_put(name);
    err_put(" failed.\n");
  }
  return result_of(status);
}

// The outcome shows only in the printed line; the return value is 0 either way.
int create_vadapter_cmd(const char* name) {
  // "Create new vadapter %s.\n" or "Create new vadapter %s failed.\n"
  const bool created = team_create_vadapter(name) == 0;
  out_put("Create new vadapter ");
  out_put(name);
  out_put(created ? ".\n" : " failed.\n");
  return 0;
}

int create_aggregator_cmd(const char* name) {
  int status = team_create_aggregator(name);
  if (status == static_cast<int>(kStatusAggregatorExists)) out_put("Aggregator already exists.\n");
  return result_of(status);
}

// A kind that is none of the three sends nothing, prints nothing and returns 0. A failed delete
// returns kCommandFailed without a message.
int delete_cmd(const char* kind, const char* name) {
  int status;
  if (same_word(kind, "AGGREGATOR")) status = team_delete_aggregator(name);
  else if (same_word(kind, "VADAPTER")) status = team_delete_vadapter(name);
  else if (same_word(kind, "ADAPTER")) status = team_delete_adapter(name);
  else return 0;
  if (status != 0) return kCommandFailed;
  out_put("Delete aggregator successfully.\n");  // the same words for every kind
  return 0;
}

int attach_adapter_cmd(const char* adapter, const char* aggregator) {
  return result_of(team_attach_adapter(adapter, aggregator));
}

int attach_vadapter_cmd(const char* vadapter, const char* aggregator) {
  return result_of(team_attach_vadapter(vadapter, aggregator));
}

int detach_adapter_cmd(const char* adapter, const char* aggregator) {
  return result_of(team_detach_adapter(adapter, aggregator));
}

int detach_vadapter_cmd(const char* vadapter, const char* aggregator) {
  return result_of(team_detach_vadapter(vadapter, aggregator));
}

// An unknown attribute or mode word fails before anything is sent, and gives the same result as a
// refusal by the module.
int set_aggregator_mode_cmd(const char* aggregator, const char* attribute, const char* mode,
                            int with_vlan) {
  return result_of(team_set_mode(aggregator, attribute, mode, with_vlan));
}

// The value is read up to its first non-digit and capped: "12x" sends 12, and "99999999999" sends
// 2147483647.
int set_vadapter_attr_cmd(const char* vadapter, const char* attribute, const char* value) {
  return result_of(team_set_vadapter_attr(vadapter, attribute, value));
}

int commit_cmd(const char* aggregator) {
  int status = team_commit(aggregator);
  if (status == 0) out_put("Commit successfully.\n");
  return result_of(status);
}

int connect_service_cmd() {
  if (check_connection() != 0) {
    err_put("connect to TRUNX failed.\n");
    return kCommandFailed;
  }
  out_put("connect to TRUNX successfully.\n");
  return 0;
}

int ignored_statement_cmd(const char*) { return 0; }

// The status is dropped, so releasing with no module loaded also returns 0.
int release_cmd() {
  team_release();
  return 0;
}

// modprobe exits with 0 when the module is already loaded, so a repeated START reports success
// too.
int start_service_cmd() {
  return module_program_cmd("/sbin/modprobe", "modprobe", "start TRUNX successfully.\n",
                            "start TRUNX failed.\n");
}

// rmmod fails when the module is not loaded or is in use, and STOP then prints its failure text.
int stop_service_cmd() {
  return module_program_cmd("/sbin/rmmod", "rmmod", "stop TRUNX successfully.\n",
                            "stop TRUNX failed.\n");
}
