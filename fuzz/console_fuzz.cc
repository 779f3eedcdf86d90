// The console's language: any input, as the top-level command file, through
// the scanner, the statement reader and the real handlers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  fuzz::write_input("in", input);
  fuzz::check_cut_independence("in", input);
  return 0;
}
