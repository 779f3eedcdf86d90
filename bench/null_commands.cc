// A command interface that does nothing, so that the benchmark measures the
// scanner and the statement reader alone. Statements (each runs one
// operation, or prints one of the console's texts) and errors are counted.
#include "commands.h"
#include "console.h"
#include "help.h"
#include "shell.h"

long long bench_statements = 0;
long long bench_errors = 0;

namespace {
int counted() {
  ++bench_statements;
  return 0;
}
}  // namespace

// The console's texts, counted and not printed (the core's own are not linked).
void print_syntax_help() { counted(); }
void print_aggregator_attributes() { counted(); }
void print_vadapter_attributes() { counted(); }

int connect_service_cmd() { return counted(); }
int start_service_cmd() { return counted(); }
int stop_service_cmd() { return counted(); }
int create_aggregator_cmd(const char*) { return counted(); }
int create_vadapter_cmd(const char*) { return counted(); }
int use_adapter_cmd(const char*) { return counted(); }
int delete_cmd(const char*, const char*) { return counted(); }
int attach_adapter_cmd(const char*, const char*) { return counted(); }
int attach_vadapter_cmd(const char*, const char*) { return counted(); }
int detach_adapter_cmd(const char*, const char*) { return counted(); }
int detach_vadapter_cmd(const char*, const char*) { return counted(); }
int set_aggregator_mode_cmd(const char*, const char*, const char*, int) { return counted(); }
int set_vadapter_attr_cmd(const char*, const char*, const char*) { return counted(); }
int commit_cmd(const char*) { return counted(); }
int release_cmd() { return counted(); }
int ignored_statement_cmd(const char*) { return counted(); }
int show_status(const char*, const char*) { return counted(); }
int show_mcam_cmd(const char*, int, int) { return counted(); }
int show_vcam_cmd(const char*, int, int) { return counted(); }
int write_mcam_cmd(const char*, int, const unsigned char*) { return counted(); }
int write_vcam_cmd(const char*, int, int) { return counted(); }
int show_mode_cmd(const char*) { return counted(); }
void run_shell_command(const char*) { counted(); }
void report_parse_error(const Scanner&, const char*) { ++bench_errors; }
void print_prompt(const Scanner&) {}
