// The Basic face against the cdecl face: every VBW32N_ twin and its target
// called with the same arguments on the same state (the stand-in reset, the
// same registry) give the same results and leave the same traces. On x86-64
// the two conventions are one; that each twin removes its own arguments on
// 32-bit x86 is proved from the i686 DLL's code (scripts/check-stdcall.sh).
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "library_loader.h"
#include "ndis.h"
#include "platform.h"
#include "registry_layout.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

// The cases are plain lambdas that reach the exports through CALL, so the module is kept here;
// SetUp must fill it before a case runs.
HMODULE g_module = nullptr;

// The result is not checked: a missing export comes back null and calling it would crash. The test
// asserts that the export exists before it runs the case.
template <typename F>
F lookup(const char* name) {
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(g_module, name)));
}

// The twin or its target, as the case asks.
#define CALL(name, ...)                                                  \
  (vb ? lookup<decltype(&::VBW32N_##name)>("VBW32N_" #name)(__VA_ARGS__) \
      : lookup<decltype(&::Z32I_##name)>("Z32I_" #name)(__VA_ARGS__))

// Two digits per byte with no separator, so {1, 2} gives "0102"; size 0 gives an empty string.
std::string hex(const void* data, size_t size) {
  std::string s;
  char b[4];
  for (size_t i = 0; i < size; ++i) {
    snprintf(b, sizeof b, "%02x", static_cast<const uint8_t*>(data)[i]);
    s += b;
  }
  return s;
}

// The trailing space keeps neighbouring numbers apart: 1 then 12 reads "1 12 ", not the "112" that
// 11 then 2 would also give.
std::string num(uint64_t v) { return std::to_string(v) + " "; }

// What a case observed, in the order it observed it (operands of << are
// evaluated left to right).
struct Seen {
  std::string text;
  // A member, so that it can be called on a temporary: Seen{} << a << b works in one expression,
  // and its text is copied out before the temporary ends.
  Seen& operator<<(const std::string& s) {
    text += s;
    return *this;
  }
};

constexpr char kAdapter[] = "\\Device\\E100B1";

struct Twins : ::testing::Test {
  Library lib;
  StandIn* stand_in = nullptr;
  // Manual reset, initially unsignalled: a successful wait does not clear it. Cases put it in
  // their OVERLAPPED to wait for completion.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  void SetUp() override {
    ASSERT_TRUE(start_driver_service(kPlatform.driver));
    stand_in = new StandIn(kPlatform.driver);
    ASSERT_TRUE(stand_in->ok());
    ASSERT_TRUE(lib.load());
    g_module = lib.module;
    // Two subkeys, so index 0 and 1 exist and 2 is past the end. The first one's NetCfgInstanceID
    // matches the device name in kAdapter; the second has a description only.
    ASSERT_TRUE(lay_out(kWin2000Key, {{"0000", "DriverDesc", "Torvin FE"},
                                      {"0000", "MatchingDeviceId", "PCI\\VEN_1C6B&DEV_0A10"},
                                      {"0000", "NetCfgInstanceID", "E100B1"},
                                      {"0001", "Description", "Loopback"}}));
  }
  void TearDown() override {
    lib.unload();
    delete stand_in;
    CloseHandle(event);
  }
  HANDLE open() { return lib.Z32I_OpenAdapterA(kAdapter); }
  // What the stand-in saw on its open `index`.
  std::string seen(uint32_t index) {
    // Opens are numbered from the last reset, so index 0 is the first open of the current run.
    // Called after the adapter is closed, it also shows through the live count whether a handle
    // was left behind.
    ZsimOpen o = stand_in->open_record(index);
    ZsimState s = stand_in->state();
    return "requests " + num(o.request_count) + "sent " + num(o.sent_count) + hex(o.sent, o.sent_length) + " bpf " +
           hex(o.bpf, o.bpf_length) + " reads " + num(o.read_count) + "cancels " + num(o.cancel_count) + "loopback " +
           hex(s.loopback, s.loopback_length == 0xFFFFFFFFu ? 0 : s.loopback_length) + " resolution " +
           num(s.timestamp_resolution) + "live " + num(s.live_handles);
  }
};

// run is called once with vb false for the Z32I_ target and once with vb true for the VBW32N_
// twin, and returns what it observed as text to compare.
struct Case {
  const char* twin;
  std::function<std::string(Twins&, bool vb)> run;
};

// Apart from the function under test, cases use the Z32I_ functions in both runs, so a difference
// in the text comes from the twin. Handles are reduced to a comparison before printing, since
// their values may differ from run to run.
const Case kCases[] = {
    {"OSGetPlatformVersion",
     [](Twins&, bool vb) {
       return (Seen{} << num(CALL(OSGetPlatformVersion, 2)) << num(CALL(OSGetPlatformVersion, 1))).text;
     }},
    {"IsWindowsNT", [](Twins&, bool vb) { return num(CALL(IsWindowsNT)); }},
    {"IsWindows95", [](Twins&, bool vb) { return num(CALL(IsWindows95)); }},
    {"IsWindows2000", [](Twins&, bool vb) { return num(CALL(IsWindows2000)); }},
    {"GetLastError",
     [](Twins& t, bool vb) {
       DWORD bytes = 0;
       t.lib.Z32I_PacketSend(INVALID_HANDLE_VALUE, "x", 1, &bytes, nullptr);  // last error 6
       // Read twice to show whether the first read changes the stored error.
       return (Seen{} << num(CALL(GetLastError)) << num(CALL(GetLastError))).text;
     }},
    {"OpenProtocolDriver",
     [](Twins& t, bool vb) {
       HANDLE h = CALL(OpenProtocolDriver);
       Seen seen;
       seen << num(h != INVALID_HANDLE_VALUE) << num(t.lib.Z32I_GetLastError()) << num(t.stand_in->state().opens);
       if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
       return seen.text;
     }},
    {"OpenAdapterA",
     [](Twins& t, bool vb) {
       Seen seen;
       HANDLE good = CALL(OpenAdapterA, kAdapter);
       seen << num(good != INVALID_HANDLE_VALUE) << num(t.lib.Z32I_GetLastError());
       HANDLE bad = CALL(OpenAdapterA, "\\Device\\Nowhere");
       // Taken while the good adapter is still open, so its handle counts as live; record 1 is
       // there to show what the failed open did.
       seen << num(bad != INVALID_HANDLE_VALUE) << num(t.lib.Z32I_GetLastError()) << t.seen(0) << t.seen(1);
       t.lib.Z32I_CloseAdapter(good);
       return seen.text;
     }},
    {"OpenAdapterW",
     [](Twins& t, bool vb) {
       return (Seen{} << num(CALL(OpenAdapterW, L"\\Device\\E100B1") == nullptr) << num(t.lib.Z32I_GetLastError()))
           .text;
     }},
    {"CloseAdapter",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       return (Seen{} << num(CALL(CloseAdapter, h)) << num(CALL(CloseAdapter, INVALID_HANDLE_VALUE)) << t.seen(0)).text;
     }},
    {"MakeNdisRequest",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       uint8_t address[6] = {};
       Z32I_REQUEST_RECORD request{};
       request.Oid = OID_802_3_CURRENT_ADDRESS;
       request.InformationBuffer = address;
       request.InformationBufferLength = sizeof address;
       OVERLAPPED o{};
       o.hEvent = t.event;
       Seen seen;
       // Operands run left to right, so the address and BytesWritten are printed after the first
       // request has filled them and before the second, which passes no OVERLAPPED.
       seen << num(CALL(MakeNdisRequest, h, &request, &o, TRUE)) << hex(address, 6) << " " << num(request.BytesWritten)
            << num(CALL(MakeNdisRequest, h, &request, nullptr, TRUE));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"MakePrivateRequest",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       Z32I_TIMESTAMP_RECORD info{};
       Z32I_REQUEST_RECORD request{};
       request.Oid = OID_Z32I_TIMESTAMP_INFO;
       request.InformationBuffer = &info;
       request.InformationBufferLength = sizeof info;
       OVERLAPPED o{};
       o.hEvent = t.event;
       Seen seen;
       seen << num(CALL(MakePrivateRequest, h, &request, &o, TRUE)) << hex(&info, sizeof info);
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"PacketRead",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       // The packet is a header followed by its data, so the storage needs room for both: the
       // header size plus the 64 bytes announced in DataLength.
       std::vector<uint8_t> storage(Z32I_PACKET_HEADER_SIZE + 64);
       auto* packet = reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data());
       packet->DataLength = 64;
       DWORD bytes = 0;
       OVERLAPPED o{};
       o.hEvent = t.event;
       Seen seen;
       seen << num(CALL(PacketRead, h, packet, &bytes, &o, FALSE));
       // The frame is delivered only after the read call has returned, so the call must not block
       // for it. The wait on the event then has to come before the packet's result and data are
       // printed.
       t.stand_in->deliver(0, {1, 2, 3, 4});
       seen << num(WaitForSingleObject(t.event, 5000)) << num(packet->DriverResult2) << hex(packet->Data, 4) << " "
            << num(CALL(PacketRead, INVALID_HANDLE_VALUE, packet, &bytes, &o, TRUE));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"PacketReadEx",
     [](Twins& t, bool vb) {
       Z32I_PACKET_BUFFER packet{};
       DWORD bytes = 0;
       OVERLAPPED o{};
       HANDLE h = t.open();
       Seen seen;
       // An invalid handle first, then a valid one with no byte count; only the return values are
       // compared.
       seen << num(CALL(PacketReadEx, INVALID_HANDLE_VALUE, &packet, &bytes, &o, nullptr))
            << num(CALL(PacketReadEx, h, &packet, nullptr, &o, nullptr));
       t.lib.Z32I_CloseAdapter(h);
       return seen.text;
     }},
    {"CancelPacketRead",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       Z32I_PACKET_BUFFER packet{};
       Seen seen;
       // No read was started on this handle, so this covers a cancel with nothing pending; the
       // cancel count shows whether it reached the driver.
       seen << num(CALL(CancelPacketRead, INVALID_HANDLE_VALUE, &packet)) << num(CALL(CancelPacketRead, h, &packet));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"PacketSend",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       const uint8_t frame[] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 9, 8, 7};
       DWORD bytes = 0;
       OVERLAPPED o{};
       o.hEvent = t.event;
       Seen seen;
       // After the nine-byte frame completes, a null buffer with length 1 is tried and its error
       // recorded; the sent count and bytes in t.seen(0) show what reached the driver.
       seen << num(CALL(PacketSend, h, frame, sizeof frame, &bytes, &o)) << num(WaitForSingleObject(t.event, 5000))
            << num(CALL(PacketSend, h, nullptr, 1, &bytes, &o)) << num(t.lib.Z32I_GetLastError());
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"PacketSendEx",
     [](Twins& t, bool vb) {
       OVERLAPPED o{};
       return (Seen{} << num(CALL(PacketSendEx, INVALID_HANDLE_VALUE, "x", 1, nullptr, &o, nullptr))
                      << num(t.lib.Z32I_GetLastError()))
           .text;
     }},
    {"DisableLoopback",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       Seen seen;
       seen << num(CALL(DisableLoopback, h, 7, 2, "ab"));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"SetBPFProgram",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       const uint8_t program[8] = {6, 0, 0, 0, 0xff, 0xff, 0, 0};
       Seen seen;
       // The bytes of the program as the driver received them come out in t.seen(0), so a twin
       // passing a wrong pointer or length would show.
       seen << num(CALL(SetBPFProgram, h, program, sizeof program))
            << num(CALL(SetBPFProgram, INVALID_HANDLE_VALUE, program, sizeof program));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"SetTimestampResolution",
     [](Twins& t, bool vb) {
       HANDLE h = t.open();
       Seen seen;
       seen << num(CALL(SetTimestampResolution, h, 0x1234));
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"GetTimestampInformation",
     [](Twins& t, bool vb) {
       // The knobs are set before the adapter is opened, so the rejection is in force for the
       // whole life of the handle.
       ZsimKnobs knobs = default_knobs();
       knobs.timestamp_rejection = NDIS_STATUS_NOT_SUPPORTED;
       t.stand_in->set_knobs(knobs);
       HANDLE h = t.open();
       Z32I_TIMESTAMP_RECORD record{};
       Seen seen;
       seen << num(CALL(GetTimestampInformation, h, &record)) << hex(&record, sizeof record);
       t.lib.Z32I_CloseAdapter(h);
       return (seen << t.seen(0)).text;
     }},
    {"IoctlNdisQueryGlobalStats",
     [](Twins& t, bool vb) {
       uint8_t address[6] = {};
       // Starts at a value other than 0 and 6, so a count the call leaves untouched prints as 99
       // and can't pass for a result.
       DWORD bytes = 99;
       Seen seen;
       seen << num(CALL(IoctlNdisQueryGlobalStats, "E100B1", OID_802_3_CURRENT_ADDRESS, address, 6, &bytes))
            << hex(address, 6) << " " << num(bytes) << num(t.stand_in->state().stats_queries);
       return seen.text;
     }},
    {"GetNetCardRegistryPath", [](Twins&, bool vb) { return std::string(CALL(GetNetCardRegistryPath)); }},
    {"GetAdapterRegistryInfo",
     [](Twins& t, bool vb) {
       Z32I_ADAPTER_RECORD r{};
       Seen seen;
       // This case opens no adapter itself, so record 0 reflects only what the call did with the
       // driver.
       seen << num(CALL(GetAdapterRegistryInfo, &r, "0000")) << hex(&r, sizeof r) << t.seen(0);
       return seen.text;
     }},
    {"GetAdapterRegistryInfoBySubkey",
     [](Twins&, bool vb) {
       Z32I_ADAPTER_RECORD r{};
       Seen seen;
       seen << num(CALL(GetAdapterRegistryInfoBySubkey, &r, "0001")) << hex(&r, sizeof r);
       return seen.text;
     }},
    {"GetAdapterRegistryInfoBySubkeyIndex",
     [](Twins& t, bool vb) {
       Z32I_ADAPTER_RECORD r{}, past{};
       Seen seen;
       // Index 2 is one past the two subkeys from SetUp, so the second call covers the end of the
       // list; it gets its own record and leaves r alone.
       seen << num(CALL(GetAdapterRegistryInfoBySubkeyIndex, &r, 0)) << hex(&r, sizeof r)
            << num(CALL(GetAdapterRegistryInfoBySubkeyIndex, &past, 2)) << t.seen(0);
       return seen.text;
     }},
    {"GetFirstAdapterRegistryInfo",
     [](Twins& t, bool vb) {
       Z32I_ADAPTER_RECORD r{};
       t.lib.Z32I_GetNextAdapterRegistryInfo(&r);  // the walk is somewhere: First starts it again
       Z32I_ADAPTER_RECORD first{};
       Seen seen;
       seen << num(CALL(GetFirstAdapterRegistryInfo, &first)) << hex(&first, sizeof first);
       return seen.text;
     }},
    {"GetNextAdapterRegistryInfo",
     [](Twins& t, bool vb) {
       Z32I_ADAPTER_RECORD r{};
       // Puts the walk at a known place, whatever earlier cases did. With two subkeys, the first
       // Next is to reach the second one and the other Next runs past it; r is printed between
       // them because both calls use it.
       t.lib.Z32I_GetFirstAdapterRegistryInfo(&r);
       Seen seen;
       seen << num(CALL(GetNextAdapterRegistryInfo, &r)) << hex(&r, sizeof r)
            << num(CALL(GetNextAdapterRegistryInfo, &r));
       return seen.text;
     }},
};

TEST_F(Twins, EveryTwinGivesWhatItsTargetGives) {
  ASSERT_EQ(std::size(kCases), 27u);  // every VBW32N_ export
  for (const Case& c : kCases) {
    // Indexed by vb: 0 holds the target's text and 1 the twin's.
    std::string result[2];
    for (bool vb : {false, true}) {
      // Without the reset, the second run would find the first run's opens and counters, and
      // record 0 would not be its own.
      ASSERT_TRUE(stand_in->reset()) << c.twin;
      ASSERT_NE(GetProcAddress(lib.module, (std::string(vb ? "VBW32N_" : "Z32I_") + c.twin).c_str()), nullptr);
      result[vb] = c.run(*this, vb);
    }
    // Two empty texts would compare equal and prove nothing, so a case must have observed
    // something.
    EXPECT_FALSE(result[0].empty()) << c.twin;
    EXPECT_EQ(result[1], result[0]) << "VBW32N_" << c.twin;
  }
}

}  // namespace
