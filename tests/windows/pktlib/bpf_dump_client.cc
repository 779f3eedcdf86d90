// Runs ZARNPKT's bpf_dump (or VBbpf_dump) on every recorded program with
// every option, so that a test can catch what it prints on standard output;
// each dump follows a line "=== FILTER OPTION":
//   pkt_bpf_dump EXPECTED-FILE [vb]
#include <cstdio>
#include <string>

#include "bpf_expected.h"
#include "win32.h"
#include "zarnpkt.h"

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  std::vector<pkttest::BpfCase> cases = pkttest::read_bpf_expected(argv[1]);
  bool vb = argc > 2 && std::string(argv[2]) == "vb";
  if (cases.empty()) return 2;
  HMODULE library = LoadLibraryA("ZARNPKT.DLL");
  if (library == nullptr) return 3;
  auto dump = reinterpret_cast<decltype(&bpf_dump)>(reinterpret_cast<void*>(GetProcAddress(library, "bpf_dump")));
  auto vb_dump =
      reinterpret_cast<decltype(&VBbpf_dump)>(reinterpret_cast<void*>(GetProcAddress(library, "VBbpf_dump")));
  if (dump == nullptr || vb_dump == nullptr) return 3;
  for (size_t i = 0; i < cases.size(); ++i) {
    bpf_program program{static_cast<u_int>(cases[i].program.size()), cases[i].program.data()};
    for (int option = 0; option <= 3; ++option) {
      fprintf(stdout, "=== %zu %d\n", i, option);
      fflush(stdout);
      if (vb) {
        vb_dump(&program, option);
      } else {
        dump(&program, option);
      }
      fflush(stdout);
    }
  }
  return 0;
}
