// ZARNPKT: the packet driver library's public interface. Programs reach the
// package's NDIS protocol driver through it: open an adapter, make NDIS and
// driver-private requests, read and send raw frames, install a packet filter.
//
// Records are packed and little-endian; address fields are pointer-sized, so
// the documented sizes (556, 56 and 18 bytes) hold exactly on a 32-bit build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "win32.h"

#if defined(__i386__)
#define Z32I_CALL __attribute__((cdecl))
#else
#define Z32I_CALL
#endif

// ---- I/O control codes of the protocol driver: (0x8000 << 16) + (function << 2) + method.
constexpr DWORD Z32I_CTL(DWORD function, DWORD method) { return (0x8000u << 16) + (function << 2) + method; }
constexpr DWORD kMethodBuffered = 0;
constexpr DWORD kMethodInDirect = 1;

constexpr DWORD IOCTL_Z32I_BIND_ADAPTER = Z32I_CTL(0, kMethodBuffered);
constexpr DWORD IOCTL_Z32I_OPEN_ADAPTER = Z32I_CTL(2, kMethodBuffered);
constexpr DWORD IOCTL_Z32I_NDIS_REQUEST = Z32I_CTL(4, kMethodBuffered);
constexpr DWORD IOCTL_Z32I_SEND_PACKET = Z32I_CTL(5, kMethodInDirect);
constexpr DWORD IOCTL_Z32I_SEND_PACKET_EX = Z32I_CTL(6, kMethodInDirect);
constexpr DWORD IOCTL_Z32I_READ_PACKET = Z32I_CTL(7, kMethodInDirect);
constexpr DWORD IOCTL_Z32I_READ_PACKET_EX = Z32I_CTL(8, kMethodInDirect);
constexpr DWORD IOCTL_Z32I_CANCEL_READ = Z32I_CTL(9, kMethodInDirect);
constexpr DWORD IOCTL_Z32I_PRIVATE_REQUEST = Z32I_CTL(10, kMethodBuffered);
constexpr DWORD IOCTL_Z32I_SET_BPF_PROGRAM = Z32I_CTL(11, kMethodBuffered);
static_assert(IOCTL_Z32I_BIND_ADAPTER == 0x80000000u && IOCTL_Z32I_OPEN_ADAPTER == 0x80000008u &&
              IOCTL_Z32I_NDIS_REQUEST == 0x80000010u && IOCTL_Z32I_SEND_PACKET == 0x80000015u &&
              IOCTL_Z32I_SEND_PACKET_EX == 0x80000019u && IOCTL_Z32I_READ_PACKET == 0x8000001Du &&
              IOCTL_Z32I_READ_PACKET_EX == 0x80000021u && IOCTL_Z32I_CANCEL_READ == 0x80000025u &&
              IOCTL_Z32I_PRIVATE_REQUEST == 0x80000028u && IOCTL_Z32I_SET_BPF_PROGRAM == 0x8000002Cu);

// ---- object identifiers.
constexpr DWORD OID_Z32I_UNLOAD_QUERY = 0xF0020106u;
constexpr DWORD OID_Z32I_DISABLE_LOOPBACK = 0xF0020107u;
constexpr DWORD OID_Z32I_TIMESTAMP_RESOLUTION = 0xF0020108u;
constexpr DWORD OID_Z32I_TIMESTAMP_INFO = 0xF0020109u;
constexpr DWORD OID_Z32I_PCI_IDS_BY_SLOT = 0xF0020500u;

// ---- status and error codes the library produces.
constexpr DWORD Z32I_STATUS_FAILURE = 0xC0000001u;          // NDIS_STATUS_FAILURE
constexpr DWORD Z32I_STATUS_ADAPTER_NOT_OPEN = 0xC0010012u;  // NDIS_STATUS_ADAPTER_NOT_OPEN
constexpr DWORD Z32I_STATUS_PENDING = 0x103u;                // NDIS_STATUS_PENDING

#pragma pack(push, 1)

// A request to the miniport (NDIS) or to the protocol driver (private), 556
// bytes on a 32-bit build. Bytes 4 to 43 are the query/set form of NDIS_REQUEST.
struct Z32I_REQUEST_RECORD {
  DWORD Status;  // preset to 0xC0000001; the driver writes the final status
  BYTE MacReserved[16];
  DWORD RequestType;  // 0 query, 1 set
  DWORD Oid;
  LPVOID InformationBuffer;
  DWORD InformationBufferLength;
  DWORD BytesWritten;
  DWORD BytesNeeded;
  BYTE Reserved[512];
};

// A packet buffer: a 56-byte header (on a 32-bit build) and DataLength bytes of data.
struct Z32I_PACKET_BUFFER {
  BYTE DriverHeader[20];
  LPVOID CompletionRoutine;  // 9x: the routine of Z32I_PacketReadEx, for the driver
  DWORD Status;              // preset to 0x103 before a read
  DWORD DriverResult1;       // preset to 0 with Status
  DWORD DriverResult2;
  BYTE DriverHeader2[16];
  DWORD DataLength;  // capacity of Data, set by the caller
  BYTE Data[1];
};

// Timestamp information, 18 bytes.
struct Z32I_TIMESTAMP_RECORD {
  BYTE DriverField0;
  BYTE NtFamily;  // 1 on the NT family
  BYTE DriverField2[8];
  uint64_t Frequency;  // ticks per second
};

// The shared section "SkeinGShared", 8 bytes.
struct Z32I_SHARED_STATE {
  LONG ProcessCount;
  BYTE UnloadOnLastDetach;
  BYTE Reserved[3];
};

#pragma pack(pop)

constexpr size_t Z32I_PACKET_HEADER_SIZE = offsetof(Z32I_PACKET_BUFFER, Data);

static_assert(offsetof(Z32I_REQUEST_RECORD, MacReserved) == 4 && offsetof(Z32I_REQUEST_RECORD, RequestType) == 20 &&
              offsetof(Z32I_REQUEST_RECORD, Oid) == 24 && offsetof(Z32I_REQUEST_RECORD, InformationBuffer) == 28);
static_assert(offsetof(Z32I_PACKET_BUFFER, CompletionRoutine) == 20);
static_assert(sizeof(Z32I_TIMESTAMP_RECORD) == 18 && offsetof(Z32I_TIMESTAMP_RECORD, NtFamily) == 1 &&
              offsetof(Z32I_TIMESTAMP_RECORD, Frequency) == 10);
static_assert(sizeof(Z32I_SHARED_STATE) == 8 && offsetof(Z32I_SHARED_STATE, UnloadOnLastDetach) == 4);
#if defined(__i386__)
static_assert(sizeof(Z32I_REQUEST_RECORD) == 556);
static_assert(offsetof(Z32I_REQUEST_RECORD, InformationBufferLength) == 32 &&
              offsetof(Z32I_REQUEST_RECORD, BytesWritten) == 36 && offsetof(Z32I_REQUEST_RECORD, BytesNeeded) == 40 &&
              offsetof(Z32I_REQUEST_RECORD, Reserved) == 44);
static_assert(offsetof(Z32I_PACKET_BUFFER, Status) == 24 && offsetof(Z32I_PACKET_BUFFER, DriverResult1) == 28 &&
              offsetof(Z32I_PACKET_BUFFER, DriverResult2) == 32 && offsetof(Z32I_PACKET_BUFFER, DataLength) == 52 &&
              Z32I_PACKET_HEADER_SIZE == 56);
#endif

// The size of the request record as the driver sees it on this build.
constexpr DWORD Z32I_REQUEST_RECORD_SIZE = sizeof(Z32I_REQUEST_RECORD);

extern "C" {

// Platform tests and last error.
DWORD Z32I_CALL Z32I_OSGetPlatformVersion(DWORD platform_id);
BOOLEAN Z32I_CALL Z32I_IsWindowsNT(void);
BOOLEAN Z32I_CALL Z32I_IsWindows95(void);
BOOLEAN Z32I_CALL Z32I_IsWindows2000(void);
BOOLEAN Z32I_CALL Z32I_IsNTAfterWin2k(void);
BOOLEAN Z32I_CALL Z32I_Is9xAfterWin98(void);
DWORD Z32I_CALL Z32I_GetLastError(void);

// Driver and adapter open/close.
HANDLE Z32I_CALL Z32I_OpenProtocolDriver(void);
HANDLE Z32I_CALL Z32I_OpenAdapterA(LPCSTR adapter_name);
HANDLE Z32I_CALL Z32I_OpenAdapterW(const void* adapter_name);
BOOLEAN Z32I_CALL Z32I_CloseAdapter(HANDLE adapter);

// Requests, reads, sends, filter, timestamps, global statistics.
DWORD Z32I_CALL Z32I_MakeNdisRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                     BOOL reserved);
DWORD Z32I_CALL Z32I_MakePrivateRequest(HANDLE adapter, Z32I_REQUEST_RECORD* request, LPOVERLAPPED overlapped,
                                        BOOL reserved);
DWORD Z32I_CALL Z32I_PacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes, LPOVERLAPPED overlapped,
                                BOOLEAN wait);
DWORD Z32I_CALL Z32I_PacketReadEx(HANDLE adapter, Z32I_PACKET_BUFFER* packet, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
DWORD Z32I_CALL Z32I_CancelPacketRead(HANDLE adapter, Z32I_PACKET_BUFFER* packet);
DWORD Z32I_CALL Z32I_PacketSend(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                LPOVERLAPPED overlapped);
DWORD Z32I_CALL Z32I_PacketSendEx(HANDLE adapter, LPCVOID frame, DWORD length, LPDWORD bytes,
                                  LPOVERLAPPED overlapped, LPOVERLAPPED_COMPLETION_ROUTINE routine);
BOOLEAN Z32I_CALL Z32I_DisableLoopback(HANDLE adapter, DWORD value, DWORD length, LPCVOID bytes);
BOOLEAN Z32I_CALL Z32I_SetBPFProgram(HANDLE adapter, LPCVOID program, DWORD length);
BOOLEAN Z32I_CALL Z32I_SetTimestampResolution(HANDLE adapter, DWORD resolution);
BOOLEAN Z32I_CALL Z32I_GetTimestampInformation(HANDLE adapter, Z32I_TIMESTAMP_RECORD* record);
DWORD Z32I_CALL Z32I_IoctlNdisQueryGlobalStats(LPCSTR device_name, DWORD oid, LPVOID buffer, DWORD length,
                                               LPDWORD bytes);

}  // extern "C"
