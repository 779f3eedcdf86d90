// IsTorvinNICNT: kelda.sys copied to the system directory, the KELDA service
// installed and started for every probe, and the four scans through the
// stand-in driver's simulated bus, through the real ZARNu.dll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "scm_trace.h"
#include "support.h"
#include "torvin_ids.h"
#include "uninst.h"

namespace {

using namespace zarnutest;

std::string driver_text(uint16_t device, uint16_t subsystem, uint16_t subsystem_vendor, uint8_t revision,
                        uint16_t location) {
  char text[128];
  snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X%02X", unsigned{TORVIN_VENDOR_ID},
           unsigned{device}, unsigned{subsystem}, unsigned{subsystem_vendor}, unsigned{revision}, unsigned{location});
  return text;
}

struct KeldaScan : ::testing::Test {
  Zarnu zarnu;
  char area[512];
  DWORD count = 0xDEADBEEF;
  void SetUp() override {
    memset(area, '\xCC', sizeof area);
    const std::string bin = bin_directory();
    memcpy(area, bin.c_str(), bin.size() + 1);
  }
  DWORD detect() { return zarnu.IsTorvinNICNT(0, &count, area); }
};

TEST_F(KeldaScan, OnAFreshMachineInstallsKeldaAndMakes1024Probes) {
  ASSERT_TRUE(pkttest::remove_service("KELDA"));
  const std::string target = system_directory() + "\\kelda.sys";
  DeleteFileA(target.c_str());
  ASSERT_FALSE(file_exists(target));
  ASSERT_TRUE(zarnu.load());
  ScmTrace trace(zarnu.module);
  ASSERT_TRUE(trace.ok());

  EXPECT_EQ(detect(), 0u);
  EXPECT_EQ(count, 0u);
  for (size_t i = 0; i < 256; ++i) ASSERT_EQ(area[i], 0) << "byte " << i;
  for (size_t i = 256; i < sizeof area; ++i) ASSERT_EQ(area[i], '\xCC') << "byte " << i;

  // The driver file and its service, as the package has them, left running.
  EXPECT_EQ(read_file(target), read_file(bin_directory() + "\\kelda.sys"));
  pkttest::ServiceConfig config;
  ASSERT_TRUE(pkttest::service_config("KELDA", &config));
  EXPECT_EQ(config.type, static_cast<DWORD>(SERVICE_KERNEL_DRIVER));
  EXPECT_EQ(config.start_type, static_cast<DWORD>(SERVICE_DEMAND_START));
  EXPECT_EQ(config.error_control, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
  EXPECT_EQ(config.display_name, "KELDA");
  EXPECT_EQ(config.load_order_group, "");
  EXPECT_EQ(config.binary_path, target);
  EXPECT_EQ(pkttest::service_state("KELDA"), static_cast<DWORD>(SERVICE_RUNNING));

  // Every probe asked the manager to create or open the service and start
  // it, with full access, and let go of both handles: the first created and
  // started it, the other 1023 found it there and running.
  const std::string full_access = " F003F ok", service_access = " F01FF";
  const std::string create = "CreateServiceA KELDA KELDA F01FF 1 3 1 " + target;
  std::vector<std::string> first(trace.calls().begin(), trace.calls().begin() + 5);
  EXPECT_EQ(first, (std::vector<std::string>{"OpenSCManagerA F003F ok", create + " ok", "StartServiceA KELDA ok",
                                             "CloseServiceHandle KELDA", "CloseServiceHandle manager"}));
  EXPECT_EQ(trace.calls().size(), 5u + 1023u * 6u);
  EXPECT_EQ(trace.count("OpenSCManagerA F003F ok"), 1024u);
  EXPECT_EQ(trace.count(create + " error 1073"), 1023u);  // ERROR_SERVICE_EXISTS
  EXPECT_EQ(trace.count("OpenServiceA KELDA F01FF ok"), 1023u);
  EXPECT_EQ(trace.count("StartServiceA KELDA error 1056"), 1023u);  // ERROR_SERVICE_ALREADY_RUNNING
  EXPECT_EQ(trace.count("CloseServiceHandle KELDA"), 1024u);
  EXPECT_EQ(trace.count("CloseServiceHandle manager"), 1024u);

  // One start, then 1024 probes: each opened the device anew, wrote one
  // request and read one reply, over every slot once per chip.
  Kelda kelda;
  ASSERT_TRUE(kelda.ok());
  KeldaCounts c = kelda.counts();
  EXPECT_EQ(c.starts, 1u);
  EXPECT_EQ(c.opens, 1024u);
  EXPECT_EQ(c.closes, 1024u);
  EXPECT_EQ(c.requests, 1024u);
  EXPECT_EQ(c.refused, 0u);
  EXPECT_EQ(c.reads, 1024u);
  std::vector<uint16_t> log = kelda.log();
  ASSERT_EQ(log.size(), 1024u);
  for (size_t i = 0; i < log.size(); ++i) {
    const size_t slot = i % 256;
    ASSERT_EQ(log[i], (slot / 32) * 256 + (slot % 32) * 8) << "probe " << i;
  }
}

TEST_F(KeldaScan, AdaptersOfEachChipInScanOrderAndNothingElse) {
  ASSERT_TRUE(start_kelda());
  Kelda kelda;
  ASSERT_TRUE(kelda.ok());
  ASSERT_TRUE(kelda.reset());
  ASSERT_TRUE(kelda.add(slot(0x0028, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_C, 0x07, 0x1C6B, 0x0003)));
  ASSERT_TRUE(kelda.add(slot(0x0100, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A, 0x21, 0x1C6B, 0x0042)));  // bus 1, device 0
  ASSERT_TRUE(kelda.add(slot(0x0010, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A, 0x21, 0x1C6B, 0x0042)));
  ASSERT_TRUE(kelda.add(slot(0x0018, 0x8086, TORVIN_DEVICE_ID_A, 0x21, 0x1C6B, 0x0042)));            // another maker
  ASSERT_TRUE(kelda.add(slot(0x0200, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x01, 0x1C6B, 0x0001, 255)));  // short reply
  ASSERT_TRUE(zarnu.load());

  EXPECT_EQ(detect(), 1u);
  EXPECT_EQ(count, 3u);
  const std::string expected = driver_text(TORVIN_DEVICE_ID_A, 0x0042, 0x1C6B, 0x21, 0x0010) +
                               driver_text(TORVIN_DEVICE_ID_A, 0x0042, 0x1C6B, 0x21, 0x0100) +
                               driver_text(TORVIN_DEVICE_ID_C, 0x0003, 0x1C6B, 0x07, 0x0028);
  EXPECT_EQ(std::string(area), expected);
  EXPECT_NE(std::string(area).find("REV_21100"), std::string::npos);  // bus 1, device 0: location word 256
  EXPECT_EQ(kelda.counts().reads, 1024u);

  // A second detection of the same load appends to the first one's list.
  const std::string bin = bin_directory();
  memcpy(area, bin.c_str(), bin.size() + 1);
  EXPECT_EQ(detect(), 1u);
  EXPECT_EQ(count, 6u);
  EXPECT_EQ(std::string(area), (expected + expected).substr(0, 255));
}

TEST_F(KeldaScan, ADirectoryTextFillingTheAreaOverrunsNothing) {
  ASSERT_TRUE(start_kelda());
  Kelda kelda;
  ASSERT_TRUE(kelda.reset());
  ASSERT_TRUE(kelda.add(slot(0x0008, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x02, 0x0001, 0x0002)));
  const std::string target = system_directory() + "\\kelda.sys";
  const std::string installed = read_file(target);
  struct Case {
    size_t length;
    bool terminated;
  } cases[] = {{255, true}, {256, false}};
  for (const Case& c : cases) {
    Zarnu fresh;
    ASSERT_TRUE(fresh.load());
    memset(area, '\xCC', sizeof area);
    memset(area, 'd', c.length);
    if (c.terminated) area[c.length] = 0;
    count = 0xDEADBEEF;
    EXPECT_EQ(fresh.IsTorvinNICNT(0, &count, area), 1u) << c.length;
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(std::string(area), driver_text(TORVIN_DEVICE_ID_B, 0x0002, 0x0001, 0x02, 0x0008));
    for (size_t i = 256; i < sizeof area; ++i) ASSERT_EQ(area[i], '\xCC') << c.length << ": byte " << i;
    EXPECT_EQ(read_file(target), installed);
  }
}

TEST_F(KeldaScan, AStaleDriverFileIsReplaced) {
  ASSERT_TRUE(pkttest::remove_service("KELDA"));
  const std::string target = system_directory() + "\\kelda.sys";
  ASSERT_TRUE(write_file(target, "an older kelda.sys"));
  ASSERT_TRUE(zarnu.load());

  EXPECT_EQ(detect(), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(read_file(target), read_file(bin_directory() + "\\kelda.sys"));
  EXPECT_EQ(pkttest::service_state("KELDA"), static_cast<DWORD>(SERVICE_RUNNING));
  Kelda kelda;
  ASSERT_TRUE(kelda.ok());
  EXPECT_EQ(kelda.counts().opens, 1024u);  // every probe reached the new driver
}

// ZARNu opens KELDA for reading and writing and lets others read: it gets in
// beside a reader that shares reading and writing, not beside one that keeps
// reading to itself. (Wine does not tell the driver what an open may do, only
// what it shares: every open counts as a reader there, so the cases of a
// writer beside ZARNu cannot be shown.)
TEST_F(KeldaScan, TheProbesOpenSharesReading) {
  ASSERT_TRUE(start_kelda());
  Kelda kelda;
  ASSERT_TRUE(kelda.ok());
  ASSERT_TRUE(kelda.reset());
  ASSERT_TRUE(kelda.add(slot(0x0008, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x02, 0x0001, 0x0002)));
  struct Case {
    const char* what;
    DWORD access, share;
    bool probe_gets_in;
  } cases[] = {
      {"a reader sharing reading and writing", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, true},
      {"a reader sharing writing only", GENERIC_READ, FILE_SHARE_WRITE, false},
      {"a reader sharing nothing", GENERIC_READ, 0, false},
  };
  uint32_t refused = 0;
  for (const Case& c : cases) {
    HANDLE held = CreateFileA("\\\\.\\KELDA", c.access, c.share, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE) << c.what << ": " << GetLastError();
    zarnu::Scratch scratch = {};
    EXPECT_EQ(zarnu::ProbeSlotThroughKelda(0, 1, 0, TORVIN_DEVICE_ID_B, scratch), c.probe_gets_in) << c.what;
    refused += c.probe_gets_in ? 0 : 1;
    EXPECT_EQ(kelda.counts().sharing_refused, refused) << c.what;
    CloseHandle(held);
  }
  // Once the other open is gone, the probe gets in again.
  zarnu::Scratch scratch = {};
  EXPECT_TRUE(zarnu::ProbeSlotThroughKelda(0, 1, 0, TORVIN_DEVICE_ID_B, scratch));
}

}  // namespace
