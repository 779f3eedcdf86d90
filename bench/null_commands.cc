// A command interface that does nothing, so that the benchmark measures the
// scanner and the statement reader alone. Lines and errors are counted.
#include "commands.h"
#include "console.h"
#include "shell.h"

long long bench_lines = 0;
long long bench_errors = 0;

int connect_service_cmd() { return 0; }
int start_service_cmd() { return 0; }
int stop_service_cmd() { return 0; }
int create_aggregator_cmd(const char*) { return 0; }
int create_vadapter_cmd(const char*) { return 0; }
int use_adapter_cmd(const char*) { return 0; }
int delete_cmd(const char*, const char*) { return 0; }
int attach_adapter_cmd(const char*, const char*) { return 0; }
int attach_vadapter_cmd(const char*, const char*) { return 0; }
int detach_adapter_cmd(const char*, const char*) { return 0; }
int detach_vadapter_cmd(const char*, const char*) { return 0; }
int set_aggregator_mode_cmd(const char*, const char*, const char*, int) { return 0; }
int set_vadapter_attr_cmd(const char*, const char*, const char*) { return 0; }
int commit_cmd(const char*) { return 0; }
int release_cmd() { return 0; }
int ignored_statement_cmd(const char*) { return 0; }
int show_status(const char*, const char*) { return 0; }
int show_mcam_cmd(const char*, int, int) { return 0; }
int show_vcam_cmd(const char*, int, int) { return 0; }
int write_mcam_cmd(const char*, int, const unsigned char*) { return 0; }
int write_vcam_cmd(const char*, int, int) { return 0; }
int show_mode_cmd(const char*) { return 0; }
void run_shell_command(const char*) {}
void report_parse_error(const Scanner&, const char*) { ++bench_errors; }
void print_prompt(const Scanner&) { ++bench_lines; }
