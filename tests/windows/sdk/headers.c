/* Every public header a Windows caller includes, compiled as C89, C99, C11
   and C++ (tests/windows/sdk/CMakeLists.txt) for the build's target: the
   records' sizes and offsets, the codes and identifiers, and the exports'
   prototypes, the same in each language. Compiled only, never linked. */
#include "zarnpkt.h"
#include "zarnpkt_records.h"
#include "torvin_ids.h"
#include "zarnu_companions.h"
#include "zarnu.h"

/* A deliberately false check, to show that a failing one stops the compile. */
#ifdef SDK_CHECK_MUST_FAIL
#define SDK_FALSE_CHECK 1
#else
/* The ordinary value: self_test below then checks !0 and passes. With SDK_CHECK_MUST_FAIL defined
   it checks !1, which must stop the compile. */
#define SDK_FALSE_CHECK 0
#endif

#if defined(__cplusplus)
/* C++ is tested first because a C++ compiler may also define __STDC_VERSION__, and _Static_assert
   is not standard C++. */
#define SDK_CHECK(name, condition) static_assert(condition, #name)
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
/* C99 sets __STDC_VERSION__ to 199901L and C89 may leave it undefined, so both fall through to the
   typedef form. */
#define SDK_CHECK(name, condition) _Static_assert(condition, #name)
#else
/* A false condition gives an array of size -1, which no C compiler may accept silently. The name
   is pasted into the typedef, so it must be a plain identifier, and unique in this file among the
   checks compiled together, since C89 and C99 forbid repeating a typedef. */
#define SDK_CHECK(name, condition) typedef char sdk_check_##name[(condition) ? 1 : -1]
#endif

/* Proves the chosen form of SDK_CHECK can fail. Without it, a macro that accepted everything would
   make the checks below pass for nothing. */
SDK_CHECK(self_test, !SDK_FALSE_CHECK);

/* ---- the records. Address fields are pointer-sized: the request record and
   the packet header grow by 4 bytes each on x86-64. */
#if defined(__i386__)
SDK_CHECK(pointer, sizeof(void*) == 4);
SDK_CHECK(request_size, sizeof(Z32I_REQUEST_RECORD) == 556 && Z32I_REQUEST_RECORD_SIZE == 556);
/* The 4-byte InformationBuffer at 28 ends at 32, where this tail starts. Reserved runs from 44 to
   the end: 556 - 44 = 512 bytes. */
SDK_CHECK(request_tail, offsetof(Z32I_REQUEST_RECORD, InformationBufferLength) == 32 &&
                            offsetof(Z32I_REQUEST_RECORD, BytesWritten) == 36 &&
                            offsetof(Z32I_REQUEST_RECORD, BytesNeeded) == 40 &&
                            offsetof(Z32I_REQUEST_RECORD, Reserved) == 44);
/* CompletionRoutine at 20 takes 4 bytes, so Status follows at 24. DataLength at 52 is the header's
   last field: 52 + 4 = 56, where the frame bytes start. */
SDK_CHECK(packet_header, Z32I_PACKET_HEADER_SIZE == 56 && offsetof(Z32I_PACKET_BUFFER, Status) == 24 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverResult1) == 28 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverResult2) == 32 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverHeader2) == 36 &&
                             offsetof(Z32I_PACKET_BUFFER, DataLength) == 52);
#elif defined(__x86_64__)
/* Not implied by the branch: an x32 target also defines __x86_64__ but has 4-byte pointers, and it
   stops here. */
SDK_CHECK(pointer, sizeof(void*) == 8);
SDK_CHECK(request_size, sizeof(Z32I_REQUEST_RECORD) == 560 && Z32I_REQUEST_RECORD_SIZE == 560);
/* InformationBuffer now spans 28 to 36, moving each of these fields up by 4. Reserved keeps its
   512 bytes: 560 - 48. */
SDK_CHECK(request_tail, offsetof(Z32I_REQUEST_RECORD, InformationBufferLength) == 36 &&
                            offsetof(Z32I_REQUEST_RECORD, BytesWritten) == 40 &&
                            offsetof(Z32I_REQUEST_RECORD, BytesNeeded) == 44 &&
                            offsetof(Z32I_REQUEST_RECORD, Reserved) == 48);
/* The 8-byte routine pointer spans 20 to 28, so the rest shifts by 4. The traffic tests count this
   header in a read's length: a 4-byte frame completes with 60 + 4 = 64 bytes. */
SDK_CHECK(packet_header, Z32I_PACKET_HEADER_SIZE == 60 && offsetof(Z32I_PACKET_BUFFER, Status) == 28 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverResult1) == 32 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverResult2) == 36 &&
                             offsetof(Z32I_PACKET_BUFFER, DriverHeader2) == 40 &&
                             offsetof(Z32I_PACKET_BUFFER, DataLength) == 56);
#else
#error "built for i686 or x86-64 only"
#endif
/* These offsets hold for both targets, as no pointer comes before them. On x86-64 an 8-byte
   pointer at 28 is possible only in a packed record; natural alignment would move it to 32. */
SDK_CHECK(request_head, offsetof(Z32I_REQUEST_RECORD, Status) == 0 && offsetof(Z32I_REQUEST_RECORD, MacReserved) == 4 &&
                            offsetof(Z32I_REQUEST_RECORD, RequestType) == 20 &&
                            offsetof(Z32I_REQUEST_RECORD, Oid) == 24 &&
                            offsetof(Z32I_REQUEST_RECORD, InformationBuffer) == 28);
/* Packed as well: natural alignment on x86-64 would put this pointer at 24. */
SDK_CHECK(packet_head, offsetof(Z32I_PACKET_BUFFER, CompletionRoutine) == 20);
/* Frequency lies unaligned at 10 and ends the record at 18, so packing must stay. The null pointer
   is never followed, because sizeof does not evaluate its operand; this gives a member's size
   without needing an object. */
SDK_CHECK(timestamp, sizeof(Z32I_TIMESTAMP_RECORD) == 18 && offsetof(Z32I_TIMESTAMP_RECORD, NtFamily) == 1 &&
                         offsetof(Z32I_TIMESTAMP_RECORD, DriverField2) == 2 &&
                         offsetof(Z32I_TIMESTAMP_RECORD, Frequency) == 10 &&
                         sizeof(((Z32I_TIMESTAMP_RECORD*)0)->Frequency) == 8);
/* The offsets step by Z32I_REGISTRY_TEXT: 260, 520, then 780 for the first identifier. Two 2-byte
   identifiers lead to OpenStatus at 784, and 4 more bytes make 788 on both targets. */
SDK_CHECK(adapter, sizeof(Z32I_ADAPTER_RECORD) == 788 && offsetof(Z32I_ADAPTER_RECORD, Title) == 260 &&
                       offsetof(Z32I_ADAPTER_RECORD, AdapterName) == 520 &&
                       offsetof(Z32I_ADAPTER_RECORD, VendorId) == 780 &&
                       offsetof(Z32I_ADAPTER_RECORD, DeviceId) == 782 &&
                       offsetof(Z32I_ADAPTER_RECORD, OpenStatus) == 784 && Z32I_REGISTRY_TEXT == 260);
SDK_CHECK(shared_state, sizeof(Z32I_SHARED_STATE) == 8 && offsetof(Z32I_SHARED_STATE, UnloadOnLastDetach) == 4);

/* ---- codes and identifiers. */
SDK_CHECK(control_codes, IOCTL_Z32I_BIND_ADAPTER == 0x80000000u && IOCTL_Z32I_OPEN_ADAPTER == 0x80000008u &&
                             IOCTL_Z32I_NDIS_REQUEST == 0x80000010u && IOCTL_Z32I_SEND_PACKET == 0x80000015u &&
                             IOCTL_Z32I_SEND_PACKET_EX == 0x80000019u && IOCTL_Z32I_READ_PACKET == 0x8000001Du &&
                             IOCTL_Z32I_READ_PACKET_EX == 0x80000021u && IOCTL_Z32I_CANCEL_READ == 0x80000025u &&
                             IOCTL_Z32I_PRIVATE_REQUEST == 0x80000028u &&
                             IOCTL_Z32I_SET_BPF_PROGRAM == 0x8000002Cu);
/* The function number sits above the two method bits: 3 * 4 + 1 = 0x0D. In the same way
   IOCTL_Z32I_SEND_PACKET, ending in 0x15, is function 5 with method 1. */
SDK_CHECK(control_function, Z32I_CTL(3, kMethodInDirect) == 0x8000000Du && kMethodBuffered == 0 &&
                                kMethodInDirect == 1);
SDK_CHECK(oids, OID_Z32I_UNLOAD_QUERY == 0xF0020106u && OID_Z32I_DISABLE_LOOPBACK == 0xF0020107u &&
                    OID_Z32I_TIMESTAMP_RESOLUTION == 0xF0020108u && OID_Z32I_TIMESTAMP_INFO == 0xF0020109u &&
                    OID_Z32I_PCI_IDS_BY_SLOT == 0xF0020500u && OID_NIC_PCI_IDS == 0xFF1C6B14u);
/* The traffic tests meet two of these at run time: the driver sees Z32I_STATUS_FAILURE preset in a
   request's Status, and refused arguments return Z32I_STATUS_ADAPTER_NOT_OPEN. */
SDK_CHECK(statuses, Z32I_STATUS_FAILURE == 0xC0000001u && Z32I_STATUS_ADAPTER_NOT_OPEN == 0xC0010012u &&
                        Z32I_STATUS_PENDING == 0x103u);
SDK_CHECK(pci_ids, TORVIN_VENDOR_ID == 0x1C6B && TORVIN_DEVICE_ID_A == 0x0A10 && TORVIN_DEVICE_ID_B == 0x0A11 &&
                       TORVIN_DEVICE_ID_C == 0x0B20 && TORVIN_DEVICE_ID_D == 0x0B21);
/* The sizeof checks need the texts to be arrays; through a pointer they would measure the pointer,
   4 or 8 bytes. */
SDK_CHECK(companions, ZARN_ALIVE_REPLY == 0x5A41524Eu && sizeof(kZarnMonTitle) == 8 &&
                          sizeof(kZarnMonCheckMessage) == 22 && sizeof(kZarnMonCloseMessage) == 17 &&
                          sizeof(kZarnDiagTitle) == 9 && sizeof(kZarnDiagCheckMessage) == 23 &&
                          sizeof(kZarnDiagCloseMessage) == 18);

/* ---- the exports: each prototype as a caller types it, in its convention.
   A mismatch is an incompatible-pointer diagnostic, an error here. */
typedef HANDLE(Z32I_CALL* OpenAdapterA)(LPCSTR);
typedef DWORD(Z32I_CALL* MakeRequest)(HANDLE, Z32I_REQUEST_RECORD*, LPOVERLAPPED, BOOL);
/* The last parameter is a one-byte BOOLEAN, unlike the four-byte BOOL of MakeRequest, so the two
   are not interchangeable. */
typedef DWORD(Z32I_CALL* PacketRead)(HANDLE, Z32I_PACKET_BUFFER*, LPDWORD, LPOVERLAPPED, BOOLEAN);
typedef BOOLEAN(Z32I_CALL* TimestampInformation)(HANDLE, Z32I_TIMESTAMP_RECORD*);
typedef DWORD(Z32I_CALL* AdapterInfo)(Z32I_ADAPTER_RECORD*);
/* Same parameters as MakeRequest, but with its own convention macro. x86-64 ignores stdcall and
   cdecl markings, so a mix-up between those two shows only in the i686 build. */
typedef DWORD(Z32I_BASIC* BasicMakeRequest)(HANDLE, Z32I_REQUEST_RECORD*, LPOVERLAPPED, BOOL);
/* struct bpf_insn must already be declared by the headers above. In C a tag first seen inside a
   parameter list is local to it, and the assignment below would not match. */
typedef unsigned int(Z32I_BASIC* BasicFilter)(const struct bpf_insn*, const unsigned char*, unsigned int,
                                              unsigned int);
typedef DWORD(WINAPI* ZarnuEntry)(DWORD, DWORD, DWORD);
typedef DWORD(WINAPI* ZarnuDetect)(DWORD, DWORD*, char*);

/* The initializer of sdk_entries is positional, so the member order must follow it. Exchanging two
   entries of the same type, such as ndis_request and private_request, would still compile. */
struct SdkEntries {
  OpenAdapterA open_adapter;
  MakeRequest ndis_request, private_request;
  PacketRead packet_read;
  TimestampInformation timestamp_information;
  AdapterInfo first_adapter, next_adapter;
  BasicMakeRequest basic_ndis_request;
  BasicFilter basic_filter;
  ZarnuEntry initialize, uninitialize, stop_companions;
  ZarnuDetect detect_9x, detect_nt;
};

#ifdef __cplusplus
extern "C" {
#endif
/* Referenced from the object so that every prototype is used. */
const struct SdkEntries sdk_entries = {
    Z32I_OpenAdapterA,        Z32I_MakeNdisRequest,  Z32I_MakePrivateRequest,
    Z32I_PacketRead,          Z32I_GetTimestampInformation, Z32I_GetFirstAdapterRegistryInfo,
    Z32I_GetNextAdapterRegistryInfo, VBW32N_MakeNdisRequest, VBbpf_filter,
    UninstInitialize,         UninstUnInitialize,    STOPRUNNINGZARN,
    IsTorvinNIC9X,            IsTorvinNICNT};
#ifdef __cplusplus
}
#endif
