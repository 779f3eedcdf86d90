// Runs a program with its standard input from FILE (or /dev/null) and every
// output to /dev/null, and prints the CPU seconds (user + system) it took.
//   cpu_run INPUT PROGRAM [ARGS...]
#include <cstdio>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: %s INPUT PROGRAM [ARGS...]\n", argv[0]);
    return 2;
  }
  pid_t child = fork();
  if (child == 0) {
    int in = open(argv[1], O_RDONLY);
    int null = open("/dev/null", O_WRONLY);
    if (in < 0 || null < 0) _exit(127);
    dup2(in, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[2], argv + 2);
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || wait4(child, &status, 0, &usage) < 0) return 1;
  double seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                   static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  printf("%.6f\n", seconds);
  return WIFEXITED(status) && WEXITSTATUS(status) != 127 ? 0 : 1;
}
