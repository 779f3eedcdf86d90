// trunxcheck: reads command files as trunxctl would, with the same scanner
// and statement reader, and reports every syntax error with its file and
// line; with -r it lists the requests the files would send. It sends
// nothing, runs nothing and needs neither the module nor root.
#include <cstdio>
#include <unistd.h>

#include "check.h"

namespace {

constexpr int kUsageStatus = 2;

void usage(FILE* to) {
  fputs("usage: trunxcheck [-q] [-r] FILE...   (- for standard input)\n"
        "  -q  print nothing; the exit status tells (0 clean, 1 errors, 2 unreadable)\n"
        "  -r  list the requests each statement would send, and the statements that send nothing\n",
        to);
}

}  // namespace

int main(int argc, char** argv) {
  int option;
  while ((option = getopt(argc, argv, "qrh")) != -1) {
    switch (option) {
      case 'q': check::options.quiet = true; break;
      case 'r': check::options.requests = true; break;
      case 'h': usage(stdout); return 0;
      default: usage(stderr); return kUsageStatus;
    }
  }
  if (optind == argc) {
    usage(stderr);
    return kUsageStatus;
  }
  bool unreadable = false;
  for (int i = optind; i < argc; ++i) {
    if (!check::read_file(argv[i])) unreadable = true;
  }
  fflush(stdout);
  if (unreadable) return 2;
  return check::errors > 0 ? 1 : 0;
}
