// ZARNu's clean-up decisions: service names, the shared count rule, INF
// ownership and the bounded paths.
#include "cleanup_rules.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace zarnu;

// Only majors 4 and 5 have a service. For any other major the service is null, yet
// packet_driver_key still writes a text, which ends at the backslash after Services. The null
// service, not the key, is therefore the sign that there is no driver for that major.
TEST(PacketDriver, ServiceAndKeyByMajorVersion) {
  struct Case {
    unsigned major;
    const char* service;
    const char* key;
  } cases[] = {
      {4, "ZARNPKT4", "SYSTEM\\CurrentControlSet\\Services\\ZARNPKT4"},
      {5, "ZARNPKT5", "SYSTEM\\CurrentControlSet\\Services\\ZARNPKT5"},
      {3, nullptr, "SYSTEM\\CurrentControlSet\\Services\\"},
      {6, nullptr, "SYSTEM\\CurrentControlSet\\Services\\"},
      {10, nullptr, "SYSTEM\\CurrentControlSet\\Services\\"},
  };
  for (const Case& c : cases) {
    const char* s = packet_driver_service(c.major);
    // Whether there is a service at all is compared first, so a null on one side only is reported
    // with its major; the texts are compared only when both sides have one.
    EXPECT_EQ(s == nullptr, c.service == nullptr) << c.major;
    if (s != nullptr && c.service != nullptr) {
      EXPECT_STREQ(s, c.service);
    }
    Path key;
    packet_driver_key(c.major, key);
    EXPECT_STREQ(key, c.key);
  }
}

TEST(SharedCount, NamedByImagePathFromItsFifthCharacter) {
  struct Case {
    const char* image_path;
    const char* name;  // "": the key's default value
  } cases[] = {
      {"\\??\\C:\\WINNT\\System32\\drivers\\ZARNPKT5.SYS", "C:\\WINNT\\System32\\drivers\\ZARNPKT5.SYS"},
      {"System32\\DRIVERS\\ZARNPKT4.SYS", "em32\\DRIVERS\\ZARNPKT4.SYS"},
      {"abcde", "e"},
      {"abcd", ""},
      {"a", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    char buffer[kPathBytes] = {};
    // The copy stops one byte short of the zeroed buffer, so the text stays terminated whatever
    // its length.
    strncpy(buffer, c.image_path, sizeof buffer - 1);
    const char* name = shared_count_name(buffer, sizeof buffer);
    ASSERT_NE(name, nullptr) << c.image_path;
    EXPECT_STREQ(name, c.name) << c.image_path;
  }
  // The array does hold an 'x' at the fifth position, but the size passed is 4, so that position
  // is out of bounds for the call. An empty name shows that the size is respected and that no
  // terminator is needed.
  char unterminated[8];
  memset(unterminated, 'x', sizeof unterminated);
  const char* name = shared_count_name(unterminated, 4);  // never reads past what it was given
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "");
}

// Removal is allowed for an absent count and for 0 or 1; from 2 upward the service stays. The
// 0xFFFFFFFF case pins an unsigned comparison, since as a signed number it would be -1 and pass as
// less than 2.
TEST(SharedCount, TwoOrMoreKeepsTheService) {
  struct Case {
    bool present;
    uint32_t count;
    bool removed;
  } cases[] = {{false, 0, true}, {true, 0, true}, {true, 1, true}, {true, 2, false}, {true, 7, false},
               {true, 0xFFFFFFFFu, false}};
  for (const Case& c : cases) EXPECT_EQ(count_allows_removal(c.present, c.count), c.removed) << c.count;
}

// Bytes are put together lowest first and absent ones count as zero, so {0, 2} gives 2 * 256 =
// 0x200 and the text "1" gives its character code 0x31, which keeps the service. How the read went
// matters too: a missing value allows removal, while an unreadable one forbids it.
TEST(SharedCount, UpToFourBytesOfAnyTypeAreTheCount) {
  struct Case {
    const char* what;
    CountRead read;
    std::vector<uint8_t> bytes;
    uint32_t count;
    bool removed;
  } cases[] = {
      {"missing", CountRead::kMissing, {}, 0, true},
      {"unreadable", CountRead::kUnreadable, {}, 0, false},
      {"unreadable, bytes left over", CountRead::kUnreadable, {1, 0, 0, 0}, 1, false},
      {"dword 0", CountRead::kRead, {0, 0, 0, 0}, 0, true},
      {"dword 1", CountRead::kRead, {1, 0, 0, 0}, 1, true},
      {"dword 2", CountRead::kRead, {2, 0, 0, 0}, 2, false},
      {"dword 0x100 (little-endian)", CountRead::kRead, {0, 1, 0, 0}, 0x100, false},
      {"dword 0x01000000", CountRead::kRead, {0, 0, 0, 1}, 0x01000000, false},
      {"empty value", CountRead::kRead, {}, 0, true},
      {"one byte 1", CountRead::kRead, {1}, 1, true},
      {"one byte 2", CountRead::kRead, {2}, 2, false},
      {"two bytes 0x0200", CountRead::kRead, {0, 2}, 0x200, false},
      {"three bytes 1", CountRead::kRead, {1, 0, 0}, 1, true},
      {"text \"1\"", CountRead::kRead, {'1', 0}, 0x31, false},
  };
  // The number and the decision are checked separately because they can disagree: the unreadable
  // case with leftover bytes has the value 1, which alone would allow removal, yet the answer is
  // no.
  for (const Case& c : cases) {
    // For the empty vectors data() may be null, so a size of 0 has to be handled without reading
    // through the pointer.
    EXPECT_EQ(shared_count_value(c.bytes.data(), c.bytes.size()), c.count) << c.what;
    EXPECT_EQ(shared_count_allows_removal(c.read, c.bytes.data(), c.bytes.size()), c.removed) << c.what;
  }
  // The first four bytes give 1, a count that would allow removal, so it is the length of five
  // alone that makes the decision a refusal.
  const uint8_t five[5] = {1, 0, 0, 0, 0};
  EXPECT_EQ(shared_count_value(five, sizeof five), 1u);  // only the first four bytes
  EXPECT_FALSE(shared_count_allows_removal(CountRead::kRead, five, sizeof five));  // more than a count holds
}

// The order of the table is fixed here as well: the next test uses entry 0 as Net and entry 1 as
// NetTrans.
TEST(InfOwnership, ClassesAndTheirTexts) {
  EXPECT_STREQ(kInfOwnership[0].inf_class, "Net");
  EXPECT_STREQ(kInfOwnership[0].class_guid, "{4D36E972-E325-11CE-BFC1-08002BE10318}");
  EXPECT_STREQ(kInfOwnership[0].text, "ZUVOREDU");
  EXPECT_STREQ(kInfOwnership[1].inf_class, "NetTrans");
  EXPECT_STREQ(kInfOwnership[1].class_guid, "{4D36E975-E325-11CE-BFC1-08002BE10318}");
  EXPECT_STREQ(kInfOwnership[1].text, "ZARNIMTP");
}

// A non-empty class name settles the matter, even against the GUID: "NetClient" with the Net GUID
// is neither class. The GUID is used only when the name is null or empty; its hex digits match in
// either case, but the braces are required.
TEST(InfOwnership, TheClassByNameElseByClassGuid) {
  const char* net = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  const char* net_lower = "{4d36e972-e325-11ce-bfc1-08002be10318}";
  const char* net_trans = "{4D36E975-E325-11CE-BFC1-08002BE10318}";
  struct Case {
    const char* class_name;  // nullptr: no Class line
    const char* class_guid;  // nullptr: no ClassGUID line
    bool is_net, is_net_trans;
  } cases[] = {
      {"Net", nullptr, true, false},
      {"NetTrans", nullptr, false, true},
      {nullptr, net, true, false},
      {nullptr, net_lower, true, false},
      {nullptr, net_trans, false, true},
      {"", net, true, false},               // an empty Class names nothing
      {"Net", net, true, false},
      {"NetTrans", net, false, true},       // the name decides when there is one
      {"NetClient", net, false, false},
      {nullptr, "{4D36E973-E325-11CE-BFC1-08002BE10318}", false, false},
      {nullptr, "4D36E972-E325-11CE-BFC1-08002BE10318", false, false},
      {nullptr, "", false, false},
      {nullptr, nullptr, false, false},
  };
  for (const Case& c : cases) {
    // A std::string must not be built from a null pointer, so absent lines are replaced by a
    // readable word for the failure message.
    const std::string what = std::string(c.class_name ? c.class_name : "(none)") + " / " +
                             (c.class_guid ? c.class_guid : "(none)");
    EXPECT_EQ(inf_declares_class(c.class_name, c.class_guid, kInfOwnership[0]), c.is_net) << what;
    EXPECT_EQ(inf_declares_class(c.class_name, c.class_guid, kInfOwnership[1]), c.is_net_trans) << what;
  }
}

// The text may have other characters before and after it, as in "PCI\ZUVOREDU_MP", but must be
// there in full and in the same case. An empty or null field names nothing.
TEST(InfOwnership, CaseSensitiveSubstringOfTheField) {
  struct Case {
    const char* field;
    const char* text;
    bool names;
  } cases[] = {
      {"ZUVOREDU", "ZUVOREDU", true},       {"PCI\\ZUVOREDU_MP", "ZUVOREDU", true},
      {"zuvoredu", "ZUVOREDU", false},      {"ZUVORED", "ZUVOREDU", false},
      {"", "ZUVOREDU", false},              {nullptr, "ZUVOREDU", false},
      {"ms_ZARNIMTPx", "ZARNIMTP", true},   {"ZUVOREDU", "ZARNIMTP", false},
  };
  for (const Case& c : cases) EXPECT_EQ(field_names(c.field, c.text), c.names) << (c.field ? c.field : "(none)");
}

// The whole name has to match, so "NetTrans" is not taken for "Net" although it begins with it.
// Null and empty names match no class.
TEST(InfOwnership, ClassNamesCompareWithoutRegardToCase) {
  struct Case {
    const char* declared;
    const char* wanted;
    bool same;
  } cases[] = {{"Net", "Net", true},          {"net", "Net", true},       {"NETTRANS", "NetTrans", true},
               {"NetTrans", "Net", false},    {"Net", "NetTrans", false}, {"NetClient", "Net", false},
               {"", "Net", false},            {nullptr, "Net", false}};
  for (const Case& c : cases) {
    EXPECT_EQ(inf_class_is(c.declared, c.wanted), c.same) << (c.declared ? c.declared : "(none)") << "/" << c.wanted;
  }
}

// The separator and "oem1.inf" take 9 characters. A directory of 250 gives 259 plus the
// terminating zero, exactly 260; one of 251 needs 261 and is refused.
TEST(Paths, JoinedWithin260Characters) {
  struct Case {
    size_t directory_length;
    bool fits;
  } cases[] = {{0, true}, {10, true}, {250, true}, {251, false}, {300, false}};
  for (const Case& c : cases) {
    std::string directory(c.directory_length, 'd');
    Path out;
    // Filling the output first makes a missing terminator visible on success, and on failure
    // proves that the function itself empties the output.
    memset(out, 'Z', sizeof out);
    EXPECT_EQ(join_path(out, directory.c_str(), "\\", "oem1.inf"), c.fits) << c.directory_length;
    if (c.fits) {
      EXPECT_EQ(std::string(out), directory + "\\oem1.inf");
    } else {
      EXPECT_STREQ(out, "");
    }
  }
}

// Only what follows the last dot is replaced, so "oem.a.inf" keeps its "a"; a name without a dot
// gets the extension appended.
TEST(Paths, PrecompiledCompanionOfAnInf) {
  struct Case {
    const char* inf;
    const char* pnf;
  } cases[] = {{"oem3.inf", "oem3.PNF"}, {"OEM12.INF", "OEM12.PNF"}, {"oem.a.inf", "oem.a.PNF"}, {"oem7", "oem7.PNF"}};
  for (const Case& c : cases) {
    Path out;
    ASSERT_TRUE(precompiled_name(out, c.inf));
    EXPECT_STREQ(out, c.pnf);
  }
  // The name alone would fit with its 257 characters, but ".PNF" brings it to 261.
  std::string long_name(257, 'n');
  Path out;
  EXPECT_FALSE(precompiled_name(out, long_name.c_str()));
}

// A path is formed only if the directory has its zero within the 256 bytes and the result fits.
// "\kelda.sys" adds 10 characters, so 249 gives 259 plus the zero and fits, while 250 is one too
// many even when terminated.
TEST(Paths, KeldaSourceNeverReachesPastTheCallersArea) {
  struct Case {
    size_t directory_length;
    bool terminated, formed;
  } cases[] = {{0, true, true}, {30, true, true}, {249, true, true}, {250, false, false},
               {250, true, false}, {255, true, false}, {256, false, false}};
  for (const Case& c : cases) {
    // The caller's area is exactly 256 bytes; anything beyond belongs to someone else.
    std::vector<char> memory(256 + 64, '\x7F');
    // The filler 0x7F is not zero, so an unterminated case has no zero anywhere in the vector. The
    // fill stops at 256 to leave the bytes behind the area untouched.
    memset(memory.data(), 'd', c.directory_length < 256 ? c.directory_length : 256);
    if (c.terminated) memory[c.directory_length] = 0;
    Path out;
    EXPECT_EQ(kelda_source_path(out, memory.data()), c.formed) << c.directory_length;
    if (c.formed) {
      EXPECT_EQ(std::string(out), std::string(c.directory_length, 'd') + "\\kelda.sys");
    }
    // A write beyond the caller's 256 bytes would change one of the 64 filler bytes.
    for (size_t i = 256; i < memory.size(); ++i) ASSERT_EQ(memory[i], '\x7F');
  }
}

}  // namespace
