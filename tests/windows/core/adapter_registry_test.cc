// The adapter registry enumeration over an in-memory registry: the three
// layouts, their fallbacks, the identifier and title text work, and fields
// that never overflow whatever the registry holds.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "adapter_registry.h"

namespace {

using namespace zarnpkt;

// Runs the adapter lookups against an in-memory registry and compares the records they fill in. A
// test loads Machine's maps, and calls() packs Machine's static callbacks and its address into the
// RegistryCalls that the lookups work through. walk() steps through a key by index, one record at
// a time, while other tests look up one subkey by name. Besides records and result codes, the
// tests check that opened keys are closed again and, from Machine's log, which adapters were
// queried and in what order. The text parsers and the choice of layout by platform are tested
// directly, without a Machine.
std::string lower(std::string s) {
  // tolower() is undefined for negative values other than EOF, so each char goes through unsigned
  // char first.
  for (char& c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return s;
}

// A registry (keys in creation order, names without case) and the adapters
// the lookups open and query.
struct Machine {
  struct Value {
    uint32_t type;
    std::string bytes;  // as stored, the zero included when there is one
  };
  struct Key {
    // In creation order and original spelling, because enum_key() hands them out by index; only
    // the map keys are lowered.
    std::vector<std::string> subkeys;
    std::map<std::string, Value> values;
  };
  std::map<std::string, Key> keys;  // by lower-case full path
  // Owns the path string behind each key handle. Each string has its own allocation, so handles
  // stay valid when the vector grows, and they live as long as the Machine, even after
  // close_key().
  std::vector<std::unique_ptr<std::string>> handles;
  // Opens minus closes; zero again after a lookup that closes what it opened.
  int open_keys = 0;

  std::map<std::string, uint32_t> open_results;  // by open name; absent: 2
  std::map<std::string, uint32_t> vendors;       // OID_GEN_VENDOR_ID answers
  // From device name, bus and slot to vendor and device.
  std::map<std::tuple<std::string, uint16_t, uint16_t>, std::pair<uint16_t, uint16_t>> slots;
  std::map<std::string, uint32_t> global_ids;
  // Adapter opens and queries in call order; registry reads are not logged.
  std::vector<std::string> log;

  void add_key(const std::string& path) {
    // Ends the recursion at the first ancestor that exists and keeps a subkey from being listed
    // twice under its parent.
    if (keys.count(lower(path))) return;
    keys[lower(path)];
    size_t slash = path.rfind('\\');
    if (slash != std::string::npos) {
      // Parents are made on the way: adding "A\B\C" to an empty registry creates all three keys,
      // then lists B under A and C under A\B.
      add_key(path.substr(0, slash));
      keys[lower(path.substr(0, slash))].subkeys.push_back(path.substr(slash + 1));
    }
  }
  void text(const std::string& path, const std::string& name, const std::string& value) {
    add_key(path);
    // The terminating zero is part of the stored bytes. Values without one, or of another type, go
    // in through raw().
    keys[lower(path)].values[lower(name)] = {win::kRegSz, value + std::string(1, '\0')};
  }
  void raw(const std::string& path, const std::string& name, uint32_t type, const std::string& bytes) {
    add_key(path);
    keys[lower(path)].values[lower(name)] = {type, bytes};
  }

  static Machine& of(void* c) { return *static_cast<Machine*>(c); }
  static uint32_t open_key(void* c, void* parent, const char* name, void** key) {
    Machine& m = of(c);
    // A null parent means that name is a full path; otherwise the handle is the parent's path
    // string and name is appended to it.
    std::string path = parent == nullptr ? name : *static_cast<std::string*>(parent) + "\\" + name;
    if (!m.keys.count(lower(path))) return win::kErrorFileNotFound;
    m.handles.push_back(std::make_unique<std::string>(path));
    *key = m.handles.back().get();
    ++m.open_keys;
    return 0;
  }
  static uint32_t enum_key(void* c, void* key, uint32_t index, char* name, uint32_t size) {
    const Key& k = of(c).keys[lower(*static_cast<std::string*>(key))];
    if (index >= k.subkeys.size()) return win::kErrorNoMoreItems;
    const std::string& s = k.subkeys[index];
    // The size must cover the terminating zero as well: a 16-character name needs 17 bytes and is
    // refused for a 16-byte buffer, with nothing written.
    if (s.size() + 1 > size) return win::kErrorMoreData;
    memcpy(name, s.c_str(), s.size() + 1);
    return 0;
  }
  static uint32_t query_value(void* c, void* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
    const Key& k = of(c).keys[lower(*static_cast<std::string*>(key))];
    auto v = k.values.find(lower(name));
    if (v == k.values.end()) return win::kErrorFileNotFound;
    *type = v->second.type;
    // When the buffer is too small the caller gets the type and the size needed, but no data.
    if (v->second.bytes.size() > *size) {
      *size = static_cast<uint32_t>(v->second.bytes.size());
      return win::kErrorMoreData;
    }
    *size = static_cast<uint32_t>(v->second.bytes.size());
    // Copied exactly as stored, so text stored without its zero also arrives without one.
    memcpy(data, v->second.bytes.data(), v->second.bytes.size());
    return 0;
  }
  // Only the count changes; the path string stays in handles. A surplus close drives the count
  // below zero.
  static void close_key(void* c, void*) { --of(c).open_keys; }
  static uint32_t open_status(void* c, const char* name) {
    Machine& m = of(c);
    // Logged before the answer is looked up, so failed opens appear in the log too. The query
    // callbacks below do the same.
    m.log.push_back(std::string("open ") + name);
    auto r = m.open_results.find(name);
    return r == m.open_results.end() ? win::kErrorFileNotFound : r->second;
  }
  static bool query_vendor(void* c, const char* name, uint32_t* vendor) {
    Machine& m = of(c);
    m.log.push_back(std::string("vendor ") + name);
    auto r = m.vendors.find(name);
    if (r == m.vendors.end()) return false;
    *vendor = r->second;
    return true;
  }
  static bool query_slot(void* c, const char* name, uint16_t bus, uint16_t slot, uint16_t* vendor, uint16_t* device) {
    Machine& m = of(c);
    m.log.push_back(std::string("slot ") + name + " " + std::to_string(bus) + " " + std::to_string(slot));
    auto r = m.slots.find({name, bus, slot});
    if (r == m.slots.end()) return false;
    *vendor = r->second.first;
    *device = r->second.second;
    return true;
  }
  static bool query_global_ids(void* c, const char* name, uint32_t* ids) {
    Machine& m = of(c);
    m.log.push_back(std::string("global ") + name);
    auto r = m.global_ids.find(name);
    if (r == m.global_ids.end()) return false;
    *ids = r->second;
    return true;
  }
  RegistryCalls calls() {
    // A positional initializer, so the order must match the members of RegistryCalls. It holds the
    // address of this Machine, which therefore has to outlive it.
    return {this, open_key, enum_key, query_value, close_key, open_status, query_vendor, query_slot, query_global_ids};
  }
};

// What one lookup should give: its return value in result, and the record's fields in the rest.
struct Expected {
  uint32_t result;
  std::string description, title, adapter_name;
  uint16_t vendor, device;
  uint32_t open_status;
};

void expect_record(const Z32I_ADAPTER_RECORD& r, uint32_t result, const Expected& e, const std::string& where) {
  EXPECT_EQ(result, e.result) << where;
  EXPECT_EQ(std::string(r.Description), e.description) << where;
  EXPECT_EQ(std::string(r.Title), e.title) << where;
  EXPECT_EQ(std::string(r.AdapterName), e.adapter_name) << where;
  EXPECT_EQ(r.VendorId, e.vendor) << where;
  EXPECT_EQ(r.DeviceId, e.device) << where;
  EXPECT_EQ(r.OpenStatus, e.open_status) << where;
}

// Makes untouched fields visible: a VendorId the lookup never wrote reads 0xCCCC, and OpenStatus
// has a marker of its own. The three texts start empty so that they can be read as strings even if
// nothing was written.
Z32I_ADAPTER_RECORD fresh_record() {
  Z32I_ADAPTER_RECORD r;
  memset(&r, 0xCC, sizeof r);
  r.Description[0] = r.Title[0] = r.AdapterName[0] = 0;
  r.OpenStatus = 0xDEADBEEF;
  return r;
}

// Walks the key from index 0 to the first nonzero result beyond the records
// expected, checking each record in turn.
void walk(Machine& m, RegistryLayout layout, const char* path, const std::vector<Expected>& expected,
          uint32_t final_result) {
  RegistryCalls calls = m.calls();
  for (uint32_t i = 0; i <= expected.size(); ++i) {
    // A new record for each index, so values left by the previous lookup cannot pass for this
    // one's.
    Z32I_ADAPTER_RECORD r = fresh_record();
    uint32_t result = lookup_by_index(calls, layout, path, i, &r);
    if (i == expected.size()) {
      EXPECT_EQ(result, final_result) << "past the last at " << i;
    } else {
      expect_record(r, result, expected[i], "index " + std::to_string(i));
    }
  }
  EXPECT_EQ(m.open_keys, 0) << "every key opened is closed";
}

TEST(AdapterRegistry, KeyAndLayoutByPlatform) {
  struct Row {
    uint32_t platform, major;
    const char* path;
    RegistryLayout layout;
  } rows[] = {
      {1, 4, kNetKey9x, RegistryLayout::k9x},    {2, 3, kNetKeyNt4, RegistryLayout::kNt4},
      {2, 4, kNetKeyNt4, RegistryLayout::kNt4},  {2, 5, kNetKeyWin2000, RegistryLayout::kWin2000},
      {2, 6, kNetKeyNt4, RegistryLayout::kNone}, {0, 4, "Unknown", RegistryLayout::kNone},
  };
  for (const Row& r : rows) {
    // The path function takes flags while the layout function takes the major version, so both are
    // derived from the same row. Windows 2000 is NT with major version 5; NT 6 gets the NT 4 path
    // but no layout.
    bool nt = r.platform == 2, win9x = r.platform == 1, w2k = nt && r.major == 5;
    EXPECT_STREQ(net_card_registry_path(nt, win9x, w2k), r.path) << r.platform << " " << r.major;
    EXPECT_EQ(registry_layout(win9x, nt, r.major), r.layout) << r.platform << " " << r.major;
  }
}

TEST(AdapterRegistry, Strtol32AsTheWindowsLibrary) {
  struct Row {
    const char* text;
    int base;
    // Clamped when 32 bits cannot hold it: hexadecimal 123456789 becomes 0x7FFFFFFF, though all 9
    // digits still count as consumed.
    int32_t value;
    // How far the end pointer moved. Blanks and sign count when a number follows: "  +1c6b" is 2 +
    // 1 + 4 = 7. Without digits it is 0, and in "0xZ" only the "0" is taken, because no
    // hexadecimal digit follows the x.
    size_t consumed;
  } rows[] = {
      {"1234&DEV_", 16, 0x1234, 4},
      {"  +1c6b", 16, 0x1C6B, 7},
      {"-1A", 16, -0x1A, 3},
      {"0x0A10", 16, 0x0A10, 6},
      {"0xZ", 16, 0, 1},
      {"XYZ", 16, 0, 0},
      {"123456789", 16, 0x7FFFFFFF, 9},
      {"-123456789", 16, INT32_MIN, 10},
      {"12]", 10, 12, 2},
      {" 0 SLOT", 10, 0, 2},
      {"99999999999", 10, 0x7FFFFFFF, 11},
      {"", 10, 0, 0},
  };
  for (const Row& r : rows) {
    const char* end = nullptr;
    EXPECT_EQ(strtol32(r.text, &end, r.base), r.value) << r.text;
    EXPECT_EQ(static_cast<size_t>(end - r.text), r.consumed) << r.text;
    long native = strtol(r.text, nullptr, r.base);  // agrees wherever 32 bits hold the value
    // Where long has 64 bits, strtol() returns 0x123456789 unclamped and the row is skipped here;
    // where it has 32, the library clamps as well and the values must agree.
    if (native >= INT32_MIN && native <= INT32_MAX) {
      EXPECT_EQ(native, r.value) << r.text;
    }
  }
}

TEST(AdapterRegistry, PnpIdentifiers) {
  struct Row {
    const char* text;
    // Set by VEN_ alone in these rows: "VEN_XYZ" has no digits after it and still counts as found,
    // with vendor 0.
    bool found;
    uint16_t vendor, device;
  } rows[] = {
      {"PCI\\VEN_1234&DEV_5678", true, 0x1234, 0x5678},
      {"pci\\ven_1234&dev_5678&subsys_00011c6b", true, 0x1234, 0x5678},
      {"PCI\\VEN_1C6B", true, 0x1C6B, 0xEEEE},             // no DEV_: the device stays
      {"PCI\\VEN_-1&DEV_ 0x12", true, 0xFFFF, 0x0012},     // a sign and a blank, as strtol takes them
      {"PCI\\VEN_123456789&DEV_1", true, 0xFFFF, 0x0001},  // the 32-bit limit, then its low 16 bits
      {"PCI\\VEN_XYZ&DEV_12", true, 0x0000, 0x0012},
      {"DEV_5678&VEN_1234", true, 0x1234, 0xEEEE},  // DEV_ is looked for after the vendor only
      {"ROOT\\ZUVOREDU", false, 0xEEEE, 0xEEEE},
      {"", false, 0xEEEE, 0xEEEE},
  };
  for (const Row& r : rows) {
    // The start value 0xEEEE shows which outputs were left alone; a row expecting it means that
    // the parser must not write there.
    uint16_t vendor = 0xEEEE, device = 0xEEEE;
    EXPECT_EQ(parse_pnp_ids(r.text, &vendor, &device), r.found) << r.text;
    EXPECT_EQ(vendor, r.vendor) << r.text;
    EXPECT_EQ(device, r.device) << r.text;
  }
}

TEST(AdapterRegistry, BusAndSlotOfAnNt4Description) {
  struct Row {
    const char* text;
    bool found;
    // Numbers above 16 bits wrap: 65537 - 65536 = 1 and 70000 - 65536 = 4464. A missing slot is 0.
    uint16_t bus, slot;
  } rows[] = {
      {"Torvin Fast Ethernet Adapter [Bus 0 Slot 12]", true, 0, 12},
      {"adapter [bus 2 slot 3]", true, 2, 3},
      {"[BUS 1]", true, 1, 0},
      {"[Bus 65537 Slot 70000]", true, 1, 4464},  // low 16 bits
      {"Bus 4 Slot 5", false, 0, 0},
  };
  for (const Row& r : rows) {
    // No row expects 99, so both outputs must be written even when nothing is found.
    // parse_pnp_ids() differs here: it leaves its outputs alone.
    uint16_t bus = 99, slot = 99;
    EXPECT_EQ(parse_bus_slot(r.text, &bus, &slot), r.found) << r.text;
    EXPECT_EQ(bus, r.bus) << r.text;
    EXPECT_EQ(slot, r.slot) << r.text;
  }
}

constexpr char kGuid[] = "{6B1C0A3F-5C2D-4E1A-9F00-00A0C9123456}";

TEST(AdapterRegistry, Windows2000WalkWithProperties) {
  Machine m;
  const std::string k = kNetKeyWin2000;
  m.text(k + "\\0000", "DriverDesc", "Torvin FE");
  // DriverDesc comes first; Description is used only where that is absent, as in 0001 below.
  m.text(k + "\\0000", "Description", "not this one");
  m.text(k + "\\0000", "MatchingDeviceId", "PCI\\VEN_1234&DEV_5678");
  m.text(k + "\\0000", "NetCfgInstanceID", kGuid);
  m.text(k + "\\0001", "Description", "Loopback");
  // An identifier with neither VEN_ nor the marker: vendor and device stay 0, and the status is 5
  // without an open being tried.
  m.text(k + "\\0001", "MatchingDeviceId", "*msloop");
  m.text(k + "\\0001", "NetCfgInstanceID", "{LOOP}");
  m.text(k + "\\0002", "DriverDesc", "Intermediate");
  // The marker within the identifier is enough to give TORVIN_VENDOR_ID; the device stays 0.
  m.text(k + "\\0002", "MatchingDeviceId", "zarn\\zuvoredu_mp");
  m.text(k + "\\0002", "NetCfgInstanceID", "{IM}");
  m.text(k + "\\0003", "DriverDesc", "lower case");
  m.text(k + "\\0003", "MatchingDeviceId", "pci\\ven_8086&dev_1229");
  m.text(k + "\\0003", "NetCfgInstanceID", "{GONE}");
  // A subkey that describes no adapter still yields a record with the fallback texts. Its title
  // starts with "[0]" because the name has no leading digits.
  m.add_key(k + "\\Properties");
  m.open_results[std::string("\\Device\\") + kGuid] = 0;
  m.open_results["\\Device\\{IM}"] = 0;
  // A failed open does not fail the lookup: the result is still 0 and the code 31 lands in
  // OpenStatus.
  m.open_results["\\Device\\{GONE}"] = 31;
  walk(m, RegistryLayout::kWin2000, kNetKeyWin2000,
       {{0, "Torvin FE", "[0] Torvin FE", kGuid, 0x1234, 0x5678, 0},
        {0, "Loopback", "[1] Loopback", "{LOOP}", 0, 0, 5},
        {0, "Intermediate", "[2] Intermediate", "{IM}", TORVIN_VENDOR_ID, 0, 0},
        {0, "lower case", "[3] lower case", "{GONE}", 0x8086, 0x1229, 31},
        {0, "Unknown", "[0] Unknown", "Unknown", 0, 0, 5}},
       win::kErrorNoMoreItems);
  // Only the adapters with VEN_ or the marker were opened.
  EXPECT_EQ(m.log, (std::vector<std::string>{std::string("open \\Device\\") + kGuid, "open \\Device\\{IM}",
                                             "open \\Device\\{GONE}"}));
}

TEST(AdapterRegistry, Nt4WalkWithBusSlotTitlesAndALongName) {
  Machine m;
  const std::string k = kNetKeyNt4;
  m.text(k + "\\1", "ServiceName", "E100B1");
  m.text(k + "\\1", "Description", "Torvin Fast Ethernet [Bus 0 Slot 12]");
  // A stored title is used as it stands. Key 3 has none, so its title is built from the subkey
  // number and the description.
  m.text(k + "\\1", "Title", "[1] Torvin Fast Ethernet");
  // 17 bytes with its zero, so the enumeration reports too little room and the record stays as
  // fresh_record() made it.
  m.text(k + "\\ThisNameIs16Long", "ServiceName", "never");
  m.text(k + "\\3", "ServiceName", "E100B3");
  // Without a bus and slot in the text, the slot query is made with 0 and 0; it has no answer
  // here, so the global identifiers are asked next.
  m.text(k + "\\3", "Description", "Other adapter");
  // With no ServiceName the adapter is called "Unknown", and with no Description the slot query is
  // skipped altogether.
  m.text(k + "\\4", "Title", "no service");
  m.slots[{"\\Device\\E100B1", 0, 12}] = {TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_A};
  // Device in the high half and vendor in the low half: the record must show 0x1C6B as vendor and
  // 0x0B21 as device.
  m.global_ids["E100B3"] = (uint32_t{0x0B21} << 16) | 0x1C6B;
  m.open_results["\\Device\\E100B1"] = 0;
  walk(m, RegistryLayout::kNt4, kNetKeyNt4,
       {{0, "Torvin Fast Ethernet [Bus 0 Slot 12]", "[1] Torvin Fast Ethernet", "E100B1", TORVIN_VENDOR_ID,
         TORVIN_DEVICE_ID_A, 0},
        {win::kErrorMoreData, "", "", "", 0xCCCC, 0xCCCC, 0xDEADBEEF},  // the walk goes on past it
        {0, "Other adapter", "[3] Other adapter", "E100B3", 0x1C6B, 0x0B21, 2},
        {0, "Unknown", "no service", "Unknown", 0, 0, 2}},
       win::kErrorNoMoreItems);
  // Identifiers are settled before each open. E100B1 needs no global query, since its slot query
  // answered.
  EXPECT_EQ(m.log, (std::vector<std::string>{"slot \\Device\\E100B1 0 12", "open \\Device\\E100B1",
                                             "slot \\Device\\E100B3 0 0", "global E100B3", "open \\Device\\E100B3",
                                             "global Unknown", "open \\Device\\Unknown"}));
}

TEST(AdapterRegistry, NineXVendorFromNdiMarkerOrMiniport) {
  Machine m;
  const std::string k = kNetKey9x;
  m.text(k + "\\0000", "DriverDesc", "Torvin FE");  // learned from the miniport
  // DeviceDesc takes the place of a missing DriverDesc in this layout.
  m.text(k + "\\0001", "DeviceDesc", "By matching id");
  m.text(k + "\\0001", "MatchingDeviceId", "PCI\\VEN_1C6B&DEV_0A11");
  m.text(k + "\\0002", "DriverDesc", "By Ndi");
  // The identifier may also sit in the Ndi subkey. Once it is found there, no vendor query is
  // made, as the log shows.
  m.text(k + "\\0002\\Ndi", "DeviceId", "pci\\ven_1c6b&dev_0b20");
  m.text(k + "\\0003", "DriverDesc", "Intermediate");
  m.text(k + "\\0003\\Ndi", "DeviceId", "ZUVOREDU");
  // An empty key still gives a record: fallback description, vendor 0 after an unanswered query,
  // and the subkey's own name as adapter name.
  m.add_key(k + "\\0004");
  // Only the low 16 bits reach the record, so 0x00015A5A becomes vendor 0x5A5A.
  m.vendors["0000"] = 0x00015A5A;
  // In this layout adapters are opened by their subkey name, with no "\Device\" in front.
  m.open_results["0000"] = 0;
  m.open_results["0004"] = 1168;
  walk(m, RegistryLayout::k9x, kNetKey9x,
       {{0, "Torvin FE", "[0] Torvin FE", "0000", 0x5A5A, 0, 0},
        {0, "By matching id", "[1] By matching id", "0001", 0x1C6B, 0x0A11, 2},
        {0, "By Ndi", "[2] By Ndi", "0002", 0x1C6B, 0x0B20, 2},
        {0, "Intermediate", "[3] Intermediate", "0003", TORVIN_VENDOR_ID, 0, 2},
        {0, "Unknown", "[4] Unknown", "0004", 0, 0, 1168}},
       win::kErrorNoMoreItems);
  EXPECT_EQ(m.log, (std::vector<std::string>{"vendor 0000", "open 0000", "open 0001", "open 0002", "open 0003",
                                             "vendor 0004", "open 0004"}));
}

TEST(AdapterRegistry, SubkeysThatDoNotOpenGetTheFallbackRecord) {
  struct Row {
    RegistryLayout layout;
    const char* path;
    const char* adapter_name;
  } rows[] = {{RegistryLayout::k9x, kNetKey9x, "0007"},
              {RegistryLayout::kNt4, kNetKeyNt4, "Unknown"},
              {RegistryLayout::kWin2000, kNetKeyWin2000, "Unknown"}};
  for (const Row& r : rows) {
    Machine m;
    // Only the parent key exists, so it opens and "0007" below it does not.
    m.add_key(r.path);
    Z32I_ADAPTER_RECORD rec = fresh_record();
    RegistryCalls calls = m.calls();
    EXPECT_EQ(lookup_by_subkey(calls, r.layout, r.path, "0007", &rec), 0u);
    // The number in the title still comes from the name, "0007" giving 7. OpenStatus keeps its
    // marker because no open was tried; only the 9x layout keeps the subkey name as adapter name.
    expect_record(rec, 0, {0, "Unknown", "[7] Unknown", r.adapter_name, 0, 0, 0xDEADBEEF}, r.path);
    EXPECT_EQ(m.open_keys, 0);
    EXPECT_TRUE(m.log.empty());
  }
}

TEST(AdapterRegistry, MissingKeyAndUnservedPlatform) {
  Machine m;
  RegistryCalls calls = m.calls();
  Z32I_ADAPTER_RECORD rec = fresh_record();
  // Nonzero on purpose of the check below: a missing key resets the identifiers to 0, whereas a
  // platform without a layout leaves them as they were.
  rec.VendorId = 7;
  EXPECT_EQ(lookup_by_subkey(calls, RegistryLayout::kWin2000, kNetKeyWin2000, "0000", &rec), win::kErrorFileNotFound);
  EXPECT_STREQ(rec.AdapterName, "0000");
  EXPECT_EQ(rec.VendorId, 0);
  EXPECT_EQ(rec.DeviceId, 0);
  EXPECT_EQ(lookup_by_index(calls, RegistryLayout::kWin2000, kNetKeyWin2000, 0, &rec), win::kErrorFileNotFound);

  // NT 6.0: the NT 4 key is there, every lookup answers 120.
  m.text(std::string(kNetKeyNt4) + "\\1", "ServiceName", "E100B1");
  rec = fresh_record();
  rec.VendorId = 7;
  EXPECT_EQ(lookup_by_index(calls, RegistryLayout::kNone, kNetKeyNt4, 0, &rec), win::kErrorCallNotImplemented);
  // The name is enumerated before the lookup is refused, so AdapterName already holds it.
  EXPECT_STREQ(rec.AdapterName, "1");
  EXPECT_EQ(rec.VendorId, 7);  // untouched
  EXPECT_EQ(lookup_by_subkey(calls, RegistryLayout::kNone, kNetKeyNt4, "1", &rec), win::kErrorCallNotImplemented);
  EXPECT_EQ(lookup_by_subkey(calls, RegistryLayout::kNt4, kNetKeyNt4, "1", nullptr), win::kErrorInvalidParameter);
  EXPECT_EQ(m.open_keys, 0);
  EXPECT_TRUE(m.log.empty());
}

// Values count only as REG_SZ that ends within 260 bytes.
TEST(AdapterRegistry, ValuesThatAreNotTextOrTooLongCountAsAbsent) {
  const std::string k = std::string(kNetKeyWin2000) + "\\0000";
  struct Row {
    uint32_t type;
    // 259 characters and the zero make exactly 260 bytes and pass; 260 characters without a zero
    // leave no room to end the text and count as absent.
    std::string bytes;
    std::string description;
  } rows[] = {
      {win::kRegSz, "Torvin" + std::string(1, '\0'), "Torvin"},
      {win::kRegSz, "Torvin", "Torvin"},  // stored without its zero
      {win::kRegSz, std::string(259, 'd') + std::string(1, '\0'), std::string(259, 'd')},
      {win::kRegSz, std::string(260, 'd'), "fallback"},
      {win::kRegSz, std::string(300, 'd') + std::string(1, '\0'), "fallback"},
      {3 /* REG_BINARY */, "Torvin" + std::string(1, '\0'), "fallback"},
      {2 /* REG_EXPAND_SZ */, "Torvin" + std::string(1, '\0'), "fallback"},
  };
  for (const Row& r : rows) {
    Machine m;
    // DriverDesc is read first, so a rejected value shows up as the "fallback" text from
    // Description and not as a failed lookup.
    m.raw(k, "DriverDesc", r.type, r.bytes);
    m.text(k, "Description", "fallback");
    Z32I_ADAPTER_RECORD rec = fresh_record();
    RegistryCalls calls = m.calls();
    ASSERT_EQ(lookup_by_subkey(calls, RegistryLayout::kWin2000, kNetKeyWin2000, "0000", &rec), 0u);
    EXPECT_EQ(std::string(rec.Description), r.description) << r.bytes.size() << " bytes, type " << r.type;
  }
}

// No field is overrun, whatever the registry or the caller hands over: a
// title is cut to its field, a subkey name too long for AdapterName is cut
// there (and opens nothing), and the record's own AdapterName may be passed
// as the subkey name.
TEST(AdapterRegistry, FieldsAreNeverOverrun) {
  const std::string k = kNetKeyWin2000;
  Machine m;
  const std::string longest(259, 'x');
  m.text(k + "\\0012", "DriverDesc", longest);
  m.text(k + "\\0012", "NetCfgInstanceID", longest);
  m.text(k + "\\0013", "DriverDesc", "Self");
  RegistryCalls calls = m.calls();

  Z32I_ADAPTER_RECORD rec = fresh_record();
  ASSERT_EQ(lookup_by_subkey(calls, RegistryLayout::kWin2000, kNetKeyWin2000, "0012", &rec), 0u);
  // "[12] " takes 5 characters, so the last 5 of the 259 are cut off.
  EXPECT_EQ(std::string(rec.Title), ("[12] " + longest).substr(0, 259));
  EXPECT_EQ(std::string(rec.Description), longest);
  EXPECT_EQ(std::string(rec.AdapterName), longest);
  // There is no MatchingDeviceId here, so the adapter is not opened and the status is 5.
  EXPECT_EQ(rec.OpenStatus, 5u);

  const std::string too_long(300, '7');
  rec = fresh_record();
  ASSERT_EQ(lookup_by_subkey(calls, RegistryLayout::kWin2000, kNetKeyWin2000, too_long.c_str(), &rec), 0u);
  EXPECT_EQ(std::string(rec.AdapterName), "Unknown");
  EXPECT_EQ(std::string(rec.Description), "Unknown");
  // The number read from 300 sevens is clamped to the largest 32-bit value.
  EXPECT_EQ(std::string(rec.Title), "[2147483647] Unknown");
  rec = fresh_record();
  ASSERT_EQ(lookup_by_subkey(calls, RegistryLayout::k9x, kNetKeyWin2000, too_long.c_str(), &rec), 0u);
  // The 9x fallback keeps the subkey name, which makes the cut visible: 259 of the 300 characters
  // remain.
  EXPECT_EQ(std::string(rec.AdapterName), too_long.substr(0, 259));

  rec = fresh_record();
  strcpy(rec.AdapterName, "0013");
  // Input and output share one buffer here, so the name must be used or copied before AdapterName
  // is overwritten. "[13] Self" proves that it was read intact, and "Unknown" that the field was
  // rewritten.
  ASSERT_EQ(lookup_by_subkey(calls, RegistryLayout::kWin2000, kNetKeyWin2000, rec.AdapterName, &rec), 0u);
  EXPECT_EQ(std::string(rec.Title), "[13] Self");
  EXPECT_EQ(std::string(rec.AdapterName), "Unknown");
  EXPECT_EQ(m.open_keys, 0);
}

}  // namespace
