// Traffic on an open adapter (NT family) against the stand-in driver:
// requests, reads with OVERLAPPED completion and completion routines, sends,
// cancel, the filter program, the options built on private requests, and the
// miniport's global statistics.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "library_loader.h"
#include "ndis.h"
#include "platform.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

constexpr char kAdapter[] = "\\Device\\E100B1";

// A fresh stand-in, the library loaded and adapter 0 open.
struct OpenAdapter : ::testing::Test {
  Library lib;
  StandIn* stand_in = nullptr;
  HANDLE adapter = INVALID_HANDLE_VALUE;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};

  void SetUp() override {
    ASSERT_TRUE(start_driver_service(kPlatform.driver));
    stand_in = new StandIn(kPlatform.driver);
    ASSERT_TRUE(stand_in->ok());
    ASSERT_TRUE(stand_in->reset());
    ASSERT_TRUE(lib.load());
    adapter = lib.Z32I_OpenAdapterA(kAdapter);
    ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
    overlapped.hEvent = event;
  }
  void TearDown() override {
    if (adapter != INVALID_HANDLE_VALUE) lib.Z32I_CloseAdapter(adapter);
    lib.unload();
    delete stand_in;
    CloseHandle(event);
  }
  Z32I_REQUEST_RECORD query(uint32_t oid, void* buffer, uint32_t length) {
    Z32I_REQUEST_RECORD r{};
    r.RequestType = NdisRequestQueryInformation;
    r.Oid = oid;
    r.InformationBuffer = buffer;
    r.InformationBufferLength = length;
    return r;
  }
  ZsimOpen seen() { return stand_in->open_record(0); }
};

// A packet buffer with room for `capacity` bytes of frame.
struct Packet {
  std::vector<BYTE> storage;
  Z32I_PACKET_BUFFER* buffer;
  explicit Packet(DWORD capacity)
      : storage(Z32I_PACKET_HEADER_SIZE + capacity), buffer(reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data())) {
    buffer->DataLength = capacity;
  }
  Bytes data(size_t n) const { return Bytes(buffer->Data, buffer->Data + n); }
};

TEST_F(OpenAdapter, RequestsRefuseBadArgumentsAndSendNothing) {
  DWORD vendor = 0;
  Z32I_REQUEST_RECORD r = query(OID_GEN_VENDOR_ID, &vendor, sizeof vendor);
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(adapter, &r, nullptr, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(adapter, nullptr, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(INVALID_HANDLE_VALUE, &r, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_MakePrivateRequest(INVALID_HANDLE_VALUE, &r, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(seen().request_count, 0u);
}

TEST_F(OpenAdapter, ARequestGoesOutWithItsStatusPresetAndComesBackAnswered) {
  DWORD vendor = 0;
  Z32I_REQUEST_RECORD r = query(OID_GEN_VENDOR_ID, &vendor, sizeof vendor);
  r.Status = 0;  // whatever the caller left, the driver sees the failure preset
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(adapter, &r, &overlapped, TRUE), 0u);
  EXPECT_EQ(vendor, 0x1234u);
  EXPECT_EQ(r.Status, 0u);
  EXPECT_EQ(r.BytesWritten, 4u);
  ZsimOpen open = seen();
  ASSERT_EQ(open.request_count, 1u);
  EXPECT_EQ(open.requests[0].status_in, Z32I_STATUS_FAILURE);
  EXPECT_EQ(open.requests[0].private_request, 0u);
  EXPECT_EQ(open.requests[0].oid, OID_GEN_VENDOR_ID);
  EXPECT_EQ(open.requests[0].length, 4u);
}

TEST_F(OpenAdapter, ARejectedQueryReturnsItsStatusAndNoLastError) {
  ASSERT_TRUE(stand_in->fail_oid(0, OID_GEN_VENDOR_ID, NDIS_STATUS_NOT_SUPPORTED));
  DWORD vendor = 0;
  Z32I_REQUEST_RECORD r = query(OID_GEN_VENDOR_ID, &vendor, sizeof vendor);
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(adapter, &r, &overlapped, TRUE), NDIS_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);
}

TEST_F(OpenAdapter, ARequestTheDriverCompletesLaterIsWaitedFor) {
  ZsimKnobs knobs = default_knobs();
  knobs.pend_requests = 1;
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  ASSERT_TRUE(stand_in->set_oid(0, OID_GEN_VENDOR_ID, {0x78, 0x56, 0, 0}));
  std::thread completer([this] {
    StandIn control(kPlatform.driver);
    for (int i = 0; i < 500 && control.state().pending_requests == 0; ++i) Sleep(10);
    control.complete_requests();
  });
  DWORD vendor = 0;
  Z32I_REQUEST_RECORD r = query(OID_GEN_VENDOR_ID, &vendor, sizeof vendor);
  EXPECT_EQ(lib.Z32I_MakeNdisRequest(adapter, &r, &overlapped, TRUE), 0u);
  completer.join();
  EXPECT_EQ(vendor, 0x5678u);
  ASSERT_TRUE(stand_in->set_knobs(default_knobs()));  // the close's own query must not wait
}

TEST_F(OpenAdapter, ReadsWaitOrNot) {
  Packet packet(1514);
  DWORD bytes = 0;
  // Not waiting, with no frame there: 0 at once; the frame completes it later.
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, FALSE), 0u);
  EXPECT_EQ(stand_in->state().pending_reads, 1u);
  ASSERT_TRUE(stand_in->deliver(0, {0xde, 0xad, 0xbe, 0xef}));
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetOverlappedResult(adapter, &overlapped, &bytes, FALSE));
  EXPECT_EQ(bytes, Z32I_PACKET_HEADER_SIZE + 4);
  EXPECT_EQ(packet.data(4), (Bytes{0xde, 0xad, 0xbe, 0xef}));
  EXPECT_EQ(packet.buffer->Status, 0u);
  EXPECT_EQ(packet.buffer->DataLength, 1514u);
  // Waiting, for a frame already there and for one that comes later.
  ASSERT_TRUE(stand_in->deliver(0, {1, 2, 3}));
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, TRUE), 0u);
  EXPECT_EQ(packet.data(3), (Bytes{1, 2, 3}));
  std::thread later([] {
    Sleep(100);
    StandIn(kPlatform.driver).deliver(0, {7, 7});
  });
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, TRUE), 0u);
  later.join();
  EXPECT_EQ(packet.data(2), (Bytes{7, 7}));
  EXPECT_EQ(seen().read_count, 3u);
}

// A read the system refuses at once never signals the caller's overlapped:
// not waiting, the caller hears of it from the result and the last error;
// waiting, from the result alone.
TEST_F(OpenAdapter, AReadRefusedAtOnceReturnsTheSystemErrorWaitingOrNot) {
  ZsimKnobs knobs = default_knobs();
  knobs.read_error = 0xC00000A3u;  // STATUS_DEVICE_NOT_READY
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  Packet packet(64);
  DWORD bytes = 0;
  struct Case {
    BOOLEAN wait;
    DWORD last_error;
  } cases[] = {{FALSE, ERROR_NOT_READY}, {TRUE, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(ResetEvent(event));
    EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, c.wait),
              static_cast<DWORD>(ERROR_NOT_READY))
        << int(c.wait);
    EXPECT_EQ(lib.Z32I_GetLastError(), c.last_error) << int(c.wait);
    EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << int(c.wait);
  }
  EXPECT_EQ(stand_in->state().pending_reads, 0u);
  EXPECT_EQ(seen().read_count, 2u);
}

TEST_F(OpenAdapter, ReadsRefuseBadArguments) {
  Packet packet(64);
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, nullptr, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, nullptr, &bytes, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, nullptr, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_PacketRead(INVALID_HANDLE_VALUE, packet.buffer, &bytes, &overlapped, TRUE),
            Z32I_STATUS_ADAPTER_NOT_OPEN);
  packet.buffer->DataLength = 0xFFFFFFF0u;  // header + data would not fit in 32 bits
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, TRUE), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(lib.Z32I_PacketReadEx(adapter, packet.buffer, &bytes, nullptr, nullptr), Z32I_STATUS_ADAPTER_NOT_OPEN);
  EXPECT_EQ(seen().read_count, 0u);
}

int g_routine_calls = 0;
DWORD g_routine_error = 0xFFFFFFFF, g_routine_bytes = 0;
void WINAPI count_completion(DWORD error, DWORD bytes, LPOVERLAPPED) {
  ++g_routine_calls;
  g_routine_error = error;
  g_routine_bytes = bytes;
}

// NT ReadEx leaves the header as the caller had it; the routine runs during
// the thread's next alertable wait.
TEST_F(OpenAdapter, ReadExLeavesTheHeaderAndRunsTheRoutineWhenAlertable) {
  g_routine_calls = 0;
  Packet packet(64);
  packet.buffer->Status = 0xAAAAAAAAu;
  packet.buffer->DriverResult1 = 0x55555555u;
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketReadEx(adapter, packet.buffer, &bytes, &overlapped, count_completion), 1u);
  EXPECT_EQ(packet.buffer->Status, 0xAAAAAAAAu);
  EXPECT_EQ(packet.buffer->DriverResult1, 0x55555555u);
  ASSERT_TRUE(stand_in->deliver(0, {9, 8, 7}));
  Sleep(50);
  EXPECT_EQ(g_routine_calls, 0);  // not before an alertable wait
  EXPECT_EQ(SleepEx(5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(g_routine_calls, 1);
  EXPECT_EQ(g_routine_error, 0u);
  EXPECT_EQ(g_routine_bytes, Z32I_PACKET_HEADER_SIZE + 3);
  EXPECT_EQ(packet.data(3), (Bytes{9, 8, 7}));
}

TEST_F(OpenAdapter, CancelEndsAWaitingRead) {
  Packet packet(100);
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet.buffer, &bytes, &overlapped, FALSE), 0u);
  EXPECT_EQ(lib.Z32I_CancelPacketRead(adapter, packet.buffer), 0u);
  ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
  EXPECT_FALSE(GetOverlappedResult(adapter, &overlapped, &bytes, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(stand_in->state().pending_reads, 0u);
  EXPECT_EQ(seen().cancel_count, 1u);
  EXPECT_EQ(seen().cancel_length, 57u);
  EXPECT_EQ(lib.Z32I_CancelPacketRead(INVALID_HANDLE_VALUE, packet.buffer), Z32I_STATUS_ADAPTER_NOT_OPEN);
}

TEST_F(OpenAdapter, Sends) {
  const BYTE frame[] = {1, 2, 3, 4, 5, 6};
  DWORD bytes = 0;
  struct Case {
    HANDLE handle;
    const void* frame;
    DWORD result, last_error;
  } refused[] = {{INVALID_HANDLE_VALUE, frame, 0, ERROR_INVALID_HANDLE}, {adapter, nullptr, 0, ERROR_INVALID_USER_BUFFER}};
  for (const Case& c : refused) {
    EXPECT_EQ(lib.Z32I_PacketSend(c.handle, c.frame, 6, &bytes, &overlapped), c.result);
    EXPECT_EQ(lib.Z32I_GetLastError(), c.last_error);
    EXPECT_EQ(lib.Z32I_PacketSendEx(c.handle, c.frame, 6, &bytes, &overlapped, count_completion), c.result);
    EXPECT_EQ(lib.Z32I_GetLastError(), c.last_error);
  }
  EXPECT_EQ(seen().sent_count, 0u);
  EXPECT_EQ(lib.Z32I_PacketSend(adapter, frame, 6, &bytes, &overlapped), 1u);
  ZsimOpen open = seen();
  EXPECT_EQ(open.sent_count, 1u);
  EXPECT_EQ(Bytes(open.sent, open.sent + open.sent_length), Bytes(frame, frame + 6));
  // A send the driver fails: 0, and the system's error as the last error.
  ZsimKnobs knobs = default_knobs();
  knobs.send_error = 0xC0000001u;  // STATUS_UNSUCCESSFUL
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  EXPECT_EQ(lib.Z32I_PacketSend(adapter, frame, 6, &bytes, &overlapped), 0u);
  EXPECT_EQ(lib.Z32I_GetLastError(), ERROR_GEN_FAILURE);
}

TEST_F(OpenAdapter, SendExRoutineRunsWhenAlertable) {
  g_routine_calls = 0;
  const BYTE frame[] = {0xaa, 0xbb};
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketSendEx(adapter, frame, 2, &bytes, &overlapped, count_completion), 1u);
  EXPECT_EQ(SleepEx(5000, TRUE), static_cast<DWORD>(WAIT_IO_COMPLETION));
  EXPECT_EQ(g_routine_calls, 1);
  EXPECT_EQ(g_routine_bytes, 2u);
  EXPECT_EQ(seen().sent_length, 2u);
}

TEST_F(OpenAdapter, OptionsBuiltOnPrivateRequests) {
  EXPECT_TRUE(lib.Z32I_SetTimestampResolution(adapter, 0x1234));
  EXPECT_EQ(stand_in->state().timestamp_resolution, 0x34u);

  struct Case {
    DWORD value;
    Bytes extra;
  } cases[] = {{7, {}}, {1, {0xaa, 0xbb}}};
  for (const Case& c : cases) {
    EXPECT_TRUE(lib.Z32I_DisableLoopback(adapter, c.value, static_cast<DWORD>(c.extra.size()), c.extra.data()));
    ZsimState state = stand_in->state();
    ASSERT_EQ(state.loopback_length, 8 + c.extra.size());
    Bytes expected(8);
    uint32_t length = static_cast<uint32_t>(c.extra.size());
    memcpy(expected.data(), &c.value, 4);
    memcpy(expected.data() + 4, &length, 4);
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(Bytes(state.loopback, state.loopback + state.loopback_length), expected);
  }
  uint32_t requests = seen().request_count;
  const BYTE extra[] = {1, 2};
  EXPECT_FALSE(lib.Z32I_DisableLoopback(adapter, 1, 0xFFFFFFF9u, extra));  // length + 8 would overflow
  EXPECT_EQ(seen().request_count, requests);
}

// The filter program goes to the driver unchanged. The call neither clears
// a pending last error nor sets one when it succeeds; a failure sets it.
TEST_F(OpenAdapter, TheFilterProgramAndTheLastError) {
  const BYTE program[] = {0x06, 0, 0, 0, 0xff, 0xff, 0, 0};
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketSend(INVALID_HANDLE_VALUE, program, 1, &bytes, &overlapped), 0u);  // last error 6
  EXPECT_TRUE(lib.Z32I_SetBPFProgram(adapter, program, sizeof program));
  ZsimOpen open = seen();
  EXPECT_EQ(Bytes(open.bpf, open.bpf + open.bpf_length), Bytes(program, program + sizeof program));
  EXPECT_EQ(lib.Z32I_GetLastError(), ERROR_INVALID_HANDLE);  // still the send's
  EXPECT_FALSE(lib.Z32I_SetBPFProgram(INVALID_HANDLE_VALUE, program, sizeof program));
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);  // the invalid handle sets nothing
  EXPECT_FALSE(lib.Z32I_SetBPFProgram(event, program, sizeof program));  // not a device: the control fails
  EXPECT_NE(lib.Z32I_GetLastError(), 0u);
}

TEST_F(OpenAdapter, TimestampInformationAndItsFallback) {
  ZsimKnobs knobs = default_knobs();
  Z32I_TIMESTAMP_RECORD answer{};
  answer.DriverField0 = 3;
  answer.NtFamily = 1;
  answer.Frequency = 1193182;
  memcpy(knobs.timestamp, &answer, sizeof answer);
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  Z32I_TIMESTAMP_RECORD record;
  memset(&record, 0xEE, sizeof record);
  EXPECT_TRUE(lib.Z32I_GetTimestampInformation(adapter, &record));
  EXPECT_EQ(record.DriverField0, 3);
  uint64_t frequency = record.Frequency;  // a packed field: read it into an aligned one
  EXPECT_EQ(frequency, 1193182u);
  knobs.timestamp_rejection = NDIS_STATUS_NOT_SUPPORTED;
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  EXPECT_FALSE(lib.Z32I_GetTimestampInformation(adapter, &record));
  frequency = record.Frequency;
  EXPECT_EQ(frequency, 10000000u);
  EXPECT_EQ(record.NtFamily, 1);
}

TEST_F(OpenAdapter, GlobalStatisticsFromTheMiniport) {
  ASSERT_TRUE(stand_in->set_oid(0, 0xFF123414u, {0x86, 0x80, 0x29, 0x12}));
  DWORD ids = 0, bytes = 99;
  EXPECT_EQ(lib.Z32I_IoctlNdisQueryGlobalStats("E100B1", 0xFF123414u, &ids, sizeof ids, &bytes), 0u);
  EXPECT_EQ(ids, 0x12298086u);
  EXPECT_EQ(bytes, 4u);
  EXPECT_EQ(stand_in->state().last_stats_oid, 0xFF123414u);
  // An identifier the miniport does not know: the system's error, count 0.
  bytes = 99;
  EXPECT_NE(lib.Z32I_IoctlNdisQueryGlobalStats("E100B1", 0xFF000001u, &ids, sizeof ids, &bytes), 0u);
  EXPECT_EQ(bytes, 0u);
  EXPECT_EQ(lib.Z32I_GetLastError(), 0u);  // the query never touches the last error
}

// A device without a DOS name: the library defines one for the call only.
// (Wine's DefineDosDeviceA makes no raw-target names, so the open fails here;
// the removal on that path is pinned by the portable core's tests.)
TEST_F(OpenAdapter, GlobalStatisticsLeaveNoDosNameBehind) {
  char target[512];
  ASSERT_EQ(QueryDosDeviceA(ZSIM_DEFAULT_GUID, target, sizeof target), 0u);
  DWORD ids = 0, bytes = 99;
  lib.Z32I_IoctlNdisQueryGlobalStats(ZSIM_DEFAULT_GUID, 0xFF123414u, &ids, sizeof ids, &bytes);
  EXPECT_EQ(QueryDosDeviceA(ZSIM_DEFAULT_GUID, target, sizeof target), 0u);
}

}  // namespace
