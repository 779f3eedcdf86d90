// IsPacketDriverUnshared: the SharedDLLs count of the packet driver's file,
// named by its service's ImagePath from the fifth character on.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "import_patch.h"
#include "support.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

const std::string kServices = "SYSTEM\\CurrentControlSet\\Services\\";
const std::string kShared = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";

struct PacketDriver : ::testing::Test {
  // The table test calls this again before each case, so it has to succeed on a registry that is
  // already bare; delete_tree counts a missing key as deleted. The whole SharedDLLs key goes, so
  // no count from an earlier case can decide a later one.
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

// A count as it is stored: its registry type and bytes.
struct Stored {
  // Type and bytes are handed to the registry as they are, so a case can store a length that does
  // not suit its type.
  DWORD type;
  std::vector<uint8_t> bytes;
};
Stored none() { return {REG_NONE, {0xEE}}; }  // no value at all (the bytes mark it)
Stored dword(DWORD value) {
  // Least significant byte first, as Windows keeps a REG_DWORD: 0x10000 becomes 00 00 01 00, which
  // a reader of only the low two bytes would take for 0.
  return {REG_DWORD, {uint8_t(value), uint8_t(value >> 8), uint8_t(value >> 16), uint8_t(value >> 24)}};
}
Stored text(const char* value) {
  // The closing zero is stored too, so "2" is the two bytes 32 00, which read as a number give 50
  // and not 2.
  return {REG_SZ, std::vector<uint8_t>(value, value + strlen(value) + 1)};
}
// Both the type and the marker byte must match, so a case could still store a real REG_NONE value
// with other bytes.
bool is_none(const Stored& s) { return s.type == REG_NONE && s.bytes == std::vector<uint8_t>{0xEE}; }

// The value is expected to be read as raw little-endian bytes, with those not stored taken as 0,
// and only a count below 2 means unshared. One byte 01 gives 1, 00 02 gives 0x200, and big-endian
// 1 gives 0x01000000. A missing value counts as unshared, but one longer than four bytes does not,
// even if it is all zeros.
TEST_F(PacketDriver, TheSharedCountDecides) {
  const std::string file5 = "C:\\windows\\system32\\drivers\\ZARNPKT5.SYS";
  const std::string file4 = "C:\\windows\\system32\\drivers\\ZARNPKT4.SYS";
  // The prefix is four characters long, so the name from the fifth character on is exactly file5
  // or file4.
  const std::string path5 = "\\??\\" + file5, path4 = "\\??\\" + file4;
  struct Case {
    const char* what;
    // Major version 4 goes with ZARNPKT4 and 5 with ZARNPKT5; for 6 the answer is false even where
    // the count is 1.
    unsigned major;
    const char* service;     // nullptr: no service key
    const char* image_path;  // nullptr: no ImagePath value
    // Normally the file's path. The case that uses path5 puts a count of 2 where it must not be
    // found, so the result is the same as with no count.
    std::string counted;     // the value name the count is kept under ("": the default value)
    Stored count;
    bool unshared;
  } cases[] = {
      {"no count", 5, "ZARNPKT5", path5.c_str(), file5, none(), true},
      {"count 0", 5, "ZARNPKT5", path5.c_str(), file5, dword(0), true},
      {"count 1", 5, "ZARNPKT5", path5.c_str(), file5, dword(1), true},
      {"count 2", 5, "ZARNPKT5", path5.c_str(), file5, dword(2), false},
      {"count 9", 5, "ZARNPKT5", path5.c_str(), file5, dword(9), false},
      {"count 0x10000", 5, "ZARNPKT5", path5.c_str(), file5, dword(0x10000), false},
      {"NT 4, count 2", 4, "ZARNPKT4", path4.c_str(), file4, dword(2), false},
      {"NT 4, count 1", 4, "ZARNPKT4", path4.c_str(), file4, dword(1), true},
      {"NT 4 asks for its own service", 4, "ZARNPKT5", path5.c_str(), file5, dword(1), false},
      {"count under the whole ImagePath", 5, "ZARNPKT5", path5.c_str(), path5, dword(2), true},
      // Up to four bytes of the value, whatever its type.
      {"count 2 as binary", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {2, 0, 0, 0}}, false},
      {"count 1 as binary", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {1, 0, 0, 0}}, true},
      {"count 2 in two bytes", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {2, 0}}, false},
      {"count 1 in one byte", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {1}}, true},
      {"count 0x200 in two bytes", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {0, 2}}, false},
      {"an empty value", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {}}, true},
      {"big-endian 1 read as stored", 5, "ZARNPKT5", path5.c_str(), file5, {REG_DWORD_BIG_ENDIAN, {0, 0, 0, 1}},
       false},
      {"count kept as text", 5, "ZARNPKT5", path5.c_str(), file5, text("2"), false},
      {"count 1 kept as text is '1'", 5, "ZARNPKT5", path5.c_str(), file5, text("1"), false},
      {"eight bytes do not fit", 5, "ZARNPKT5", path5.c_str(), file5, {REG_QWORD, {1, 0, 0, 0, 0, 0, 0, 0}}, false},
      {"five bytes do not fit", 5, "ZARNPKT5", path5.c_str(), file5, {REG_BINARY, {0, 0, 0, 0, 0}}, false},
      // An ImagePath of fewer than five characters names the default value.
      {"short ImagePath, default count 2", 5, "ZARNPKT5", "ab.s", "", dword(2), false},
      {"short ImagePath, default count 1", 5, "ZARNPKT5", "ab.s", "", dword(1), true},
      {"short ImagePath, no default", 5, "ZARNPKT5", "ab.s", "", none(), true},
      {"empty ImagePath, default count 3", 5, "ZARNPKT5", "", "", {REG_BINARY, {3}}, false},
      {"no service key", 5, nullptr, nullptr, file5, dword(1), false},
      {"no ImagePath", 5, "ZARNPKT5", nullptr, file5, dword(1), false},
      {"another version", 6, "ZARNPKT5", path5.c_str(), file5, dword(1), false},
  };
  for (const Case& c : cases) {
    // The fixture's own SetUp runs once per test, not once per case; without this call the count 9
    // of one case would still be there for the next.
    SetUp();
    if (c.service != nullptr) {
      // Writing Type creates the service key, which keeps "no ImagePath" (key present, value
      // missing) apart from "no service key".
      ASSERT_TRUE(set_dword(kServices + c.service, "Type", 1));
      if (c.image_path != nullptr) {
        ASSERT_TRUE(set_string(kServices + c.service, "ImagePath", c.image_path, REG_EXPAND_SZ));
      }
    }
    // This makes the SharedDLLs key exist in every case, so "no count" means a missing value. A
    // missing key has the opposite result, tested further down.
    ASSERT_TRUE(set_dword(kShared, "unrelated", 3));
    // An empty byte list is still written, as a value of length 0; only none() leaves the value
    // out.
    if (!is_none(c.count)) {
      ASSERT_EQ(RegSetKeyValueA(HKEY_LOCAL_MACHINE, kShared.c_str(), c.counted.c_str(), c.count.type,
                                c.count.bytes.data(), static_cast<DWORD>(c.count.bytes.size())),
                ERROR_SUCCESS)
          << c.what;
    }
    EXPECT_EQ(zarnu::IsPacketDriverUnshared(c.major), c.unshared) << c.what;
  }
}

// The service and its path stay the same and no count is ever stored; only the presence of the
// SharedDLLs key turns the answer from false to true.
TEST_F(PacketDriver, WithoutTheSharedCountsKeyTheServiceStays) {
  ASSERT_TRUE(set_string(kServices + "ZARNPKT5", "ImagePath", "\\??\\C:\\ZARNPKT5.SYS"));
  EXPECT_FALSE(zarnu::IsPacketDriverUnshared(5));
  ASSERT_TRUE(set_dword(kShared, "unrelated", 3));
  EXPECT_TRUE(zarnu::IsPacketDriverUnshared(5));
}

// With kelda.sys deleted the service can be registered but not started. The probe must then report
// no match, leave the scratch text empty and still leave the service behind.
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

// Every attempt this program makes to open "\\.\KELDA" (the probe is linked
// into it, so it is this program's CreateFileA).
int g_kelda_opens = 0;
// Holds the real CreateFileA, to which the counting function passes each call. It is null until
// the import has been patched, so it must be set before the probe runs.
decltype(&CreateFileA) g_create_file = nullptr;
HANDLE WINAPI counted_create_file(LPCSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                  DWORD disposition, DWORD flags, HANDLE templ) {
  // The whole name is compared without regard to case, so "\\.\KELDACtl" is not counted. The null
  // test comes first because _stricmp needs two strings.
  if (name != nullptr && _stricmp(name, "\\\\.\\KELDA") == 0) ++g_kelda_opens;
  return g_create_file(name, access, share, security, disposition, flags, templ);
}

// The refused start has to come first: the second case leaves the driver running, and a running
// driver cannot be made to fail its start.
TEST(KeldaProbe, AStartThatFailsIsNotTakenForRunning) {
  ASSERT_TRUE(pkttest::remove_service("KELDA"));
  const std::string target = system_directory() + "\\kelda.sys";
  DeleteFileA(target.c_str());
  ASSERT_TRUE(CopyFileA((bin_directory() + "\\kelda.sys").c_str(), target.c_str(), FALSE));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceA(manager, "KELDA", "KELDA", SERVICE_ALL_ACCESS, SERVICE_KERNEL_DRIVER,
                                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, target.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  // Both handles are closed early because Windows keeps a deleted service registered while a
  // handle to it is open, which would hold up the removal at the end.
  CloseServiceHandle(service);
  CloseServiceHandle(manager);

  const std::string key = kServices + "KELDA";
  struct Case {
    const char* what;
    DWORD start_status;  // 0: the driver starts
    bool started;
  } cases[] = {
      {"a start the driver refuses", 0xC000009Au, false},  // STATUS_INSUFFICIENT_RESOURCES
      {"a start the driver takes", 0, true},
  };
  for (const Case& c : cases) {
    if (c.start_status != 0) {
      ASSERT_TRUE(set_dword(key, "StartStatus", c.start_status));
    } else {
      ASSERT_TRUE(delete_value(key, "StartStatus"));
    }
    pkttest::ImportPatch patch(GetModuleHandleA(nullptr), "kernel32.dll", "CreateFileA",
                               reinterpret_cast<void*>(&counted_create_file));
    ASSERT_TRUE(patch.ok());
    g_create_file = patch.original<decltype(&CreateFileA)>();
    g_kelda_opens = 0;
    zarnu::Scratch scratch = {};
    EXPECT_FALSE(zarnu::ProbeSlotThroughKelda(0, 1, 0, 0x0A10, scratch)) << c.what;  // nothing on the bus
    EXPECT_EQ(pkttest::service_state("KELDA") == SERVICE_RUNNING, c.started) << c.what;
    // The probe returns false in both cases, as the bus is empty, so only the number of opens
    // shows whether it went on after a failed start.
    EXPECT_EQ(g_kelda_opens, c.started ? 1 : 0) << c.what << ": the device is opened only once the driver runs";
  }
  EXPECT_TRUE(pkttest::remove_service("KELDA"));
}

}  // namespace
