// libpcap's filter functions in ZARNPKT.DLL, and their Basic twins, against
// what Debian's libpcap gives natively on the same programs and frames
// (recorded at build time by bpf_record.cc).
#include <gtest/gtest.h>

#include <string>

#include "bpf_expected.h"
#include "library_loader.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

// Null when the module has no such export, which each test asserts before calling. The step
// through void* avoids the compiler's warning about casting between function types.
template <typename F>
F lookup(HMODULE module, const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// GoogleTest builds a new fixture for each test, so each one reads the cases and loads the library
// afresh.
struct Bpf : ::testing::Test {
  Library lib;
  std::vector<BpfCase> cases = read_bpf_expected(program_directory() + "bpf_expected.txt");
  void SetUp() override {
    ASSERT_TRUE(lib.load());
    // The reader answers a missing or malformed file with no cases; without this check the loops
    // would pass having compared nothing.
    ASSERT_GE(cases.size(), 5u) << "the recorded cases";
  }
};

TEST_F(Bpf, FilterGivesWhatLibpcapGives) {
  auto filter = lookup<decltype(&bpf_filter)>(lib.module, "bpf_filter");
  auto vb_filter = lookup<decltype(&VBbpf_filter)>(lib.module, "VBbpf_filter");
  ASSERT_TRUE(filter != nullptr && vb_filter != nullptr);
  int passed = 0, failed = 0;
  for (const BpfCase& c : cases) {
    for (const BpfFrame& f : c.frames) {
      const auto captured = static_cast<unsigned>(f.bytes.size());
      EXPECT_EQ(filter(c.program.data(), f.bytes.data(), f.wire, captured), f.result) << c.expression;
      EXPECT_EQ(vb_filter(c.program.data(), f.bytes.data(), f.wire, captured), f.result) << c.expression;
      (f.result != 0 ? passed : failed)++;
    }
  }
  // Counted from the recorded results, so a recording in which each frame passes, or each fails,
  // cannot make the comparison one-sided.
  EXPECT_GT(passed, 0) << "frames that pass";
  EXPECT_GT(failed, 0) << "frames that fail";
}

TEST_F(Bpf, ImageGivesWhatLibpcapGives) {
  auto image = lookup<decltype(&bpf_image)>(lib.module, "bpf_image");
  auto vb_image = lookup<decltype(&VBbpf_image)>(lib.module, "VBbpf_image");
  ASSERT_TRUE(image != nullptr && vb_image != nullptr);
  for (const BpfCase& c : cases) {
    ASSERT_EQ(c.images.size(), c.program.size()) << c.expression;
    for (size_t i = 0; i < c.program.size(); ++i) {
      // Copied into a string at once, so a later call that reuses the returned buffer cannot
      // affect the comparison.
      EXPECT_EQ(std::string(image(&c.program[i], static_cast<int>(i))), c.images[i]) << c.expression;
      EXPECT_EQ(std::string(vb_image(&c.program[i], static_cast<int>(i))), c.images[i]) << c.expression;
    }
  }
}

// bpf_dump prints: it runs in a program of its own whose output is caught.
TEST_F(Bpf, DumpPrintsWhatLibpcapPrints) {
  // Rebuilds the client's whole output, headers included: the first case with option 0 starts with
  // "=== 0 0".
  std::string expected;
  for (size_t i = 0; i < cases.size(); ++i) {
    for (int option = 0; option <= 3; ++option) {
      ASSERT_FALSE(cases[i].dumps[option].empty());
      expected += "=== " + std::to_string(i) + " " + std::to_string(option) + "\n";
      for (const std::string& line : cases[i].dumps[option]) expected += line + "\n";
    }
  }
  // The empty face leaves the client with one argument, which selects bpf_dump; "vb" selects
  // VBbpf_dump.
  for (const char* face : {"", "vb"}) {
    std::string out;
    const std::string args = "\"" + program_directory() + "bpf_expected.txt\" " + face;
    // The client exits with 2 when it reads no cases and 3 when the library or an export is
    // missing.
    ASSERT_EQ(run_program("pkt_bpf_dump.exe", args, &out), 0) << face;
    EXPECT_EQ(out, expected) << face;
  }
}

}  // namespace
