// The simulated protocol driver and miniports, driven the way the packet
// library drives them: CreateFileA, DeviceIoControl, ReadFile, WriteFile and
// overlapped completion on the simulated machine.
#include "protocol_driver.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "machine.h"

namespace {

using simdrv::Build;
using simdrv::Bytes;

constexpr char kGuidName[] = "\\Device\\{6B1C3F2A-0D4E-4C11-9A7B-22E0F3A1C5D7}";
constexpr char kGuidDevice[] = "{6B1C3F2A-0D4E-4C11-9A7B-22E0F3A1C5D7}";
constexpr DWORD OID_GEN_CURRENT_PACKET_FILTER = 0x0001010E;
constexpr DWORD OID_GEN_MAXIMUM_FRAME_SIZE = 0x00010106;
constexpr DWORD kCancelSize = 57;  // what the library hands IOCTL_Z32I_CANCEL_READ

// A packet buffer with room for `data` bytes.
struct Packet {
  // The vector zeroes its storage before the body runs, so header fields not set here start at
  // zero. DataLength counts only the room after the header: Packet(64) allocates the header size
  // plus 64 bytes and stores 64.
  explicit Packet(DWORD data) : bytes(Z32I_PACKET_HEADER_SIZE + data) {
    header()->Status = Z32I_STATUS_PENDING;
    header()->DataLength = data;
  }
  // Points into the vector's storage, so resizing bytes would leave the pointer dangling.
  Z32I_PACKET_BUFFER* header() { return reinterpret_cast<Z32I_PACKET_BUFFER*>(bytes.data()); }
  // Copies n bytes from just past the header. There is no bounds check, so n must not exceed the
  // room given to the constructor.
  Bytes data(size_t n) const { return Bytes(bytes.begin() + Z32I_PACKET_HEADER_SIZE, bytes.begin() + Z32I_PACKET_HEADER_SIZE + n); }
  // Header included, because reads take the whole buffer and its full length.
  DWORD size() const { return static_cast<DWORD>(bytes.size()); }
  // A pending read fills this storage later, so the Packet must stay alive and unresized until
  // that read completes or is aborted.
  Bytes bytes;
};

// Gives each test its own machine, driver and handle list. The driver has to be installed before
// add_nic, which passes driver_ on; open_nt does that for the NT tests, and the others install it
// themselves. One event and one OVERLAPPED serve the whole test, so just one operation at a time
// can be outstanding through them.
class SimDriver : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed, so handles are closed while the machine and
  // driver still exist. A test that closes a handle itself must also clear handles_, or it would
  // be closed twice here.
  ~SimDriver() override {
    for (HANDLE h : handles_) CloseHandle(h);
    if (event_) CloseHandle(event_);
  }

  // Installs an NT build, starts its service and opens the driver as the library does.
  HANDLE open_nt(Build build) {
    driver_ = simdrv::install_protocol_driver(build);
    // This one name serves as service name, .SYS file name and device path, so the three agree for
    // whichever build is chosen.
    const std::string name = simdrv::default_device_name(build);
    simwin::ServiceConfig service;
    service.name = name;
    service.binary_path = "System32\\DRIVERS\\" + name + ".SYS";
    machine_.add_service(service);
    machine_.set_service_state(name, SERVICE_RUNNING);
    return open_device("\\\\.\\" + name, OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  }

  HANDLE open_device(const std::string& path, DWORD disposition, DWORD flags) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition, flags, nullptr);
    // A fatal ASSERT can't be used in a function that returns a value, so a failed open is
    // recorded and the invalid handle still goes back to the test, which carries on.
    EXPECT_NE(h, INVALID_HANDLE_VALUE) << path << " error " << GetLastError();
    if (h != INVALID_HANDLE_VALUE) handles_.push_back(h);
    return h;
  }

  std::shared_ptr<simdrv::MiniportDevice> add_nic(const std::string& name, const std::string& device) {
    simdrv::Miniport nic;
    nic.name = name;
    nic.device_name = device;
    nic.oids[OID_GEN_VENDOR_ID] = {0x00, 0xA0, 0xC9, 0x01};
    nic.oids[OID_GEN_MAXIMUM_FRAME_SIZE] = {0xDC, 0x05, 0x00, 0x00};
    return simdrv::add_miniport(nic, driver_);
  }

  // Hands out the same structure and event on each call. Calling it while an earlier operation is
  // still pending would wipe that operation's state, so a second concurrent operation needs its
  // own OVERLAPPED.
  OVERLAPPED* fresh_overlapped() {
    // Manual reset keeps the event signalled after a wait, so it has to be reset by hand before
    // reuse.
    if (!event_) event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ResetEvent(event_);
    // Also clears Offset, which the VxD test reads as the driver's result code.
    overlapped_ = OVERLAPPED{};
    overlapped_.hEvent = event_;
    return &overlapped_;
  }

  // DeviceIoControl through an OVERLAPPED, waiting if the driver pends. Returns the error (0 on success).
  DWORD ioctl(HANDLE h, DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size, DWORD* bytes = nullptr) {
    DWORD n = 0;
    OVERLAPPED* ov = fresh_overlapped();
    BOOL ok = DeviceIoControl(h, code, const_cast<void*>(in), in_size, out, out_size, &n, ov);
    // Waits without a time limit. A test that has to trigger the completion itself must call
    // DeviceIoControl directly instead of using this helper.
    if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, ov, &n, TRUE);
    if (bytes) *bytes = n;
    return ok ? ERROR_SUCCESS : GetLastError();
  }

  // Binding comes first, then opening, both with the terminating zero counted in the length. A
  // failed ASSERT leaves only this helper; the calling test goes on.
  void bind_and_open(HANDLE h, const std::string& name) {
    ASSERT_EQ(ioctl(h, IOCTL_Z32I_BIND_ADAPTER, name.c_str(), static_cast<DWORD>(name.size() + 1), nullptr, 0), 0u);
    ASSERT_EQ(ioctl(h, IOCTL_Z32I_OPEN_ADAPTER, name.c_str(), static_cast<DWORD>(name.size() + 1), nullptr, 0), 0u);
  }

  // Status starts as a failure, so a success seen afterwards must have been written by the driver.
  // The record keeps a pointer to the caller's buffer, which must therefore outlive the request.
  static Z32I_REQUEST_RECORD record(DWORD type, DWORD oid, void* buffer, DWORD length) {
    Z32I_REQUEST_RECORD r{};
    r.Status = Z32I_STATUS_FAILURE;
    r.RequestType = type;
    r.Oid = oid;
    r.InformationBuffer = buffer;
    r.InformationBufferLength = length;
    return r;
  }

  // The record is both input and output. The returned error covers the I/O control alone; the
  // outcome of the request itself is in r.Status, so a refused OID can still return 0 here.
  DWORD request(HANDLE h, DWORD code, Z32I_REQUEST_RECORD& r) {
    return ioctl(h, code, &r, Z32I_REQUEST_RECORD_SIZE, &r, Z32I_REQUEST_RECORD_SIZE);
  }

  // Declared first so that it is destroyed last, after the driver.
  simwin::Machine machine_;
  std::shared_ptr<simdrv::ProtocolDriver> driver_;
  std::vector<HANDLE> handles_;
  // Stays null until the first fresh_overlapped call, and the destructor checks for that.
  HANDLE event_ = nullptr;
  OVERLAPPED overlapped_{};
};

TEST_F(SimDriver, BindOpenThenQueryAndSetReachTheMiniport) {
  HANDLE h = open_nt(Build::Win2k);
  auto nic = add_nic(kGuidName, kGuidDevice);
  bind_and_open(h, kGuidName);

  // Larger than the four-byte value, so BytesWritten shows the length of the answer and not that
  // of the buffer.
  BYTE vendor[8] = {};
  auto q = record(NdisRequestQueryInformation, OID_GEN_VENDOR_ID, vendor, sizeof vendor);
  ASSERT_EQ(request(h, IOCTL_Z32I_NDIS_REQUEST, q), 0u);
  EXPECT_EQ(q.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(q.BytesWritten, 4u);
  EXPECT_EQ(Bytes(vendor, vendor + 4), (Bytes{0x00, 0xA0, 0xC9, 0x01}));

  DWORD filter = 0x0B;
  auto s = record(NdisRequestSetInformation, OID_GEN_CURRENT_PACKET_FILTER, &filter, sizeof filter);
  ASSERT_EQ(request(h, IOCTL_Z32I_NDIS_REQUEST, s), 0u);
  EXPECT_EQ(s.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(s.BytesWritten, 4u);
  EXPECT_EQ(nic->oid(OID_GEN_CURRENT_PACKET_FILTER), (Bytes{0x0B, 0, 0, 0}));

  // Copied after the requests, so that it holds all four control codes in the order they were
  // sent.
  const auto open = driver_->open_record(0);
  const std::string name(kGuidName);
  // The string's range leaves out its terminator, but bind_and_open sends size() + 1 bytes, so the
  // expected input needs the zero added.
  Bytes with_zero(name.begin(), name.end());
  with_zero.push_back(0);
  EXPECT_EQ(open.bind_input, with_zero);
  EXPECT_EQ(open.adapter, name);
  EXPECT_TRUE(open.opened);
  EXPECT_EQ(open.codes, (std::vector<DWORD>{IOCTL_Z32I_BIND_ADAPTER, IOCTL_Z32I_OPEN_ADAPTER, IOCTL_Z32I_NDIS_REQUEST,
                                            IOCTL_Z32I_NDIS_REQUEST}));
  // Fatal because the next line indexes the second entry: entry 0 is the query, entry 1 the set.
  ASSERT_EQ(open.requests.size(), 2u);
  EXPECT_EQ(open.requests[1].set_data, (Bytes{0x0B, 0, 0, 0}));
}

TEST_F(SimDriver, RejectedBindsAndQueries) {
  HANDLE h = open_nt(Build::Nt4);
  auto nic = add_nic("\\Device\\E100B1", "E100B1");
  const std::string unknown = "\\Device\\E100B9";
  // A refused bind shows up as the error of the I/O control. It does not spoil the handle, which
  // is bound to a known adapter a few lines further down.
  EXPECT_EQ(ioctl(h, IOCTL_Z32I_BIND_ADAPTER, unknown.c_str(), static_cast<DWORD>(unknown.size() + 1), nullptr, 0),
            ERROR_FILE_NOT_FOUND);

  // Bound but not open: requests fail.
  const std::string name = "\\Device\\E100B1";
  ASSERT_EQ(ioctl(h, IOCTL_Z32I_BIND_ADAPTER, name.c_str(), static_cast<DWORD>(name.size() + 1), nullptr, 0), 0u);
  // Two bytes are too few for the four-byte vendor value, which gives the short-buffer case below
  // its BytesNeeded of 4.
  BYTE buffer[2] = {};
  auto early = record(NdisRequestQueryInformation, OID_GEN_VENDOR_ID, buffer, sizeof buffer);
  EXPECT_NE(request(h, IOCTL_Z32I_NDIS_REQUEST, early), 0u);
  ASSERT_EQ(ioctl(h, IOCTL_Z32I_OPEN_ADAPTER, name.c_str(), static_cast<DWORD>(name.size() + 1), nullptr, 0), 0u);

  auto short_buffer = record(NdisRequestQueryInformation, OID_GEN_VENDOR_ID, buffer, sizeof buffer);
  ASSERT_EQ(request(h, IOCTL_Z32I_NDIS_REQUEST, short_buffer), 0u);
  EXPECT_EQ(short_buffer.Status, NDIS_STATUS_BUFFER_TOO_SHORT);
  EXPECT_EQ(short_buffer.BytesNeeded, 4u);

  // The buffer is still only two bytes, yet the answer is "not supported" and not "too short": an
  // OID without a value has no length to compare.
  auto unknown_oid = record(NdisRequestQueryInformation, 0x00010999, buffer, sizeof buffer);
  ASSERT_EQ(request(h, IOCTL_Z32I_NDIS_REQUEST, unknown_oid), 0u);
  EXPECT_EQ(unknown_oid.Status, NDIS_STATUS_NOT_SUPPORTED);

  // add_nic gave this OID a value and the buffer below is big enough for it, so the forced status
  // is the only cause of the failure.
  nic->fail_oid(OID_GEN_MAXIMUM_FRAME_SIZE, NDIS_STATUS_INVALID_OID);
  BYTE size[4] = {};
  auto failing = record(NdisRequestQueryInformation, OID_GEN_MAXIMUM_FRAME_SIZE, size, sizeof size);
  ASSERT_EQ(request(h, IOCTL_Z32I_NDIS_REQUEST, failing), 0u);
  EXPECT_EQ(failing.Status, NDIS_STATUS_INVALID_OID);
  EXPECT_EQ(failing.BytesWritten, 0u);
}

// No miniport is added and nothing is bound: an open handle is enough for private requests.
TEST_F(SimDriver, PrivateRequestsAnsweredByTheDriver) {
  HANDLE h = open_nt(Build::Win2k);
  DWORD word = 0;
  auto unload = record(NdisRequestQueryInformation, OID_Z32I_UNLOAD_QUERY, &word, sizeof word);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, unload), 0u);
  EXPECT_EQ(unload.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(word, 0x2u);
  driver_->set_unload_word(0);
  // The record is rebuilt to put Status back to failure. word still holds 2 from the first query,
  // so reading 0 proves it was written again.
  unload = record(NdisRequestQueryInformation, OID_Z32I_UNLOAD_QUERY, &word, sizeof word);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, unload), 0u);
  EXPECT_EQ(word, 0u);

  // A four-byte value, a four-byte length, then that many data bytes: 4 + 4 + 3 = 11.
  BYTE loop[11] = {};
  const DWORD value = 1, length = 3;
  std::memcpy(loop, &value, 4);
  std::memcpy(loop + 4, &length, 4);
  loop[8] = 0xAA, loop[9] = 0xBB, loop[10] = 0xCC;
  auto loopback = record(NdisRequestSetInformation, OID_Z32I_DISABLE_LOOPBACK, loop, sizeof loop);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, loopback), 0u);
  EXPECT_EQ(loopback.Status, NDIS_STATUS_SUCCESS);
  // Fatal because the result is dereferenced on the following lines.
  ASSERT_TRUE(driver_->loopback());
  EXPECT_EQ(driver_->loopback()->value, 1u);
  EXPECT_EQ(driver_->loopback()->length, 3u);
  EXPECT_EQ(driver_->loopback()->bytes, (Bytes{0xAA, 0xBB, 0xCC}));

  BYTE resolution = 3;
  auto res = record(NdisRequestSetInformation, OID_Z32I_TIMESTAMP_RESOLUTION, &resolution, 1);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, res), 0u);
  EXPECT_EQ(driver_->timestamp_resolution(), BYTE{3});

  Z32I_TIMESTAMP_RECORD answer{};
  answer.NtFamily = 1;
  answer.Frequency = 1193182;
  driver_->set_timestamp_info(answer);
  Z32I_TIMESTAMP_RECORD got{};
  auto info = record(NdisRequestQueryInformation, OID_Z32I_TIMESTAMP_INFO, &got, sizeof got);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, info), 0u);
  EXPECT_EQ(info.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(info.BytesWritten, 18u);
  EXPECT_EQ(uint64_t{got.Frequency}, 1193182u);  // a copy: the field is unaligned
  // The rejection arrives in the record's Status, while the I/O control still succeeds.
  driver_->reject_timestamp_info(NDIS_STATUS_FAILURE);
  info = record(NdisRequestQueryInformation, OID_Z32I_TIMESTAMP_INFO, &got, sizeof got);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, info), 0u);
  EXPECT_EQ(info.Status, NDIS_STATUS_FAILURE);

  driver_->set_pci_ids(2, 5, 0x8086, 0x1229);
  // One buffer carries the question and the answer: it goes in as {2, 5}, the pair registered
  // above, and comes back overwritten with the two IDs.
  WORD ids[2] = {2, 5};
  auto pci = record(NdisRequestQueryInformation, OID_Z32I_PCI_IDS_BY_SLOT, ids, sizeof ids);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, pci), 0u);
  EXPECT_EQ(pci.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(ids[0], 0x8086);
  EXPECT_EQ(ids[1], 0x1229);

  DWORD other = 0;
  auto unknown = record(NdisRequestQueryInformation, 0xF0020199u, &other, sizeof other);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, unknown), 0u);
  EXPECT_EQ(unknown.Status, NDIS_STATUS_NOT_SUPPORTED);

  driver_->fail_private_requests(NDIS_STATUS_FAILURE);
  // A marker unlike either earlier answer (2 and 0), so finding it intact shows that a failed
  // request leaves the caller's buffer alone.
  word = 0x77;
  unload = record(NdisRequestQueryInformation, OID_Z32I_UNLOAD_QUERY, &word, sizeof word);
  ASSERT_EQ(request(h, IOCTL_Z32I_PRIVATE_REQUEST, unload), 0u);
  EXPECT_EQ(unload.Status, NDIS_STATUS_FAILURE);
  EXPECT_EQ(word, 0x77u);
}

TEST_F(SimDriver, PendedRequestCompletesThroughTheOverlapped) {
  HANDLE h = open_nt(Build::Win2k);
  add_nic(kGuidName, kGuidDevice);
  bind_and_open(h, kGuidName);
  // Without a delay the request stays pending until complete_pending_requests is called.
  driver_->pend_requests(true, std::nullopt);

  BYTE vendor[4] = {};
  auto q = record(NdisRequestQueryInformation, OID_GEN_VENDOR_ID, vendor, sizeof vendor);
  OVERLAPPED* ov = fresh_overlapped();
  DWORD n = 0;
  // Called directly because the ioctl helper would block, waiting for a completion that this test
  // only triggers further down.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_Z32I_NDIS_REQUEST, &q, Z32I_REQUEST_RECORD_SIZE, &q, Z32I_REQUEST_RECORD_SIZE,
                               &n, ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // FALSE means look without waiting, so an unfinished request reports ERROR_IO_INCOMPLETE.
  EXPECT_FALSE(GetOverlappedResult(h, ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(q.Status, Z32I_STATUS_FAILURE);  // untouched until completion
  EXPECT_EQ(driver_->complete_pending_requests(), 1u);
  ASSERT_TRUE(GetOverlappedResult(h, ov, &n, TRUE));
  // The transfer count is the size of the record, not the four bytes of the OID value, which
  // travel through the record's buffer pointer.
  EXPECT_EQ(n, Z32I_REQUEST_RECORD_SIZE);
  EXPECT_EQ(q.Status, NDIS_STATUS_SUCCESS);
  EXPECT_EQ(vendor[1], 0xA0);

  // With a delay the driver completes it on its own.
  driver_->pend_requests(true, std::chrono::milliseconds(5));
  DWORD word = 0;
  auto unload = record(NdisRequestQueryInformation, OID_Z32I_UNLOAD_QUERY, &word, sizeof word);
  // Reusing the shared OVERLAPPED is allowed here because the first request has completed.
  ov = fresh_overlapped();
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_Z32I_PRIVATE_REQUEST, &unload, Z32I_REQUEST_RECORD_SIZE, &unload,
                               Z32I_REQUEST_RECORD_SIZE, &n, ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(GetOverlappedResult(h, ov, &n, TRUE));
  EXPECT_EQ(word, 0x2u);
}

TEST_F(SimDriver, ReadWaitsForADeliveredFrameAndCancelAbortsIt) {
  HANDLE h = open_nt(Build::Win2k);
  add_nic(kGuidName, kGuidDevice);
  bind_and_open(h, kGuidName);

  Packet packet(64);
  OVERLAPPED* ov = fresh_overlapped();
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(h, packet.bytes.data(), packet.size(), &n, ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  EXPECT_EQ(driver_->pending_reads(), 1u);
  const Bytes frame = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  driver_->deliver(frame);
  ASSERT_TRUE(GetOverlappedResult(h, ov, &n, TRUE));
  // The count includes the header: the header size plus the ten frame bytes. DriverResult1 below
  // holds the ten alone.
  EXPECT_EQ(n, Z32I_PACKET_HEADER_SIZE + frame.size());
  EXPECT_EQ(packet.header()->Status, 0u);
  EXPECT_EQ(packet.header()->DriverResult1, frame.size());
  EXPECT_EQ(packet.data(frame.size()), frame);

  // A frame already waiting completes the read at once.
  driver_->deliver({0xEE, 0xFF});
  Packet waiting(64);
  ASSERT_TRUE(ReadFile(h, waiting.bytes.data(), waiting.size(), &n, fresh_overlapped()));
  EXPECT_EQ(waiting.data(2), (Bytes{0xEE, 0xFF}));

  Packet cancelled(64);
  ov = fresh_overlapped();
  EXPECT_FALSE(ReadFile(h, cancelled.bytes.data(), cancelled.size(), &n, ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  // The shared OVERLAPPED still belongs to the pending read. Going through the ioctl helper would
  // reset it and lose the read's result, so the cancel gets its own structure and event.
  OVERLAPPED cancel_ov{};
  cancel_ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD cancel_bytes = 0;
  // The cancel passes the buffer of the read it is meant to end, but with the shorter cancel
  // length.
  BOOL ok = DeviceIoControl(h, IOCTL_Z32I_CANCEL_READ, cancelled.bytes.data(), kCancelSize, cancelled.bytes.data(),
                            kCancelSize, &cancel_bytes, &cancel_ov);
  if (!ok && GetLastError() == ERROR_IO_PENDING) ok = GetOverlappedResult(h, &cancel_ov, &cancel_bytes, TRUE);
  EXPECT_TRUE(ok);
  CloseHandle(cancel_ov.hEvent);
  // The cancel succeeds on its own OVERLAPPED, while the read it ended reports the abort through
  // the original one.
  EXPECT_FALSE(GetOverlappedResult(h, ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_OPERATION_ABORTED);
  EXPECT_EQ(driver_->pending_reads(), 0u);
  EXPECT_EQ(driver_->open_record(0).cancel_inputs.at(0).size(), kCancelSize);
}

TEST_F(SimDriver, SendsAndFilterProgramRecordedAsReceived) {
  HANDLE h = open_nt(Build::Win2k);
  add_nic(kGuidName, kGuidDevice);
  bind_and_open(h, kGuidName);

  // The two frames differ in length and content, so a merged, padded or reordered send would fail
  // the comparison at the end.
  const Bytes first(60, 0x11), second = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 1, 2};
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, first.data(), static_cast<DWORD>(first.size()), &n, fresh_overlapped()));
  EXPECT_EQ(n, first.size());
  ASSERT_TRUE(WriteFile(h, second.data(), static_cast<DWORD>(second.size()), &n, fresh_overlapped()));
  driver_->fail_sends(ERROR_GEN_FAILURE);
  EXPECT_FALSE(WriteFile(h, first.data(), static_cast<DWORD>(first.size()), &n, fresh_overlapped()));
  EXPECT_EQ(GetLastError(), ERROR_GEN_FAILURE);

  const Bytes program = {0x28, 0, 0, 0, 0x0C, 0, 0, 0, 0x06, 0, 0, 0, 0xFF, 0xFF, 0, 0};
  ASSERT_EQ(ioctl(h, IOCTL_Z32I_SET_BPF_PROGRAM, program.data(), static_cast<DWORD>(program.size()), nullptr, 0), 0u);

  const auto open = driver_->open_record(0);
  // Three writes were made, but the one that failed is not recorded.
  EXPECT_EQ(open.sent, (std::vector<Bytes>{first, second}));
  EXPECT_EQ(open.bpf_program, program);
}

// This driver reports refusal in OVERLAPPED.Offset while DeviceIoControl itself returns TRUE. The
// ioctl helper would return 0 for a refused bind, so the calls are made directly and Offset is
// checked after each bind and open.
TEST_F(SimDriver, Vxd9xRefusesInOffsetAndTakesFiveByteNames) {
  driver_ = simdrv::install_protocol_driver(Build::Vxd);
  add_nic("0000", "");
  machine_.add_file("C:\\ZARN\\ZARNPKT3.VXD");
  // Opening the path loads the driver, and delete-on-close ties it to the handle: closing the
  // handle at the end of the test unloads it.
  HANDLE h = open_device("\\\\.\\C:\\ZARN\\ZARNPKT3.VXD", CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OVERLAPPED);
  EXPECT_TRUE(simwin::dynamic_driver_loaded("ZARNPKT3.VXD"));

  OVERLAPPED* ov = fresh_overlapped();
  DWORD n = 0;
  // Four digits and the terminating zero fill the five bytes exactly.
  char unknown[5] = "0003";
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_Z32I_BIND_ADAPTER, unknown, 5, nullptr, 0, &n, ov));
  EXPECT_EQ(ov->Offset, 0x20000001u);

  char name[5] = "0000";
  // Clears the refusal code left in Offset by the previous bind, so that the zero checked below
  // belongs to this call.
  ov = fresh_overlapped();
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_Z32I_BIND_ADAPTER, name, 5, nullptr, 0, &n, ov));
  EXPECT_EQ(ov->Offset, 0u);
  ov = fresh_overlapped();
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_Z32I_OPEN_ADAPTER, name, 5, nullptr, 0, &n, ov));
  EXPECT_EQ(ov->Offset, 0u);
  EXPECT_EQ(driver_->open_record(0).bind_input, (Bytes{'0', '0', '0', '0', 0}));

  // 9x reads and sends go through control codes; the Ex forms carry the routine addresses.
  Packet packet(32);
  // Not a real function address. The test only checks that the value is recorded, in
  // read_ex_routines.
  packet.header()->CompletionRoutine = reinterpret_cast<LPVOID>(uintptr_t{0x1234});
  ov = fresh_overlapped();
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_Z32I_READ_PACKET_EX, packet.bytes.data(), packet.size(), packet.bytes.data(),
                               packet.size(), &n, ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  driver_->deliver({0xAB, 0xCD});
  ASSERT_TRUE(GetOverlappedResult(h, ov, &n, TRUE));
  EXPECT_EQ(packet.data(2), (Bytes{0xAB, 0xCD}));

  Bytes frame(20, 0x42);
  ov = fresh_overlapped();
  // For this send Offset is an input. It has to be set after fresh_overlapped, which zeroes it.
  ov->Offset = 0x5678;
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_Z32I_SEND_PACKET_EX, frame.data(), static_cast<DWORD>(frame.size()), nullptr, 0,
                              &n, ov));

  const auto open = driver_->open_record(0);
  EXPECT_EQ(open.read_ex_routines, (std::vector<uintptr_t>{0x1234}));
  EXPECT_EQ(open.send_ex_offsets, (std::vector<DWORD>{0x5678}));
  EXPECT_EQ(open.sent, (std::vector<Bytes>{frame}));

  CloseHandle(h);
  // Keeps the destructor from closing the same handle again.
  handles_.clear();
  EXPECT_FALSE(simwin::dynamic_driver_loaded("ZARNPKT3.VXD"));
}

TEST_F(SimDriver, StaticWin9xDriverIsPresentUnderItsName) {
  // The second argument sets the device name used in the open below. No service or driver file is
  // set up for this build.
  driver_ = simdrv::install_protocol_driver(Build::Win9xStatic, "ZARNPKT5");
  HANDLE h = open_device("\\\\.\\ZARNPKT5", OPEN_EXISTING, FILE_FLAG_OVERLAPPED);
  EXPECT_EQ(driver_->open_handles(), 1u);
  EXPECT_TRUE(driver_->is_9x());
  CloseHandle(h);
  handles_.clear();
  EXPECT_EQ(driver_->open_handles(), 0u);
  // The record can still be read after its handle is closed, and opening and closing alone log no
  // control codes.
  EXPECT_TRUE(driver_->open_record(0).codes.empty());
}

TEST_F(SimDriver, MiniportAnswersGlobalStatistics) {
  driver_ = simdrv::install_protocol_driver(Build::Win2k);
  auto nic = add_nic("\\Device\\E100B1", "E100B1");
  // This opens the miniport's own device, not the protocol driver's, so nothing is bound. Without
  // the overlapped flag the calls below are synchronous and can pass a null OVERLAPPED.
  HANDLE h = open_device("\\\\.\\E100B1", OPEN_EXISTING, 0);

  DWORD oid = OID_GEN_VENDOR_ID, n = 0;
  BYTE out[8] = {};
  ASSERT_TRUE(DeviceIoControl(h, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, out, sizeof out, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{0x00, 0xA0, 0xC9, 0x01}));

  // Two bytes cannot hold the four-byte value. Here the I/O control itself fails, unlike an NDIS
  // request, which succeeds and reports the short buffer in its record.
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, out, 2, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  oid = 0x00010999;
  EXPECT_FALSE(DeviceIoControl(h, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, out, sizeof out, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  // Through a DOS device name pointing at the miniport's device.
  ASSERT_TRUE(DefineDosDeviceA(DDD_RAW_TARGET_PATH, "Z32I_E100B1", "\\Device\\E100B1"));
  HANDLE dos = open_device("\\\\.\\Z32I_E100B1", OPEN_EXISTING, 0);
  oid = OID_GEN_MAXIMUM_FRAME_SIZE;
  ASSERT_TRUE(DeviceIoControl(dos, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid, sizeof oid, out, sizeof out, &n, nullptr));
  EXPECT_EQ(n, 4u);
  EXPECT_EQ(out[0], 0xDC);
  // Failed queries are logged as well: the vendor OID appears twice, once for the success and once
  // for the short buffer, and the last entry came in through the DOS device name.
  EXPECT_EQ(nic->global_stats_queries(),
            (std::vector<DWORD>{OID_GEN_VENDOR_ID, OID_GEN_VENDOR_ID, 0x00010999, OID_GEN_MAXIMUM_FRAME_SIZE}));
}

}  // namespace
