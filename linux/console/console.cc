#include "console.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "adapterio.h"
#include "commands.h"
#include "grammar.h"
#include "output.h"
#include "scanner.h"

namespace {

constexpr int kUsageStatus = 255;

void print_usage(const char* program) {
  out_put("Usage:\n");
  out_printf("\n%s [options]\n", program);
  out_put(
      "Options:\n"
      "    -h:  Display this help\n"
      "    -s:  Show TRUNX status\n"
      "    -w [filename]: Write current configuration to a file\n"
      "       if the filename is not specified, default filename [/etc/trunx/trunx.conf] is used\n");
}

// SIGINT, SIGTERM, SIGQUIT: release the module and end, at whatever point the
// signal arrives. Only async-signal-safe calls from here on.
void on_terminate_signal(int) {
  release_cmd();
  out_flush_from_signal();
  _exit(0);
}

void install_terminate_handler() {
  struct sigaction action {};
  action.sa_handler = on_terminate_signal;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) sigaddset(&action.sa_mask, sig);
  for (int sig : {SIGINT, SIGTERM, SIGQUIT}) sigaction(sig, &action, nullptr);
}

// The command file is opened for update, like the configuration files the
// console's users edit: a file they may not write is refused. A pipe opened
// for update would make the console a writer of its own input, whose end then
// never comes: a pipe is read through a read-only open of the same pipe, and
// the update descriptor is let go.
int open_command_file(const char* path) {
  int fd = open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) {
    err_printf("%s: %s\n", path, strerror(errno));
    console_exit(1);
  }
  struct stat st {};
  if (fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode)) {
    std::string same_pipe = "/proc/self/fd/" + std::to_string(fd);
    int reader = open(same_pipe.c_str(), O_RDONLY | O_CLOEXEC);
    if (reader < 0) reader = open(path, O_RDONLY | O_CLOEXEC);  // no /proc: by name
    if (reader < 0) {
      err_printf("%s: %s\n", path, strerror(errno));
      console_exit(1);
    }
    close(fd);
    fd = reader;
  }
  return fd;
}

}  // namespace

void report_parse_error(const Scanner& scanner, const char* message) {
  if (scanner.input_is_terminal()) {
    std::string line(message);
    line.append(" at \"").append(scanner.last_text()).append("\"\n");
    err_put(line);
    return;
  }
  err_printf("%s at line %d.\n", message, scanner.line_number());
  console_exit(1);
}

void print_prompt(const Scanner& scanner) {
  if (scanner.input_is_terminal()) out_put("TRUNX> ");
}

int console_main(int argc, char** argv) {
  std::set_new_handler(die_out_of_memory);
  adapter_print = [](const char* text) { out_put(text); };
  int input = STDIN_FILENO;
  install_terminate_handler();

  // A leading '-' keeps file arguments in place among the options.
  int option;
  while ((option = getopt(argc, argv, "-a:d:h")) != -1) {
    switch (option) {
      case 1:
        input = open_command_file(optarg);  // a later file replaces an earlier one
        break;
      case 'a':
      case 'd':
        break;  // accepted for compatibility; the value is not used
      default:  // -h, or getopt has already complained
        print_usage(argv[0]);
        console_exit(kUsageStatus);
    }
  }

  Scanner scanner(input);
  if (scanner.input_is_terminal()) {
    out_put("TRUNX Ver. 0.0.1\n");
    print_prompt(scanner);
  }
  // BYE has released the module itself; the end of the input has not.
  if (parse_commands(scanner) != kReaderBye) release_cmd();
  console_exit(0);
}
