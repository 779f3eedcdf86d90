/* ZARNPKT's records, codes and identifiers as they cross to the protocol
   driver: shared by the library, its callers and the stand-in driver (which
   sees them from the kernel side, so only fixed-width types are used here).

   Records are packed and little-endian; address fields are pointer-sized, so
   the documented sizes (556, 56 and 18 bytes) hold exactly on a 32-bit build.

   C and C++ (C89 on): C++ sees typed constants, C the same values as macros;
   the layout checks hold in both. C89 has no 64-bit integer type of its own:
   the timestamp record's uint64_t is the one the compiler's <stdint.h>
   gives (MinGW-w64 declares it with __extension__, so -std=c89 -pedantic
   accepts it). */
#ifndef ZARNPKT_RECORDS_H
#define ZARNPKT_RECORDS_H

#include <stddef.h>
#include <stdint.h>

#include "torvin_ids.h"

/* Z32I_LAYOUT_CHECK(name, condition): a compile-time check. static_assert in
   C++, _Static_assert in C11, elsewhere a typedef of an array whose size is
   negative when the condition fails. */
#if defined(__cplusplus)
#define Z32I_LAYOUT_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
#define Z32I_LAYOUT_CHECK(name, condition) _Static_assert(condition, #name)
#else
#define Z32I_LAYOUT_CHECK(name, condition) typedef char z32i_layout_check_##name[(condition) ? 1 : -1]
#endif

#ifdef __cplusplus

/* ---- I/O control codes of the protocol driver: (0x8000 << 16) + (function << 2) + method. */
constexpr uint32_t Z32I_CTL(uint32_t function, uint32_t method) { return (0x8000u << 16) + (function << 2) + method; }
constexpr uint32_t kMethodBuffered = 0;
constexpr uint32_t kMethodInDirect = 1;

constexpr uint32_t IOCTL_Z32I_BIND_ADAPTER = Z32I_CTL(0, kMethodBuffered);
constexpr uint32_t IOCTL_Z32I_OPEN_ADAPTER = Z32I_CTL(2, kMethodBuffered);
constexpr uint32_t IOCTL_Z32I_NDIS_REQUEST = Z32I_CTL(4, kMethodBuffered);
constexpr uint32_t IOCTL_Z32I_SEND_PACKET = Z32I_CTL(5, kMethodInDirect);
constexpr uint32_t IOCTL_Z32I_SEND_PACKET_EX = Z32I_CTL(6, kMethodInDirect);
constexpr uint32_t IOCTL_Z32I_READ_PACKET = Z32I_CTL(7, kMethodInDirect);
constexpr uint32_t IOCTL_Z32I_READ_PACKET_EX = Z32I_CTL(8, kMethodInDirect);
constexpr uint32_t IOCTL_Z32I_CANCEL_READ = Z32I_CTL(9, kMethodInDirect);
constexpr uint32_t IOCTL_Z32I_PRIVATE_REQUEST = Z32I_CTL(10, kMethodBuffered);
constexpr uint32_t IOCTL_Z32I_SET_BPF_PROGRAM = Z32I_CTL(11, kMethodBuffered);

/* ---- object identifiers. */
constexpr uint32_t OID_Z32I_UNLOAD_QUERY = 0xF0020106u;
constexpr uint32_t OID_Z32I_DISABLE_LOOPBACK = 0xF0020107u;
constexpr uint32_t OID_Z32I_TIMESTAMP_RESOLUTION = 0xF0020108u;
constexpr uint32_t OID_Z32I_TIMESTAMP_INFO = 0xF0020109u;
constexpr uint32_t OID_Z32I_PCI_IDS_BY_SLOT = 0xF0020500u; /* in: 16-bit bus, 16-bit slot; out: vendor, device */
/* The maker's miniport, through IOCTL_NDIS_QUERY_GLOBAL_STATS: the adapter's
   PCI identifiers, vendor in the low 16 bits, device in the high 16 bits. */
constexpr uint32_t OID_NIC_PCI_IDS = 0xFF000000u | (uint32_t{TORVIN_VENDOR_ID} << 8) | 0x14u;

/* ---- status and error codes the library produces. */
constexpr uint32_t Z32I_STATUS_FAILURE = 0xC0000001u;          /* NDIS_STATUS_FAILURE */
constexpr uint32_t Z32I_STATUS_ADAPTER_NOT_OPEN = 0xC0010012u;  /* NDIS_STATUS_ADAPTER_NOT_OPEN */
constexpr uint32_t Z32I_STATUS_PENDING = 0x103u;                /* NDIS_STATUS_PENDING */

constexpr uint32_t Z32I_REGISTRY_TEXT = 260;

#else /* C: the same names and values */

#define Z32I_CTL(function, method) ((0x8000u << 16) + ((uint32_t)(function) << 2) + (uint32_t)(method))
#define kMethodBuffered 0u
#define kMethodInDirect 1u

#define IOCTL_Z32I_BIND_ADAPTER Z32I_CTL(0, kMethodBuffered)
#define IOCTL_Z32I_OPEN_ADAPTER Z32I_CTL(2, kMethodBuffered)
#define IOCTL_Z32I_NDIS_REQUEST Z32I_CTL(4, kMethodBuffered)
#define IOCTL_Z32I_SEND_PACKET Z32I_CTL(5, kMethodInDirect)
#define IOCTL_Z32I_SEND_PACKET_EX Z32I_CTL(6, kMethodInDirect)
#define IOCTL_Z32I_READ_PACKET Z32I_CTL(7, kMethodInDirect)
#define IOCTL_Z32I_READ_PACKET_EX Z32I_CTL(8, kMethodInDirect)
#define IOCTL_Z32I_CANCEL_READ Z32I_CTL(9, kMethodInDirect)
#define IOCTL_Z32I_PRIVATE_REQUEST Z32I_CTL(10, kMethodBuffered)
#define IOCTL_Z32I_SET_BPF_PROGRAM Z32I_CTL(11, kMethodBuffered)

#define OID_Z32I_UNLOAD_QUERY 0xF0020106u
#define OID_Z32I_DISABLE_LOOPBACK 0xF0020107u
#define OID_Z32I_TIMESTAMP_RESOLUTION 0xF0020108u
#define OID_Z32I_TIMESTAMP_INFO 0xF0020109u
#define OID_Z32I_PCI_IDS_BY_SLOT 0xF0020500u
#define OID_NIC_PCI_IDS (0xFF000000u | ((uint32_t)TORVIN_VENDOR_ID << 8) | 0x14u)

#define Z32I_STATUS_FAILURE 0xC0000001u
#define Z32I_STATUS_ADAPTER_NOT_OPEN 0xC0010012u
#define Z32I_STATUS_PENDING 0x103u

#define Z32I_REGISTRY_TEXT 260

#endif

Z32I_LAYOUT_CHECK(control_codes,
                  IOCTL_Z32I_BIND_ADAPTER == 0x80000000u && IOCTL_Z32I_OPEN_ADAPTER == 0x80000008u &&
                      IOCTL_Z32I_NDIS_REQUEST == 0x80000010u && IOCTL_Z32I_SEND_PACKET == 0x80000015u &&
                      IOCTL_Z32I_SEND_PACKET_EX == 0x80000019u && IOCTL_Z32I_READ_PACKET == 0x8000001Du &&
                      IOCTL_Z32I_READ_PACKET_EX == 0x80000021u && IOCTL_Z32I_CANCEL_READ == 0x80000025u &&
                      IOCTL_Z32I_PRIVATE_REQUEST == 0x80000028u && IOCTL_Z32I_SET_BPF_PROGRAM == 0x8000002Cu);

#pragma pack(push, 1)

/* A request to the miniport (NDIS) or to the protocol driver (private), 556
   bytes on a 32-bit build. Bytes 4 to 43 are the query/set form of NDIS_REQUEST. */
typedef struct Z32I_REQUEST_RECORD {
  uint32_t Status; /* preset to 0xC0000001; the driver writes the final status */
  uint8_t MacReserved[16];
  uint32_t RequestType; /* 0 query, 1 set */
  uint32_t Oid;
  void* InformationBuffer;
  uint32_t InformationBufferLength;
  uint32_t BytesWritten;
  uint32_t BytesNeeded;
  uint8_t Reserved[512];
} Z32I_REQUEST_RECORD;

/* A packet buffer: a 56-byte header (on a 32-bit build) and DataLength bytes of data. */
typedef struct Z32I_PACKET_BUFFER {
  uint8_t DriverHeader[20];
  void* CompletionRoutine; /* 9x: the routine of Z32I_PacketReadEx, for the driver */
  uint32_t Status;         /* preset to 0x103 before a read */
  uint32_t DriverResult1;  /* preset to 0 with Status */
  uint32_t DriverResult2;
  uint8_t DriverHeader2[16];
  uint32_t DataLength; /* capacity of Data, set by the caller */
  uint8_t Data[1];
} Z32I_PACKET_BUFFER;

/* Timestamp information, 18 bytes. */
typedef struct Z32I_TIMESTAMP_RECORD {
  uint8_t DriverField0;
  uint8_t NtFamily; /* 1 on the NT family */
  uint8_t DriverField2[8];
  uint64_t Frequency; /* ticks per second */
} Z32I_TIMESTAMP_RECORD;

/* One installed adapter as the registry describes it, 788 bytes on every
   build: texts are zero-terminated within their fields. */
typedef struct Z32I_ADAPTER_RECORD {
  char Description[Z32I_REGISTRY_TEXT];
  char Title[Z32I_REGISTRY_TEXT];
  char AdapterName[Z32I_REGISTRY_TEXT]; /* NT family: open it as "\Device\" + AdapterName */
  uint16_t VendorId;                    /* 0 when not learned */
  uint16_t DeviceId;
  uint32_t OpenStatus; /* 0: the library opened it; else that open's last error; 5: not tried */
} Z32I_ADAPTER_RECORD;

/* The shared section "SkeinGShared", 8 bytes. */
typedef struct Z32I_SHARED_STATE {
  int32_t ProcessCount;
  uint8_t UnloadOnLastDetach;
  uint8_t Reserved[3];
} Z32I_SHARED_STATE;

#pragma pack(pop)

#ifdef __cplusplus
constexpr size_t Z32I_PACKET_HEADER_SIZE = offsetof(Z32I_PACKET_BUFFER, Data);
/* The size of the request record as the driver sees it on this build. */
constexpr uint32_t Z32I_REQUEST_RECORD_SIZE = sizeof(Z32I_REQUEST_RECORD);
#else
#define Z32I_PACKET_HEADER_SIZE offsetof(Z32I_PACKET_BUFFER, Data)
#define Z32I_REQUEST_RECORD_SIZE ((uint32_t)sizeof(Z32I_REQUEST_RECORD))
#endif

Z32I_LAYOUT_CHECK(request_record,
                  offsetof(Z32I_REQUEST_RECORD, MacReserved) == 4 && offsetof(Z32I_REQUEST_RECORD, RequestType) == 20 &&
                      offsetof(Z32I_REQUEST_RECORD, Oid) == 24 &&
                      offsetof(Z32I_REQUEST_RECORD, InformationBuffer) == 28);
Z32I_LAYOUT_CHECK(packet_buffer, offsetof(Z32I_PACKET_BUFFER, CompletionRoutine) == 20);
Z32I_LAYOUT_CHECK(timestamp_record, sizeof(Z32I_TIMESTAMP_RECORD) == 18 &&
                                        offsetof(Z32I_TIMESTAMP_RECORD, NtFamily) == 1 &&
                                        offsetof(Z32I_TIMESTAMP_RECORD, Frequency) == 10);
Z32I_LAYOUT_CHECK(shared_state,
                  sizeof(Z32I_SHARED_STATE) == 8 && offsetof(Z32I_SHARED_STATE, UnloadOnLastDetach) == 4);
Z32I_LAYOUT_CHECK(adapter_record,
                  sizeof(Z32I_ADAPTER_RECORD) == 788 && offsetof(Z32I_ADAPTER_RECORD, Title) == 260 &&
                      offsetof(Z32I_ADAPTER_RECORD, AdapterName) == 520 &&
                      offsetof(Z32I_ADAPTER_RECORD, VendorId) == 780 &&
                      offsetof(Z32I_ADAPTER_RECORD, DeviceId) == 782 &&
                      offsetof(Z32I_ADAPTER_RECORD, OpenStatus) == 784);
#if defined(__i386__) || defined(_M_IX86)
Z32I_LAYOUT_CHECK(request_record_32, sizeof(Z32I_REQUEST_RECORD) == 556);
Z32I_LAYOUT_CHECK(request_record_32_fields,
                  offsetof(Z32I_REQUEST_RECORD, InformationBufferLength) == 32 &&
                      offsetof(Z32I_REQUEST_RECORD, BytesWritten) == 36 &&
                      offsetof(Z32I_REQUEST_RECORD, BytesNeeded) == 40 &&
                      offsetof(Z32I_REQUEST_RECORD, Reserved) == 44);
Z32I_LAYOUT_CHECK(packet_buffer_32,
                  offsetof(Z32I_PACKET_BUFFER, Status) == 24 && offsetof(Z32I_PACKET_BUFFER, DriverResult1) == 28 &&
                      offsetof(Z32I_PACKET_BUFFER, DriverResult2) == 32 &&
                      offsetof(Z32I_PACKET_BUFFER, DataLength) == 52 && Z32I_PACKET_HEADER_SIZE == 56);
#endif

#endif /* ZARNPKT_RECORDS_H */
