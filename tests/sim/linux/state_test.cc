// The state's text form: what a state file says comes back in canonical form.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "sim_helpers.h"
#include "text.h"

namespace {

using simtest::canonical;

struct RoundTrip {
  const char* label;
  std::string input;
  std::string expected;
};

// Among the edge values, index 32 is one past the last table entry and 0x10000 one more than a
// 16-bit word holds, so both lines are dropped whole. Numbers may be decimal or hex on input but
// each field has one output form: 4095 comes back as 0x0fff. In names, a space, a comma and a hash
// sign come back as \x20, \x2c and \x23, since in plain form they would split a line, split a
// member list or start a comment.
const RoundTrip kRoundTrips[] = {
    {"empty file", "", "module unloaded\nsignature TRUNX\n"},
    {"every kind of fact, with comments",
     "# demo\n"
     "module loaded                 # or: module unloaded\n"
     "signature TRUNX\n"
     "nic eth0 link 0x14 version 4.4 revision 144 mode 0x21 mcam_mask 0x0 vcam_mask 0x0\n"
     "mcam eth0 3 01:00:5e:00:00:01 # multicast\n"
     "vcam eth0 5 0xf064\n"
     "used eth0\n"
     "aggregator team1 mode 0x0d adapters eth0,eth1 vadapters v1\n"
     "vadapter v1 vlan 12 priority 3\n"
     "refuse 7\n"
     "count 0 -3\n",
     "module loaded\n"
     "signature TRUNX\n"
     "nic eth0 link 0x14 version 4.4 revision 144 mode 0x21 mcam_mask 0x0 vcam_mask 0x0\n"
     "mcam eth0 3 01:00:5e:00:00:01\n"
     "vcam eth0 5 0xf064\n"
     "used eth0\n"
     "aggregator team1 mode 0x0d adapters eth0,eth1 vadapters v1\n"
     "vadapter v1 vlan 12 priority 3\n"
     "refuse 7\n"
     "count 0 -3\n"},
    {"nic fields in any order, defaults for the rest, refusing driver",
     "vcam eth3 1 4095\nnic eth3 refuse revision 7 link 2\nnic eth1\n",
     "module unloaded\nsignature TRUNX\n"
     "nic eth3 link 0x02 version 4.4 revision 7 mode 0x00 mcam_mask 0x0 vcam_mask 0x0 refuse\n"
     "vcam eth3 1 0x0fff\n"
     "nic eth1 link 0x14 version 4.4 revision 144 mode 0x00 mcam_mask 0x0 vcam_mask 0x0\n"},
    {"twelve members, long names cut to 16, repeats dropped",
     "aggregator abcdefghijklmnopqrstu adapters a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12,a3 "
     "vadapters 0123456789abcdefXYZ\n",
     "module unloaded\nsignature TRUNX\n"
     "aggregator abcdefghijklmnop mode 0x00 adapters a1,a2,a3,a4,a5,a6,a7,a8,a9,a10,a11,a12 "
     "vadapters 0123456789abcdef\n"},
    {"names that need escapes", "used a\\x20b\nvadapter \\x23x,y vlan 4\nsignature Stand In  Module\n",
     "module unloaded\nsignature Stand In Module\nused a\\x20b\nvadapter \\x23x\\x2cy vlan 4 priority 0\n"},
    {"unknown and malformed lines change nothing",
     "module maybe\nnic\nmcam eth0 32 01:00:5e:00:00:01\nmcam eth0 1 01:00:5e\nvcam eth0 1 0x10000\n"
     "count 3 1\ncount 0 x\naggregator a mode\naggregator b color red\nvadapter v vlan -1\n"
     "refuse\nused\nused a b\nnic eth0 version 4\nnic eth0 link\nwhatever else\n  # indented comment\n",
     "module unloaded\nsignature TRUNX\n"},
};

TEST(SimState, TextComesBackCanonical) {
  for (const RoundTrip& c : kRoundTrips) {
    SCOPED_TRACE(c.label);
    std::string once = canonical(c.input);
    EXPECT_EQ(once, c.expected);
    // Canonical text must be a fixed point: parsing and formatting it again may not change a byte,
    // or a state file would drift with each rewrite.
    EXPECT_EQ(canonical(once), once);
  }
}

TEST(SimState, TablesHoldWhatTheModuleNeeds) {
  std::string text = "module loaded\n";
  // 70 and 20 lines overrun the tables of 64 and 16 on purpose. Surplus lines must be dropped
  // without harm to the entries already held.
  for (int i = 0; i < 70; ++i) text += "aggregator g" + std::to_string(i) + "\n";
  for (int i = 0; i < 70; ++i) text += "vadapter v" + std::to_string(i) + "\n";
  for (int i = 0; i < 20; ++i) text += "used u" + std::to_string(i) + "\n";
  auto state = simtest::parse(text);
  EXPECT_EQ(state->naggregators, 64);
  EXPECT_EQ(state->nvadapters, 64);
  EXPECT_EQ(state->nused, 16);
  // The first lines win: the last slot holds g63, and g64 to g69 found no room.
  EXPECT_TRUE(trunxsim::name_is(state->aggregators[63].name, "g63"));
}

TEST(SimState, ReleaseGateReadsOnlyModuleAndRefusal) {
  // Refusing code 17, the release request, closes the gate, while refusing code 7 does not. In the
  // last case the later module line overrides the earlier one.
  struct Case {
    std::string text;
    bool loaded, refused;
  } cases[] = {
      {"", false, false},
      {"module loaded\n", true, false},
      {"module loaded\nrefuse 17\n", true, true},
      {"refuse 7\nmodule loaded\nmodule unloaded\n", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    trunxsim::ReleaseGate gate;
    trunxsim::gate_init(&gate);
    size_t start = 0;
    // The gate is fed one line at a time, without its newline. Text after the last newline would
    // never reach it, so each non-empty case ends with one.
    for (size_t i = 0; i < c.text.size(); ++i) {
      if (c.text[i] != '\n') continue;
      trunxsim::gate_parse_line(&gate, c.text.data() + start, i - start);
      start = i + 1;
    }
    EXPECT_EQ(gate.loaded, c.loaded);
    EXPECT_EQ(gate.refused, c.refused);
  }
}

}  // namespace

// The log's hex dump, at every length around its rounds of sixteen and four
// bytes and over every byte value, against printf's "%02x".
TEST(SimText, HexDigitsAreLowerCasePairsAtEveryLength) {
  unsigned char bytes[300];
  // 7 is odd and so shares no factor with 256, which means the first 256 bytes take every value
  // exactly once; 300 bytes therefore cover them all.
  for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(i * 7 + 3);
  for (size_t length = 0; length <= sizeof bytes; ++length) {
    // The offsets shift where the source starts, so the same lengths are also read from an odd
    // address. Offset 44 leaves exactly 256 bytes before the end of the array.
    for (size_t offset : {0, 1, 44}) {
      if (offset + length > sizeof bytes) continue;
      std::string want;
      char pair[3];
      for (size_t i = 0; i < length; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[offset + i]);
        want += pair;
      }
      // The one spare character must still be '#' afterwards: hex_digits writes exactly two
      // characters per byte and no terminator. At length 0 the result is just "#".
      std::string got(2 * length + 1, '#');
      trunxsim::hex_digits(got.data(), bytes + offset, length);
      ASSERT_EQ(got, want + "#") << "length " << length << ", offset " << offset;
    }
  }
}
