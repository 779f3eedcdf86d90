// The adapter diagnostics of the built console, and nicprobe, against the
// stand-in adapters' driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_fixture.h"

namespace {

using namespace console_test;
using Lines = std::vector<std::string>;

std::string zeros(size_t bytes) { return std::string(2 * bytes, '0'); }

// Both ends are included, and first above last gives an empty text. A line is 25 characters, so 40
// bytes leave room for the closing NUL.
std::string zero_listing(int first, int last) {
  std::string lines;
  char line[40];
  for (int i = first; i <= last; ++i) {
    snprintf(line, sizeof line, "[%2d]   00:00:00:00:00:00\n", i);
    lines += line;
  }
  return lines;
}

TEST(CamE2E, RequestRecordsByteForByte) {
  StandIn driver("nic eth0\n");
  driver.run(
      "READ MCAM FROM ADAPTER eth0\nREAD VCAM 3 FROM ADAPTER eth0\nREAD MODE FROM ADAPTER eth0\n"
      "WRITE MCAM 3 aa:BB:cc:DD:ee:FF TO ADAPTER eth0\nWRITE VCAM 7 65537 TO ADAPTER eth0\n"
      "WRITE VCAM 40 61540 TO ADAPTER eth0\n");
  // Numbers are little-endian: 20000000 is 32. A table read asks for 32 entries from index 0 even
  // for READ VCAM 3, so the range is picked after the reply. A write names its index and a count
  // of 1. VLAN values keep 16 bits: 65537 is 0x10001 and goes out as 0100; 61540 is 0xf064 and
  // goes out as 64f0.
  EXPECT_EQ(driver.requests("eth0"),
            (Lines{"0b000000" "00000000" "00000000" "20000000" "00000000" + zeros(192),
                   "09000000" "00000000" "00000000" "20000000" "00000000" + zeros(192),
                   "0d000000" + zeros(20),
                   "0a000000" "00000000" "03000000" "01000000" "ffffffff" "aabbccddeeff" + zeros(186),
                   "08000000" "00000000" "07000000" "01000000" "ffffffff" "0100" + zeros(190),
                   // an index outside the table is sent as it is: the driver judges it
                   "08000000" "00000000" "28000000" "01000000" "ffffffff" "64f0" + zeros(190)}));
}

struct Case {
  const char* what;
  std::string state;
  const char* input;
  std::string out;
};

TEST(CamE2E, ListingsAndModeLines) {
  // Mask bit n marks entry n with a star: 0x8 marks MCAM entry 3 and 0x20 marks VCAM entry 5. The
  // VLAN word 0xf064 lists as 064, since its top 4 bits are dropped.
  const std::string tables =
      "nic eth0 mcam_mask 0x8 vcam_mask 0x20 mode 0x21\n"
      "mcam eth0 2 aa:bb:cc:dd:ee:0f\nmcam eth0 3 01:00:5e:00:00:01\nvcam eth0 5 0xf064\nvcam eth0 6 0x0123\n";
  // A failed read still prints its listing, all zeros, after the error line. A range is cut at
  // index 31, and one that runs backwards prints nothing. Mode names do not come in bit order:
  // 0x21 has bits 0 and 5 and prints the first and third of the six names.
  const Case cases[] = {
      {"mask bit 3 marks entry 3", tables, "READ MCAM 2 3 FROM ADAPTER eth0\n",
       "[ 2]   AA:BB:CC:DD:EE:0F\n[ 3] * 01:00:5E:00:00:01\n"},
      {"mask bit 2 marks entry 2", "nic eth0 mcam_mask 0x4\nmcam eth0 3 01:00:5e:00:00:01\n",
       "READ MCAM 2 3 FROM ADAPTER eth0\n", "[ 2] * 00:00:00:00:00:00\n[ 3]   01:00:5E:00:00:01\n"},
      {"one entry", tables, "READ MCAM 5 FROM ADAPTER eth0\n", "[ 5]   00:00:00:00:00:00\n"},
      {"empty range", tables, "READ MCAM 6 5 FROM ADAPTER eth0\nREAD VCAM 6 5 FROM ADAPTER eth0\n", ""},
      {"the whole table", "nic eth0\n", "READ MCAM FROM ADAPTER eth0\n", zero_listing(0, 31)},
      {"only indexes that exist", "nic eth0\n", "READ MCAM 30 4000 FROM ADAPTER eth0\n", zero_listing(30, 31)},
      {"vlan words list their low 12 bits", tables, "READ VCAM 5 6 FROM ADAPTER eth0\n",
       "[ 5] * 064\n[ 6]   123\n"},
      {"a write shows in a later read", "nic eth0\n",
       "WRITE VCAM 7 65537 TO ADAPTER eth0\nREAD VCAM 7 FROM ADAPTER eth0\n"
       "WRITE MCAM 9 01:02:03:04:05:06 TO ADAPTER eth0\nREAD MCAM 9 FROM ADAPTER eth0\n",
       "[ 7] * 001\n[ 9] * 01:02:03:04:05:06\n"},
      {"mode 0x21", tables, "READ MODE FROM ADAPTER eth0\n", "mode=21\nDISAU RTGOPT \n"},
      {"mode 0", "nic eth0\n", "READ MODE FROM ADAPTER eth0\n", "mode=0\n\n"},
      {"mode with the top bit", "nic eth0 mode 0x8000003f\n", "READ MODE FROM ADAPTER eth0\n",
       "mode=8000003f\nDISAU PQEN RTGOPT DISAB DISAM VIDFR \n"},
      {"missing interface", "nic eth0\n", "READ MCAM FROM ADAPTER eth5\nREAD MODE FROM ADAPTER eth5\n",
       "Read mcam error\n" + zero_listing(0, 31) + "Read mcam error\nmode=0\n\n"},
      {"refusing driver", "nic eth1 refuse\n",
       "WRITE MCAM 1 aa:bb:cc:dd:ee:ff TO ADAPTER eth1\nWRITE VCAM 1 2 TO ADAPTER eth1\nREAD MCAM 0 FROM ADAPTER eth1\n",
       "Write mcam error\nWrite mcam error\nRead mcam error\n" + zero_listing(0, 0)},
      {"out-of-range write refused by the driver", "nic eth0\n", "WRITE VCAM 40 1 TO ADAPTER eth0\n",
       "Write mcam error\n"},
  };
  for (const Case& c : cases) {
    StandIn driver(c.state);
    Result r = driver.run(c.input);
    EXPECT_EQ(r.out, c.out) << c.what;
    // Driver failures are reported on standard output and leave the status at 0.
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.exit_status, 0) << c.what;
  }
}

const std::string kProbe = NICPROBE_PATH;

// The codes sent to each interface, as "eth0:0 eth0:3 ...", failed ones marked.
std::string probe_requests(const StandIn& driver) {
  std::string seen;
  for (const std::string& line : driver.log()) {
    if (line.rfind("eth", 0) != 0) continue;
    if (!seen.empty()) seen += ' ';
    // The log line is the name, a space and the hex bytes, so the code is the byte at position 5:
    // eth0 03 becomes eth0:3. Names are taken as four characters, enough for eth0 to eth7.
    seen += line.substr(0, 4) + ":" + std::to_string(std::stoi(line.substr(5, 2), nullptr, 16));
    if (line.find("ENODEV") != std::string::npos) seen += "!";
  }
  return seen;
}

// An adapter is printed from version 4.4 and revision 144 up: 4.3 with 200 and 5.0 with 143 both
// fail. The minor part is a number, so 4.10 passes. Request 3 goes to any adapter that answered
// request 0, qualifying or not; a refusal or an absent interface gets no second request.
TEST(ProbeE2E, QualifyingAdaptersAndRequestThree) {
  struct ProbeCase {
    const char* what;
    const char* state;
    const char* out;
    const char* requests;
  } cases[] = {
      {"the four version cases",
       "nic eth0 version 4.3 revision 200\nnic eth1 version 4.4 revision 144\n"
       "nic eth2 version 5.0 revision 143\nnic eth3 version 3.9 revision 255\n",
       "eth1 144\n",
       "eth0:0 eth0:3 eth1:0 eth1:3 eth2:0 eth2:3 eth3:0 eth3:3 eth4:0! eth5:0! eth6:0! eth7:0!"},
      {"no adapters", "", "", "eth0:0! eth1:0! eth2:0! eth3:0! eth4:0! eth5:0! eth6:0! eth7:0!"},
      {"only eth2 answers", "nic eth2 version 4.10 revision 150\n", "eth2 150\n",
       "eth0:0! eth1:0! eth2:0 eth2:3 eth3:0! eth4:0! eth5:0! eth6:0! eth7:0!"},
      {"a refusing driver is skipped", "nic eth0 refuse\nnic eth7 version 9.0 revision 255\n", "eth7 255\n",
       "eth0:0 eth1:0! eth2:0! eth3:0! eth4:0! eth5:0! eth6:0! eth7:0 eth7:3"},
  };
  for (const ProbeCase& c : cases) {
    StandIn driver(c.state);
    Result r = testsupport::run(driver.program({kProbe}), "", 30);
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_EQ(r.exit_status, 0) << c.what;
    EXPECT_EQ(probe_requests(driver), c.requests) << c.what;
  }
}

TEST(ProbeE2E, RequestRecordsByteForByte) {
  StandIn driver("nic eth0 version 4.4 revision 144\n");
  testsupport::run(driver.program({kProbe}), "", 30);
  // The identification record of 56 bytes, then request 3 in its 8 bytes.
  EXPECT_EQ(driver.requests("eth0"), (Lines{zeros(56), "0300000000000000"}));
}

TEST(ProbeE2E, AnArgumentMeansNothingIsDone) {
  StandIn driver("nic eth0 version 5.0 revision 200\n");
  Result r = testsupport::run(driver.program({kProbe, "-v"}), "", 30);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
  // The adapter would qualify, so the empty log shows that the program stopped before its first
  // request.
  EXPECT_EQ(driver.log(), Lines{});
}

TEST(CamE2E, WithoutTheDriverEveryReadFails) {
  Result r = run_piped("READ MODE FROM ADAPTER eth0\nWRITE VCAM 1 1 TO ADAPTER eth0\n");
  EXPECT_EQ(r.out, "Read mcam error\nmode=0\n\nWrite mcam error\n");
  EXPECT_EQ(r.exit_status, 0);
}

TEST(ProbeE2E, WithoutTheDriverNothingIsPrinted) {
  Result r = testsupport::run(Invocation{.argv = {kProbe}}, "", 30);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_status, 0);
}

}  // namespace
