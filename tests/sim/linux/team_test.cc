// The teaming module as the stand-in plays it: status and state change of each
// command, the query replies, and the bounds of every record.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim_helpers.h"

namespace {

using namespace simtest;
using trunxsim::Device;

// Every teaming test starts from this, plus the case's own lines.
const std::string kBase =
    "module loaded\n"
    "nic eth0 link 0x16\n"
    "nic eth1\n"
    "nic eth2\n"
    "used eth0\n"
    "used eth1\n"
    "used lonely\n"
    "aggregator a1 adapters eth0 vadapters v1\n"
    "aggregator a2\n"
    "aggregator big adapters x1,x2,x3,x4,x5,x6,x7,x8,x9,x10,x11,x12 vadapters y1,y2,y3,y4,y5,y6,y7,y8,y9\n"
    "vadapter v1 vlan 12 priority 3\n"
    "vadapter v2\n";

// Applies edits to the canonical base: "+line" adds, "-line" removes,
// "old => new" replaces in place. Lines are given in canonical form.
std::string edited(std::string text, const std::vector<std::string>& edits) {
  // Edits run in list order, each on the text the earlier ones left, so a later edit may name a
  // line an earlier one added.
  for (const std::string& e : edits) {
    size_t arrow = e.find(" => ");
    // With an arrow, the old line is all that stands before " => "; without one it is the edit
    // minus its sign, so "-used eth1" looks for "used eth1".
    std::string old_line = arrow != std::string::npos ? e.substr(0, arrow) : e.substr(1);
    if (e[0] == '+') {
      // Added lines go to the end, wherever the canonical order would put them, so the caller
      // passes the result through canonical() before comparing.
      text += e.substr(1) + "\n";
      continue;
    }
    // The newline is part of the search, so a line is not found as the mere beginning of a longer
    // one: "aggregator a2 mode 0x00" does not match "aggregator a2 mode 0x00 adapters eth1".
    size_t at = text.find(old_line + "\n");
    if (at == std::string::npos) {
      // A stale edit fails the test without stopping it, so the remaining edits and cases still
      // run and the message names the line that was not there.
      ADD_FAILURE() << "no line to edit: " << old_line;
      continue;
    }
    // The length includes the newline, so a removal leaves no blank line behind and a replacement
    // brings its own. The 4 skips the four characters of " => ".
    text.replace(at, old_line.size() + 1, arrow != std::string::npos ? e.substr(arrow + 4) + "\n" : "");
  }
  return text;
}

// One request against a fresh base state. The edits describe the whole expected difference between
// the canonical text before and after, so a change that is not listed fails the case as surely as
// a missing one.
struct TeamCase {
  const char* label;
  Bytes request;
  // Expected in the reply as a 32-bit value at byte 4; 0 is success.
  uint32_t status;
  std::vector<std::string> edits;  // of the state; none: unchanged
  std::string extra = "";          // lines added to the base before the request
};

// These are the base's lines as format() prints them, with the mode that kBase leaves out.
// edited() looks for them literally, so a change to either the base or the printed form has to be
// carried over here.
const std::string kA1 = "aggregator a1 mode 0x00 adapters eth0 vadapters v1";
const std::string kA2 = "aggregator a2 mode 0x00";
const std::string kV1 = "vadapter v1 vlan 12 priority 3";

// The first argument of team_name, team_pair and team_attr is the command code. In this table
// status 1 goes with an object that is unknown, not in use or not attached where the request says,
// and with a refused or unknown code; 3 with something already in use or attached, 5 with an
// aggregator that exists, 6 with a bad attribute or value. Status 4 covers both a full aggregator
// and a query of the wrong length or kind.
std::vector<TeamCase> team_cases() {
  // The commit cases show what becomes a device. With mode 0x05, a3 gets a VLAN device for v1 (id
  // 12) but none for v2, whose id is 0; with mode 0x00, a1 gets none although v1 is its member. In
  // the repeated commit the table gives a1 only eth0, so eth1 leaves its bond, eth0 is taken out
  // of bond a3, and the old VLAN device with id 9 goes. Deleting a1 removes its own devices and
  // leaves bond a9 alone.
  return {
      {"use a present adapter", team_name(1, "eth2"), 0, {"+used eth2"}},
      {"use an adapter not in the machine", team_name(1, "eth7"), 1, {}},
      {"use an adapter twice", team_name(1, "eth0"), 3, {}},
      {"create a virtual adapter", team_name(2, "v3"), 0, {"+vadapter v3 vlan 0 priority 0"}},
      {"create an existing virtual adapter", team_name(2, "v1"), 3, {}},
      {"create an aggregator", team_name(3, "a3"), 0, {"+aggregator a3 mode 0x00"}},
      {"create an existing aggregator", team_name(3, "a1"), 5, {}},
      {"delete a free adapter", team_name(4, "eth1"), 0, {"-used eth1"}},
      {"delete an attached adapter", team_name(4, "eth0"), 3, {}},
      {"delete an adapter not in use", team_name(4, "eth2"), 1, {}},
      {"delete a virtual adapter and its membership", team_name(5, "v1"), 0,
       {"-" + kV1, kA1 + " => aggregator a1 mode 0x00 adapters eth0"}},
      {"delete an unknown virtual adapter", team_name(5, "v9"), 1, {}},
      {"delete an aggregator, its members stay", team_name(6, "a1"), 0, {"-" + kA1}},
      {"delete an aggregator: its bond and VLAN devices go", team_name(6, "a1"), 0,
       {"-" + kA1, "-bond a1 mode 0x05", "-vlan v1 dev a1 id 12 priority 3"},
       "bond a1 mode 0x05\nvlan v1 dev a1 id 12 priority 3\nbond a9 mode 0x00\n"},
      {"delete an unknown aggregator", team_name(6, "a9"), 1, {}},
      {"attach an adapter", team_pair(7, "eth1", "a2"), 0, {kA2 + " => " + kA2 + " adapters eth1"}},
      {"attach an adapter that is attached elsewhere", team_pair(7, "eth0", "a2"), 3, {}},
      {"attach an adapter not in use", team_pair(7, "eth2", "a2"), 1, {}},
      {"attach to an unknown aggregator", team_pair(7, "eth1", "a9"), 1, {}},
      {"attach to an aggregator with 8 adapters", team_pair(7, "eth1", "big"), 4, {}},
      {"attach a virtual adapter", team_pair(8, "v2", "a2"), 0, {kA2 + " => " + kA2 + " vadapters v2"}},
      {"attach a virtual adapter twice", team_pair(8, "v1", "a2"), 3, {}},
      {"attach an unknown virtual adapter", team_pair(8, "v9", "a2"), 1, {}},
      {"attach a virtual adapter to a full aggregator", team_pair(8, "v2", "big"), 4, {}},
      {"detach an adapter", team_pair(9, "eth0", "a1"), 0, {kA1 + " => aggregator a1 mode 0x00 vadapters v1"}},
      {"detach from the wrong aggregator", team_pair(9, "eth0", "a2"), 1, {}},
      {"detach a virtual adapter", team_pair(10, "v1", "a1"), 0,
       {kA1 + " => aggregator a1 mode 0x00 adapters eth0"}},
      {"detach a virtual adapter that is not attached", team_pair(10, "v2", "a1"), 1, {}},
      {"set the mode", team_attr(12, "a1", 2, 0x0d), 0,
       {kA1 + " => aggregator a1 mode 0x0d adapters eth0 vadapters v1"}},
      {"set the mode of an unknown aggregator", team_attr(12, "a9", 2, 1), 1, {}},
      {"set another aggregator attribute", team_attr(12, "a1", 0, 1), 6, {}},
      {"set the mode with a short value", team_attr(12, "a1", 2, 1, 2), 6, {}},
      {"set the highest VLAN id", team_attr(14, "v1", 0, 4095), 0, {kV1 + " => vadapter v1 vlan 4095 priority 3"}},
      {"set a VLAN id out of range", team_attr(14, "v1", 0, 4096), 6, {}},
      {"set the highest priority", team_attr(14, "v2", 1, 7), 0,
       {"vadapter v2 vlan 0 priority 0 => vadapter v2 vlan 0 priority 7"}},
      {"set a priority out of range", team_attr(14, "v1", 1, 8), 6, {}},
      {"set an unknown virtual adapter attribute", team_attr(14, "v1", 2, 1), 6, {}},
      {"set a virtual adapter attribute with a long value", team_attr(14, "v1", 0, 1, 8), 6, {}},
      {"set an attribute of an unknown virtual adapter", team_attr(14, "v9", 0, 1), 1, {}},
      {"commit an aggregator: its bond", team_name(16, "a1"), 0, {"+bond a1 mode 0x00 slaves eth0"}},
      {"commit WITH VLAN: a VLAN device for each virtual adapter with an id", team_name(16, "a3"), 0,
       {"+bond a3 mode 0x05 slaves eth1", "+vlan v1 dev a3 id 12 priority 3"},
       "aggregator a3 mode 0x05 adapters eth1 vadapters v1,v2\n"},
      {"commit again: a port moves, the VLAN devices follow the table", team_name(16, "a1"), 0,
       {"bond a1 mode 0x05 slaves eth1 => bond a1 mode 0x00 slaves eth0",
        "bond a3 mode 0x05 slaves eth0 => bond a3 mode 0x05", "-vlan v1 dev a1 id 9 priority 0"},
       "bond a1 mode 0x05 slaves eth1\nbond a3 mode 0x05 slaves eth0\nvlan v1 dev a1 id 9 priority 0\n"},
      {"commit an unknown aggregator", team_name(16, "a9"), 1, {}},
      {"release", record(kTeamReleaseLength, 17), 0, {}},
      {"a code the module does not know", team_name(13, "a1"), 1, {}},
      {"a refused command changes nothing", team_name(3, "a3"), 1, {}, "refuse 3\n"},
      {"a list of the wrong length", team_query(0, 304), 4, {}},
      {"an object query of the wrong length", team_query(3, 148, "a1"), 4, {}},
      {"an unknown query", team_query(6, 304), 4, {}},
      {"an unknown object", team_query(3, 304, "a9"), 1, {}},
      {"an adapter query of an adapter not in use", team_query(4, 304, "eth2"), 1, {}},
  };
}

TEST(SimTeam, EachCommandAnswersAndChangesTheState) {
  for (const TeamCase& c : team_cases()) {
    SCOPED_TRACE(c.label);
    // Each case parses its own state, so no case sees what another changed and their order does
    // not matter.
    auto state = parse(kBase + c.extra);
    // Taken after parsing, so the edits work on canonical lines and not on the shorter spelling of
    // kBase.
    std::string before = format(*state);
    Answer a = ask(state.get(), "trunx", c.request);
    EXPECT_FALSE(a.outcome.no_device);
    EXPECT_EQ(a.status(), c.status);
    EXPECT_TRUE(a.guard_intact);
    // canonical() moves lines that edited() appended to the places where format() prints them;
    // without it every "+" edit could fail on order alone.
    std::string expected = canonical(edited(before, c.edits));
    EXPECT_EQ(format(*state), expected);
    // The flag has to agree with the text in both directions: a success that alters nothing, such
    // as the release, must report no change, and so must every failure in the table.
    EXPECT_EQ(a.outcome.changed, expected != before);
    // A failure writes the status and nothing else.
    if (c.status != 0) {
      // The expected reply is the request itself with only the four status bytes at offset 4
      // replaced, so a half-filled answer after a failure shows up here.
      Bytes untouched = c.request;
      put32(untouched, 4, c.status);
      EXPECT_EQ(a.reply, untouched);
    }
  }
}

// Without the module the outcome is no_device and the record comes back byte for byte, with not
// even a status written. The requests cover a create, an identify, a release and a list, which
// have different lengths.
TEST(SimTeam, UnloadedModuleIsNoDevice) {
  auto state = parse("module unloaded\nnic eth0\n");
  for (const Bytes& request : {team_name(3, "a1"), record(kTeamIdentifyLength, 0), record(kTeamReleaseLength, 17),
                               team_query(0, 148)}) {
    Answer a = ask(state.get(), "trunx", request);
    EXPECT_TRUE(a.outcome.no_device);
    EXPECT_EQ(a.reply, request);
  }
  // The expected text has no module line: a state that does not mention the module counts as
  // unloaded, so both spellings print alike.
  EXPECT_EQ(format(*state), canonical("nic eth0\n"));
}

// The signature field takes bytes 28 to 63 of the record, 36 bytes with the terminator, so at most
// 35 characters survive. The 40-digit signature is cut after its 35th digit, and a state without a
// signature line answers "TRUNX".
TEST(SimTeam, IdentifyWritesTheSignature) {
  struct Case {
    std::string lines, expected;
  } cases[] = {{"", "TRUNX"},
               {"signature Stand-in module 2\n", "Stand-in module 2"},
               {"signature 0123456789012345678901234567890123456789\n", "01234567890123456789012345678901234"}};
  for (const Case& c : cases) {
    const std::string& expected = c.expected;
    auto state = parse(kBase + c.lines);
    Bytes request = record(kTeamIdentifyLength, 0);
    // The field is filled with non-zero bytes first, so a terminator found later must have been
    // written by the handler and cannot be left over from a zeroed request.
    memset(request.data() + 28, 'x', 36);
    Answer a = ask(state.get(), "trunx", request);
    EXPECT_EQ(a.status(), 0u);
    EXPECT_TRUE(a.guard_intact);
    const char* signature = reinterpret_cast<const char*>(a.reply.data() + 28);
    // strnlen stops at the end of the field, so a missing terminator gives a wrong string and not
    // a read past the record.
    EXPECT_EQ(std::string(signature, strnlen(signature, 36)), expected);
    // A length below 36 proves that the terminator lies inside the field.
    EXPECT_LT(strnlen(signature, 36), 36u);
  }
}

TEST(SimTeam, ListsShowEightNamesAndTheRealCount) {
  std::string text = kBase;
  // Nine more names beside v1 and v2 make eleven virtual adapters, three more than the list has
  // slots.
  for (int i = 0; i < 9; ++i) text += "vadapter w" + std::to_string(i) + "\n";
  auto state = parse(text);
  struct Case {
    uint32_t subop;
    // Signed, because the count hook further down can make the module report a negative number.
    int32_t count;
    std::vector<std::string> names;
  } cases[] = {
      {0, 3, {"a1", "a2", "big"}},
      {1, 3, {"eth0", "eth1", "lonely"}},
      {2, 11, {"v1", "v2", "w0", "w1", "w2", "w3", "w4", "w5"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.subop);
    Bytes request = team_query(c.subop, 148);
    // The reply area starts out as 0x77 bytes, so slots without a name read as empty only if the
    // handler clears them. The area is a 4-byte count at 16 and eight 16-byte names from 20, which
    // ends at 20 + 128 = 148.
    memset(request.data() + 16, 0x77, 148 - 16);
    Answer a = ask(state.get(), "trunx", request);
    ASSERT_EQ(a.status(), 0u);
    EXPECT_TRUE(a.guard_intact);
    EXPECT_EQ(static_cast<int32_t>(get32(a.reply.data(), 16)), c.count);
    // All eight slots are checked: the list of three aggregators must leave slots 3 to 7 empty,
    // and the list of eleven virtual adapters must stop after w5.
    for (size_t i = 0; i < 8; ++i)
      EXPECT_EQ(field(a.reply.data(), 20 + 16 * i), i < c.names.size() ? c.names[i] : "") << i;
  }

  // The count line overrides only the number reported for query 0. The names are still written, as
  // the third slot at 20 + 32 shows.
  auto hooked = parse(kBase + "count 0 -3\n");
  Answer a = ask(hooked.get(), "trunx", team_query(0, 148));
  EXPECT_EQ(static_cast<int32_t>(get32(a.reply.data(), 16)), -3);
  EXPECT_EQ(field(a.reply.data(), 20 + 32), "big");
}

TEST(SimTeam, ObjectQueriesDescribeTheObject) {
  // The second line for a1 sets its mode and keeps the members that kBase gave it; the checks on
  // eth0 and v1 below depend on that.
  auto state = parse(kBase + "aggregator a1 mode 0x0d\n");

  // The aggregator record has the mode at 36, eight adapter names from 38, eight virtual adapter
  // names from 166 (38 + 128), and the two counts at 296 and 300. "big" has 12 and 9 members, so
  // both lists are cut while both counts stay whole.
  Answer big = ask(state.get(), "trunx", team_query(3, 304, "big"));
  ASSERT_EQ(big.status(), 0u);
  EXPECT_EQ(get32(big.reply.data(), 296), 12u);  // nadapters: all of them
  EXPECT_EQ(get32(big.reply.data(), 300), 9u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(field(big.reply.data(), 38 + 16 * i), "x" + std::to_string(i + 1));
    EXPECT_EQ(field(big.reply.data(), 166 + 16 * i), "y" + std::to_string(i + 1));
  }

  Answer a1 = ask(state.get(), "trunx", team_query(3, 304, "a1"));
  uint16_t mode;
  memcpy(&mode, a1.reply.data() + 36, 2);
  EXPECT_EQ(mode, 0x0d);
  EXPECT_EQ(field(a1.reply.data(), 38), "eth0");
  // Byte 54 is the second adapter slot (38 + 16); a1 has one adapter, so it must be empty.
  EXPECT_EQ(field(a1.reply.data(), 54), "");
  EXPECT_EQ(field(a1.reply.data(), 166), "v1");
  EXPECT_EQ(get32(a1.reply.data(), 296), 1u);
  EXPECT_EQ(get32(a1.reply.data(), 300), 1u);

  // The link value comes from the nic line: eth0 states 0x16, eth1 states none and gets 0x14, and
  // "lonely" is in use without any nic line and gets 0. An adapter that belongs to no aggregator
  // answers with an empty name.
  struct AdapterCase {
    const char* name;
    uint32_t link;
    const char* aggregator;
  } adapters[] = {{"eth0", 0x16, "a1"}, {"eth1", 0x14, ""}, {"lonely", 0, ""}};
  for (const AdapterCase& c : adapters) {
    SCOPED_TRACE(c.name);
    Answer a = ask(state.get(), "trunx", team_query(4, 304, c.name));
    ASSERT_EQ(a.status(), 0u);
    EXPECT_EQ(get32(a.reply.data(), 32), c.link);
    EXPECT_EQ(field(a.reply.data(), 36), c.aggregator);
  }

  Answer v1 = ask(state.get(), "trunx", team_query(5, 304, "v1"));
  ASSERT_EQ(v1.status(), 0u);
  // The record of a virtual adapter names its aggregator at 36, followed by the 16-bit VLAN id at
  // 52 and the one-byte priority at 54.
  EXPECT_EQ(field(v1.reply.data(), 36), "a1");
  uint16_t vlan;
  memcpy(&vlan, v1.reply.data() + 52, 2);
  EXPECT_EQ(vlan, 12);
  EXPECT_EQ(v1.reply[54], 3);
  EXPECT_EQ(field(v1.reply.data(), 16), "v1");  // the name stays
}

// A name of exactly 16 characters fills its field and leaves no room for a zero byte, so the
// module must compare and copy by field width. The tests use memcmp for the same reason.
TEST(SimTeam, SixteenCharacterNamesHaveNoTerminator) {
  const std::string name = "abcdefghijklmnop";
  // The state file gives 20 characters; only the first 16 are kept, so the attach below finds it
  // as "0123456789abcdef".
  auto state = parse(kBase + "vadapter 0123456789abcdefTAIL\n");
  EXPECT_EQ(ask(state.get(), "trunx", team_name(3, name)).status(), 0u);
  // The second create must recognise the unterminated name as the existing aggregator, hence
  // status 5 and not a duplicate.
  EXPECT_EQ(ask(state.get(), "trunx", team_name(3, name)).status(), 5u);
  EXPECT_NE(format(*state).find("aggregator abcdefghijklmnop mode 0x00\n"), std::string::npos);
  // The name cut from the state file matches a full 16-byte field.
  EXPECT_EQ(ask(state.get(), "trunx", team_pair(8, "0123456789abcdef", name)).status(), 0u);

  Answer q = ask(state.get(), "trunx", team_query(3, 304, name));
  ASSERT_EQ(q.status(), 0u);
  EXPECT_EQ(memcmp(q.reply.data() + 166, "0123456789abcdef", 16), 0);
  EXPECT_EQ(q.reply[166 + 16], 0);  // the next slot is empty
  Answer list = ask(state.get(), "trunx", team_query(0, 148));
  // The new aggregator follows a1, a2 and big, so its name is in slot 3, at 20 + 48.
  EXPECT_EQ(memcmp(list.reply.data() + 20 + 16 * 3, name.data(), 16), 0);
}

// Every code reads and writes only the bytes its record provides: the record
// sits in an allocation of exactly that size (AddressSanitizer in dev builds)
// and, separately, in front of guard bytes.
TEST(SimTeam, RecordsAreReadAndWrittenWithinTheirLength) {
  // 35 characters is the longest signature that still leaves room for the terminator in the
  // 36-byte field, so the identify request writes up to its last byte.
  std::string text = kBase + "signature " + std::string(35, 's') + "\n";
  struct Request {
    const char* ifname;
    Bytes record;
    // The length request_length() must work out from the record alone, which is also the exact
    // size of the allocation the record is handled in.
    uint32_t length;
  };
  std::vector<Request> requests;
  // The range runs past the highest code used in the case table, so codes that do nothing are held
  // to their length as well.
  for (uint32_t code = 0; code <= 20; ++code) {
    uint32_t length = code == 0 ? 64 : code == 17 ? 8 : 40;
    // Names that fit the base let commands get past their checks and really write: eth2 is present
    // but not yet in use, and v2 can be attached to a2.
    Bytes r = team_pair(code, code == 1 ? "eth2" : "v2", "a2");
    r.resize(length);
    if (code == 11) continue;
    requests.push_back({"trunx", r, length});
  }
  // Queries 0 to 2 are lists of 148 bytes and 3 to 5 object records of 304. Query 6 is unknown, so
  // only its 16-byte header may be touched, whatever length it claims.
  for (uint32_t subop = 0; subop <= 6; ++subop) {
    // Each object query gets a name of its own kind; "big" fills all sixteen member slots of the
    // aggregator record.
    const char* name = subop == 3 ? "big" : subop == 4 ? "eth0" : "v1";
    requests.push_back({"trunx", team_query(subop, subop <= 2 ? 148 : 304, name),
                        subop <= 2 ? 148u : subop <= 5 ? 304u : 16u});
    // The lengths are swapped on purpose: a list that claims 304 bytes or an object query that
    // claims 148 is answered from the header, so 16 bytes are all it may use.
    requests.push_back({"trunx", team_query(subop, subop <= 2 ? 304 : 148, name), 16});
  }
  for (uint32_t code = 0; code <= 15; ++code) {
    // The adapter device has its own lengths by code: 56 for 0, 24 for 13, 212 for 8 to 11, and 8
    // for the rest.
    uint32_t length = code == 0 ? 56 : code == 13 ? 24 : (code >= 8 && code <= 11) ? 212 : 8;
    requests.push_back({"eth0", adapter(code, 3), length});
  }
  for (Request& r : requests) {
    SCOPED_TRACE(testing::Message() << r.ifname << " code " << get32(r.record.data(), 0) << " length "
                                    << r.record.size());
    auto state = parse(text);
    char ifname[16] = {};
    memcpy(ifname, r.ifname, strlen(r.ifname));
    if (r.record.size() > r.length) r.record.resize(r.length);  // wrong-length queries: the header only
    // Called on the shortened record, so working out the length must itself stay within the bytes
    // that are there.
    EXPECT_EQ(trunxsim::request_length(ifname, r.record.data()), r.length);
    // The heap block has no spare byte, so under AddressSanitizer a read or write one byte too far
    // stops the test, which guard bytes alone would not do for a read.
    auto exact = std::make_unique<uint8_t[]>(r.length);
    memcpy(exact.get(), r.record.data(), r.length);
    trunxsim::Outcome outcome = trunxsim::handle_request(state.get(), ifname, exact.get());
    EXPECT_FALSE(outcome.no_device);
    // The second run parses its own state, because the first may already have carried out the
    // command; on a shared state a repeated create would answer differently and the replies could
    // not be compared.
    Answer guarded = ask(parse(text).get(), r.ifname, r.record);
    EXPECT_TRUE(guarded.guard_intact);
    // Both runs must give the same bytes, so the reply cannot depend on what lies behind the
    // record.
    EXPECT_EQ(Bytes(exact.get(), exact.get() + r.length), guarded.reply);
  }
}

// Names are matched whole: "trunx" is the team device and "trunx0" is nothing, one digit from 0 to
// 7 makes an adapter, and "eth", "eth8" and "eth00" are nothing.
TEST(SimTeam, InterfacesOfTheStandIn) {
  struct Case {
    const char* name;
    Device device;
  } cases[] = {{"trunx", Device::kTeam}, {"eth0", Device::kAdapter}, {"eth7", Device::kAdapter},
               {"eth8", Device::kNone},  {"eth", Device::kNone},     {"trunx0", Device::kNone},
               {"lo", Device::kNone},    {"eth00", Device::kNone}};
  for (const Case& c : cases) {
    char field[16] = {};
    memcpy(field, c.name, strlen(c.name));
    EXPECT_EQ(trunxsim::device_of(field), c.device) << c.name;
  }
}

TEST(SimModule, ModprobeLoadsAndRmmodTakesTheModuleStateAway) {
  // No module line, so the state starts unloaded although it lists module objects. Unloading takes
  // the used, aggregator and vadapter lines; the nic, its multicast address and the refuse hook
  // stay.
  auto state = parse("nic eth0\nmcam eth0 1 01:00:5e:00:00:01\nused eth0\naggregator a\nvadapter v\nrefuse 9\n");
  std::string nics_only = canonical("nic eth0\nmcam eth0 1 01:00:5e:00:00:01\nrefuse 9\n");
  EXPECT_EQ(trunxsim::module_unload(state.get()), 1);  // not loaded
  EXPECT_TRUE(trunxsim::module_load(state.get()));
  EXPECT_FALSE(trunxsim::module_load(state.get()));  // already loaded: nothing changes
  // 0 is returned when a loaded module was removed, against 1 above when there was none.
  EXPECT_EQ(trunxsim::module_unload(state.get()), 0);
  EXPECT_EQ(format(*state), nics_only);
}

// What /sys/class/net and /proc/net/vlan show of the devices, in the
// kernel's layout (what trunxapply parses on a real machine too).
TEST(SimDevices, FilesShowTheBondsAndVlanDevices) {
  // team1 has two slaves and a short VLAN name, b2 has no slaves and a longer one. Together they
  // cover the separator between slaves, the empty slave list and the padding of names in the
  // config table.
  auto state = parse("module loaded\nnic eth0\nnic eth1\nbond team1 mode 0x05 slaves eth0,eth1\nbond b2 mode 0x02\n"
                     "vlan v12 dev team1 id 12 priority 3\nvlan a_longer_name dev b2 id 4094 priority 0\n");
  // The paths include near misses: "team" is only the beginning of a name, eth0 exists but is no
  // bond, and team1 is a device but no VLAN. A trailing slash still names the directory. Priority
  // 3 of v12 appears in all sixteen egress mappings.
  struct Case {
    const char* path;
    trunxsim::FileKind kind;
    std::string text;
  } cases[] = {
      {"/sys/class/net/trunx", trunxsim::FileKind::kDirectory, ""},
      {"/sys/class/net/eth1", trunxsim::FileKind::kDirectory, ""},
      {"/sys/class/net/team1/", trunxsim::FileKind::kDirectory, ""},
      {"/sys/class/net/v12", trunxsim::FileKind::kDirectory, ""},
      {"/sys/class/net/eth2", trunxsim::FileKind::kNone, ""},
      {"/sys/class/net/team", trunxsim::FileKind::kNone, ""},
      {"/sys/class/net/team1/bonding/mode", trunxsim::FileKind::kText, "802.3ad 4\n"},
      {"/sys/class/net/b2/bonding/mode", trunxsim::FileKind::kText, "balance-tlb 5\n"},
      {"/sys/class/net/team1/bonding/slaves", trunxsim::FileKind::kText, "eth0 eth1\n"},
      {"/sys/class/net/b2/bonding/slaves", trunxsim::FileKind::kText, "\n"},
      {"/sys/class/net/eth0/bonding/mode", trunxsim::FileKind::kNone, ""},
      {"/sys/class/net/team1/ifindex", trunxsim::FileKind::kNone, ""},
      {"/proc/net/vlan/config", trunxsim::FileKind::kText,
       "VLAN Dev name\t | VLAN ID\nName-Type: VLAN_NAME_TYPE_RAW_PLUS_VID_NO_PAD\n"
       "v12            | 12  | team1\na_longer_name  | 4094  | b2\n"},
      {"/proc/net/vlan/v12", trunxsim::FileKind::kText,
       "v12  VID: 12\t REORDER_HDR: 1  dev->priv_flags: 1021\n"
       "         total frames received            0\n"
       "          total bytes received            0\n"
       "      Broadcast/Multicast Rcvd            0\n"
       "\n"
       "      total frames transmitted            0\n"
       "       total bytes transmitted            0\n"
       "Device: team1\n"
       "INGRESS priority mappings: 0:0  1:0  2:0  3:0  4:0  5:0  6:0 7:0\n"
       " EGRESS priority mappings: 0:3 1:3 2:3 3:3 4:3 5:3 6:3 7:3 8:3 9:3 10:3 11:3 12:3 13:3 14:3 15:3 \n"},
      {"/proc/net/vlan/team1", trunxsim::FileKind::kNone, ""},
  };
  for (const Case& c : cases) {
    char text[4096];
    // Set to 0 before the call, so directories and unknown paths, which have no text, must leave
    // or report a length of 0.
    size_t length = 0;
    EXPECT_EQ(trunxsim::device_file(*state, c.path, text, sizeof text, &length), c.kind) << c.path;
    EXPECT_EQ(std::string(text, length), c.text) << c.path;
  }
  EXPECT_TRUE(trunxsim::owns_path("/proc/net/vlan/config"));
  EXPECT_FALSE(trunxsim::owns_path("/proc/net/dev"));
  // A text cut to the room given, never past it.
  char small[8];
  size_t length = 0;
  EXPECT_EQ(trunxsim::device_file(*state, "/proc/net/vlan/v12", small, sizeof small, &length), trunxsim::FileKind::kText);
  // The cut text fills all 8 bytes, so there is no terminator; callers must go by the length.
  EXPECT_EQ(length, sizeof small);
  // Unloading takes the devices.
  trunxsim::module_unload(state.get());
  // Bonds and VLAN devices disappear with the module, while both network cards remain.
  EXPECT_EQ(format(*state), canonical("nic eth0\nnic eth1\n"));
}

TEST(SimLog, RequestLineIsTheInterfaceAndTheBytesInHex) {
  Bytes r = team_name(3, "tea");
  char line[trunxsim::kRequestLineMax];
  size_t n = trunxsim::format_request_line(line, sizeof line, "trunx", r.data(), 40);
  // The 40 bytes give 80 digits: the code 3 as 03000000, the zero status, "tea" as 746561, and 58
  // zeros for the remaining 29 bytes.
  EXPECT_EQ(std::string(line, n), "trunx 0300000000000000746561" + std::string(58, '0'));
  // 304 bytes is the longest record used in these tests; kRequestLineMax has to hold its 608
  // digits plus the interface name and a space.
  Bytes big(304, 0xff);
  n = trunxsim::format_request_line(line, sizeof line, "eth7", big.data(), 304);
  EXPECT_EQ(std::string(line, n), "eth7 " + std::string(608, 'f'));
}

}  // namespace
