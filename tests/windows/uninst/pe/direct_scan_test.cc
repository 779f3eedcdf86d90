// IsTorvinNIC9X: the direct scan through the configuration ports, served by
// the tests' port emulation, through the real ZARNu.dll.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "port_bus.h"
#include "support.h"
#include "torvin_ids.h"

namespace {

using namespace zarnutest;

// Loads the DLL anew for each test, since its list of adapters lasts as long as the load. The area
// is twice the 256 bytes the scan may fill, and the 0xCC filler shows which bytes were written.
struct DirectScan : ::testing::Test {
  Zarnu zarnu;
  PortBus bus;
  PortEmulation* ports = nullptr;
  char area[512];
  void SetUp() override {
    ASSERT_TRUE(zarnu.load());
    ports = new PortEmulation(&bus);
    memset(area, '\xCC', sizeof area);
  }
  // Runs even when the load failed in SetUp; ports is then still null, which delete accepts.
  void TearDown() override { delete ports; }
  // The word goes both ways: it carries the device identifier in and the count of adapters out.
  DWORD scan(DWORD device_id, DWORD* word) {
    *word = device_id;
    return zarnu.IsTorvinNIC9X(0, word, area);
  }
};

// Builds the text expected for one adapter. There is no ampersand between revision and bus, as in
// "REV_21BUS_00&DEV_03", and no separator after the entry, so several adapters are simply joined.
std::string direct_text(uint16_t device, uint32_t subsystem, uint8_t revision, unsigned bus, unsigned slot) {
  char text[128];
  snprintf(text, sizeof text, "VEN_%04X&DEV_%04X&SUBSYS_%08X&REV_%02XBUS_%02X&DEV_%02X&FUNC_00",
           unsigned{TORVIN_VENDOR_ID}, unsigned{device}, subsystem, unsigned{revision}, bus, slot);
  return text;
}

TEST_F(DirectScan, PortsAreServedByTheTestsEmulation) {
  // A location holds the bus in its high byte and the device times 8 in its low one: 0x0018 is bus
  // 0, device 3.
  bus.add(0x0018, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A, 0x21, 0x00421C6B);
  uint32_t value = 0;
  const uint16_t address_port = 0xCF8, data_port = 0xCFC;
  // The address is the enable bit 0x80000000, the location 0x0018 shifted left by 8, and register
  // 0. The reply has the device identifier in its upper half and the vendor in its lower.
  __asm__ __volatile__("outl %0, %w1" : : "a"(0x80001800u), "Nd"(address_port));
  __asm__ __volatile__("inl %w1, %0" : "=a"(value) : "Nd"(data_port));
  EXPECT_EQ(value, (uint32_t{TORVIN_DEVICE_ID_A} << 16) | TORVIN_VENDOR_ID);
}

TEST_F(DirectScan, EveryEmptySlotReadInScanOrderAndNothingFound) {
  DWORD word = 0;
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_A, &word), 0u);
  EXPECT_EQ(word, 0u);
  EXPECT_STREQ(area, "");
  // Only the terminator was written: the byte after it still has the filler.
  EXPECT_EQ(area[1], '\xCC');
  // Registers 0, 0x2C, 8 and 0 again of every slot, bus by bus, device by device.
  ASSERT_EQ(bus.addresses.size(), 1024u);
  EXPECT_EQ(bus.reads, 1024u);
  const uint32_t order[4] = {0x00, 0x2C, 0x08, 0x00};
  for (size_t i = 0; i < bus.addresses.size(); ++i) {
    // Four reads to a slot, 32 slots to a bus: for i = 130 the slot is 32, so bus 1, device 0,
    // location 256; i % 4 is 2, register 8, and the address is 0x80010008.
    const uint32_t location = static_cast<uint32_t>((i / 4 / 32) * 256 + (i / 4 % 32) * 8);
    ASSERT_EQ(bus.addresses[i], 0x80000000u | (location << 8) | order[i % 4]) << i;
  }
}

TEST_F(DirectScan, AdaptersOfTheChipFollowOneAnotherAndOthersAreNotCounted) {
  bus.add(0x0018, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A, 0x21, 0x00421C6B);  // bus 0, device 3
  bus.add(0x0100, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A, 0x05, 0xBEEF0001);  // bus 1, device 0
  bus.add(0x0020, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x21, 0x00421C6B);  // another chip of the maker
  bus.add(0x0028, 0x8086, TORVIN_DEVICE_ID_A, 0x21, 0x00421C6B);            // another maker
  DWORD word = 0;
  // The return value only tells whether this scan found anything; the number of adapters comes
  // back in the word.
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_A, &word), 1u);
  EXPECT_EQ(word, 2u);
  EXPECT_EQ(std::string(area), direct_text(TORVIN_DEVICE_ID_A, 0x00421C6B, 0x21, 0, 3) +
                                   direct_text(TORVIN_DEVICE_ID_A, 0xBEEF0001, 0x05, 1, 0));
}

TEST_F(DirectScan, AnIdentifierNotOfTheFourScansNothingAndGivesTheListSoFar) {
  DWORD word = 0;
  EXPECT_EQ(scan(0x1234, &word), 0u);  // a fresh load: empty
  EXPECT_EQ(word, 0u);
  EXPECT_STREQ(area, "");
  EXPECT_TRUE(bus.addresses.empty());

  bus.add(0x0010, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_D, 0x01, 0x00000001);
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_D, &word), 1u);
  const std::string first = direct_text(TORVIN_DEVICE_ID_D, 1, 1, 0, 2);
  struct Case {
    // The third value has a valid identifier in its lower 16 bits, so it shows that all 32 bits
    // are compared.
    DWORD id;
  } cases[] = {{0x1234}, {TORVIN_VENDOR_ID}, {0x10000u + TORVIN_DEVICE_ID_A}, {0}};
  for (const Case& c : cases) {
    bus.addresses.clear();
    memset(area, '\xCC', sizeof area);
    EXPECT_EQ(scan(c.id, &word), 0u) << c.id;
    // The count and the text are those of the earlier scan, although the return value is 0 for
    // this one.
    EXPECT_EQ(word, 1u) << c.id;
    EXPECT_EQ(std::string(area), first) << c.id;
    EXPECT_TRUE(bus.addresses.empty()) << c.id;
  }
}

TEST_F(DirectScan, ASecondScanOfTheSameLoadAppends) {
  bus.add(0x0008, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x10, 0x00000002);
  DWORD word = 0;
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_B, &word), 1u);
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_B, &word), 1u);
  // The one adapter is listed twice: the list is neither cleared between scans nor searched for
  // duplicates.
  EXPECT_EQ(word, 2u);
  const std::string text = direct_text(TORVIN_DEVICE_ID_B, 2, 0x10, 0, 1);
  EXPECT_EQ(std::string(area), text + text);
}

TEST_F(DirectScan, ALongListIsCutToTheCallersArea) {
  for (uint16_t device = 1; device <= 9; ++device) {
    bus.add(static_cast<uint16_t>(device * 8), TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_C, 0x33, 0x12345678);
  }
  DWORD word = 0;
  EXPECT_EQ(scan(TORVIN_DEVICE_ID_C, &word), 1u);
  // The count is not cut with the text: each entry has 61 characters, 549 for nine, so the 255
  // that fit hold four entries and 11 characters of the fifth.
  EXPECT_EQ(word, 9u);
  std::string all;
  for (unsigned device = 1; device <= 9; ++device) all += direct_text(TORVIN_DEVICE_ID_C, 0x12345678, 0x33, 0, device);
  ASSERT_EQ(strlen(area), 255u);
  EXPECT_EQ(std::string(area), all.substr(0, 255));
  // Byte 255 is the terminator; from 256 on the filler must be untouched.
  for (size_t i = 256; i < sizeof area; ++i) ASSERT_EQ(area[i], '\xCC') << "byte " << i << " is not the caller's";
}

}  // namespace
