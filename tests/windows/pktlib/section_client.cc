// A program linked against ZARNPKT at load time: the library attaches before
// main and detaches at exit. It prints the process count it finds.
//   pkt_section_client count     prints the count and the flag
#include <cstdio>
#include <cstring>

#include "win32.h"
#include "zarnpkt.h"

int main(int argc, char** argv) {
  if (argc != 2 || strcmp(argv[1], "count") != 0) return 1;
  HANDLE mapping = OpenFileMappingA(FILE_MAP_READ, FALSE, "SkeinGShared");
  auto* shared = mapping != nullptr
                     ? static_cast<const Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0))
                     : nullptr;
  if (shared == nullptr) return 2;
  printf("count %d flag %d\n", static_cast<int>(shared->ProcessCount), static_cast<int>(shared->UnloadOnLastDetach));
  fflush(stdout);
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
  return Z32I_GetLastError() == 0 ? 0 : 3;  // a call, so the library is really imported
}
