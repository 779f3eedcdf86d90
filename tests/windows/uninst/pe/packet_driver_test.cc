// IsPacketDriverUnshared: the SharedDLLs count of the packet driver's file,
// named by its service's ImagePath from the fifth character on.
#include <gtest/gtest.h>

#include <string>

#include "support.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kShared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

struct PacketDriver : ::testing::Test {
  void SetUp() override {
    // Services the manager does not know: only their keys are read here.
    for (const char* name : {"ZARNPKT4", "ZARNPKT5"}) {
      ASSERT_TRUE(pkttest::remove_service(name));
      ASSERT_TRUE(delete_tree(kServices + name));
    }
    ASSERT_TRUE(delete_tree(kShared));
  }
  void TearDown() override {
    for (const char* name : {"ZARNPKT4", "ZARNPKT5"}) delete_tree(kServices + name);
    delete_tree(kShared);
  }
};

enum class Count { kNone, kDword, kText };

TEST_F(PacketDriver, TheSharedCountDecides) {
  const std::string file5 = "C:\\windows\\system32\\drivers\\ZARNPKT5.SYS";
  const std::string file4 = "C:\\windows\\system32\\drivers\\ZARNPKT4.SYS";
  struct Case {
    const char* what;
    unsigned major;
    const char* service;      // nullptr: no service key
    std::string image_path;   // "": no ImagePath value
    std::string counted;      // the value name the count is kept under
    Count kind;
    DWORD count;
    bool unshared;
  } cases[] = {
      {"no count", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kNone, 0, true},
      {"count 0", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 0, true},
      {"count 1", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 1, true},
      {"count 2", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 2, false},
      {"count 9", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 9, false},
      {"NT 4, count 2", 4, "ZARNPKT4", "\\??\\" + file4, file4, Count::kDword, 2, false},
      {"NT 4, count 1", 4, "ZARNPKT4", "\\??\\" + file4, file4, Count::kDword, 1, true},
      {"NT 4 asks for its own service", 4, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 1, false},
      {"count under the whole ImagePath", 5, "ZARNPKT5", "\\??\\" + file5, "\\??\\" + file5, Count::kDword, 2, true},
      {"count kept as text", 5, "ZARNPKT5", "\\??\\" + file5, file5, Count::kText, 2, false},
      {"no service key", 5, nullptr, "", file5, Count::kDword, 1, false},
      {"no ImagePath", 5, "ZARNPKT5", "", file5, Count::kDword, 1, false},
      {"another version", 6, "ZARNPKT5", "\\??\\" + file5, file5, Count::kDword, 1, false},
  };
  for (const Case& c : cases) {
    SetUp();
    if (c.service != nullptr) {
      ASSERT_TRUE(set_dword(kServices + c.service, "Type", 1));
      if (!c.image_path.empty()) {
        ASSERT_TRUE(set_string(kServices + c.service, "ImagePath", c.image_path, REG_EXPAND_SZ));
      }
    }
    ASSERT_TRUE(set_dword(kShared, "unrelated", 3));
    if (c.kind == Count::kDword) {
      ASSERT_TRUE(set_dword(kShared, c.counted.c_str(), c.count));
    } else if (c.kind == Count::kText) {
      ASSERT_TRUE(set_string(kShared, c.counted.c_str(), std::to_string(c.count)));
    }
    EXPECT_EQ(zarnu::IsPacketDriverUnshared(c.major), c.unshared) << c.what;
  }
}

TEST_F(PacketDriver, WithoutTheSharedCountsKeyTheServiceStays) {
  ASSERT_TRUE(set_string(kServices + "ZARNPKT5", "ImagePath", "\\??\\C:\\ZARNPKT5.SYS"));
  EXPECT_FALSE(zarnu::IsPacketDriverUnshared(5));
  ASSERT_TRUE(set_dword(kShared, "unrelated", 3));
  EXPECT_TRUE(zarnu::IsPacketDriverUnshared(5));
}

TEST(KeldaProbe, ADriverThatCannotStartMatchesNothing) {
  ASSERT_TRUE(pkttest::remove_service("KELDA"));
  const std::string target = system_directory() + "\\kelda.sys";
  DeleteFileA(target.c_str());
  zarnu::Scratch scratch = {};
  EXPECT_FALSE(zarnu::ProbeSlotThroughKelda(0, 1, 0, 0x0A10, scratch));
  EXPECT_STREQ(scratch, "");
  pkttest::ServiceConfig config;
  EXPECT_TRUE(pkttest::service_config("KELDA", &config));  // created all the same, as the package does
  EXPECT_NE(pkttest::service_state("KELDA"), static_cast<DWORD>(SERVICE_RUNNING));
  EXPECT_TRUE(pkttest::remove_service("KELDA"));
}

}  // namespace
