// Opens the named section given as argv[1] on the machine of $TRUNXWIN_ROOT,
// increments the counter at its start and says whether the section already
// existed. Keeps the section open until standard input ends, then prints the
// counter again.
#include <cstdio>
#include <iostream>
#include <string>

#include "win32.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  HANDLE section = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, argv[1]);
  if (section == nullptr) {
    std::printf("error=%u\n", GetLastError());
    return 1;
  }
  bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
  auto* counter = static_cast<LONG volatile*>(MapViewOfFile(section, FILE_MAP_WRITE, 0, 0, 0));
  if (counter == nullptr) return 1;
  LONG now = InterlockedIncrement(counter);
  std::printf("existed=%d count=%d\n", existed ? 1 : 0, static_cast<int>(now));
  std::fflush(stdout);
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  std::printf("final=%d\n", static_cast<int>(*counter));
  UnmapViewOfFile(const_cast<LONG*>(counter));
  CloseHandle(section);
  return 0;
}
