// EXECUTE nesting: the input is cut at each record separator (0x1e) into the
// files f0, f1, ... f9, which may execute each other; f0 is the command file.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "harness.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  for (int i = 0; i < fuzz::kExecutableFiles; ++i) {
    size_t cut = i + 1 < fuzz::kExecutableFiles ? input.find('\x1e') : std::string_view::npos;
    fuzz::write_input(fuzz::executable_name(i), input.substr(0, cut));
    input = cut == std::string_view::npos ? std::string_view() : input.substr(cut + 1);
  }
  fuzz::check_cut_independence(fuzz::executable_name(0),
                               std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
