// naisvc's adapter layer over a fake packet library and a fake driver:
// discovery's filter, names, skips and limit; the row lookups; every query's
// requests and conversions.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nai_adapters.h"

namespace {

using namespace naisvc;

// One adapter as the enumeration reports it; the vendor decides whether discovery tries to open
// it.
struct Entry {
  std::string name;
  uint16_t vendor;
};

// Stands in for the packet library. A test fills entries, opens and open_errors, passes calls() to
// discovery, then looks at opened to see which names were tried and in what order.
struct FakeLibrary {
  bool windows95 = false;
  std::vector<Entry> entries;
  std::map<std::string, uintptr_t> opens;        // name -> handle; absent: invalid handle
  std::map<std::string, uint32_t> open_errors;  // last error after that open
  // Each attempt is recorded, failed ones included, so the size also shows whether an open was
  // repeated.
  std::vector<std::string> opened;
  // Position in the enumeration, shared by the first and next calls.
  size_t next = 0;
  uint32_t pending_error = 0;

  // The returned table carries a plain pointer to this object as its context, so the fake has to
  // outlive it.
  PktCalls calls() {
    return PktCalls{this,
                    [](void* c) { return static_cast<FakeLibrary*>(c)->windows95; },
                    [](void* c, Z32I_ADAPTER_RECORD* r) { return static_cast<FakeLibrary*>(c)->entry(r, true); },
                    [](void* c, Z32I_ADAPTER_RECORD* r) { return static_cast<FakeLibrary*>(c)->entry(r, false); },
                    [](void* c, const char* name) { return static_cast<FakeLibrary*>(c)->open(name); },
                    [](void* c) {
                      // Reading the last error also clears it, so after an open the code gets the
                      // value just once.
                      auto* f = static_cast<FakeLibrary*>(c);
                      uint32_t e = f->pending_error;
                      f->pending_error = 0;
                      return e;
                    }};
  }
  // Asking for the first entry rewinds the position, so one fake can be enumerated again from the
  // start.
  uint32_t entry(Z32I_ADAPTER_RECORD* r, bool first) {
    if (first) next = 0;
    // A non-zero result ends the enumeration, and the record is not written in that case.
    if (next >= entries.size()) return 259;
    memset(r, 0x5A, sizeof *r);  // what the library leaves beyond the texts
    // A longer name is cut to the field size less one and still terminated.
    snprintf(r->AdapterName, sizeof r->AdapterName, "%s", entries[next].name.c_str());
    r->VendorId = entries[next].vendor;
    ++next;
    return 0;
  }
  // A name absent from opens gives the invalid handle and a non-zero error. A name in both maps
  // gives a usable handle together with an error, the mixed case that discovery must also treat as
  // a failure.
  uintptr_t open(const char* name) {
    opened.push_back(name);
    auto e = open_errors.find(name);
    // The error is set afresh on every open, so a failure does not carry over to the next adapter.
    pending_error = e == open_errors.end() ? 0 : e->second;
    auto h = opens.find(name);
    if (h == opens.end()) {
      if (pending_error == 0) pending_error = 2;
      return kInvalidHandle;
    }
    return h->second;
  }
};

// A vendor that discovery has to pass over.
constexpr uint16_t kOther = 0x8086;

// Numbers the names from 1: Makers(3) gives E100B1, E100B2 and E100B3, all with the vendor that
// discovery accepts.
std::vector<Entry> Makers(int n, const char* stem = "E100B") {
  std::vector<Entry> v;
  for (int i = 1; i <= n; ++i) v.push_back({stem + std::to_string(i), TORVIN_VENDOR_ID});
  return v;
}

// Handles run upward from 0x100 in entry order, so the eighth entry has 0x107 and a test can tell
// from a handle which entry a row came from. Only entries present at the time of the call become
// openable.
void OpenAll(FakeLibrary& lib, const char* prefix = "\\Device\\") {
  uintptr_t h = 0x100;
  for (const Entry& e : lib.entries) lib.opens[prefix + e.name] = h++;
}

std::vector<uint32_t> Indices(const AdapterTable& t) {
  std::vector<uint32_t> v;
  for (uint32_t i = 0; i < t.count; ++i) v.push_back(t.rows[i].index);
  return v;
}

// The count starts at 5 to show that discovery resets it instead of adding to old contents. That
// nothing was opened shows that the vendor is checked before the open.
TEST(NaiDiscovery, NoAdapterOfTheMakerGivesAnEmptyTable) {
  FakeLibrary lib;
  lib.entries = {{"X1", kOther}, {"X2", 0}};
  OpenAll(lib);
  AdapterTable t{};
  t.count = 5;
  EXPECT_EQ(FillAdapterTable(lib.calls(), &t), Discovery::kDone);
  EXPECT_EQ(t.count, 0u);
  EXPECT_TRUE(lib.opened.empty());
}

// An enumeration that ends at its very first call is a normal, empty result and not an error.
TEST(NaiDiscovery, NoEntriesAtAll) {
  FakeLibrary lib;
  AdapterTable t{};
  EXPECT_EQ(FillAdapterTable(lib.calls(), &t), Discovery::kDone);
  EXPECT_EQ(t.count, 0u);
}

// On the NT family "\Device\" is put before the reported name; on Windows 95 the name is passed on
// as it is.
TEST(NaiDiscovery, NamesOnTheNtFamilyAndOn9x) {
  struct Case {
    bool windows95;
    std::string registry_name, opened;
  } cases[] = {
      {false, "E100B1", "\\Device\\E100B1"},
      {false, "{6B1C0A3F-5C2D}", "\\Device\\{6B1C0A3F-5C2D}"},
      {true, "0000", "0000"},
  };
  for (const Case& c : cases) {
    FakeLibrary lib;
    lib.windows95 = c.windows95;
    lib.entries = {{c.registry_name, TORVIN_VENDOR_ID}};
    // Only the expected spelling can be opened, so a wrong prefix would also leave the table
    // empty.
    lib.opens[c.opened] = 7;
    AdapterTable t{};
    FillAdapterTable(lib.calls(), &t);
    ASSERT_EQ(lib.opened.size(), 1u) << c.registry_name;
    EXPECT_EQ(lib.opened[0], c.opened);
    EXPECT_EQ(t.count, 1u);
  }
}

// The table holds eight rows. Filling the last one is not yet an overflow, and neither is a
// further entry of another vendor: kTableFull needs a ninth adapter of the accepted vendor.
TEST(NaiDiscovery, ExactlyEightWithOthersAfterThemAreAllServed) {
  for (bool others : {false, true}) {
    FakeLibrary lib;
    lib.entries = Makers(8);
    OpenAll(lib);
    if (others) lib.entries.push_back({"X9", kOther});
    AdapterTable t{};
    EXPECT_EQ(FillAdapterTable(lib.calls(), &t), Discovery::kDone);
    EXPECT_EQ(Indices(t), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(t.rows[7].handle, 0x107u);
  }
}

TEST(NaiDiscovery, ANinthAdapterOfTheMakerFillsTheTable) {
  FakeLibrary lib;
  lib.entries = Makers(9);
  OpenAll(lib);
  AdapterTable t{};
  EXPECT_EQ(FillAdapterTable(lib.calls(), &t), Discovery::kTableFull);
  EXPECT_EQ(lib.opened.size(), 8u);  // the ninth is not opened
}

// The limit counts rows, not entries. With the third of nine adapters skipped, the ninth takes the
// eighth row and discovery ends normally.
TEST(NaiDiscovery, ANinthThatFailedToOpenEarlierDoesNotCount) {
  FakeLibrary lib;
  lib.entries = Makers(9);
  OpenAll(lib);
  lib.opens.erase("\\Device\\E100B3");
  AdapterTable t{};
  EXPECT_EQ(FillAdapterTable(lib.calls(), &t), Discovery::kDone);
  EXPECT_EQ(t.count, 8u);
}

// Either sign alone has to be enough for a skip: an invalid handle or a non-zero last error.
// Indices are given out per filled row, so the third entry, with handle 0x102, becomes index 2.
TEST(NaiDiscovery, UnopenedAdaptersAreSkippedAndIndicesStayGapless) {
  struct Case {
    const char* what;
    bool invalid_handle;
    uint32_t error;
  } cases[] = {{"invalid handle", true, 0}, {"handle but a last error", false, 0xC0010012}};
  for (const Case& c : cases) {
    FakeLibrary lib;
    lib.entries = Makers(3);
    OpenAll(lib);
    if (c.invalid_handle) lib.opens.erase("\\Device\\E100B2");
    if (c.error != 0) lib.open_errors["\\Device\\E100B2"] = c.error;
    AdapterTable t{};
    FillAdapterTable(lib.calls(), &t);
    EXPECT_EQ(Indices(t), (std::vector<uint32_t>{1, 2})) << c.what;
    EXPECT_EQ(t.rows[1].handle, 0x102u) << c.what;
    EXPECT_EQ(lib.opened.size(), 3u) << c.what;  // no retry
  }
}

// The 300 characters are cut by the record's field, and the prefix then comes on top, so the
// buffer for the full name must be longer than the field. The open itself fails here, as no handle
// is set up; only the name passed matters.
TEST(NaiDiscovery, AFullLengthNameIsCutNotOverrun) {
  FakeLibrary lib;
  lib.entries = {{std::string(300, 'N'), TORVIN_VENDOR_ID}};
  AdapterTable t{};
  FillAdapterTable(lib.calls(), &t);
  ASSERT_EQ(lib.opened.size(), 1u);
  EXPECT_EQ(lib.opened[0], "\\Device\\" + std::string(Z32I_REGISTRY_TEXT - 1, 'N'));
}

// The handles differ from the indices, so a lookup that mixed the two up would be noticed.
AdapterTable ThreeRows() {
  AdapterTable t{};
  t.rows[0] = {1, 0xA1};
  t.rows[1] = {2, 0xA2};
  t.rows[2] = {3, 0xA3};
  t.count = 3;
  return t;
}

// A get without a key takes the first row, but key 0 is an ordinary key that matches no row. Next
// requires the given key to exist: 9 finds nothing, just like 3, which has no row after it.
TEST(NaiRows, Lookups) {
  AdapterTable t = ThreeRows();
  struct Case {
    const char* what;
    bool next;
    bool keyed;
    uint32_t key;
    bool found;
    uintptr_t handle;
  } cases[] = {
      {"get, no key: row 1", false, false, 0, true, 0xA1},
      {"get, key 2", false, true, 2, true, 0xA2},
      {"get, key 3", false, true, 3, true, 0xA3},
      {"get, key of no row", false, true, 4, false, 0},
      {"get, key 0", false, true, 0, false, 0},
      {"next of 1", true, true, 1, true, 0xA2},
      {"next of 2", true, true, 2, true, 0xA3},
      {"next of the last row", true, true, 3, false, 0},
      {"next of no row", true, true, 9, false, 0},
  };
  for (const Case& c : cases) {
    uintptr_t handle = 0;
    // A null pointer means that no key was given, which is not the same as a pointer to 0. The
    // keyed flag plays no part in the next lookup.
    bool found = c.next ? FindNextAdapterByKey(t, c.key, &handle)
                        : FindAdapterByKey(t, c.keyed ? &c.key : nullptr, &handle);
    EXPECT_EQ(found, c.found) << c.what;
    if (c.found) {
      EXPECT_EQ(handle, c.handle) << c.what;
    }
  }
  // The reverse direction, from handle to index, must also fail for a handle that is in no row.
  uint32_t index = 0;
  EXPECT_TRUE(LookupRowIndex(t, 0xA3, &index));
  EXPECT_EQ(index, 3u);
  EXPECT_FALSE(LookupRowIndex(t, 0xB0, &index));
  // Without a key the first row is wanted, so an empty table has to be caught before row 0 is
  // used.
  AdapterTable empty{};
  uintptr_t h = 0;
  EXPECT_FALSE(FindAdapterByKey(empty, nullptr, &h));
}

// The driver: answers by OID, fails some, records every request as received.
struct FakeDriver {
  // Raw bytes by OID; the length of the vector is also the width of the driver's answer.
  std::map<uint32_t, std::vector<uint8_t>> answers;
  std::map<uint32_t, uint32_t> failures;
  struct Seen {
    uintptr_t handle;
    uint32_t type, oid, length, written, needed;
    // Contents of the caller's buffer as the request arrived, which shows whether it was cleared
    // beforehand.
    std::vector<uint8_t> buffer_before;
  };
  std::vector<Seen> seen;

  Querier querier() {
    return Querier{this, [](void* c, uintptr_t h, Z32I_REQUEST_RECORD* r) {
                     return static_cast<FakeDriver*>(c)->request(h, r);
                   }};
  }
  uint32_t request(uintptr_t h, Z32I_REQUEST_RECORD* r) {
    auto* buffer = static_cast<uint8_t*>(r->InformationBuffer);
    // The copy is taken before an answer is written and covers the whole stated length, so the
    // buffer must really be that long.
    seen.push_back({h, r->RequestType, r->Oid, r->InformationBufferLength, r->BytesWritten, r->BytesNeeded,
                    std::vector<uint8_t>(buffer, buffer + r->InformationBufferLength)});
    // Failures come first, so a test can set up all answers and then make a single OID fail.
    auto f = failures.find(r->Oid);
    if (f != failures.end()) return f->second;
    auto a = answers.find(r->Oid);
    if (a == answers.end()) return 0xC0010017;  // not supported
    EXPECT_LE(a->second.size(), r->InformationBufferLength);
    // Only the answer's own bytes are written, and BytesWritten stays as it came. After a short
    // answer the rest of the buffer keeps what the caller put there, which is why the caller has
    // to zero it.
    memcpy(buffer, a->second.data(), a->second.size());
    return 0;
  }
};

// Lowest byte first, cut to the given width: Le(0x0500, 2) is {0x00, 0x05}. The width may be at
// most 8, as a shift by 64 bits is undefined.
std::vector<uint8_t> Le(uint64_t v, int bytes) {
  std::vector<uint8_t> b;
  for (int i = 0; i < bytes; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return b;
}

// Six bytes become twelve upper-case hex digits without separators, leading zeros kept. The
// request states 13 bytes although the driver writes just six.
TEST(NaiQueries, AddressTexts) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  } cases[] = {{{0x00, 0x0A, 0x1B, 0x2C, 0x3D, 0x4E}, "000A1B2C3D4E"},
               {{0xFF, 0xFE, 0x80, 0x7F, 0x01, 0x10}, "FFFE807F0110"},
               {{0, 0, 0, 0, 0, 0}, "000000000000"}};
  for (const Case& c : cases) {
    for (Query q : {Query::kPermanentAddress, Query::kCurrentAddress}) {
      FakeDriver d;
      uint32_t oid = q == Query::kPermanentAddress ? 0x01010101 : 0x01010102;
      d.answers[oid] = c.bytes;
      QueryResult r;
      ASSERT_TRUE(RunQuery(d.querier(), 0x33, q, &r));
      EXPECT_STREQ(r.text, c.text);
      ASSERT_EQ(d.seen.size(), 1u);
      EXPECT_EQ(d.seen[0].oid, oid);
      EXPECT_EQ(d.seen[0].length, 13u);
    }
  }
}

// The driver reports units of 100 bit/s, so dividing by 10000 gives Mbit/s, with the fraction
// dropped: 1000000 gives 100 and 9999 gives 0.
TEST(NaiQueries, LinkSpeedInMbits) {
  struct Case {
    uint32_t raw, mbits;
  } cases[] = {{1000000, 100}, {100000, 10}, {9999, 0}, {0, 0}, {10000, 1}, {0xFFFFFFFF, 429496}};
  for (const Case& c : cases) {
    FakeDriver d;
    d.answers[0x00010107] = Le(c.raw, 4);
    QueryResult r;
    ASSERT_TRUE(RunQuery(d.querier(), 1, Query::kLinkSpeed, &r));
    EXPECT_EQ(r.number, c.mbits) << c.raw;
    EXPECT_EQ(d.seen[0].length, 4u);
  }
}

// A sum of three counters makes three requests, and each must start from a clean record: the
// handle passed through, type 0, both byte counts 0.
TEST(NaiQueries, EveryRequestIsAQueryWithTheRecordFilledAsDocumented) {
  FakeDriver d;
  for (uint32_t oid : {0x00020207u, 0x00020209u, 0x0002020Bu}) d.answers[oid] = Le(1, 8);
  QueryResult r;
  ASSERT_TRUE(RunQuery(d.querier(), 0x77, Query::kBytesReceived, &r));
  ASSERT_EQ(d.seen.size(), 3u);
  for (const auto& s : d.seen) {
    EXPECT_EQ(s.handle, 0x77u);
    EXPECT_EQ(s.type, 0u);
    EXPECT_EQ(s.length, 8u);
    EXPECT_EQ(s.written, 0u);
    EXPECT_EQ(s.needed, 0u);
  }
  for (const auto& s : d.seen) EXPECT_EQ(s.buffer_before, std::vector<uint8_t>(8, 0));  // zeroed before each
}

// A driver may answer one counter of a sum with 8 bytes and a later one
// with only the low 4: the earlier answer's high half is not added again.
TEST(NaiQueries, SumsOfAnswersOfMixedWidths) {
  // Here width is the number of bytes the fake writes. If the buffer kept the first answer
  // 0x100000000, a 4-byte 5 after it would read as 0x100000005 and the sum would be 0x200000005
  // instead of 0x100000005.
  struct Answer {
    uint32_t oid;
    uint64_t value;
    int width;
  };
  struct Case {
    const char* what;
    Query query;
    std::vector<Answer> answers;
    uint64_t value;
  } cases[] = {
      {"bytes sent, 8 then 4", Query::kBytesSent,
       {{0x00020201, 0x100000000, 8}, {0x00020203, 5, 4}, {0x00020205, 0, 4}}, 0x100000005},
      {"bytes sent, broadcast not answered", Query::kBytesSent,
       {{0x00020201, 0x300000001, 8}, {0x00020203, 0x200000002, 8}}, 0x500000003},
      {"bytes received, 8, 4, 8", Query::kBytesReceived,
       {{0x00020207, 0xFFFFFFFF00000001, 8}, {0x00020209, 2, 4}, {0x0002020B, 0x100000003, 8}},
       0xFFFFFFFF00000001 + 2 + 0x100000003},
      {"buffer errors, 8 then 4", Query::kBufferErrors, {{0x01020203, 0x700000000, 8}, {0x01020204, 9, 4}},
       0x700000009},
      {"line errors, 8 then three of 4", Query::kLineErrors,
       {{0x01020101, 0x100000001, 8}, {0x0002020D, 2, 4}, {0x01020206, 3, 4}, {0x01020205, 4, 4}}, 0x10000000A},
  };
  // In the second case the broadcast counter has no answer at all, and the sum of the other two
  // still stands. The expected value for bytes received wraps at 64 bits and comes to 6.
  for (const Case& c : cases) {
    FakeDriver d;
    for (const Answer& a : c.answers) d.answers[a.oid] = Le(a.value, a.width);
    QueryResult r;
    ASSERT_TRUE(RunQuery(d.querier(), 1, c.query, &r)) << c.what;
    EXPECT_EQ(r.number, c.value) << c.what;
    for (const auto& s : d.seen) EXPECT_EQ(s.buffer_before, std::vector<uint8_t>(8, 0)) << c.what;
  }
}

// Some parts of a sum may fail and simply count as nothing: broadcast in bytes sent, and
// 0x0002020D in line errors, where 1 + 100 + 1000 gives 1101. The other failures listed make the
// whole query fail, and no later counter is asked for. Note that broadcast is optional for bytes
// sent but not for bytes received.
TEST(NaiQueries, CountersAndSums) {
  struct Case {
    const char* what;
    Query query;
    std::vector<std::pair<uint32_t, uint64_t>> answers;
    std::vector<uint32_t> failing;
    bool ok;
    uint64_t value;
    std::vector<uint32_t> oids;  // requested, in order
  } cases[] = {
      {"frames sent", Query::kFramesSent, {{0x00020101, 0x1122334455667788}}, {}, true, 0x1122334455667788,
       {0x00020101}},
      {"frames received", Query::kFramesReceived, {{0x00020102, 5}}, {}, true, 5, {0x00020102}},
      {"transmit errors", Query::kTransmitErrors, {{0x00020103, 6}}, {}, true, 6, {0x00020103}},
      {"receive errors", Query::kReceiveErrors, {{0x00020104, 7}}, {}, true, 7, {0x00020104}},
      {"counter fails", Query::kFramesSent, {}, {0x00020101}, false, 0, {0x00020101}},
      {"bytes sent, all three", Query::kBytesSent, {{0x00020201, 100}, {0x00020203, 20}, {0x00020205, 3}}, {},
       true, 123, {0x00020201, 0x00020203, 0x00020205}},
      {"bytes sent, broadcast fails", Query::kBytesSent, {{0x00020201, 100}, {0x00020203, 20}}, {0x00020205}, true,
       120, {0x00020201, 0x00020203, 0x00020205}},
      {"bytes sent, directed fails", Query::kBytesSent, {{0x00020203, 20}, {0x00020205, 3}}, {0x00020201}, false, 0,
       {0x00020201}},
      {"bytes sent, multicast fails", Query::kBytesSent, {{0x00020201, 100}, {0x00020205, 3}}, {0x00020203}, false,
       0, {0x00020201, 0x00020203}},
      {"bytes received", Query::kBytesReceived, {{0x00020207, 1000}, {0x00020209, 200}, {0x0002020B, 30}}, {}, true,
       1230, {0x00020207, 0x00020209, 0x0002020B}},
      {"bytes received, broadcast fails", Query::kBytesReceived, {{0x00020207, 1000}, {0x00020209, 200}},
       {0x0002020B}, false, 0, {0x00020207, 0x00020209, 0x0002020B}},
      {"buffer errors", Query::kBufferErrors, {{0x01020203, 4}, {0x01020204, 9}}, {}, true, 13,
       {0x01020203, 0x01020204}},
      {"line errors", Query::kLineErrors, {{0x01020101, 1}, {0x0002020D, 10}, {0x01020206, 100}, {0x01020205, 1000}},
       {}, true, 1111, {0x01020101, 0x0002020D, 0x01020206, 0x01020205}},
      {"line errors, crc fails", Query::kLineErrors, {{0x01020101, 1}, {0x01020206, 100}, {0x01020205, 1000}},
       {0x0002020D}, true, 1101, {0x01020101, 0x0002020D, 0x01020206, 0x01020205}},
      {"line errors, heartbeat fails", Query::kLineErrors, {{0x01020101, 1}, {0x0002020D, 10}, {0x01020206, 100}},
       {0x01020205}, false, 0, {0x01020101, 0x0002020D, 0x01020206, 0x01020205}},
      {"sum wraps at 2^64", Query::kBufferErrors, {{0x01020203, 0xFFFFFFFFFFFFFFFF}, {0x01020204, 2}}, {}, true, 1,
       {0x01020203, 0x01020204}},
      {"carry into the high half", Query::kBufferErrors, {{0x01020203, 0xFFFFFFFF}, {0x01020204, 1}}, {}, true,
       0x100000000, {0x01020203, 0x01020204}},
  };
  for (const Case& c : cases) {
    FakeDriver d;
    for (auto [oid, v] : c.answers) d.answers[oid] = Le(v, 8);
    for (uint32_t oid : c.failing) d.failures[oid] = 0xC0000001;
    QueryResult r;
    EXPECT_EQ(RunQuery(d.querier(), 1, c.query, &r), c.ok) << c.what;
    // The value is checked on success only; the 0 in the failing rows says nothing about what the
    // result then holds.
    if (c.ok) {
      EXPECT_EQ(r.number, c.value) << c.what;
    }
    // Comparing the full list of OIDs pins the order, the early stop after a fatal failure and the
    // carrying on after a tolerated one.
    std::vector<uint32_t> oids;
    for (const auto& s : d.seen) oids.push_back(s.oid);
    EXPECT_EQ(oids, c.oids) << c.what;
  }
}

// The request has room for 8 bytes and the driver fills 4. The zeroed upper half leaves the plain
// value, and since its top bit is set, the test also rules out sign extension.
TEST(NaiQueries, ADriverWritingFourBytesGivesItsThirtyTwoBitValue) {
  FakeDriver d;
  d.answers[0x00020102] = Le(0xDEADBEEF, 4);
  QueryResult r;
  ASSERT_TRUE(RunQuery(d.querier(), 1, Query::kFramesReceived, &r));
  EXPECT_EQ(r.number, 0xDEADBEEFu);
}

// The second answer comes first in the text, split at its low byte: 258 is 1 * 256 + 2, hence
// "1.2". The first answer is split into 16-bit halves, giving "3.4". The all-ones case gives the
// longest possible text, 24 characters.
TEST(NaiQueries, VersionTexts) {
  struct Case {
    uint32_t a, b;
    const char* text;
  } cases[] = {{3 * 65536 + 4, 258, "1.2.3.4"}, {0, 0, "0.0.0.0"}, {0xFFFFFFFF, 0xFFFFFFFF, "16777215.255.65535.65535"}};
  for (const Case& c : cases) {
    FakeDriver d;
    d.answers[PrivateOid(0x13)] = Le(c.a, 4);
    d.answers[0x00010116] = Le(c.b, 4);
    QueryResult r;
    ASSERT_TRUE(RunQuery(d.querier(), 1, Query::kDriverVersion, &r));
    EXPECT_STREQ(r.text, c.text);
    ASSERT_EQ(d.seen.size(), 2u);
    // The expected OID is put together by hand, with 0xFF on top, the vendor in the middle 16 bits
    // and the number in the low byte, so PrivateOid is checked and not merely compared with
    // itself.
    EXPECT_EQ(d.seen[0].oid, 0xFF000000u | (uint32_t{TORVIN_VENDOR_ID} << 8) | 0x13u);
    EXPECT_EQ(d.seen[0].length, 4u);
    EXPECT_EQ(d.seen[1].length, 4u);
  }
  // Both answers are needed. Each is set up before one is made to fail, so that one failure is the
  // only cause of the refusal.
  for (uint32_t failing : {PrivateOid(0x13), 0x00010116u}) {
    FakeDriver d;
    d.answers[PrivateOid(0x13)] = Le(1, 4);
    d.answers[0x00010116] = Le(1, 4);
    d.failures[failing] = 0xC0000001;
    QueryResult r;
    EXPECT_FALSE(RunQuery(d.querier(), 1, Query::kDriverVersion, &r)) << failing;
  }
  // The text is the high and low byte of the lowest 16 bits, in decimal: 1280 is 0x0500, so "5.0",
  // and 0x5501 gives "85.1". Answers of 2, 4 or 8 bytes all work, because the low bytes come
  // first.
  struct Ndis {
    uint64_t answer;
    const char* text;
    int width;
  } ndis[] = {{1280, "5.0", 8},
              {0x0401, "4.1", 8},
              {0xFFFFFFFF00000501, "5.1", 8},
              {0x12345501, "85.1", 8},  // only the low 16 bits count
              {0xABCD0500, "5.0", 4},
              {0x0500, "5.0", 2}};
  for (const Ndis& c : ndis) {
    FakeDriver d;
    d.answers[0x00010110] = Le(c.answer, c.width);
    QueryResult r;
    ASSERT_TRUE(RunQuery(d.querier(), 1, Query::kNdisVersion, &r));
    EXPECT_STREQ(r.text, c.text);
    EXPECT_EQ(d.seen[0].length, 8u);
  }
}

// The text is passed on unchanged, up to the 256 bytes requested.
TEST(NaiQueries, PrivateTextsStandAsTheDriverWroteThem) {
  for (auto [q, low] : {std::pair{Query::kPrivateText11, 0x11u}, std::pair{Query::kPrivateText12, 0x12u}}) {
    FakeDriver d;
    std::string text = "TORVIN FE " + std::to_string(low);
    d.answers[PrivateOid(low)] = std::vector<uint8_t>(text.begin(), text.end() + 0);
    // The fake copies raw bytes only, so the terminating zero has to be part of the answer.
    d.answers[PrivateOid(low)].push_back(0);
    QueryResult r;
    ASSERT_TRUE(RunQuery(d.querier(), 1, q, &r));
    EXPECT_EQ(std::string(r.text), text);
    EXPECT_EQ(d.seen[0].length, 256u);
  }
  FakeDriver full;
  // With all 256 bytes used, the zero that ends the text has to come from the query code, so the
  // result's text needs room for at least 257 characters.
  full.answers[PrivateOid(0x11)] = std::vector<uint8_t>(256, 'x');  // no zero byte
  QueryResult r;
  ASSERT_TRUE(RunQuery(full.querier(), 1, Query::kPrivateText11, &r));
  EXPECT_EQ(strlen(r.text), 256u);
}

}  // namespace
