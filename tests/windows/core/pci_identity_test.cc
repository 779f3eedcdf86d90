// ZARNu's PCI decisions: addressing, the KELDA records, the identity texts,
// the bounded identity list and the order of a scan.
#include "pci_identity.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "torvin_ids.h"

namespace {

using namespace zarnu;

// The location word is bus * 256 + device * 8 + function: bus 2, device 3, function 5 gives 0x200
// + 0x18 + 5 = 0x21D. The configuration address sets the top bit, shifts that word up by eight and
// adds the offset with its two low bits dropped, so 0x2E becomes 0x2C and the result is
// 0x80021D2C.
TEST(PciAddressing, LocationWordsAndConfigurationAddresses) {
  struct Case {
    unsigned bus, device, function;
    uint16_t location;
    uint32_t offset, address;
  } cases[] = {
      {0, 0, 0, 0x0000, 0x00, 0x80000000u},   {0, 1, 0, 0x0008, 0x00, 0x80000800u},
      {0, 31, 0, 0x00F8, 0x2C, 0x8000F82Cu},  {1, 0, 0, 0x0100, 0x08, 0x80010008u},
      {7, 31, 0, 0x07F8, 0x00, 0x8007F800u},  {2, 3, 5, 0x021D, 0x2E, 0x80021D2Cu},  // offset keeps its dword
      {0, 0, 0, 0x0000, 0x03, 0x80000000u},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(location_word(c.bus, c.device, c.function), c.location) << c.bus << "/" << c.device;
    // The address is made from the table's location, not from location_word's answer, so a mistake
    // in one function doesn't also show up as a failure of the other.
    EXPECT_EQ(config_address(c.location, c.offset), c.address) << c.location << "/" << c.offset;
  }
}

// The bytes are little-endian whatever the struct's layout: the code 1 comes first, the location
// at bytes 2 and 3, the length at 12 to 15. Location 0x07F8 is thus F8 07, and the length 256
// shows as a single 1 in byte 13.
TEST(KeldaRequest, TwentyGoldenBytes) {
  struct Case {
    uint16_t location;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {0x0000, {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {0x0100, {1, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
      {0x07F8, {1, 0, 0xF8, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t bytes[20];
    kelda_request_bytes(c.location, bytes);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 20), c.bytes) << c.location;
    // The struct and the byte form come from separate functions, so both are held to the same
    // values.
    KeldaRequest r = kelda_request(c.location);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.location, c.location);
    EXPECT_EQ(r.length, 256u);
  }
}

// Fills in just the fields the parser is tested on, low byte first, at their standard PCI offsets:
// vendor 0, device 2, revision 8, subsystem vendor 44 and subsystem 46. All other bytes stay zero.
std::vector<uint8_t> config_space(uint16_t vendor, uint16_t device, uint8_t revision, uint16_t sub_vendor,
                                  uint16_t sub) {
  std::vector<uint8_t> c(256, 0);
  c[0] = vendor & 0xFF, c[1] = vendor >> 8, c[2] = device & 0xFF, c[3] = device >> 8, c[8] = revision;
  c[44] = sub_vendor & 0xFF, c[45] = sub_vendor >> 8, c[46] = sub & 0xFF, c[47] = sub >> 8;
  return c;
}

// A reply counts only if it is exactly 256 bytes long and carries both the maker's vendor id and
// the device id asked for. A reply that is too long is refused just like a short one, and another
// chip of the same maker is no match.
TEST(KeldaReply, OnlyAWholeReplyOfTheMakersChipMatches) {
  auto mine = config_space(TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, 0x21, 0x1C6B, 0x0042);
  auto other_chip = config_space(TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_C, 0x21, 0x1C6B, 0x0042);
  auto other_maker = config_space(0x8086, TORVIN_DEVICE_ID_B, 0x21, 0x1C6B, 0x0042);
  // Reading the configuration space of an empty PCI slot gives all ones.
  std::vector<uint8_t> empty(256, 0xFF);
  struct Case {
    const char* what;
    const std::vector<uint8_t>* reply;
    size_t length;
    bool matches;
  } cases[] = {
      {"whole reply", &mine, 256, true},        {"one byte short", &mine, 255, false},
      {"nothing", &mine, 0, false},             {"more than asked", &mine, 257, false},
      {"other chip", &other_chip, 256, false},  {"other maker", &other_maker, 256, false},
      {"empty slot", &empty, 256, false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> buffer = *c.reply;
    // The copy is made longer than any length in the table, so the 257 case still points at valid
    // memory and the length argument alone decides.
    buffer.resize(300, 0);
    SlotIdentity id{};
    EXPECT_EQ(kelda_reply_matches(buffer.data(), c.length, TORVIN_DEVICE_ID_B, &id), c.matches) << c.what;
  }
  // The fields are checked through parse_kelda_reply itself, with no device id to compare. ASSERT
  // stops here on failure, since the values below would then mean nothing.
  SlotIdentity id{};
  ASSERT_TRUE(parse_kelda_reply(mine.data(), mine.size(), &id));
  EXPECT_EQ(id.vendor, TORVIN_VENDOR_ID);
  EXPECT_EQ(id.device, TORVIN_DEVICE_ID_B);
  EXPECT_EQ(id.revision, 0x21);
  EXPECT_EQ(id.subsystem_vendor, 0x1C6B);
  EXPECT_EQ(id.subsystem, 0x0042);
}

// The arguments are raw configuration dwords. The low half of r0 is the vendor and the high half
// the device, so 0x0A101C6B gives VEN_1C6B&DEV_0A10; r2c is printed whole, and only the low byte
// of r8 is the revision. Bus and device are in hex, so 31 is 1F. No '&' stands between the
// revision and BUS_, and the text must stay so.
TEST(IdentityText, DirectForm) {
  struct Case {
    uint32_t r0, r2c, r8;
    unsigned bus, device;
    const char* text;
  } cases[] = {
      {0x0A101C6B, 0x00421C6B, 0x02000021, 0, 3, "VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_21BUS_00&DEV_03&FUNC_00"},
      {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 7, 31, "VEN_FFFF&DEV_FFFF&SUBSYS_FFFFFFFF&REV_FFBUS_07&DEV_1F&FUNC_00"},
      {0x00010002, 0x00000003, 0x00000004, 1, 0, "VEN_0002&DEV_0001&SUBSYS_00000003&REV_04BUS_01&DEV_00&FUNC_00"},
  };
  for (const Case& c : cases) {
    Scratch s;
    direct_identity(s, c.r0, c.r2c, c.r8, c.bus, c.device);
    EXPECT_STREQ(s, c.text);
  }
}

// The location follows the revision's two digits directly, in hex with at least two digits: 0x0018
// gives REV_21 then 18, 0x0100 gives REV_05 then 100, and 0 gives REV_00 then 00. The subsystem
// comes before its vendor, the same order that the direct form gets from the raw dword.
TEST(IdentityText, DriverFormEndsWithTheLocationWord) {
  struct Case {
    SlotIdentity id;
    uint16_t location;
    const char* text;
  } cases[] = {
      {{TORVIN_VENDOR_ID, 0x0A10, 0x21, 0x1C6B, 0x0042}, 0x0018, "VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_2118"},
      {{TORVIN_VENDOR_ID, 0x0B20, 0x05, 0x0001, 0xBEEF}, 0x0100, "VEN_1C6B&DEV_0B20&SUBSYS_BEEF0001&REV_05100"},
      {{TORVIN_VENDOR_ID, 0x0B21, 0x00, 0x0000, 0x0000}, 0x0000, "VEN_1C6B&DEV_0B21&SUBSYS_00000000&REV_0000"},
      {{TORVIN_VENDOR_ID, 0x0A11, 0xFF, 0xFFFF, 0xFFFF}, 0x07F8, "VEN_1C6B&DEV_0A11&SUBSYS_FFFFFFFF&REV_FF7F8"},
  };
  for (const Case& c : cases) {
    Scratch s;
    driver_identity(s, c.id, c.location);
    EXPECT_STREQ(s, c.text);
  }
}

// Texts are joined with nothing between them, so the count is kept apart from the text.
TEST(IdentityList, TextsFollowOneAnotherAndCount) {
  IdentityList list;
  clear_list(&list);
  EXPECT_STREQ(list.text, "");
  append_identity(&list, "VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_2118");
  append_identity(&list, "VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_2120");
  EXPECT_STREQ(list.text, "VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_2118VEN_1C6B&DEV_0A10&SUBSYS_00421C6B&REV_2120");
  EXPECT_EQ(list.count, 2);
  EXPECT_EQ(reported_count(list), 2u);
  // The count is signed, but callers are given an unsigned number; without the clamp to 0, -3
  // would turn into a huge count.
  list.count = -3;
  EXPECT_EQ(reported_count(list), 0u);
}

// A text that doesn't fit is left out whole, but still counted. Eight texts of 60 make 480
// characters; the ninth would make 540, so the length stays at 480 while the count goes on to 9
// and 10. The count can therefore be higher than the number of texts in the list.
TEST(IdentityList, StaysWithin511CharactersKeepingWholeTexts) {
  IdentityList list;
  clear_list(&list);
  const std::string text(60, 'T');
  struct Step {
    size_t length;
    int32_t count;
  } steps[] = {{60, 1}, {120, 2}, {180, 3}, {240, 4}, {300, 5}, {360, 6}, {420, 7}, {480, 8}, {480, 9}, {480, 10}};
  for (const Step& s : steps) {
    append_identity(&list, text.c_str());
    EXPECT_EQ(list.length, s.length);
    EXPECT_EQ(strlen(list.text), s.length);
    EXPECT_EQ(list.count, s.count);
  }
  // A shorter text still goes in after longer ones were left out: 480 + 31 fills the list to its
  // last usable character.
  append_identity(&list, std::string(31, 'x').c_str());  // exactly 511
  EXPECT_EQ(list.length, 511u);
  append_identity(&list, "y");
  EXPECT_EQ(list.length, 511u);
  // The closing zero has its own place after the 511 characters, and the refused text must not
  // have touched it.
  EXPECT_EQ(list.text[511], 0);
}

// At most 256 bytes are written to the caller, 255 characters and a zero, although the list can
// hold 511. A longer list is cut in the middle of a text if need be: 256 listed characters arrive
// as 255.
TEST(IdentityList, CallerAreaReceivesAt255CharactersAndTheZero) {
  struct Case {
    size_t listed, copied;
  } cases[] = {{0, 0}, {1, 1}, {254, 254}, {255, 255}, {256, 255}, {511, 255}};
  for (const Case& c : cases) {
    IdentityList list;
    clear_list(&list);
    append_identity(&list, std::string(c.listed, 'A').c_str());
    std::vector<char> area(512, '\xCC');
    copy_list_to_caller(list, area.data());
    EXPECT_EQ(strlen(area.data()), c.copied) << c.listed;
    // Starts just past the closing zero. A filler byte that changed means the copy wrote more than
    // it needed, for instance by padding the area with zeros.
    for (size_t i = c.copied + 1; i < area.size(); ++i) ASSERT_EQ(area[i], '\xCC') << c.listed << " byte " << i;
  }
}

TEST(DeviceIds, TheFourChipsAndNothingElse) {
  EXPECT_EQ(kTorvinDeviceIds[0], TORVIN_DEVICE_ID_A);
  EXPECT_EQ(kTorvinDeviceIds[3], TORVIN_DEVICE_ID_D);
  for (uint16_t id : kTorvinDeviceIds) EXPECT_TRUE(is_torvin_device(id));
  // The ids are passed as 32 bits on purpose: 0x10000 plus a valid id would be accepted if the
  // function cut its argument to 16 bits before comparing.
  for (uint32_t id : {0u, 0xFFFFu, 0x10000u + TORVIN_DEVICE_ID_A, uint32_t{TORVIN_VENDOR_ID}})
    EXPECT_FALSE(is_torvin_device(id)) << id;
}

// The context handed through scan_adapters: matching is set by the test and says which slots
// answer, while locations collects each probed slot in order.
struct Probed {
  std::vector<uint16_t> locations;
  std::vector<uint16_t> matching;
};

// Stands in for a real probe. It checks what the scan promises it, a location that agrees with bus
// and device and an empty scratch text, then records the slot.
bool record_probe(void* context, unsigned bus, unsigned device, uint16_t location, Scratch& scratch) {
  auto* p = static_cast<Probed*>(context);
  EXPECT_EQ(location, location_word(bus, device, 0));
  EXPECT_EQ(scratch[0], 0) << "scratch cleared before each probe";
  p->locations.push_back(location);
  // The text is written even for slots that don't match, so the test also shows that the scan
  // drops the scratch text when the probe returns false.
  snprintf(scratch, sizeof scratch, "[%X]", location);
  for (uint16_t m : p->matching) {
    if (m == location) return true;
  }
  return false;
}

// A match doesn't end the scan: all 8 * 32 = 256 slots are probed in each case. Texts are listed
// in the order of the scan, not of the matching list, so 0x0008 comes before 0x07F8.
TEST(Scan, EverySlotOfBuses0To7BusByBusFunction0) {
  struct Case {
    std::vector<uint16_t> matching;
    bool found;
    const char* text;
  } cases[] = {{{}, false, ""}, {{0x0100}, true, "[100]"}, {{0x07F8, 0x0008}, true, "[8][7F8]"}};
  for (const Case& c : cases) {
    Probed p;
    p.matching = c.matching;
    IdentityList list;
    clear_list(&list);
    EXPECT_EQ(scan_adapters(record_probe, &p, &list), c.found);
    ASSERT_EQ(p.locations.size(), 256u);
    // Slot i is bus i / 32, device i % 32, so the last one, 255, is bus 7, device 31, location
    // 0x07F8.
    for (size_t i = 0; i < 256; ++i) ASSERT_EQ(p.locations[i], location_word(i / 32, i % 32, 0)) << i;
    EXPECT_STREQ(list.text, c.text);
    EXPECT_EQ(list.count, static_cast<int32_t>(c.matching.size()));
  }
}

}  // namespace
