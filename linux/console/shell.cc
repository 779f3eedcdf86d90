#include "shell.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output.h"

namespace {

// In the child: become the real user's login shell, or end quietly.
[[noreturn]] void exec_login_shell(const char* text) {
  signal(SIGINT, SIG_DFL);
  signal(SIGTERM, SIG_DFL);
  signal(SIGQUIT, SIG_DFL);
  const passwd* entry = getpwuid(getuid());
  if (entry == nullptr) _exit(0);  // no account entry: no shell to start
  // An empty shell field means the standard shell, as for a login.
  const char* shell = (entry->pw_shell != nullptr && entry->pw_shell[0] != '\0') ? entry->pw_shell
                                                                                 : "/bin/sh";
  const char* slash = strrchr(shell, '/');
  const char* name = slash != nullptr ? slash + 1 : shell;
  if (text[0] == '\0') execl(shell, name, static_cast<char*>(nullptr));
  else execl(shell, name, "-c", text, static_cast<char*>(nullptr));
  _exit(0);
}

}  // namespace

void run_shell_command(const char* text) {
  out_flush();  // what the console printed comes before what the shell prints
  pid_t child = fork();
  if (child < 0) return;
  if (child == 0) exec_login_shell(text);
  while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
}
