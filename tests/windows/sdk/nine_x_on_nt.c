/* ZARNu's 9x detection called on the NT family, as a caller of the SDK might
   by mistake: with an identifier that is not one of the maker's it returns 0
   without touching the ports; with one of them its first port instruction
   ends the process (STATUS_PRIVILEGED_INSTRUCTION), so the last line is never
   printed (tests/windows/sdk/sdk-check.sh nine-x). */
#include <stdio.h>

#include "torvin_ids.h"
#include "zarnu.h"

int main(void) {
  DWORD word = 0x1234, found;
  char area[256] = "";
  found = IsTorvinNIC9X(0, &word, area);
  printf("another identifier: %lu, count %lu\n", (unsigned long)found, (unsigned long)word);
  fflush(stdout);
  word = TORVIN_DEVICE_ID_A;
  found = IsTorvinNIC9X(0, &word, area);
  printf("the scan returned %lu\n", (unsigned long)found);
  return 0;
}
