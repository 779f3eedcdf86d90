// naisvc's DMI component over a fake WCDMI: the attribute tables, statuses
// and answers of the direct interface, and the registration's calls and
// their order, with the provider's failures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "nai_component.h"

namespace {

using namespace naisvc;

// The fake library: one at a time (the callbacks are plain functions).
struct FakeDmi {
  // With the defaults every step succeeds on the first try, so a test sets just the fields that
  // steer its case.
  uint32_t connect_error = 0, attach_result = 0;
  uint32_t grant_at = 1;  // the management handle at this attempt
  uint32_t attempts = 0;
  bool listed = false;  // the component exists already
  bool no_file_list = false, no_string = false;
  uint32_t add_status = 0, register_status = 0;
  // Compared with the counter below before it goes up: 0 fails the first allocation, 2 the third,
  // and -1 matches none.
  int fail_allocation = -1;  // the n-th allocation (from 0) fails
  uint32_t answer_error = 0, text_error = 0;
  int allocations = 0;
  std::vector<std::string> calls;
  // Filled through Keep and emptied through Drop, whichever entry point made the block, so what is
  // left after a call is what the code under test still holds or has left behind.
  std::vector<void*> live;  // allocated, not freed
  DmiRegistration registered{};
  std::vector<DmiAccessPair> access;
  std::string class_text, mif_path;
  uint32_t class_size = 0;
  std::vector<uint32_t> list_arguments;
  // A mark to compare by address; it points at no real memory and is not to be read or freed.
  void* added_texts = reinterpret_cast<void*>(0x7E57);
};
// The entry points are lambdas without captures, so they reach their state through this pointer. A
// fixture sets it in SetUp, before any entry is called, and clears it in TearDown.
FakeDmi* fake = nullptr;

void* Keep(void* p) {
  fake->live.push_back(p);
  return p;
}
// A block leaves the list before it is deleted, so freeing it a second time finds no match and
// fails the test instead of deleting it again.
void Drop(void* p) {
  for (auto it = fake->live.begin(); it != fake->live.end(); ++it) {
    if (*it == p) {
      fake->live.erase(it);
      ::operator delete(p);
      return;
    }
  }
  ADD_FAILURE() << "freed what was not allocated";
}

// Each registration entry logs its number in `calls`, which the tests compare as one string. The
// handles differ from step to step (0xC0 from the connect, 0xB1 from the attach, 0x3A for
// management, 0xD1 for the direct interface), so passing the wrong one to a later call fails an
// expectation.
WcdmiEntryPoints Entries() {
  WcdmiEntryPoints e{};
  // The value comes back even when `*err` is set, so the caller has to go by the error and not by
  // the result.
  e.connect = [](DmiConnectionRecord* r, const char* host, DmiConnectionRecord* same, uint32_t pool, uint32_t* err) {
    fake->calls.push_back("380");
    EXPECT_STREQ(host, "local");
    EXPECT_EQ(r, same);
    EXPECT_EQ(pool, 0u);
    *err = fake->connect_error;
    return uintptr_t{0xC0};
  };
  // One entry with two uses: with a slot it attaches the connect's value and fills the slot, and
  // with a null slot it detaches the value it gave out before. The log keeps the two apart.
  e.attach = [](uintptr_t value, uintptr_t* slot) {
    fake->calls.push_back(slot != nullptr ? "251" : "251 detach");
    if (slot != nullptr) {
      EXPECT_EQ(value, 0xC0u);
      *slot = 0xB1;
      return fake->attach_result;
    }
    EXPECT_EQ(value, 0xB1u);
    return 0u;
  };
  e.open_management = [](uintptr_t* slot) {
    fake->calls.push_back("200");
    // Attempts count from 1, so grant_at = 5 refuses four times and grants the fifth. A refusal
    // leaves the slot as it was.
    if (++fake->attempts < fake->grant_at) return 1u;
    *slot = 0x3A;
    return 0u;
  };
  e.read_version = [](uintptr_t h, void**, void**, void**) {
    fake->calls.push_back("202");
    EXPECT_EQ(h, 0x3Au);
    return 0u;
  };
  e.list_components = [](uintptr_t h, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t f, DmiString* cls,
                         DmiKeyList* keys, DmiComponentList** list) {
    fake->calls.push_back("206");
    EXPECT_EQ(h, 0x3Au);
    fake->list_arguments = {a, b, c, d, f};
    fake->class_size = cls->size;
    fake->class_text = cls->body;
    EXPECT_EQ(keys, nullptr);
    *list = nullptr;
    // One entry with component id 42, unlike the 17 that an add gives, so a test can tell which
    // way the id came. List and entry are two blocks, both released by 367.
    if (fake->listed) {
      auto* l = static_cast<DmiComponentList*>(Keep(::operator new(sizeof(DmiComponentList))));
      auto* entry = static_cast<DmiComponentEntry*>(Keep(::operator new(sizeof(DmiComponentEntry))));
      *entry = {42, 0, nullptr};
      *l = {1, entry};
      *list = l;
    }
    return 0u;
  };
  e.make_file_data = [](uint32_t n, uint32_t, uint32_t) -> DmiFileDataList* {
    fake->calls.push_back("368");
    EXPECT_EQ(n, 1u);
    if (fake->no_file_list) return nullptr;
    auto* l = static_cast<DmiFileDataList*>(Keep(::operator new(sizeof(DmiFileDataList))));
    l->count = 1;
    // The entry starts without a string. The caller hangs one on it, and from then on the string
    // is freed together with the list.
    l->entries = static_cast<DmiFileEntry*>(Keep(::operator new(sizeof(DmiFileEntry))));
    *l->entries = {0, nullptr};
    return l;
  };
  // The length passed in leaves out the terminator, while the stored size counts it: "abc" comes
  // in as 3 and is kept as 4. Header and text share one block, so a single Drop frees both.
  e.make_string = [](uint32_t length, const char* text, uint32_t, uint32_t) -> DmiString* {
    fake->calls.push_back("334");
    EXPECT_EQ(length, strlen(text));
    if (fake->no_string) return nullptr;
    auto* s = static_cast<DmiString*>(Keep(::operator new(sizeof(DmiString) + length + 1)));
    s->size = length + 1;
    s->body = reinterpret_cast<char*>(s + 1);
    memcpy(s->body, text, length + 1);
    return s;
  };
  // The error texts are handed out on failure as well, so the caller owes a 373 after every add;
  // the id is written on success alone.
  e.add_component = [](uintptr_t h, DmiFileDataList* files, uint32_t* component, void** texts) {
    fake->calls.push_back("211");
    EXPECT_EQ(h, 0x3Au);
    EXPECT_EQ(files->entries[0].type, 2u);
    fake->mif_path = files->entries[0].data->body;
    *texts = fake->added_texts;
    if (fake->add_status == 0) *component = 17;
    return fake->add_status;
  };
  e.allocate = [](uint32_t size, uint32_t pool, uint32_t* err) -> void* {
    fake->calls.push_back("303");
    EXPECT_EQ(pool, 0u);
    if (fake->allocations++ == fake->fail_allocation) {
      *err = 0x1003;
      return nullptr;
    }
    *err = 0;
    void* p = Keep(::operator new(size));
    // Memory comes back filled with 0xCC and not zeroed, so a field the registration forgets to
    // set shows up as garbage.
    memset(p, 0xCC, size);
    return p;
  };
  // Record and pairs are copied here because the registration frees the record before the test
  // looks at it. The copy's `access` still holds the original address, which lets a test check
  // that this block stays allocated.
  e.register_direct = [](DmiRegistration* r, uintptr_t* handle, void** version) {
    fake->calls.push_back("260");
    EXPECT_NE(version, nullptr);
    fake->registered = *r;
    fake->access.assign(r->access->pairs, r->access->pairs + r->access->count);
    if (fake->register_status == 0) *handle = 0xD1;
    return fake->register_status;
  };
  e.close_management = [](uintptr_t h) {
    fake->calls.push_back("201");
    EXPECT_EQ(h, 0x3Au);
    return 0u;
  };
  e.free_components = [](DmiComponentList* l, uint32_t) {
    fake->calls.push_back("367");
    // Entries go first, since their address is read from the list itself.
    Drop(l->entries);
    Drop(l);
  };
  e.free_error_texts = [](void* texts, uint32_t) {
    fake->calls.push_back("373");
    EXPECT_EQ(texts, fake->added_texts);
  };
  e.free_file_data = [](DmiFileDataList* l, uint32_t) {
    fake->calls.push_back("369");
    // The string is missing when make_string failed before the list could take it; the "no string"
    // case comes through here.
    if (l->entries->data != nullptr) Drop(l->entries->data);
    Drop(l->entries);
    Drop(l);
  };
  e.free = [](void* p, uint32_t) {
    fake->calls.push_back("304");
    Drop(p);
  };
  e.unregister_direct = [](uintptr_t h) {
    fake->calls.push_back("261");
    EXPECT_EQ(h, 0xD1u);
    return 0u;
  };
  e.disconnect = [](uintptr_t b, uint32_t) {
    fake->calls.push_back("381");
    EXPECT_EQ(b, 0xB1u);
    return 0u;
  };
  // Answers and texts are not logged in `calls`. No entry here frees them, so the fixture's
  // TearDown does.
  e.make_answer = [](uint32_t, uint32_t* err) -> DmiAnswer* {
    *err = fake->answer_error;
    if (fake->answer_error != 0) return nullptr;
    auto* a = static_cast<DmiAnswer*>(Keep(::operator new(sizeof(DmiAnswer))));
    memset(a, 0, sizeof *a);
    return a;
  };
  // The string is made and returned even when an error is set, unlike make_answer, which then
  // returns null.
  e.make_text = [](const char* text, uint32_t, uint32_t* err) -> DmiString* {
    *err = fake->text_error;
    size_t n = strlen(text);
    auto* s = static_cast<DmiString*>(Keep(::operator new(sizeof(DmiString) + n + 1)));
    s->size = static_cast<uint32_t>(n + 1);
    s->body = reinterpret_cast<char*>(s + 1);
    memcpy(s->body, text, n + 1);
    return s;
  };
  return e;
}

uint32_t Get(uint32_t, uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer**) { return 0; }
uint32_t Reserve(uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) { return 0; }
uint32_t Set(uint32_t, uint32_t, uint32_t, uint32_t, DmiKeyList*, DmiAnswer*) { return 262; }
uint32_t Row(void*) { return 0; }
constexpr DirectCallbacks kCallbacks{Get, Get, Reserve, Reserve, Set, Row, Row};

struct Registered : ::testing::Test {
  FakeDmi dmi;
  WcdmiEntryPoints entries;
  std::vector<uint32_t> pauses;
  Registration r{};
  void SetUp() override {
    fake = &dmi;
    entries = Entries();
    strcpy(r.mif_path, "C:\\naisvc\\naisvc.mif");
  }
  // Frees what a registration keeps on purpose, such as the access list and its pairs, along with
  // anything a failed one left.
  void TearDown() override {
    for (void* p : dmi.live) ::operator delete(p);
    fake = nullptr;
  }
  uint32_t Register() {
    // The pause notes its length instead of sleeping, so even the run with 101 attempts takes no
    // time and the waits can be checked.
    Pause pause{this, [](void* c, uint32_t ms) { static_cast<Registered*>(c)->pauses.push_back(ms); }};
    return RegisterComponent(entries, kCallbacks, pause, &r);
  }
  std::string Calls() {
    std::string s;
    for (const auto& c : dmi.calls) s += (s.empty() ? "" : " ") + c;
    return s;
  }
  // The frees among the calls: error texts, file-data list, memory, component list.
  std::string Frees() {
    std::string s;
    for (const auto& c : dmi.calls) {
      if (c == "373" || c == "369" || c == "304" || c == "367") s += (s.empty() ? "" : " ") + c;
    }
    return s;
  }
  bool Live(const void* p) const {
    for (void* q : dmi.live) {
      if (q == p) return true;
    }
    return false;
  }
};

TEST_F(Registered, FirstStartAddsTheComponentFromTheMif) {
  EXPECT_EQ(Register(), 0u);
  // Three allocations (303) but one 304: the registration record is freed, the access list and its
  // pairs are not. Management (200) is closed last by 201, after the other frees.
  EXPECT_EQ(Calls(), "380 251 200 202 206 368 334 211 303 303 303 260 373 369 304 201");
  EXPECT_EQ(Frees(), "373 369 304");
  EXPECT_EQ(dmi.class_text, "TORVIN|Vozedaz Ozidude Zazivozozuzarud|001");
  // The class string's size counts its terminator, as the fake's own strings do.
  EXPECT_EQ(dmi.class_size, dmi.class_text.size() + 1);
  EXPECT_EQ(dmi.list_arguments, (std::vector<uint32_t>{2, 0, 0, 0, 1}));
  EXPECT_EQ(dmi.mif_path, "C:\\naisvc\\naisvc.mif");
  EXPECT_EQ(dmi.registered.component, 17u);
  EXPECT_EQ(dmi.registered.get_attribute, kCallbacks.get_attribute);
  EXPECT_EQ(dmi.registered.set_attribute, kCallbacks.set_attribute);
  EXPECT_EQ(dmi.registered.delete_row, kCallbacks.delete_row);
  ASSERT_EQ(dmi.access.size(), 4u);
  std::vector<std::pair<uint32_t, uint32_t>> pairs;
  for (auto p : dmi.access) pairs.emplace_back(p.group, p.attribute);
  EXPECT_EQ(pairs, (std::vector<std::pair<uint32_t, uint32_t>>{{1, 3}, {1, 6}, {2, 0}, {3, 0}}));
  // One pause for one attempt: the granted attempt has its wait of 100 too.
  EXPECT_EQ(pauses, std::vector<uint32_t>{100});
  EXPECT_EQ(r.direct, 0xD1u);
  // The access list and its pairs stay: the library may keep pointers into
  // them. They are all that is left.
  ASSERT_EQ(dmi.live.size(), 2u);
  EXPECT_TRUE(Live(dmi.registered.access));
  ASSERT_TRUE(Live(dmi.registered.access->pairs));
  EXPECT_EQ(dmi.registered.access->count, 4u);
  EXPECT_EQ(dmi.registered.access->pairs[3].group, 3u);
  UnregisterComponent(entries, &r);
  // The tail is 18 characters long: "261", "251 detach" and "381" with two spaces. The direct
  // interface goes first, then the attachment, then the connection, the reverse of how they were
  // set up.
  EXPECT_EQ(Calls().substr(Calls().size() - 18), "261 251 detach 381");
  dmi.calls.clear();
  // The first call has to clear the handles in `r`, or this one would release them again and the
  // log would not stay empty.
  UnregisterComponent(entries, &r);  // nothing held any more
  EXPECT_TRUE(dmi.calls.empty());
}

// The file-data list and its string are built even though the component is found; 211 alone is
// skipped, and with it the 373 for its error texts. The component list is freed last, after
// management is closed.
TEST_F(Registered, SecondStartFindsTheComponentAndAddsNothing) {
  dmi.listed = true;
  EXPECT_EQ(Register(), 0u);
  EXPECT_EQ(Calls(), "380 251 200 202 206 368 334 303 303 303 260 369 304 201 367");
  EXPECT_EQ(Frees(), "369 304 367");
  EXPECT_EQ(dmi.registered.component, 42u);
  EXPECT_EQ(dmi.live.size(), 2u);  // the access list and its pairs
}

TEST_F(Registered, ManagementHandleAtTheFifthAttempt) {
  dmi.grant_at = 5;
  EXPECT_EQ(Register(), 0u);
  EXPECT_EQ(dmi.attempts, 5u);
  // Five attempts, five pauses: four after which the handle was still missing and one for the
  // attempt that got it.
  EXPECT_EQ(pauses, std::vector<uint32_t>(5, 100));
}

TEST_F(Registered, NoManagementHandleAfter101Attempts) {
  // Far beyond the limit, so the number of attempts is set by the registration and not by the
  // fake.
  dmi.grant_at = 1000;
  EXPECT_EQ(Register(), 1u);
  EXPECT_EQ(dmi.attempts, 101u);
  EXPECT_EQ(pauses.size(), 101u);
  // Without a management handle there is no version to read and nothing to close.
  EXPECT_EQ(Calls().find("202"), std::string::npos);
  EXPECT_EQ(Calls().find("201"), std::string::npos);
}

// Guards the limit from the other side: a loop of 100 attempts would fail here, while the test
// before this one rules out a 102nd.
TEST_F(Registered, TheHundredAndFirstAttemptStillCounts) {
  dmi.grant_at = 101;
  EXPECT_EQ(Register(), 0u);
}

TEST_F(Registered, Failures) {
  // `left`: allocations the registration leaves behind, freed by none of
  // its frees: the access list and its pairs once allocated, and the MIF's
  // path string when no file-data list took it.
  struct Case {
    // Some steps go on after a failure. The string is made (334) even without a file-data list, so
    // it stays behind: left 1. All three allocations are tried even if the first fails: no record,
    // so no 304, and list and pairs stay: left 2. If the third fails, the record is freed and the
    // access list stays: left 1.
    const char* what;
    void (*arrange)(FakeDmi&);
    const char* calls;
    const char* frees;
    size_t left;
  } cases[] = {
      {"connect", [](FakeDmi& d) { d.connect_error = 1; }, "380", "", 0},
      {"attach", [](FakeDmi& d) { d.attach_result = 5; }, "380 251", "", 0},
      {"no file-data list", [](FakeDmi& d) { d.no_file_list = true; }, "380 251 200 202 206 368 334 201", "", 1},
      {"no string", [](FakeDmi& d) { d.no_string = true; }, "380 251 200 202 206 368 334 369 201", "369", 0},
      {"add", [](FakeDmi& d) { d.add_status = 0x1F4; }, "380 251 200 202 206 368 334 211 373 369 201", "373 369",
       0},
      {"registration record", [](FakeDmi& d) { d.fail_allocation = 0; },
       "380 251 200 202 206 368 334 211 303 303 303 373 369 201", "373 369", 2},
      {"access pairs", [](FakeDmi& d) { d.fail_allocation = 2; },
       "380 251 200 202 206 368 334 211 303 303 303 373 369 304 201", "373 369 304", 1},
      {"register", [](FakeDmi& d) { d.register_status = 0x111; },
       "380 251 200 202 206 368 334 211 303 303 303 260 373 369 304 201", "373 369 304", 2},
  };
  for (const Case& c : cases) {
    // The blocks of the case before have to go first, since resetting `dmi` forgets their
    // addresses.
    for (void* p : dmi.live) ::operator delete(p);
    // Assigning in place keeps the object's address, so `fake` stays valid.
    dmi = FakeDmi{};
    r = Registration{};
    strcpy(r.mif_path, "C:\\n.mif");
    c.arrange(dmi);
    // The library's own codes, such as 5, 0x1F4 or 0x111, are not passed on: each of these
    // failures comes back as 1.
    EXPECT_EQ(Register(), 1u) << c.what;
    EXPECT_EQ(Calls(), c.calls) << c.what;
    EXPECT_EQ(Frees(), c.frees) << c.what;
    EXPECT_EQ(dmi.live.size(), c.left) << c.what;
  }
}

// Reads through the direct interface, over a fake driver.
struct Reads : ::testing::Test {
  FakeDmi dmi;
  WcdmiEntryPoints entries;
  AdapterTable table{};
  std::map<std::pair<uintptr_t, uint32_t>, uint64_t> answers;  // (handle, oid) -> value
  // Keyed by oid alone, so a failing query fails for both adapters.
  std::map<uint32_t, bool> failing;
  Instrumentation in{};

  void SetUp() override {
    fake = &dmi;
    entries = Entries();
    // Key 1 goes with handle 0xA1 and key 2 with 0xA2. The two get different answers, so a value
    // read from the wrong adapter shows.
    table.rows[0] = {1, 0xA1};
    table.rows[1] = {2, 0xA2};
    table.count = 2;
    in = Instrumentation{&entries, &table, Querier{this, [](void* c, uintptr_t h, Z32I_REQUEST_RECORD* rec) {
                                                     auto* self = static_cast<Reads*>(c);
                                                     // A failed query leaves the buffer untouched.
                                                     if (self->failing[rec->Oid]) return 0xC0000001u;
                                                     // An oid without an entry answers 0, so a test fills
                                                     // in just the values it is about.
                                                     uint64_t v = self->answers[{h, rec->Oid}];
                                                     auto* b = static_cast<uint8_t*>(rec->InformationBuffer);
                                                     // Lowest byte first, at most 8 bytes and no more
                                                     // than the buffer holds. A 4-byte buffer gets the
                                                     // low half of the value; 0x4E3D2C1B0A00 fills a
                                                     // 6-byte one with 00 0A 1B 2C 3D 4E.
                                                     for (uint32_t i = 0; i < 8 && i < rec->InformationBufferLength;
                                                          ++i) {
                                                       b[i] = static_cast<uint8_t>(v >> (8 * i));
                                                     }
                                                     return 0u;
                                                   }}};
  }
  void TearDown() override {
    for (void* p : dmi.live) ::operator delete(p);
    fake = nullptr;
  }
  struct Read {
    uint32_t status;
    bool answered;
    uint32_t id, type;
    uint64_t value;
    std::string text;
  };
  // Runs one get or get-next and copies the answer out. A null `key` passes no key list at all,
  // which is a different case from a list with count 0; that one has its own test below.
  Read Do(bool next, uint32_t group, uint32_t attribute, const uint32_t* key) {
    DmiAnswer key_record{};
    DmiKeyList keys{0, &key_record};
    if (key != nullptr) {
      keys.count = 1;
      key_record = {1, 0, kDmiInteger, 0, *key};
    }
    // An address that is not null, so a read that forgets to clear it counts as answered and would
    // be caught.
    DmiAnswer* answer = reinterpret_cast<DmiAnswer*>(0x1);  // set to nothing by the read
    uint32_t status = next ? GetNextAttribute(in, group, attribute, key ? &keys : nullptr, &answer)
                           : GetAttribute(in, group, attribute, key ? &keys : nullptr, &answer);
    Read r{status, answer != nullptr, 0, 0, 0, ""};
    if (answer != nullptr) {
      r.id = answer->id;
      r.type = answer->type;
      r.value = answer->value;
      // For a display string, `value` holds the address of a DmiString, so the text is fetched
      // from there.
      if (answer->type == kDmiDisplayString) {
        r.text = reinterpret_cast<DmiString*>(static_cast<uintptr_t>(answer->value))->body;
      }
    }
    return r;
  }
};

TEST_F(Reads, TheTables) {
  // Bytes received is the sum of three counters, 10 each on the second adapter: the 30 expected
  // for 3.9.
  for (uint32_t oid : {0x00020207u, 0x00020209u, 0x0002020Bu}) answers[{0xA2, oid}] = 10;
  // Speed is asked in units of 100 bit/s and answered in Mbit/s: 1000000 becomes 100.
  answers[{0xA1, 0x00010107}] = 1000000;
  // 1280 is 0x0500, major version in the high byte and minor in the low one, which reads "5.0".
  answers[{0xA2, 0x00010110}] = 1280;
  answers[{0xA1, 0x01010101}] = 0x4E3D2C1B0A00;
  uint32_t one = 1, two = 2, nine = 9;
  struct Case {
    // Status and answer are separate. An unknown attribute (2) or a value not served (269) still
    // yields an answer with type 0, while a key that names no row (266) yields none. An unknown
    // group, or a get-next without keys, is status 0 with no answer. A get without a key takes the
    // first row, and a get-next with key 1 reads row 2, hence its 30 for 3.9.
    const char* what;
    bool next;
    uint32_t group, attribute;
    const uint32_t* key;
    uint32_t status;
    bool answered;
    uint32_t type;
    uint64_t value;
    const char* text;
  } cases[] = {
      {"1.3 version text", false, 1, 3, nullptr, 0, true, 8, 0, "TORVIN Component Instrumentation V1.04"},
      {"1.6 constant", false, 1, 6, nullptr, 0, true, 5, 7, nullptr},
      {"1.1 no such attribute", false, 1, 1, nullptr, 2, true, 0, 0, nullptr},
      {"2.1 index, no key", false, 2, 1, nullptr, 0, true, 5, 1, nullptr},
      {"2.1 index, key 2", false, 2, 1, &two, 0, true, 5, 2, nullptr},
      {"2.6", false, 2, 6, &one, 0, true, 5, 4, nullptr},
      {"2.9", false, 2, 9, &one, 0, true, 5, 5, nullptr},
      {"2.5 not served", false, 2, 5, &one, 269, true, 0, 0, nullptr},
      {"2.8 not served", false, 2, 8, &one, 269, true, 0, 0, nullptr},
      {"2.10 other", false, 2, 10, &one, 269, true, 0, 0, nullptr},
      {"2.7 ndis version", false, 2, 7, &two, 0, true, 8, 0, "5.0"},
      {"2.x key of no row", false, 2, 1, &nine, 266, false, 0, 0, nullptr},
      {"3.2 permanent address", false, 3, 2, &one, 0, true, 8, 0, "000A1B2C3D4E"},
      {"3.4", false, 3, 4, &one, 0, true, 5, 5, nullptr},
      {"3.5 link speed", false, 3, 5, &one, 0, true, 5, 100, nullptr},
      {"3.9 bytes received", false, 3, 9, &two, 0, true, 2, 30, nullptr},
      {"3.14 other", false, 3, 14, &one, 269, true, 0, 0, nullptr},
      {"group 4", false, 4, 1, &one, 0, false, 0, 0, nullptr},
      {"next 3.9 of row 1 answers row 2", true, 3, 9, &one, 0, true, 2, 30, nullptr},
      {"next 3.1 of row 1", true, 3, 1, &one, 0, true, 5, 2, nullptr},
      {"next of the last row", true, 3, 1, &two, 266, false, 0, 0, nullptr},
      {"next of no row", true, 3, 1, &nine, 266, false, 0, 0, nullptr},
      {"next without a key list", true, 3, 1, nullptr, 0, false, 0, 0, nullptr},
      {"next, group 4", true, 4, 1, &one, 0, false, 0, 0, nullptr},
  };
  for (const Case& c : cases) {
    Read r = Do(c.next, c.group, c.attribute, c.key);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.answered, c.answered) << c.what;
    // Without an answer the remaining fields are just the zeros Do put there.
    if (!r.answered) continue;
    // The id is filled in even when the status is not 0.
    EXPECT_EQ(r.id, c.attribute) << c.what;
    EXPECT_EQ(r.type, c.type) << c.what;
    // Text rows are compared by content, because their value is an address that differs from run
    // to run.
    if (c.text != nullptr) {
      EXPECT_EQ(r.text, c.text) << c.what;
    } else {
      EXPECT_EQ(r.value, c.value) << c.what;
    }
  }
}

// A key list that holds no records is no key, whatever its record
// address points at: a get answers row 1, a get-next answers nothing.
TEST_F(Reads, AnEmptyKeyListIsNoKey) {
  answers[{0xA1, 0x00010107}] = 1000000;  // row 1: 100 Mbit/s
  answers[{0xA2, 0x00010107}] = 100000;   // row 2: 10 Mbit/s
  DmiAnswer stale{1, 0, kDmiInteger, 0, 1};  // names row 1: a get-next from it would answer row 2
  // The count is 0 but the record address is valid, so code that tests just the pointer would take
  // the stale key.
  DmiKeyList empty{0, &stale};
  struct Case {
    const char* what;
    bool next;
    uint32_t group, attribute;
    uint32_t status;
    bool answered;
    uint64_t value;
  } cases[] = {
      {"get 2.1: row 1", false, 2, 1, 0, true, 1},
      {"get 3.5: row 1's link speed", false, 3, 5, 0, true, 100},
      {"get-next 3.1: nothing", true, 3, 1, 0, false, 0},
      {"get-next 3.5: nothing", true, 3, 5, 0, false, 0},
  };
  for (const Case& c : cases) {
    // Chosen so that taking the key would change the result: key 2 would make the gets answer 2
    // and 10 instead of 1 and 100, and key 1 would make a get-next answer from row 2.
    stale.value = c.next ? 1 : 2;  // a key the read must not take
    DmiAnswer* answer = reinterpret_cast<DmiAnswer*>(0x1);
    uint32_t status = c.next ? GetNextAttribute(in, c.group, c.attribute, &empty, &answer)
                             : GetAttribute(in, c.group, c.attribute, &empty, &answer);
    EXPECT_EQ(status, c.status) << c.what;
    ASSERT_EQ(answer != nullptr, c.answered) << c.what;
    if (answer != nullptr) {
      EXPECT_EQ(answer->value, c.value) << c.what;
    }
  }
}

// A failed broadcast query is left out of the sum and not reported: 1000 + 24 = 1024 with status
// 0. The test after this one shows the other rule, where the attribute's one query fails and the
// value is unknown.
TEST_F(Reads, BytesSentWithoutItsBroadcastCounter) {
  answers[{0xA1, 0x00020201}] = 1000;
  answers[{0xA1, 0x00020203}] = 24;
  failing[0x00020205] = true;
  uint32_t one = 1;
  Read r = Do(false, 3, 7, &one);
  EXPECT_EQ(r.status, 0u);
  EXPECT_EQ(r.type, kDmiCounter64);
  EXPECT_EQ(r.value, 1024u);
}

TEST_F(Reads, AFailedQueryGivesValueUnknownWithTheAttributeIdOnly) {
  failing[0x00020101] = true;
  uint32_t one = 1;
  Read r = Do(false, 3, 6, &one);
  EXPECT_EQ(r.status, 269u);
  ASSERT_TRUE(r.answered);
  EXPECT_EQ(r.id, 6u);
  EXPECT_EQ(r.type, 0u);
}

TEST_F(Reads, TheLibrarysErrorsAreTheStatus) {
  uint32_t one = 1;
  dmi.answer_error = 0x1003;
  Read r = Do(false, 3, 4, &one);
  EXPECT_EQ(r.status, 0x1003u);
  EXPECT_FALSE(r.answered);
  // Cleared so that the second read gets its answer record and fails at the text alone.
  dmi.answer_error = 0;
  dmi.text_error = 0x1004;
  r = Do(false, 1, 3, nullptr);
  EXPECT_EQ(r.status, 0x1004u);
  EXPECT_TRUE(r.answered);  // handed over also when it fails
}

// The ending is replaced from the last dot on, so the dot in the directory "a.b" is left alone,
// and a name without a dot gets ".mif" added. The cut lies just after the dot: up to 255
// characters "mif" is appended, beyond that a single "?".
TEST(NaiMifPath, FromTheProgramsPath) {
  struct Case {
    std::string program, mif;
  } cases[] = {
      {"C:\\Program Files\\naisvc\\naisvc.exe", "C:\\Program Files\\naisvc\\naisvc.mif"},
      {"C:\\a.b\\naisvc.EXE", "C:\\a.b\\naisvc.mif"},
      {"C:\\dir\\naisvc", "C:\\dir\\naisvc.mif"},
      {std::string(254, 'p') + ".exe", std::string(254, 'p') + ".mif"},  // cut at 255
      {std::string(255, 'p') + ".exe", std::string(255, 'p') + ".?"},   // cut at 256
      {std::string(259, 'p') + ".", std::string(258, 'p') + "?"},
  };
  for (const Case& c : cases) {
    // The last case is a program path of 260 characters; its result is 258 letters and "?", 259 in
    // all, which with the terminator fills this buffer exactly.
    char mif[260];
    MifPathFor(c.program.c_str(), mif);
    // The path's length is printed on a failure, since it tells the long cases apart.
    EXPECT_EQ(std::string(mif), c.mif) << c.program.size();
  }
}

}  // namespace
