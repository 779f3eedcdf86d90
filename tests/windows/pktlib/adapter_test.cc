// ZARNPKT's adapters against the simulated machine and protocol driver:
// installing, loading and binding the driver, closing, and the traffic on an
// open adapter.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "library_loader.h"
#include "machine.h"
#include "protocol_driver.h"

namespace {

using pkttest::Library;
using simdrv::Build;
using simdrv::Bytes;
using simwin::Machine;

constexpr char kNtAdapter[] = "\\Device\\E100B1";
constexpr char kLibraryNt[] = "C:\\Program Files\\Zarn\\ZARNPKT.DLL";
constexpr char kLibrary9x[] = "C:\\WINDOWS\\SYSTEM\\ZARNPKT.DLL";

bool called(const Machine& machine, const std::string& prefix) {
  for (const std::string& call : machine.calls()) {
    if (call.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// A machine of one platform with the driver build that platform uses and one adapter.
struct DriverMachine {
  Machine machine;
  Library lib;
  std::shared_ptr<simdrv::ProtocolDriver> driver;
  std::shared_ptr<simdrv::MiniportDevice> miniport;

  DriverMachine(DWORD platform, DWORD major, DWORD minor, Build build, const std::string& adapter) {
    machine.set_version(platform, major, minor);
    bool nt = platform == VER_PLATFORM_WIN32_NT;
    machine.add_file(nt ? kLibraryNt : kLibrary9x);
    if (!nt) machine.add_file("C:\\WINDOWS\\SYSTEM\\ZARNPKT3.VXD");
    machine.set_module_path(nt ? kLibraryNt : kLibrary9x);
    driver = simdrv::install_protocol_driver(build);
    simdrv::Miniport nic;
    nic.name = adapter;
    nic.device_name = "E100B1";
    nic.oids[OID_GEN_VENDOR_ID] = {0x34, 0x12, 0x00, 0x00};
    miniport = simdrv::add_miniport(nic, driver);
    EXPECT_TRUE(lib.load());
  }
};

std::string bytes_of(const Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(PktAdapters, FirstOpenOnAFreshNt4InstallsAndStartsTheService) {
  DriverMachine s(2, 4, 0, Build::Nt4, kNtAdapter);
  HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.lib.Z32I_GetLastError(), 0u);
  auto service = s.machine.service("ZARNPKT4");
  ASSERT_TRUE(service.has_value());
  EXPECT_EQ(service->display_name, "ZARNPKT4 Protocol Driver");
  EXPECT_EQ(service->type, SERVICE_KERNEL_DRIVER);
  EXPECT_EQ(service->start_type, SERVICE_DEMAND_START);
  EXPECT_EQ(service->error_control, SERVICE_ERROR_NORMAL);
  EXPECT_EQ(service->load_order_group, "PNP_TDI");
  EXPECT_EQ(service->binary_path, "C:\\PROGRA~1\\ZARN\\ZARNPKT4.SYS");
  EXPECT_EQ(service->state, SERVICE_RUNNING);
  simdrv::OpenRecord open = s.driver->open_record(0);
  EXPECT_EQ(open.share, FILE_SHARE_READ | FILE_SHARE_WRITE);  // the open after the start
  EXPECT_EQ(open.codes, (std::vector<DWORD>{IOCTL_Z32I_BIND_ADAPTER, IOCTL_Z32I_OPEN_ADAPTER}));
  EXPECT_EQ(bytes_of(open.bind_input), std::string(kNtAdapter, sizeof kNtAdapter));  // with its zero
  EXPECT_TRUE(s.lib.Z32I_CloseAdapter(adapter));
}

TEST(PktAdapters, Windows2000AndXpUseZarnpkt5Throughout) {
  for (DWORD minor : {DWORD{0}, DWORD{1}}) {
    DriverMachine s(2, 5, minor, Build::Win2k, kNtAdapter);
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE) << minor;
    auto service = s.machine.service("ZARNPKT5");
    ASSERT_TRUE(service.has_value()) << minor;
    EXPECT_EQ(service->display_name, "ZARNPKT5 Protocol Driver");
    EXPECT_EQ(service->binary_path, "C:\\PROGRA~1\\ZARN\\ZARNPKT5.SYS");
    EXPECT_FALSE(s.machine.service("ZARNPKT4").has_value());
    EXPECT_TRUE(called(s.machine, "CreateFileA \\\\.\\ZARNPKT5"));
    s.lib.Z32I_CloseAdapter(adapter);
  }
}

TEST(PktAdapters, AStoppedServiceIsStartedAndARunningOneUsedAsItIs) {
  {
    DriverMachine s(2, 5, 1, Build::Win2k, kNtAdapter);
    s.machine.add_service({.name = "ZARNPKT5", .display_name = "kept", .binary_path = "D:\\OLD\\ZARNPKT5.SYS"});
    s.machine.clear_calls();
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(called(s.machine, "CreateServiceA"));
    EXPECT_EQ(s.machine.service("ZARNPKT5")->binary_path, "D:\\OLD\\ZARNPKT5.SYS");
    EXPECT_EQ(s.machine.service("ZARNPKT5")->state, SERVICE_RUNNING);
    s.lib.Z32I_CloseAdapter(adapter);
  }
  {
    DriverMachine s(2, 5, 1, Build::Win2k, kNtAdapter);
    s.machine.add_service({.name = "ZARNPKT5", .display_name = "kept", .state = SERVICE_RUNNING});
    s.machine.clear_calls();
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
    EXPECT_FALSE(called(s.machine, "StartServiceA"));
    EXPECT_FALSE(called(s.machine, "CreateServiceA"));
    EXPECT_EQ(s.driver->open_record(0).share, 0u);  // the first, exclusive open found it
    s.lib.Z32I_CloseAdapter(adapter);
  }
}

TEST(PktAdapters, TheServiceDatabaseLockIsWaitedForWithABound) {
  for (int busy : {3, 100000}) {
    DriverMachine s(2, 4, 0, Build::Nt4, kNtAdapter);
    s.machine.lock_database_busy(busy);
    s.machine.clear_calls();
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE) << busy;
    int sleeps = 0;
    for (const std::string& call : s.machine.calls()) sleeps += call == "Sleep 100";
    EXPECT_EQ(sleeps, busy == 3 ? 3 : 300);  // 100 ms polls, for 30 s at most
    EXPECT_TRUE(s.machine.service("ZARNPKT4").has_value());
    EXPECT_FALSE(s.machine.database_locked());
    s.lib.Z32I_CloseAdapter(adapter);
  }
}

TEST(PktAdapters, NineXLoadsTheDriverFileAndSendsFiveByteNames) {
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {{"0000", std::string("0000\0", 5)}, {"000012", "00001"}, {"01", std::string("01\0\0\0", 5)}};
  for (const Case& c : cases) {
    DriverMachine s(1, 4, 10, Build::Vxd, c.name == std::string("01") ? "01" : "0000");
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(c.name);
    simdrv::OpenRecord open = s.driver->open_record(0);
    EXPECT_EQ(bytes_of(open.bind_input), c.sent) << c.name;
    if (adapter != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(simwin::dynamic_driver_loaded("ZARNPKT3.VXD"));
      EXPECT_TRUE(s.lib.Z32I_CloseAdapter(adapter));
    }
    EXPECT_FALSE(simwin::dynamic_driver_loaded("ZARNPKT3.VXD")) << c.name;  // unloaded at its last close
  }
}

TEST(PktAdapters, NineXRefusalBecomesTheLastError) {
  DriverMachine s(1, 4, 10, Build::Vxd, "0000");
  s.driver->set_refusal_code(0x20000007u);
  EXPECT_EQ(s.lib.Z32I_OpenAdapterA("0009"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(s.lib.Z32I_GetLastError(), 0x20000007u);
  EXPECT_EQ(s.driver->open_handles(), 0u);  // the driver handle was closed
}

struct SectionFlag {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 8, "SkeinGShared");
  Z32I_SHARED_STATE* state = static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ~SectionFlag() {
    UnmapViewOfFile(state);
    CloseHandle(mapping);
  }
};

TEST(PktAdapters, ClosingDecidesWhetherTheDriverMayBeStopped) {
  struct Case {
    DWORD start_type;
    DWORD word;
    BYTE flag;
  } cases[] = {{SERVICE_DEMAND_START, 0x2, 1}, {SERVICE_DEMAND_START, 0x3, 0}, {SERVICE_AUTO_START, 0x2, 0}};
  for (const Case& c : cases) {
    DriverMachine s(2, 5, 0, Build::Win2k, kNtAdapter);
    s.machine.add_service({.name = "ZARNPKT5", .display_name = "x", .start_type = c.start_type,
                           .state = SERVICE_RUNNING});
    s.driver->set_unload_word(c.word);
    HANDLE adapter = s.lib.Z32I_OpenAdapterA(kNtAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
    SectionFlag section;
    section.state->UnloadOnLastDetach = c.flag ? 0 : 1;
    EXPECT_TRUE(s.lib.Z32I_CloseAdapter(adapter));
    EXPECT_EQ(section.state->UnloadOnLastDetach, c.flag) << c.start_type << " " << c.word;
  }
}

TEST(PktAdapters, InvalidHandleAndWideNames) {
  DriverMachine s(2, 5, 1, Build::Win2k, kNtAdapter);
  EXPECT_EQ(s.lib.Z32I_OpenProtocolDriver(), INVALID_HANDLE_VALUE);  // last error 2 pending
  EXPECT_EQ(s.lib.Z32I_CloseAdapter(INVALID_HANDLE_VALUE), 0);
  EXPECT_EQ(s.lib.Z32I_GetLastError(), ERROR_FILE_NOT_FOUND);  // untouched by the close
  EXPECT_EQ(s.lib.Z32I_OpenAdapterW(L"\\Device\\E100B1"), nullptr);
}

// ---- traffic on an open adapter

struct OpenAdapter : DriverMachine {
  HANDLE adapter = INVALID_HANDLE_VALUE;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  OpenAdapter(DWORD platform = 2, DWORD major = 5, DWORD minor = 1, Build build = Build::Win2k,
              const std::string& name = kNtAdapter)
      : DriverMachine(platform, major, minor, build, name) {
    adapter = lib.Z32I_OpenAdapterA(name.c_str());
    EXPECT_NE(adapter, INVALID_HANDLE_VALUE);
    overlapped.hEvent = event;
  }
  ~OpenAdapter() {
    if (adapter != INVALID_HANDLE_VALUE) lib.Z32I_CloseAdapter(adapter);
    CloseHandle(event);
  }
  Z32I_REQUEST_RECORD query(DWORD oid, void* buffer, DWORD length) {
    Z32I_REQUEST_RECORD r{};
    r.RequestType = NdisRequestQueryInformation;
    r.Oid = oid;
    r.InformationBuffer = buffer;
    r.InformationBufferLength = length;
    return r;
  }
};

TEST(PktTraffic, NdisRequests) {
  OpenAdapter a;
  DWORD vendor = 0;
  Z32I_REQUEST_RECORD r = a.query(OID_GEN_VENDOR_ID, &vendor, sizeof vendor);
  EXPECT_EQ(a.lib.Z32I_MakeNdisRequest(a.adapter, &r, nullptr, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(a.lib.Z32I_MakeNdisRequest(INVALID_HANDLE_VALUE, &r, &a.overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_TRUE(a.driver->open_record(0).requests.empty());  // nothing was sent
  EXPECT_EQ(a.lib.Z32I_MakeNdisRequest(a.adapter, &r, &a.overlapped, TRUE), 0u);
  EXPECT_EQ(vendor, 0x1234u);
  // A query the miniport rejects: its NDIS status, and no last error.
  a.miniport->fail_oid(OID_GEN_VENDOR_ID, NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(a.lib.Z32I_MakeNdisRequest(a.adapter, &r, &a.overlapped, TRUE), NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(a.lib.Z32I_GetLastError(), 0u);
  // A request the driver completes later is waited for.
  a.miniport->set_oid(OID_GEN_VENDOR_ID, {0x78, 0x56, 0, 0});
  a.miniport->fail_oid(OID_GEN_VENDOR_ID, 0);
  a.driver->pend_requests(true);
  EXPECT_EQ(a.lib.Z32I_MakeNdisRequest(a.adapter, &r, &a.overlapped, TRUE), 0u);
  EXPECT_EQ(vendor, 0x5678u);
}

// A packet buffer with room for `capacity` bytes of frame.
struct Packet {
  std::vector<BYTE> storage;
  Z32I_PACKET_BUFFER* buffer;
  explicit Packet(DWORD capacity)
      : storage(Z32I_PACKET_HEADER_SIZE + capacity), buffer(reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data())) {
    buffer->DataLength = capacity;
  }
};

TEST(PktTraffic, ReadsWaitOrNot) {
  OpenAdapter a;
  Packet frame_buffer(1514);
  Z32I_PACKET_BUFFER* packet = frame_buffer.buffer;
  DWORD bytes = 0;
  // Not waiting, with no frame there: 0 at once; the frame completes it later.
  EXPECT_EQ(a.lib.Z32I_PacketRead(a.adapter, packet, &bytes, &a.overlapped, FALSE), 0u);
  EXPECT_EQ(a.driver->pending_reads(), 1u);
  a.driver->deliver({0xde, 0xad, 0xbe, 0xef});
  EXPECT_EQ(WaitForSingleObject(a.event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(std::vector<BYTE>(packet->Data, packet->Data + 4), (std::vector<BYTE>{0xde, 0xad, 0xbe, 0xef}));
  // Waiting for a frame already there.
  a.driver->deliver({1, 2, 3});
  EXPECT_EQ(a.lib.Z32I_PacketRead(a.adapter, packet, &bytes, &a.overlapped, TRUE), 0u);
  EXPECT_EQ(packet->Data[2], 3);
  // Bad arguments touch nothing; a length that would overflow is one of them.
  EXPECT_EQ(a.lib.Z32I_PacketRead(a.adapter, packet, &bytes, nullptr, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  packet->DataLength = 0xFFFFFFF0u;
  EXPECT_EQ(a.lib.Z32I_PacketRead(a.adapter, packet, &bytes, &a.overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(a.driver->open_record(0).read_buffers.size(), 2u);
}

TEST(PktTraffic, CancelEndsAWaitingRead) {
  OpenAdapter a;
  Packet frame_buffer(100);
  Z32I_PACKET_BUFFER* packet = frame_buffer.buffer;
  DWORD bytes = 0;
  EXPECT_EQ(a.lib.Z32I_PacketRead(a.adapter, packet, &bytes, &a.overlapped, FALSE), 0u);
  EXPECT_EQ(a.lib.Z32I_CancelPacketRead(a.adapter, packet), 0u);
  EXPECT_EQ(a.driver->pending_reads(), 0u);
  EXPECT_EQ(a.driver->open_record(0).cancel_inputs.back().size(), 57u);
  EXPECT_EQ(a.lib.Z32I_CancelPacketRead(INVALID_HANDLE_VALUE, packet), Z32I_STATUS_ADAPTER_NOT_OPEN);
}

TEST(PktTraffic, ReadExRoutineRunsOnTheNextAlertableWait) {
  OpenAdapter a;
  static int calls = 0;
  calls = 0;
  Packet frame_buffer(64);
  Z32I_PACKET_BUFFER* packet = frame_buffer.buffer;
  DWORD bytes = 0;
  a.driver->deliver({9, 9});
  EXPECT_EQ(a.lib.Z32I_PacketReadEx(a.adapter, packet, &bytes, &a.overlapped,
                                    [](DWORD, DWORD, LPOVERLAPPED) { ++calls; }),
            1u);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(SleepEx(0, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(calls, 1);
}

TEST(PktTraffic, Sends) {
  OpenAdapter a;
  const BYTE frame[] = {1, 2, 3, 4, 5, 6};
  DWORD bytes = 0;
  EXPECT_EQ(a.lib.Z32I_PacketSend(INVALID_HANDLE_VALUE, frame, 6, &bytes, &a.overlapped), 0u);
  EXPECT_EQ(a.lib.Z32I_GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(a.lib.Z32I_PacketSend(a.adapter, nullptr, 6, &bytes, &a.overlapped), 0u);
  EXPECT_EQ(a.lib.Z32I_GetLastError(), ERROR_INVALID_USER_BUFFER);
  EXPECT_EQ(a.lib.Z32I_PacketSend(a.adapter, frame, 6, &bytes, &a.overlapped), 1u);
  EXPECT_EQ(a.driver->open_record(0).sent, (std::vector<Bytes>{{1, 2, 3, 4, 5, 6}}));
  a.driver->fail_sends(ERROR_GEN_FAILURE);
  EXPECT_EQ(a.lib.Z32I_PacketSend(a.adapter, frame, 6, &bytes, &a.overlapped), 0u);
  EXPECT_EQ(a.lib.Z32I_GetLastError(), ERROR_GEN_FAILURE);
}

TEST(PktTraffic, OptionsBuiltOnPrivateRequests) {
  OpenAdapter a;
  EXPECT_TRUE(a.lib.Z32I_SetTimestampResolution(a.adapter, 0x1234));
  EXPECT_EQ(a.driver->timestamp_resolution(), BYTE{0x34});

  EXPECT_TRUE(a.lib.Z32I_DisableLoopback(a.adapter, 7, 0, nullptr));
  ASSERT_TRUE(a.driver->loopback().has_value());
  EXPECT_EQ(a.driver->loopback()->buffer.size(), 8u);
  EXPECT_EQ(a.driver->loopback()->value, 7u);
  const BYTE extra[] = {0xaa, 0xbb};
  EXPECT_TRUE(a.lib.Z32I_DisableLoopback(a.adapter, 1, 2, extra));
  EXPECT_EQ(a.driver->loopback()->bytes, (Bytes{0xaa, 0xbb}));
  size_t requests = a.driver->open_record(0).requests.size();
  EXPECT_FALSE(a.lib.Z32I_DisableLoopback(a.adapter, 1, 0xFFFFFFF9u, extra));  // length + 8 would overflow
  EXPECT_EQ(a.driver->open_record(0).requests.size(), requests);

  const BYTE program[] = {0x06, 0, 0, 0, 0xff, 0xff, 0, 0};
  EXPECT_TRUE(a.lib.Z32I_SetBPFProgram(a.adapter, program, sizeof program));
  EXPECT_EQ(a.driver->open_record(0).bpf_program, Bytes(program, program + sizeof program));
  EXPECT_FALSE(a.lib.Z32I_SetBPFProgram(INVALID_HANDLE_VALUE, program, sizeof program));
}

TEST(PktTraffic, TimestampInformationAndItsFallback) {
  for (DWORD platform : {VER_PLATFORM_WIN32_NT, VER_PLATFORM_WIN32_WINDOWS}) {
    bool nt = platform == VER_PLATFORM_WIN32_NT;
    OpenAdapter a(platform, nt ? 5 : 4, nt ? 1 : 10, nt ? Build::Win2k : Build::Vxd, nt ? kNtAdapter : "0000");
    Z32I_TIMESTAMP_RECORD answer{};
    answer.DriverField0 = 3;
    answer.Frequency = 1193182;
    a.driver->set_timestamp_info(answer);
    Z32I_TIMESTAMP_RECORD record;
    EXPECT_TRUE(a.lib.Z32I_GetTimestampInformation(a.adapter, &record));
    EXPECT_EQ(record.DriverField0, 3);
    uint64_t frequency = record.Frequency;  // a packed field: read it into an aligned one
    EXPECT_EQ(frequency, 1193182u);
    a.driver->reject_timestamp_info(NDIS_STATUS_NOT_SUPPORTED);
    EXPECT_FALSE(a.lib.Z32I_GetTimestampInformation(a.adapter, &record));
    frequency = record.Frequency;
    EXPECT_EQ(frequency, nt ? 10000000u : 1000u) << platform;
  }
}

TEST(PktTraffic, GlobalStatisticsThroughATemporaryDosName) {
  OpenAdapter a;
  a.miniport->set_oid(0xFF123414u, {0x86, 0x80, 0x29, 0x12});
  DWORD ids = 0;
  DWORD bytes = 99;
  EXPECT_EQ(a.lib.Z32I_IoctlNdisQueryGlobalStats("E100B1", 0xFF123414u, &ids, sizeof ids, &bytes), 0u);
  EXPECT_EQ(ids, 0x12298086u);
  EXPECT_EQ(bytes, 4u);
  char target[64];
  EXPECT_EQ(QueryDosDeviceA("E100B1", target, sizeof target), 0u);  // the name existed only during the call
  EXPECT_EQ(a.miniport->global_stats_queries(), (std::vector<DWORD>{0xFF123414u}));
}

TEST(PktTraffic, GlobalStatisticsOffTheNtFamily) {
  OpenAdapter nine_x(1, 4, 10, Build::Vxd, "0000");
  DWORD ids = 0;
  DWORD bytes = 99;
  EXPECT_EQ(nine_x.lib.Z32I_IoctlNdisQueryGlobalStats("E100B1", 0xFF123414u, &ids, sizeof ids, &bytes),
            Z32I_STATUS_FAILURE);
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(nine_x.miniport->global_stats_queries().empty());
}

}  // namespace
