// Traffic on an open adapter: NDIS and private requests, reads, sends,
// cancel, the filter program, the options built on private requests, and the
// miniport's global statistics.
#include <cstdio>
#include <cstring>

#include "pkt_decisions.h"
#include "library.h"
#include "ndis.h"

namespace zarnpkt {
namespace {

// Moves requests, frames and options between a caller and an adapter handle that is already open.
// NDIS and private requests meet in make_request, which waits for the driver and reads its status
// back from the request record. Reads and sends pick the ReadFile or WriteFile family on NT and
// driver control codes elsewhere. The options pack their input into a buffer and pass through
// own_private_request. Global statistics need no adapter handle: global_stats is given a table of
// the platform calls below. Failures may also be left in the library's last-error value, which the
// whole process shares.
constexpr DWORD kCancelBytes = 57;
constexpr uint64_t kNtFallbackFrequency = 10000000;
constexpr uint64_t k9xFallbackFrequency = 1000;

// The result mixes two sources: the driver's own Status when the call completes, or an error code
// when it does not. Only the system failures are stored as the last error; a refused argument is
// returned without being stored.
DWORD make_request(DWORD code, HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped) {
  reset_error();
  if (adapter == INVALID_HANDLE_VALUE || request == nullptr || overlapped == nullptr) {
    return Z32I_STATUS_ADAPTER_NOT_OPEN;
  }
  // An event handle that is null or closed fails here, so no request starts without something to
  // wait on. own_private_request counts on this when its event could not be made.
  if (!ResetEvent(overlapped->hEvent)) return set_system_error();
  // Preset, so that a driver which completes without writing Status is read as a failure and not
  // as whatever the caller left there.
  request->Status = Z32I_STATUS_FAILURE;
  DWORD bytes = 0;
  if (DeviceIoControl(adapter, code, request, Z32I_REQUEST_RECORD_SIZE, request, Z32I_REQUEST_RECORD_SIZE, &bytes,
                      overlapped)) {
    return request->Status;
  }
  // The wait is unconditional, so the record and the OVERLAPPED may live on the caller's stack. If
  // the wait itself fails, its error has replaced ERROR_IO_PENDING by the time set_system_error
  // runs below.
  if (GetLastError() == ERROR_IO_PENDING && GetOverlappedResult(adapter, overlapped, &bytes, TRUE)) {
    return request->Status;
  }
  return set_system_error();
}

bool bad_read_arguments(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped) {
  return adapter == INVALID_HANDLE_VALUE || packet == nullptr || bytes == nullptr || overlapped == nullptr;
}

// Clears the last error; a send on the invalid handle or without a frame
// sets it (6, 1784) and is not made.
bool send_arguments_ok(HANDLE adapter, LPCVOID frame) {
  reset_error();
  if (adapter == INVALID_HANDLE_VALUE) set_error(ERROR_INVALID_HANDLE);
  else if (frame == nullptr) set_error(ERROR_INVALID_USER_BUFFER);
  // The value was cleared on entry, so ERROR_SUCCESS here means that neither test above stored a
  // code.
  return last_error() == ERROR_SUCCESS;
}

// Must run before the packet is handed to the driver; afterwards it could overwrite a result that
// has already been written.
void preset_packet(Z32I_PACKET_BUFFER* packet) {
  packet->Status = Z32I_STATUS_PENDING;
  packet->DriverResult1 = 0;
  packet->DriverResult2 = 0;
}

// The platform calls of the global statistics query (pkt_decisions.h).
bool query_dos(void*, const char* name, uint32_t* error) {
  // Only the existence of the name matters, so the target text is dropped. A target too long for
  // 512 bytes counts as a failure, with its code in *error.
  char target[512];
  if (QueryDosDeviceA(name, target, sizeof target) != 0) return true;
  *error = GetLastError();
  return false;
}

bool define_dos(void*, const char* name, const char* target, uint32_t* error) {
  // The raw flag makes Windows take the target as a device path as it stands, without converting
  // it from a DOS path.
  if (DefineDosDeviceA(DDD_RAW_TARGET_PATH, name, target)) return true;
  *error = GetLastError();
  return false;
}

void remove_dos(void*, const char* name, const char* target) {
  // With the exact-match flag only a definition with this very target is removed, so another
  // definition of the same name survives. The raw flag has to match the one used in define_dos.
  DefineDosDeviceA(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION | DDD_EXACT_MATCH_ON_REMOVE, name, target);
}

uint32_t query_miniport(void*, const char* path, uint32_t oid, void* buffer, uint32_t length, uint32_t* bytes) {
  // Access 0 asks for neither reading nor writing, which is enough for this query code. The handle
  // is not opened for overlapped use, so the call below has finished when it returns.
  HANDLE miniport = CreateFileA(path, 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // This path leaves *bytes untouched.
  if (miniport == INVALID_HANDLE_VALUE) return failure_code(GetLastError());
  DWORD oid_word = oid, returned = 0;
  uint32_t result = DeviceIoControl(miniport, IOCTL_NDIS_QUERY_GLOBAL_STATS, &oid_word, sizeof oid_word, buffer,
                                    length, &returned, nullptr)
                        ? ERROR_SUCCESS
                        : failure_code(GetLastError());
  *bytes = returned;
  // Closed only after the failure code was taken, because CloseHandle may change the thread's
  // error.
  CloseHandle(miniport);
  return result;
}

const GlobalStatsCalls kGlobalStatsCalls = {nullptr, query_dos, define_dos, remove_dos, query_miniport};

}  // namespace

// Reports through its return value alone and leaves the library's last-error value as it was,
// unlike make_request.
DWORD control_and_wait(HANDLE device, DWORD code, LPVOID in, DWORD in_size, LPVOID out, DWORD out_size,
                       OVERLAPPED* overlapped_after) {
  // Every failure comes back nonzero, even one the system does not explain.
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return failure_code(GetLastError());
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD bytes = 0;
  DWORD error = ERROR_SUCCESS;
  if (!DeviceIoControl(device, code, in, in_size, out, out_size, &bytes, &overlapped)) {
    error = failure_code(GetLastError());
    // Pending is not a failure: the wait replaces it with the final outcome, so ERROR_IO_PENDING
    // from the start of the call does not reach the caller as the result.
    if (error == ERROR_IO_PENDING) {
      error = GetOverlappedResult(device, &overlapped, &bytes, TRUE) ? ERROR_SUCCESS : failure_code(GetLastError());
    }
  }
  CloseHandle(event);
  // The event is already closed, so hEvent in the copy is a dead handle; only the other fields are
  // of use to the caller.
  if (overlapped_after != nullptr) *overlapped_after = overlapped;
  return error;
}

// Returns 0 on success, otherwise the driver's Status or an error code. Since make_request waits,
// the buffer need only live for the length of this call, and callers pass stack variables or free
// it straight afterwards.
DWORD own_private_request(HANDLE adapter, DWORD type, DWORD oid, LPVOID buffer, DWORD length, BOOL manual_reset) {
  Z32I_REQUEST_RECORD request;
  memset(&request, 0, sizeof request);
  request.RequestType = type;
  request.Oid = oid;
  request.InformationBuffer = buffer;
  request.InformationBufferLength = length;
  OVERLAPPED overlapped{};
  overlapped.hEvent = CreateEventA(nullptr, manual_reset, FALSE, nullptr);
  // Without an event the request fails where the event is reset.
  DWORD result = Z32I_MakePrivateRequest(adapter, &request, &overlapped, TRUE);
  // The request is over by now, so nothing will signal this handle after it is closed.
  if (overlapped.hEvent != nullptr) CloseHandle(overlapped.hEvent);
  return result;
}

}  // namespace zarnpkt

using namespace zarnpkt;

extern "C" {

// The unnamed last parameter is ignored here and in the private form: both wait for completion
// whatever the caller passes.
DWORD Z32I_CALL Z32I_MakeNdisRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped, BOOL) {
  return make_request(IOCTL_Z32I_NDIS_REQUEST, adapter, request, overlapped);
}

DWORD Z32I_CALL Z32I_MakePrivateRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                        BOOL) {
  return make_request(IOCTL_Z32I_PRIVATE_REQUEST, adapter, request, overlapped);
}

// A result of 0 means a finished read or, without wait, one that is still under way. With wait a
// failure is only returned; without it the code is also stored as the last error.
DWORD Z32I_CALL Z32I_PacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped,
                                BOOLEAN wait) {
  reset_error();
  uint32_t total = 0;
  // The order matters: the pointer tests come first, so DataLength is read only from a packet that
  // is not null.
  if (bad_read_arguments(adapter, packet, bytes, overlapped) || !packet_read_length(packet->DataLength, &total)) {
    return Z32I_STATUS_ADAPTER_NOT_OPEN;
  }
  preset_packet(packet);
  // Both forms pass the whole packet record, not just its data area, so the record must stay in
  // place until the read completes.
  BOOL done = Z32I_IsWindowsNT()
                  ? ReadFile(adapter, packet, total, bytes, overlapped)
                  : DeviceIoControl(adapter, IOCTL_Z32I_READ_PACKET, packet, total, packet, total, bytes, overlapped);
  if (done) return 0;
  DWORD error = failure_code(GetLastError());
  if (!wait) {
    // A read under way completes through the caller's overlapped; one the
    // system refused never signals it, so the caller must hear of it now.
    if (error == ERROR_IO_PENDING) return 0;
    set_error(error);
    return error;
  }
  // From here on the caller wants to wait, and only a pending read has anything to wait for.
  if (error != ERROR_IO_PENDING) return error;
  return GetOverlappedResult(adapter, overlapped, bytes, TRUE) ? 0 : failure_code(GetLastError());
}

// Once the arguments pass, 1 means started and 0 means not started, the reverse of
// Z32I_PacketRead, where 0 is success.
DWORD Z32I_CALL Z32I_PacketReadEx(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  reset_error();
  uint32_t total = 0;
  if (bad_read_arguments(adapter, packet, bytes, overlapped) || !packet_read_length(packet->DataLength, &total)) {
    return Z32I_STATUS_ADAPTER_NOT_OPEN;
  }
  BOOL started;
  if (Z32I_IsWindowsNT()) {
    // Windows runs the routine on the calling thread, and only while that thread is in an
    // alertable wait. The bytes argument is not used on this path.
    started = ReadFileEx(adapter, packet, total, overlapped, routine);
  } else if (Z32I_IsWindows95()) {
    // DeviceIoControl has no parameter for a completion routine, so it travels inside the packet
    // and must be stored before the call.
    packet->CompletionRoutine = reinterpret_cast<LPVOID>(routine);
    preset_packet(packet);
    started = DeviceIoControl(adapter, IOCTL_Z32I_READ_PACKET_EX, packet, total, packet, total, bytes, overlapped);
  } else {
    return 0;
  }
  if (!started) set_system_error();
  return started ? 1 : 0;
}

DWORD Z32I_CALL Z32I_CancelPacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet) {
  reset_error();
  if (adapter == INVALID_HANDLE_VALUE || packet == nullptr) return Z32I_STATUS_ADAPTER_NOT_OPEN;
  DWORD bytes = 0;
  // The packet goes in and comes back, but only its first kCancelBytes bytes, whatever its
  // DataLength says.
  if (DeviceIoControl(adapter, IOCTL_Z32I_CANCEL_READ, packet, kCancelBytes, packet, kCancelBytes, &bytes, nullptr)) {
    return 0;
  }
  return set_system_error();
}

DWORD Z32I_CALL Z32I_PacketSend(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                LPOVERLAPPED overlapped) {
  if (!send_arguments_ok(adapter, frame)) return 0;
  // The const_cast only satisfies the signature of DeviceIoControl: the frame is passed as input
  // and no output buffer is given.
  BOOL sent = Z32I_IsWindowsNT() ? WriteFile(adapter, frame, length, bytes, overlapped)
                                 : DeviceIoControl(adapter, IOCTL_Z32I_SEND_PACKET, const_cast<LPVOID>(frame), length,
                                                   nullptr, 0, bytes, overlapped);
  // An overlapped send still in progress also lands here: the result is 0 and the last error is
  // ERROR_IO_PENDING, so the caller must look at that code before treating 0 as a failure.
  if (!sent) set_system_error();
  return sent ? 1 : 0;
}

DWORD Z32I_CALL Z32I_PacketSendEx(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine) {
  if (!send_arguments_ok(adapter, frame)) return 0;
  if (overlapped == nullptr) {  // both forms need the caller's record
    set_error(ERROR_INVALID_PARAMETER);
    return 0;
  }
  BOOL sent;
  if (Z32I_IsWindowsNT()) {
    sent = WriteFileEx(adapter, frame, length, overlapped, routine);
  } else if (Z32I_IsWindows95()) {
    // The 9x driver finds the routine in Offset (an address of the 32-bit system).
    overlapped->Offset = static_cast<DWORD>(reinterpret_cast<uintptr_t>(routine));
    sent = DeviceIoControl(adapter, IOCTL_Z32I_SEND_PACKET_EX, const_cast<LPVOID>(frame), length, nullptr, 0, bytes,
                           overlapped);
  } else {
    return 0;
  }
  if (!sent) set_system_error();
  return sent ? 1 : 0;
}

BOOLEAN Z32I_CALL Z32I_DisableLoopback(HANDLE adapter, DWORD value, DWORD length, LPCVOID bytes) {
  uint32_t total = 0;
  // A null pointer is accepted only together with length 0; then the buffer carries just the two
  // leading words.
  if (!loopback_buffer_length(length, &total) || (length > 0 && bytes == nullptr)) return 0;
  auto* buffer = static_cast<BYTE*>(LocalAlloc(LPTR, total));
  if (buffer == nullptr) return 0;
  // The layout is value, length, then the bytes. With a length of 6 the copies fill offsets 0 to
  // 3, 4 to 7 and 8 to 13, so total must be at least 14.
  memcpy(buffer, &value, 4);
  memcpy(buffer + 4, &length, 4);
  if (length > 0) memcpy(buffer + 8, bytes, length);
  DWORD result = own_private_request(adapter, NdisRequestSetInformation, OID_Z32I_DISABLE_LOOPBACK, buffer, total,
                                     TRUE);
  LocalFree(buffer);
  return result == 0 ? 1 : 0;
}

// Only a failed driver call stores its code; the two early returns and a success leave the
// last-error value as it was.
BOOLEAN Z32I_CALL Z32I_SetBPFProgram(HANDLE adapter, LPCVOID program, DWORD length) {
  if (adapter == INVALID_HANDLE_VALUE) return 0;
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (event == nullptr) return 0;
  OVERLAPPED overlapped{};
  overlapped.hEvent = event;
  DWORD bytes = 0;
  BOOL done = DeviceIoControl(adapter, IOCTL_Z32I_SET_BPF_PROGRAM, const_cast<LPVOID>(program), length, nullptr, 0,
                              &bytes, &overlapped);
  if (!done && GetLastError() == ERROR_IO_PENDING) done = GetOverlappedResult(adapter, &overlapped, &bytes, TRUE);
  // Taken before CloseHandle, which may overwrite the thread's error.
  DWORD error = done ? ERROR_SUCCESS : GetLastError();
  CloseHandle(event);
  if (!done) set_error(error);
  return done ? 1 : 0;
}

BOOLEAN Z32I_CALL Z32I_SetTimestampResolution(HANDLE adapter, DWORD resolution) {
  // Only the low 8 bits are sent: a resolution of 258 (0x102) reaches the driver as 2.
  BYTE lowest = static_cast<BYTE>(resolution & 0xff);
  return own_private_request(adapter, NdisRequestSetInformation, OID_Z32I_TIMESTAMP_RESOLUTION, &lowest, 1, FALSE) ==
                 0
             ? 1
             : 0;
}

// Even when the result is 0 a record that is not null is filled in: NtFamily is set and Frequency
// holds the fallback for the family.
BOOLEAN Z32I_CALL Z32I_GetTimestampInformation(HANDLE adapter, Z32I_TIMESTAMP_RECORD* record) {
  if (record == nullptr) return 0;
  bool nt = Z32I_IsWindowsNT() != 0;
  memset(record, 0, sizeof *record);
  record->NtFamily = nt ? 1 : 0;
  LARGE_INTEGER frequency{};
  if (QueryPerformanceFrequency(&frequency)) record->Frequency = static_cast<uint64_t>(frequency.QuadPart);
  // The record serves as input and answer alike, so the family and the counter frequency must be
  // in place before this request.
  if (own_private_request(adapter, NdisRequestQueryInformation, OID_Z32I_TIMESTAMP_INFO, record, sizeof *record,
                          FALSE) == 0) {
    return 1;
  }
  // Replaces the counter frequency set above. One tick is then 100 nanoseconds on NT (10000000 per
  // second) and one millisecond elsewhere (1000 per second).
  record->Frequency = nt ? kNtFallbackFrequency : k9xFallbackFrequency;
  return 0;
}

DWORD Z32I_CALL Z32I_IoctlNdisQueryGlobalStats(LPCSTR device_name, DWORD oid, LPVOID buffer, DWORD length,
                                               LPDWORD bytes) {
  // Cleared before the platform test, so a call refused outside NT still reports 0 bytes. The
  // pointer may be null.
  if (bytes != nullptr) *bytes = 0;
  if (!Z32I_IsWindowsNT()) return Z32I_STATUS_FAILURE;
  uint32_t returned = 0;
  DWORD result = global_stats(kGlobalStatsCalls, device_name, oid, buffer, length, &returned);
  if (bytes != nullptr) *bytes = returned;
  return result;
}

}  // extern "C"
