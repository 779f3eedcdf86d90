// The adapters' driver as the stand-in plays it.
#include <gtest/gtest.h>

#include <algorithm>

#include "sim_helpers.h"

namespace {

using namespace simtest;

// The masks are stated apart from the table lines: mcam_mask 0x3 sets bits 0 and 1 while the mcam
// lines fill entries 0 and 31, so a read must return the stored mask rather than one worked out
// from the table.
const std::string kNics =
    "nic eth0 version 3.9 revision 201 mode 0x21 mcam_mask 0x3 vcam_mask 0x80000001\n"
    "mcam eth0 0 01:00:5e:00:00:01\n"
    "mcam eth0 31 33:33:ff:00:00:02\n"
    "vcam eth0 0 0xf064\n"
    "vcam eth0 31 0x000c\n"
    "nic eth1 refuse\n";

TEST(SimAdapter, ReadsAnswerFromTheState) {
  auto state = parse(kNics);

  Answer info = ask(state.get(), "eth0", adapter(0));
  EXPECT_EQ(info.status(), 0u);
  // The version is split into single bytes, so 3.9 reads as 3 at offset 51 and 9 at offset 52.
  EXPECT_EQ(info.reply[51], 3);
  EXPECT_EQ(info.reply[52], 9);
  EXPECT_EQ(info.reply[54], 201);
  EXPECT_TRUE(info.guard_intact);

  Answer mode = ask(state.get(), "eth0", adapter(13));
  EXPECT_EQ(mode.status(), 0u);
  EXPECT_EQ(get32(mode.reply.data(), 8), 0x21u);

  Answer vcam = ask(state.get(), "eth0", adapter(9));
  EXPECT_EQ(vcam.status(), 0u);
  EXPECT_EQ(get32(vcam.reply.data(), 16), 0x80000001u);
  const uint8_t* words = vcam.reply.data() + 20;
  // Entries are 16-bit words with the low byte first: 0xf064 comes back as 0x64, 0xf0. Entry 31
  // therefore starts at byte 31 * 2 = 62.
  EXPECT_EQ(words[0], 0x64);
  EXPECT_EQ(words[1], 0xf0);
  EXPECT_EQ(words[62], 0x0c);
  EXPECT_EQ(words[63], 0x00);
  // Entries 1 to 30 have no line in the state, so their 60 bytes must read as zero.
  EXPECT_EQ(std::count(words + 2, words + 62, 0), 60);

  Answer mcam = ask(state.get(), "eth0", adapter(11));
  EXPECT_EQ(mcam.status(), 0u);
  EXPECT_EQ(get32(mcam.reply.data(), 16), 0x3u);
  const uint8_t* macs = mcam.reply.data() + 20;
  EXPECT_EQ(Bytes(macs, macs + 6), (Bytes{0x01, 0x00, 0x5e, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Bytes(macs + 31 * 6, macs + 32 * 6), (Bytes{0x33, 0x33, 0xff, 0x00, 0x00, 0x02}));

  Bytes request3 = adapter(3);
  Answer a3 = ask(state.get(), "eth0", request3);
  EXPECT_EQ(a3.status(), 0u);
  EXPECT_FALSE(a3.outcome.changed);

  // None of the reads above may alter the state. Both sides are in canonical form, so defaults and
  // spelling do not matter.
  EXPECT_EQ(format(*state), canonical(kNics));
}

struct WriteCase {
  const char* label;
  const char* ifname;
  Bytes request;
  uint32_t status;
  std::string state_after;  // the nic lines after; empty: unchanged
};

// adapter() puts the index at offset 8; the entry's word follows the mask at offset 20, where the
// read reply has its table.
Bytes vcam_write(uint32_t index, uint16_t word) {
  Bytes r = adapter(8, index);
  memcpy(r.data() + 20, &word, 2);
  return r;
}

Bytes mcam_write(uint32_t index, Bytes mac) {
  Bytes r = adapter(10, index);
  memcpy(r.data() + 20, mac.data(), 6);
  return r;
}

TEST(SimAdapter, WritesAndRefusals) {
  // A successful write also sets the entry's mask bit: 0x80000001 with bit 5 (0x20) gives
  // 0x80000021, and 0x3 with bit 31 gives 0x80000003. Index 0xffffffff must be refused too, as it
  // would pass for -1 in a signed bounds check.
  const WriteCase cases[] = {
      {"write a VLAN entry", "eth0", vcam_write(5, 0xf065), 0,
       "nic eth0 version 3.9 revision 201 mode 0x21 mcam_mask 0x3 vcam_mask 0x80000021\n"
       "vcam eth0 5 0xf065\n"},
      {"write the last multicast entry", "eth0", mcam_write(31, {1, 2, 3, 4, 5, 6}), 0,
       "nic eth0 mcam_mask 0x80000003\nmcam eth0 31 01:02:03:04:05:06\n"},
      {"write a multicast entry past the table", "eth0", mcam_write(32, {1, 2, 3, 4, 5, 6}), 1, ""},
      {"write a VLAN entry past the table", "eth0", vcam_write(0xffffffff, 1), 1, ""},
      {"a code the driver does not know", "eth0", adapter(4), 1, ""},
      {"a refusing driver refuses reads", "eth1", adapter(0), 1, ""},
      {"a refusing driver refuses writes", "eth1", vcam_write(1, 1), 1, ""},
  };
  for (const WriteCase& c : cases) {
    SCOPED_TRACE(c.label);
    auto state = parse(kNics);
    Answer a = ask(state.get(), c.ifname, c.request);
    EXPECT_FALSE(a.outcome.no_device);
    EXPECT_EQ(a.status(), c.status);
    EXPECT_TRUE(a.guard_intact);
    EXPECT_EQ(a.outcome.changed, !c.state_after.empty());
    // The extra lines are parsed after kNics, so a second nic line overrides just the fields it
    // names.
    EXPECT_EQ(format(*state), canonical(kNics + c.state_after));
    if (c.status != 0) {
      // A refusal writes the status word at offset 4 and must leave the rest of the caller's
      // record as it was.
      Bytes untouched = c.request;
      put32(untouched, 4, c.status);
      EXPECT_EQ(a.reply, untouched);
    }
  }
}

TEST(SimAdapter, AbsentAdapterIsNoDevice) {
  // eth2 has table lines but no nic line; eth5 nothing at all.
  auto state = parse(kNics + "vcam eth2 1 0x0001\nmodule loaded\n");
  for (const char* ifname : {"eth2", "eth5"}) {
    Bytes request = adapter(0);
    Answer a = ask(state.get(), ifname, request);
    EXPECT_TRUE(a.outcome.no_device) << ifname;
    // With no device even the status word stays as sent; the result is carried by the outcome
    // alone.
    EXPECT_EQ(a.reply, request);
  }
}

}  // namespace
