// The 9x family against the stand-in's 9x build (ZARNPKT3), already running
// as a 9x machine would have it: five-byte adapter names, frames through the
// driver's I/O controls, the routine handed over in the header or in the
// OVERLAPPED, and what the 9x family does not do.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "import_patch.h"
#include "library_loader.h"
#include "ndis.h"
#include "platform.h"
#include "stand_in.h"

namespace {

using namespace pkttest;

// Each test starts from a freshly reset driver and a newly loaded library. When an assertion in
// SetUp fails, TearDown still runs, which is why stand_in starts as null.
struct NineX : ::testing::Test {
  Library lib;
  StandIn* stand_in = nullptr;
  // Manual-reset and not signalled at first; it serves the read and the send OVERLAPPED alike.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED overlapped{};
  void SetUp() override {
    ASSERT_FALSE(kNt);
    // The library tries the ZARNPKT5 device name before ZARNPKT3, so a service left from other
    // tests could answer in its place.
    ASSERT_TRUE(remove_service("ZARNPKT5"));
    ASSERT_TRUE(remove_service("ZARNPKT4"));
    ASSERT_TRUE(start_driver_service("ZARNPKT3"));
    stand_in = new StandIn("ZARNPKT3");
    ASSERT_TRUE(stand_in->ok());
    // Clears what earlier tests left in the driver, so that open records count from 0 again.
    ASSERT_TRUE(stand_in->reset());
    ASSERT_TRUE(lib.load());
    overlapped.hEvent = event;
  }
  void TearDown() override {
    // The library goes first, while the driver connection and the event still exist.
    lib.unload();
    delete stand_in;
    CloseHandle(event);
  }
};

TEST_F(NineX, AdapterNamesTravelAsFiveBytes) {
  // The name is sent as exactly five bytes: "0000" with its terminator, "000012" cut to "00001"
  // without one, and "01" filled up with zeros. The expected strings carry an explicit length
  // because they contain zero bytes.
  struct Case {
    const char* name;
    std::string sent;
    bool bound;
  } cases[] = {{"0000", std::string("0000\0", 5), true},
               {"000012", "00001", false},
               {"01", std::string("01\0\0\0", 5), false}};
  uint32_t index = 0;
  for (const Case& c : cases) {
    HANDLE adapter = lib.Z32I_OpenAdapterA(c.name);
    // Each attempt takes a new open record in the driver, refused ones included, so the index
    // advances on each round.
    ZsimOpen open = stand_in->open_record(index++);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(open.bind_input), open.bind_length), c.sent) << c.name;
    EXPECT_EQ(adapter != INVALID_HANDLE_VALUE, c.bound) << c.name;
    if (adapter != INVALID_HANDLE_VALUE) {
      // The open request must carry the same five bytes as the bind before it.
      EXPECT_EQ(std::string(reinterpret_cast<char*>(open.open_input), open.open_length), c.sent);
      EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
    } else {
      EXPECT_NE(lib.Z32I_GetLastError(), 0u);  // the driver's refusal
    }
  }
  // Refused opens must also have closed their driver handle.
  EXPECT_EQ(stand_in->state().live_handles, 0u);
}

// What the library asked of CreateFileA while no 9x driver was loaded. The
// driver file's open is served by the running stand-in, as the system would
// serve it once it has loaded the file.
struct DriverLoad {
  // The real CreateFileA. It has to be set before the library reaches the driver file's open,
  // which calls through it. The record is global because a replacement with CreateFileA's
  // signature has no room for a context argument.
  decltype(&CreateFileA) create = nullptr;
  std::vector<std::string> paths;
  DWORD disposition = 0, flags = 0;
} g_load;

// Stands in for CreateFileA inside the library: notes each path, fails the device names and lets
// just the driver file's open succeed.
HANDLE WINAPI loading_create(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                             DWORD disposition, DWORD flags, HANDLE model) {
  std::string p = path;
  g_load.paths.push_back(p);
  // 12 is the length of "ZARNPKT3.VXD"; the longer-than test asks for something in front of it.
  if (p.size() > 12 && _stricmp(p.c_str() + p.size() - 12, "ZARNPKT3.VXD") == 0) {
    // Noted before the call below changes them, so the test sees what the library asked for.
    g_load.disposition = disposition;
    g_load.flags = flags;
    // The running device already exists and is no file, so CREATE_NEW becomes OPEN_EXISTING and
    // the delete flag is taken off.
    return g_load.create("\\\\.\\ZARNPKT3", access, share, security, OPEN_EXISTING,
                         flags & ~FILE_FLAG_DELETE_ON_CLOSE, model);
  }
  // The library sees an ordinary missing device and goes on to its next choice.
  SetLastError(ERROR_FILE_NOT_FOUND);
  return INVALID_HANDLE_VALUE;
}

// With neither device name answering, the driver is loaded from its file
// beside the library (by its short path), for as long as it is open.
TEST_F(NineX, TheDriverIsLoadedFromItsFileBesideTheLibrary) {
  // Drops whatever an earlier run left in the global record.
  g_load = DriverLoad{};
  // Patches the library's import alone; the test's own calls to CreateFileA still reach the
  // system. The patch is a local, so it is undone before TearDown unloads the library.
  ImportPatch patch(lib.module, "KERNEL32.dll", "CreateFileA", reinterpret_cast<void*>(&loading_create));
  ASSERT_TRUE(patch.ok());
  g_load.create = patch.original<decltype(&CreateFileA)>();
  EXPECT_EQ(lib.Z32I_OpenProtocolDriver(), INVALID_HANDLE_VALUE);  // looks, loads nothing
  EXPECT_EQ(g_load.paths, (std::vector<std::string>{"\\\\.\\ZARNPKT5", "\\\\.\\ZARNPKT3"}));
  // Forgets the two device names just tried, so the list below belongs to OpenAdapterA alone.
  g_load.paths.clear();
  HANDLE adapter = lib.Z32I_OpenAdapterA("0000");
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  char library[MAX_PATH];
  ASSERT_GT(GetShortPathNameA((program_directory() + "ZARNPKT.DLL").c_str(), library, sizeof library), 0u);
  // Keeps the path up to and including the last backslash: C:\T\ZARNPKT.DLL gives C:\T\.
  std::string directory(library, std::string(library).find_last_of('\\') + 1);
  ASSERT_EQ(g_load.paths.size(), 3u);
  EXPECT_EQ(g_load.paths[0], "\\\\.\\ZARNPKT5");
  EXPECT_EQ(g_load.paths[1], "\\\\.\\ZARNPKT3");
  // The file is opened through the device prefix, as in \\.\C:\T\ZARNPKT3.VXD. Case is ignored, as
  // Windows does for paths.
  EXPECT_EQ(_stricmp(g_load.paths[2].c_str(), ("\\\\.\\" + directory + "ZARNPKT3.VXD").c_str()), 0) << g_load.paths[2];
  EXPECT_EQ(g_load.disposition, static_cast<DWORD>(CREATE_NEW));
  EXPECT_EQ(g_load.flags, static_cast<DWORD>(FILE_FLAG_OVERLAPPED | FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE));
  ZsimOpen open = stand_in->open_record(0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(open.bind_input), open.bind_length), std::string("0000\0", 5));
  EXPECT_EQ(open.opened, 1u);
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

// Closing on 9x leaves the shared flag alone: the 9x driver unloads itself.
TEST_F(NineX, ClosingLeavesTheUnloadFlagAlone) {
  HANDLE adapter = lib.Z32I_OpenAdapterA("0000");
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  HANDLE mapping = OpenFileMappingA(FILE_MAP_WRITE, FALSE, "SkeinGShared");
  auto* shared = static_cast<Z32I_SHARED_STATE*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(shared, nullptr);
  // Set to 1 so that a close which cleared the flag would show.
  shared->UnloadOnLastDetach = 1;
  // Taken after the open, so any request sent while closing would raise it.
  uint32_t requests = stand_in->open_record(0).request_count;
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
  EXPECT_EQ(shared->UnloadOnLastDetach, 1);
  EXPECT_EQ(stand_in->open_record(0).request_count, requests);  // no unload query
  // Put back before TearDown, because a flag still set at the last detach makes the library act on
  // the driver.
  shared->UnloadOnLastDetach = 0;
  UnmapViewOfFile(shared);
  CloseHandle(mapping);
}

// Does nothing: the tests check where its address travels, not that it runs.
void WINAPI no_completion(DWORD, DWORD, LPOVERLAPPED) {}

// Takes one adapter through a read, a queued read with its cancel, and two sends, then compares
// the driver's list of control codes with the exact sequence expected.
TEST_F(NineX, FramesGoThroughTheDriversControls) {
  HANDLE adapter = lib.Z32I_OpenAdapterA("0000");
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  // Room for the header and the 64 data bytes that DataLength announces.
  std::vector<BYTE> storage(Z32I_PACKET_HEADER_SIZE + 64);
  auto* packet = reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data());
  packet->DataLength = 64;
  DWORD bytes = 0;
  // The frame is waiting before the read, so the waiting read below can finish at once.
  ASSERT_TRUE(stand_in->deliver(2, {5, 6, 7}));
  // Junk values, so that the pending status and the zeros seen by the driver must have been
  // written by the library.
  packet->Status = 0xAAAAAAAAu;
  packet->DriverResult1 = packet->DriverResult2 = 0x55555555u;
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet, &bytes, &overlapped, TRUE), 0u);
  EXPECT_EQ(Bytes(packet->Data, packet->Data + 3), (Bytes{5, 6, 7}));
  ZsimOpen preset = stand_in->open_record(0);  // the header arrives preset
  EXPECT_EQ(preset.read_status_in, Z32I_STATUS_PENDING);
  EXPECT_EQ(preset.read_results_in[0], 0u);
  EXPECT_EQ(preset.read_results_in[1], 0u);
  packet->Status = 0xAAAAAAAAu;
  // ReadEx: the routine's address travels in the header; a queued read shows
  // as 0 with ERROR_IO_PENDING.
  DWORD started = lib.Z32I_PacketReadEx(adapter, packet, &bytes, &overlapped, no_completion);
  // Read once into a variable, since reading the library's error clears it.
  DWORD error = lib.Z32I_GetLastError();
  EXPECT_TRUE(started == 1 || error == ERROR_IO_PENDING) << started << " " << error;
  EXPECT_EQ(packet->CompletionRoutine, reinterpret_cast<void*>(no_completion));
  ZsimOpen open = stand_in->open_record(0);
  EXPECT_EQ(open.read_ex_count, 1u);
  EXPECT_EQ(open.read_ex_routine, reinterpret_cast<uintptr_t>(no_completion));
  EXPECT_EQ(open.read_status_in, Z32I_STATUS_PENDING);  // preset before ReadEx too, on 9x
  // Ends a read that may still be queued on packet and overlapped before the event is used again
  // for the sends.
  EXPECT_EQ(lib.Z32I_CancelPacketRead(adapter, packet), 0u);
  // Sends: the I/O controls; SendEx puts the routine's address in Offset.
  const BYTE frame[] = {1, 2, 3, 4};
  EXPECT_EQ(lib.Z32I_PacketSend(adapter, frame, 4, &bytes, &overlapped), 1u);
  // A separate OVERLAPPED, because SendEx overwrites its Offset with the routine's address.
  OVERLAPPED send_overlapped{};
  send_overlapped.hEvent = event;
  EXPECT_EQ(lib.Z32I_PacketSendEx(adapter, frame, 4, &bytes, &send_overlapped, no_completion), 1u);
  // Offset holds 32 bits, so the comparison narrows the address in the same way.
  EXPECT_EQ(send_overlapped.Offset, static_cast<DWORD>(reinterpret_cast<uintptr_t>(no_completion)));
  open = stand_in->open_record(0);
  EXPECT_EQ(open.sent_count, 2u);
  // The driver may count more codes than it keeps, so the copy stops at the size of the kept list.
  std::vector<uint32_t> codes(open.codes, open.codes + std::min(open.code_count, kZsimKeptCodes));
  // Bind and open both come from OpenAdapterA. The adapter is still open here, so closing adds
  // nothing to the list.
  EXPECT_EQ(codes, (std::vector<uint32_t>{IOCTL_Z32I_BIND_ADAPTER, IOCTL_Z32I_OPEN_ADAPTER, IOCTL_Z32I_READ_PACKET,
                                          IOCTL_Z32I_READ_PACKET_EX, IOCTL_Z32I_CANCEL_READ, IOCTL_Z32I_SEND_PACKET,
                                          IOCTL_Z32I_SEND_PACKET_EX}));
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

// With waiting off, a read that fails at once must return the translated error itself, not look
// like a pending one.
TEST_F(NineX, AReadTheDriverRefusesAtOnceIsReportedNotWaitingToo) {
  HANDLE adapter = lib.Z32I_OpenAdapterA("0000");
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  ZsimKnobs knobs = default_knobs();
  knobs.read_error = 0xC00000A3u;  // STATUS_DEVICE_NOT_READY
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  std::vector<BYTE> storage(Z32I_PACKET_HEADER_SIZE + 64);
  auto* packet = reinterpret_cast<Z32I_PACKET_BUFFER*>(storage.data());
  packet->DataLength = 64;
  DWORD bytes = 0;
  EXPECT_EQ(lib.Z32I_PacketRead(adapter, packet, &bytes, &overlapped, FALSE), static_cast<DWORD>(ERROR_NOT_READY));
  EXPECT_EQ(lib.Z32I_GetLastError(), static_cast<DWORD>(ERROR_NOT_READY));
  // The refusal came from the driver, so the read must have reached it.
  EXPECT_EQ(stand_in->open_record(0).read_count, 1u);
  // Back to the defaults, so the refusal does not outlast this test.
  ASSERT_TRUE(stand_in->set_knobs(default_knobs()));
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

// When the driver rejects the timestamp query the call returns false but still fills the record,
// with a frequency of 1000 and NtFamily 0.
TEST_F(NineX, TimestampFallbackAndNoGlobalStatistics) {
  HANDLE adapter = lib.Z32I_OpenAdapterA("0000");
  ASSERT_NE(adapter, INVALID_HANDLE_VALUE);
  ZsimKnobs knobs = default_knobs();
  knobs.timestamp_rejection = NDIS_STATUS_NOT_SUPPORTED;
  ASSERT_TRUE(stand_in->set_knobs(knobs));
  Z32I_TIMESTAMP_RECORD record;
  EXPECT_FALSE(lib.Z32I_GetTimestampInformation(adapter, &record));
  // Copied out first because EXPECT_EQ takes its arguments by reference, which a possibly
  // unaligned field of the 18-byte record does not suit.
  uint64_t frequency = record.Frequency;
  EXPECT_EQ(frequency, 1000u);
  EXPECT_EQ(record.NtFamily, 0);
  // Starts at 99 so that the 0 checked below must have been written by the call.
  DWORD ids = 0, bytes = 99;
  EXPECT_EQ(lib.Z32I_IoctlNdisQueryGlobalStats("E100B1", 0xFF123414u, &ids, sizeof ids, &bytes), Z32I_STATUS_FAILURE);
  EXPECT_EQ(bytes, 0u);
  EXPECT_TRUE(lib.Z32I_CloseAdapter(adapter));
}

}  // namespace
