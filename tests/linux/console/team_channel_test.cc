// Teaming request records, byte for byte, as the builders fill them.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "team_channel.h"

namespace {

// Two lowercase digits for each byte in memory order, so a 32-bit code 3 stored little-endian
// reads "03000000". Length 0 gives an empty string.
std::string hex(const void* data, size_t length) {
  std::string out;
  // Two digits and the terminator that snprintf adds.
  char byte[3];
  for (size_t i = 0; i < length; ++i) {
    snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
    out += byte;
  }
  return out;
}

// 16-byte name fields in hex.
const std::string kTeam1 = "7465616d31" + std::string(22, '0');
// Four characters take 8 digits, and 24 zeros fill the field to 32 digits, 16 bytes.
const std::string kEth0 = "65746830" + std::string(24, '0');
const std::string kSixteen = "6162636465666768696a6b6c6d6e6f70";  // abcdefghijklmnop
const std::string kZeros12 = std::string(24, '0');
const std::string kZeros16 = std::string(32, '0');

// Each expected string is the 40-byte body: code, a zero word, a 16-byte name, then 16 bytes that
// are zero or hold the aggregator's name. CREATE VADAPTER differs: it carries a 16-bit 5 at offset
// 28. A name of 16 or more characters fills its field, leaving no terminator.
TEST(TeamChannel, NameAndPairRecords) {
  struct Case {
    const char* what;
    TeamCode code;
    const char* name;
    const char* aggregator;  // null: a name record
    std::string bytes;
  } cases[] = {
      {"create aggregator", kTeamCreateAggregator, "team1", nullptr, "0300000000000000" + kTeam1 + kZeros16},
      {"create vadapter carries 5", kTeamCreateVadapter, "team1", nullptr,
       "0200000000000000" + kTeam1 + "00000000" + "0500" + std::string(20, '0')},
      {"15 characters", kTeamUseAdapter, "abcdefghijklmno", nullptr,
       "0100000000000000" + kSixteen.substr(0, 30) + "00" + kZeros16},
      {"16 characters, no terminator", kTeamCommit, "abcdefghijklmnop", nullptr,
       "1000000000000000" + kSixteen + kZeros16},
      {"20 characters cut to 16", kTeamDeleteAggregator, "abcdefghijklmnopqrst", nullptr,
       "0600000000000000" + kSixteen + kZeros16},
      {"attach adapter", kTeamAttachAdapter, "eth0", "team1", "0700000000000000" + kEth0 + kTeam1},
      {"detach vadapter, long names", kTeamDetachVadapter, "abcdefghijklmnopqrst", "abcdefghijklmnopq",
       "0a00000000000000" + kSixteen + kSixteen},
  };
  for (const Case& c : cases) {
    team_request r;
    memset(&r, 0xee, sizeof r);  // every byte sent must be set by the builder
    if (c.aggregator == nullptr) build_name_request(&r, c.code, c.name);
    else build_pair_request(&r, c.code, c.name, c.aggregator);
    EXPECT_EQ(hex(&r, kTeamBodyLength), c.bytes) << c.what;
  }
}

TEST(TeamChannel, ModeRecords) {
  struct Case {
    const char* attribute;
    const char* mode;
    int with_vlan;
    bool sent;
    const char* value;  // the value word, little-endian hex
  } cases[] = {
      {"mode", "NONE", 0, true, "00000000"},   {"MODE", "none", 1, true, "01000000"},
      {"Mode", "802.3ad", 0, true, "04000000"}, {"mode", "802.3AD", 1, true, "05000000"},
      {"mode", "Glb", 0, true, "08000000"},     {"mode", "VLB", 0, true, "02000000"},
      {"mode", "vlb", 1, true, "03000000"},     {"mode", "802.3", 0, false, ""},
      {"mode", "VLAN", 1, false, ""},           {"speed", "GLB", 0, false, ""},
  };
  for (const auto& c : cases) {
    team_request r;
    bool sent = build_mode_request(&r, "team1", c.attribute, c.mode, c.with_vlan);
    EXPECT_EQ(sent, c.sent) << c.attribute << " " << c.mode;
    // A refused request has no record to compare; only the return value counts.
    if (sent) {
      EXPECT_EQ(hex(&r, kTeamBodyLength),
                "0c00000000000000" + kTeam1 + "02000000" + "04000000" + c.value + "00000000")
          << c.mode;
    }
  }
}

// Values are read as decimal, so "0012" is 12 (0c) and not octal 10. Numbers too large end at
// 2147483647, bytes ffffff7f; 4294967296 is there because cutting it to 32 bits would give 0.
TEST(TeamChannel, VadapterAttributeRecords) {
  struct Case {
    const char* attribute;
    const char* value;
    bool sent;
    const char* attr_and_value;
  } cases[] = {
      {"VLAN", "12", true, "00000000" "04000000" "0c000000"},
      {"vlan", "0012", true, "00000000" "04000000" "0c000000"},
      {"Priority", "7", true, "01000000" "04000000" "07000000"},
      {"VLAN", "99999999999999999999", true, "00000000" "04000000" "ffffff7f"},
      {"VLAN", "4294967296", true, "00000000" "04000000" "ffffff7f"},
      {"mode", "1", false, ""},
      {"VLAN_ID", "1", false, ""},
  };
  for (const auto& c : cases) {
    team_request r;
    bool sent = build_vadapter_attr_request(&r, "team1", c.attribute, c.value);
    EXPECT_EQ(sent, c.sent) << c.attribute << " " << c.value;
    if (sent) {
      EXPECT_EQ(hex(&r, kTeamBodyLength),
                "0e00000000000000" + kTeam1 + c.attr_and_value + "00000000")
          << c.value;
    }
  }
}

// Only the query's length comes from the second argument; the other codes give theirs although it
// is 0.
TEST(TeamChannel, RequestLengthsFollowTheCode) {
  EXPECT_EQ(team_request_length(kTeamIdentify, 0), 64u);
  EXPECT_EQ(team_request_length(kTeamRelease, 0), 8u);
  // A list is 16 bytes of head, a 4-byte count and eight 16-byte names: 16 + 4 + 128 = 148.
  EXPECT_EQ(team_request_length(kTeamQuery, 148), 148u);
  EXPECT_EQ(team_request_length(kTeamQuery, 304), 304u);
  EXPECT_EQ(team_request_length(kTeamCommit, 0), 40u);
}

}  // namespace
