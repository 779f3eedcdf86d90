// A program linked against ZARNPKT at load time, run by the tests as a second
// process of the machine named by TRUNXWIN_ROOT.
//   pktlib_process count   prints the library's process count while loaded
#include <cstdio>
#include <cstring>

#include "win32.h"
#include "zarnpkt.h"

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "count") == 0) {
    HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "SkeinGShared");
    auto* state = static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (state == nullptr) return 2;
    printf("count %d\n", static_cast<int>(state->ProcessCount));
    UnmapViewOfFile(state);
    CloseHandle(mapping);
    // Keep a reference to the library so that it is really linked in.
    return Z32I_GetLastError() == 0 ? 0 : 3;
  }
  return 1;
}
