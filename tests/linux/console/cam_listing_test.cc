// The hand-built listing lines against the printf formats they stand for.
#include <gtest/gtest.h>

#include <cstdio>
#include <algorithm>
#include <random>
#include <string>

#include "cam_listing.h"

namespace {

// Checks the hand-written line formatters against snprintf for indexes 0 to 99, marked and
// unmarked, with random contents from a fixed seed, so a failure repeats.
TEST(CamListing, LinesMatchTheirPrintfFormats) {
  std::mt19937 random(3);
  for (int index = 0; index < 100; ++index) {
    for (bool marked : {false, true}) {
      uint8_t mac[6];
      for (uint8_t& b : mac) b = static_cast<uint8_t>(random());
      if (index == 0) std::fill(mac, mac + 6, 0xff);
      char expected[64];
      char line[kListingLineMax];
      snprintf(expected, sizeof expected,
               marked ? "[%2d] * %02X:%02X:%02X:%02X:%02X:%02X\n" : "[%2d]   %02X:%02X:%02X:%02X:%02X:%02X\n",
               index, mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
      // The formatter returns the line's length, and the string is built from that, so no closing
      // NUL is needed.
      EXPECT_EQ(std::string(line, format_mcam_line(line, index, marked, mac)), expected);

      // Index 1 forces the largest 12-bit value, 0xfff.
      auto vlan = static_cast<unsigned short>(index == 1 ? 0xfff : random() & 0xfff);
      snprintf(expected, sizeof expected, marked ? "[%2d] * %03hx\n" : "[%2d]   %03hx\n", index, vlan);
      EXPECT_EQ(std::string(line, format_vcam_line(line, index, marked, vlan)), expected);
    }
  }
}

}  // namespace
