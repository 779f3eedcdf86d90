// A program linked at load time against the test DLL: by the time main() runs
// the DLL has attached (or the program has been ended for it).
#include <cstdio>

#include "win32.h"

extern "C" int TestDllAttaches(void);
extern "C" int TestDllDetaches(void);

int main() {
  std::printf("attaches=%d detaches=%d\n", TestDllAttaches(), TestDllDetaches());
  return 0;
}
