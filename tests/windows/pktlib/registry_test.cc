// The adapter registry enumeration under Wine, in the test prefix's own
// registry: the layout of the Windows version this program plays is laid out
// under HKEY_LOCAL_MACHINE, and the library walks it, opening the stand-in
// driver's adapters and asking it for their PCI identifiers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "library_loader.h"
#include "ndis.h"
#include "platform.h"
#include "registry_layout.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

// One enumeration step as it should come out. When `result` is not 0 the other members are
// placeholders that expect_record does not compare.
struct Expected {
  DWORD result;
  std::string description, title, adapter_name;
  uint16_t vendor, device;
  DWORD open_status;
};

// Compares one record with its expectation, first the call's result and then, for a successful
// call, each field. `where` names the lookup in the failure message, since walk compares two
// records per index.
void expect_record(const Z32I_ADAPTER_RECORD& r, DWORD result, const Expected& e, const std::string& where) {
  EXPECT_EQ(result, e.result) << where;
  if (e.result != 0) return;
  EXPECT_EQ(std::string(r.Description), e.description) << where;
  EXPECT_EQ(std::string(r.Title), e.title) << where;
  EXPECT_EQ(std::string(r.AdapterName), e.adapter_name) << where;
  EXPECT_EQ(r.VendorId, e.vendor) << where;
  EXPECT_EQ(r.DeviceId, e.device) << where;
  EXPECT_EQ(r.OpenStatus, e.open_status) << where;
}

// The library walks the key from the first subkey with First and Next,
// which must agree with the lookups by index, and ends at 259.
[[maybe_unused]] void walk(Library& lib, const std::vector<Expected>& expected) {
  // Runs one step more than there are records: with five expected, i goes from 0 to 5, and step 5
  // must report the end of the list.
  for (uint32_t i = 0; i <= expected.size(); ++i) {
    Z32I_ADAPTER_RECORD walked{}, indexed{};
    DWORD result =
        i == 0 ? lib.Z32I_GetFirstAdapterRegistryInfo(&walked) : lib.Z32I_GetNextAdapterRegistryInfo(&walked);
    // This lookup comes between two steps of the walk, so the test also shows that a lookup by
    // index does not move the position that Next continues from.
    DWORD by_index = lib.Z32I_GetAdapterRegistryInfoBySubkeyIndex(&indexed, i);
    EXPECT_EQ(result, by_index) << "index " << i;
    if (i == expected.size()) {
      EXPECT_EQ(result, static_cast<DWORD>(ERROR_NO_MORE_ITEMS)) << "past the last, at " << i;
    } else {
      expect_record(walked, result, expected[i], "walk, index " + std::to_string(i));
      expect_record(indexed, by_index, expected[i], "by index " + std::to_string(i));
    }
  }
}

// The names the stand-in was asked to bind from its open `from` on.
[[maybe_unused]] std::vector<std::string> bound_names(StandIn& stand_in, uint32_t from) {
  std::vector<std::string> names;
  // `from` is normally the open count taken before the calls of interest, so earlier opens are
  // left out.
  for (uint32_t i = from; i < stand_in.state().opens; ++i) {
    ZsimOpen open = stand_in.open_record(i);
    // An open that never tried to bind has a zero length and gives no name. A bind that failed is
    // still listed, as the {GONE} adapter below shows.
    if (open.bind_length > 0) names.emplace_back(reinterpret_cast<char*>(open.bind_input));
  }
  return names;
}

// The last error the library gives a failed open of `name`.
[[maybe_unused]] DWORD open_error(Library& lib, const char* name) {
  HANDLE adapter = lib.Z32I_OpenAdapterA(name);
  // A successful open is closed again, so it does not show up in the live handle counts checked
  // later. It returns 0, which is why callers assert a nonzero result for a name that should fail.
  if (adapter != INVALID_HANDLE_VALUE) {
    lib.Z32I_CloseAdapter(adapter);
    return 0;
  }
  // Reading the library's last error also clears it, so this leaves nothing behind for a later
  // check.
  return lib.Z32I_GetLastError();
}

// The driver build of this platform running, fresh.
struct Registry : ::testing::Test {
  Library lib;
  // A pointer because the control device can only be opened once SetUp has started the service.
  StandIn* stand_in = nullptr;
  void SetUp() override {
    // On the 9x family the fixture runs ZARNPKT3, the build the library falls back to there when
    // ZARNPKT5 is absent, and not the one named in kPlatform.
    const char* driver = kNt ? kPlatform.driver : "ZARNPKT3";
    for (const char* name : {"ZARNPKT3", "ZARNPKT4", "ZARNPKT5"}) {
      if (std::string(name) == driver) continue;
      ASSERT_TRUE(remove_service(name)) << name;
    }
    ASSERT_TRUE(start_driver_service(driver));
    stand_in = new StandIn(driver);
    ASSERT_TRUE(stand_in->ok());
    // The service may still be running from an earlier test, so its state is reset before the
    // library is loaded.
    ASSERT_TRUE(stand_in->reset());
    ASSERT_TRUE(lib.load());
  }
  void TearDown() override {
    lib.unload();
    delete stand_in;
  }
};

#if defined(PKT_PLATFORM_xp) || defined(PKT_PLATFORM_win2k)
// Covers where each field comes from: DriverDesc wins over Description, Description serves when
// DriverDesc is missing or not text, and the identifiers come from MatchingDeviceId in either
// letter case.
TEST_F(Registry, Windows2000ClassKeyWithProperties) {
  ASSERT_STREQ(lib.Z32I_GetNetCardRegistryPath(), kWin2000Key);
  // The order matters for subkey 0003: its second DriverDesc has the same name and replaces the
  // text value with a binary one, so the library has to fall back to Description. Properties has
  // no values and gives the "Unknown" record.
  ASSERT_TRUE(lay_out(kWin2000Key, {{"0000", "DriverDesc", "Torvin FE"},
                                    {"0000", "Description", "not this one"},
                                    {"0000", "MatchingDeviceId", "PCI\\VEN_1234&DEV_5678"},
                                    {"0000", "NetCfgInstanceID", ZSIM_DEFAULT_GUID},
                                    {"0001", "Description", "Loopback"},
                                    {"0001", "MatchingDeviceId", "*msloop"},
                                    {"0001", "NetCfgInstanceID", "{LOOP}"},
                                    {"0002", "DriverDesc", "Intermediate"},
                                    {"0002", "MatchingDeviceId", "zarn\\zuvoredu_mp"},
                                    {"0002", "NetCfgInstanceID", "E100B1"},
                                    {"0003", "DriverDesc", "lower case"},
                                    {"0003", "DriverDesc", "binary, not text", REG_BINARY},
                                    {"0003", "Description", "lower case"},
                                    {"0003", "MatchingDeviceId", "pci\\ven_1c6b&dev_0a10"},
                                    {"0003", "NetCfgInstanceID", "{GONE}"},
                                    {"Properties", nullptr, nullptr}}));
  // The error is taken from a direct open of the same name, so the test does not fix a particular
  // code.
  const DWORD gone = open_error(lib, "\\Device\\{GONE}");
  ASSERT_NE(gone, 0u);
  // Taken after open_error, whose own open of {GONE} would otherwise appear in the list of bound
  // names.
  const uint32_t before = stand_in->state().opens;
  // The number in a title is the subkey name read as a decimal, and Properties, which has no
  // digits, gives 0. A device id without VEN_ or the marker is not opened and keeps
  // ERROR_ACCESS_DENIED; the marker alone gives the vendor but device 0.
  walk(lib, {{0, "Torvin FE", "[0] Torvin FE", ZSIM_DEFAULT_GUID, 0x1234, 0x5678, 0},
             {0, "Loopback", "[1] Loopback", "{LOOP}", 0, 0, ERROR_ACCESS_DENIED},
             {0, "Intermediate", "[2] Intermediate", "E100B1", TORVIN_VENDOR_ID, 0, 0},
             {0, "lower case", "[3] lower case", "{GONE}", 0x1C6B, 0x0A10, gone},
             {0, "Unknown", "[0] Unknown", "Unknown", 0, 0, ERROR_ACCESS_DENIED}});
  // Opened: what has VEN_ or the marker, twice each (the walk and the lookups by index).
  const std::string guid = std::string("\\Device\\") + ZSIM_DEFAULT_GUID;
  EXPECT_EQ(bound_names(*stand_in, before),
            (std::vector<std::string>{guid, guid, "\\Device\\E100B1", "\\Device\\E100B1", "\\Device\\{GONE}",
                                      "\\Device\\{GONE}"}));
  EXPECT_EQ(stand_in->state().live_handles, 0u);
}

// Both lookups by name must fill identical records, and the two kinds of missing key must differ:
// a missing subkey still succeeds with a fallback record, a missing adapters key is an error.
TEST_F(Registry, LookupsBySubkeyName) {
  ASSERT_TRUE(lay_out(kWin2000Key, {{"0000", "DriverDesc", "Torvin FE"},
                                    {"0000", "MatchingDeviceId", "PCI\\VEN_1C6B&DEV_0A11"},
                                    {"0000", "NetCfgInstanceID", "E100B1"}}));
  Z32I_ADAPTER_RECORD by_subkey{}, plain{};
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkey(&by_subkey, "0000"), 0u);
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfo(&plain, "0000"), 0u);
  expect_record(by_subkey, 0, {0, "Torvin FE", "[0] Torvin FE", "E100B1", 0x1C6B, 0x0A11, 0}, "by subkey");
  // Compares whole records, including bytes that expect_record does not look at; both started
  // zeroed, so untouched bytes match.
  EXPECT_EQ(memcmp(&by_subkey, &plain, sizeof plain), 0);
  // A subkey that does not open: the fallback record, its open status untouched.
  Z32I_ADAPTER_RECORD missing{};
  // A recognisable value, so that any write to the field by the library would show.
  missing.OpenStatus = 0x5A5A5A5A;
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkey(&missing, "0042"), 0u);
  expect_record(missing, 0, {0, "Unknown", "[42] Unknown", "Unknown", 0, 0, 0x5A5A5A5A}, "missing subkey");
  // No adapters key at all: its error, with the subkey name and no identifiers.
  ASSERT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, kWin2000Key), ERROR_SUCCESS);
  Z32I_ADAPTER_RECORD no_key{};
  // Nonzero beforehand, so the check for 0 below proves that the library cleared it.
  no_key.VendorId = 7;
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkey(&no_key, "0000"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_STREQ(no_key.AdapterName, "0000");
  EXPECT_EQ(no_key.VendorId, 0);
}
#endif

#if defined(PKT_PLATFORM_nt4)
// Two sources of identifiers are told apart by device id: the PCI slot named in the description
// answers B, the miniport answers C.
TEST_F(Registry, Nt4NetworkCardsWithBusSlotAndALongName) {
  ASSERT_STREQ(lib.Z32I_GetNetCardRegistryPath(), kNt4Key);
  ASSERT_TRUE(stand_in->set_slot(0, 12, TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B));
  // The device goes in the upper 16 bits and the vendor in the lower. With vendor 0x1C6B the
  // answer starts with the bytes 6B 1C.
  const uint32_t ids = (uint32_t{TORVIN_DEVICE_ID_C} << 16) | TORVIN_VENDOR_ID;
  Bytes answer(4);
  memcpy(answer.data(), &ids, 4);
  ASSERT_TRUE(stand_in->set_oid(0, OID_NIC_PCI_IDS, answer));  // E100B1's miniport, through its statistics device
  // Card 1 has a Title that differs from the one built from its description, so the test sees
  // which is used; card 3 has none and gets "[3] " plus the description. The second name is 16
  // characters long and ends in ERROR_MORE_DATA.
  ASSERT_TRUE(lay_out(kNt4Key, {{"1", "ServiceName", "E100B1"},
                                {"1", "Description", "Torvin Fast Ethernet [Bus 0 Slot 12]"},
                                {"1", "Title", "[1] Torvin Fast Ethernet"},
                                {"2_NameOfSixteen_", "ServiceName", "E100B1"},
                                {"3", "ServiceName", "E100B1"},
                                {"3", "Description", "Torvin Fast Ethernet"},
                                {"4", "ServiceName", "NoSuchAdapter"},
                                {"4", "Description", "Elsewhere [Bus 1 Slot 2]"}}));
  const DWORD gone = open_error(lib, "\\Device\\NoSuchAdapter");
  ASSERT_NE(gone, 0u);
  // Card 4 names a slot that was not set up and an adapter that does not open, so both identifiers
  // stay 0 and the open error is reported.
  walk(lib, {{0, "Torvin Fast Ethernet [Bus 0 Slot 12]", "[1] Torvin Fast Ethernet", "E100B1", TORVIN_VENDOR_ID,
              TORVIN_DEVICE_ID_B, 0},
             {ERROR_MORE_DATA, "", "", "", 0, 0, 0},  // and the walk goes on
             {0, "Torvin Fast Ethernet", "[3] Torvin Fast Ethernet", "E100B1", TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_C, 0},
             {0, "Elsewhere [Bus 1 Slot 2]", "[4] Elsewhere [Bus 1 Slot 2]", "NoSuchAdapter", 0, 0, gone}});
  EXPECT_EQ(stand_in->state().last_stats_oid, OID_NIC_PCI_IDS);
  EXPECT_EQ(stand_in->state().live_handles, 0u);
}
#endif

#if defined(PKT_PLATFORM_win98)
// On 9x the subkey name itself is the adapter name, so "0000" is both the key and what gets
// opened.
TEST_F(Registry, NineXNetClassVendorFromTheMiniport) {
  ASSERT_STREQ(lib.Z32I_GetNetCardRegistryPath(), k9xKey);
  // The answer reads as 0x00015A5A in little-endian order, and the record keeps the low 16 bits,
  // 0x5A5A.
  ASSERT_TRUE(stand_in->set_oid(2, OID_GEN_VENDOR_ID, {0x5A, 0x5A, 0x01, 0x00}));  // adapter "0000"
  // 0001 has its description in DeviceDesc and its device id one level down in Ndi, so both
  // fallbacks are exercised.
  ASSERT_TRUE(lay_out(k9xKey, {{"0000", "DriverDesc", "Torvin FE"},
                               {"0001", "DeviceDesc", "By Ndi"},
                               {"0001\\Ndi", "DeviceId", "PCI\\VEN_1C6B&DEV_0A11"},
                               {"0002", "DriverDesc", "Intermediate"},
                               {"0002", "MatchingDeviceId", "ROOT\\ZUVOREDU"}}));
  const DWORD unbound = open_error(lib, "0001");
  ASSERT_NE(unbound, 0u);
  // The open_error call for "0002" runs while the expected list is being built, before the walk
  // starts.
  walk(lib, {{0, "Torvin FE", "[0] Torvin FE", "0000", 0x5A5A, 0, 0},
             {0, "By Ndi", "[1] By Ndi", "0001", TORVIN_VENDOR_ID, TORVIN_DEVICE_ID_B, unbound},
             {0, "Intermediate", "[2] Intermediate", "0002", TORVIN_VENDOR_ID, 0, open_error(lib, "0002")}});
  EXPECT_EQ(stand_in->state().live_handles, 0u);
}
#endif

#if defined(PKT_PLATFORM_vista)
// NT 6.0 has the NT 4 key by its path, but no lookup is served there.
TEST_F(Registry, Nt6HasTheNt4KeyButNoLookups) {
  ASSERT_STREQ(lib.Z32I_GetNetCardRegistryPath(), kNt4Key);
  ASSERT_TRUE(lay_out(kNt4Key, {{"1", "ServiceName", "E100B1"}, {"1", "Description", "Torvin"}}));
  Z32I_ADAPTER_RECORD record{};
  // The call fails, yet AdapterName is filled in: the subkey name is found before the lookup is
  // turned down.
  EXPECT_EQ(lib.Z32I_GetFirstAdapterRegistryInfo(&record), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_STREQ(record.AdapterName, "1");
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkeyIndex(&record, 0), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfoBySubkey(&record, "1"), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  EXPECT_EQ(lib.Z32I_GetAdapterRegistryInfo(&record, "1"), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
  // An absolute count, which relies on the fresh driver from SetUp: the refused lookups must not
  // reach it at all.
  EXPECT_EQ(stand_in->state().opens, 0u);
}
#endif

}  // namespace
