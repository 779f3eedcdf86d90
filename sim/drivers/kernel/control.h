// The stand-in protocol driver's control device: how tests lay out adapters,
// deliver frames, set the driver's answers and read back what it received.
// Shared by the driver (kernel/) and the tests' client (control_client.*).
//
// Every build (ZARNPKT3, ZARNPKT4, ZARNPKT5) has its own control device,
// "\\.\<name>Ctl". Controls are buffered; records are fixed-layout.
#pragma once

#include <stdint.h>

// Every start and every ZSIM_RESET begins with three adapters, each answering
// OID_GEN_VENDOR_ID with 0x1234 and OID_802_3_CURRENT_ADDRESS with
// 02:00:5A:52:4E:0n (n = index + 1):
//   0  "\Device\E100B1"      statistics device E100B1, with its DOS name (NT builds)
//   1  "\Device\{GUID}"      statistics device {GUID}, no DOS name (NT builds)
//   2  "0000"                 the 9x form of a name; no statistics device
#define ZSIM_DEFAULT_GUID "{6B1C0A3F-5C2D-4E1A-9F00-00A0C9123456}"

#define ZSIM_CTL(function) ((0x8001u << 16) | ((function) << 2) | 0u)

enum : uint32_t {
  ZSIM_RESET = ZSIM_CTL(0x800),             // in: none. Forgets adapters, opens, knobs; ends waiting I/O
  ZSIM_ADD_ADAPTER = ZSIM_CTL(0x801),       // in: ZsimAdapter; out: uint32_t index
  ZSIM_SET_OID = ZSIM_CTL(0x802),           // in: ZsimOid (length 0xFFFFFFFF removes it)
  ZSIM_FAIL_OID = ZSIM_CTL(0x803),          // in: ZsimOid (data unused; status 0 clears)
  ZSIM_DELIVER = ZSIM_CTL(0x804),           // in: ZsimFrame
  ZSIM_SET_KNOBS = ZSIM_CTL(0x805),         // in: ZsimKnobs
  ZSIM_COMPLETE_REQUESTS = ZSIM_CTL(0x806), // out: uint32_t requests completed
  ZSIM_GET_STATE = ZSIM_CTL(0x807),         // out: ZsimState
  ZSIM_GET_OPEN = ZSIM_CTL(0x808),          // in: uint32_t index; out: ZsimOpen
  ZSIM_SET_SLOT = ZSIM_CTL(0x809),          // in: ZsimSlot: the PCI identifiers at a bus and slot
};

constexpr uint32_t kZsimMaxAdapters = 12;  // room for naisvc's 8 beside the defaults
constexpr uint32_t kZsimMaxOpens = 64;
constexpr uint32_t kZsimOidBytes = 64;
constexpr uint32_t kZsimFrameBytes = 1514;
constexpr uint32_t kZsimKeptBytes = 80;  // bytes kept of names, frames, programs received
constexpr uint32_t kZsimKeptCodes = 32;
constexpr uint32_t kZsimKeptRequests = 8;
constexpr uint32_t kZsimMaxSlots = 8;

#pragma pack(push, 1)

struct ZsimAdapter {
  char name[64];         // bound by: NT "\Device\E100B1"; 9x "0000"
  char device_name[48];  // its statistics device "\Device\<device_name>"; "" for none
  uint32_t dos_link;     // 1: the statistics device also gets the DOS name <device_name>
};

struct ZsimOid {
  uint32_t adapter;
  uint32_t oid;
  uint32_t length;  // answer length, or the NDIS status for ZSIM_FAIL_OID
  uint8_t data[kZsimOidBytes];
};

// What OID_Z32I_PCI_IDS_BY_SLOT answers for a bus and slot (the driver's
// private query; slots not set are not answered).
struct ZsimSlot {
  uint16_t bus, slot;
  uint16_t vendor, device;
};

struct ZsimFrame {
  uint32_t adapter;
  uint32_t length;
  uint8_t data[kZsimFrameBytes];
};

// The driver's own answers.
struct ZsimKnobs {
  uint32_t pend_requests;        // 1: requests wait for ZSIM_COMPLETE_REQUESTS
  uint32_t unload_word;          // answer to OID_Z32I_UNLOAD_QUERY
  uint32_t private_failure;      // NDIS status for every private request; 0 answers normally
  uint32_t send_error;           // NTSTATUS of every send; 0 accepts them
  uint32_t timestamp_rejection;  // NDIS status for OID_Z32I_TIMESTAMP_INFO; 0 answers
  uint8_t timestamp[18];         // the timestamp information answered
  uint32_t read_error;           // NTSTATUS with which every read is refused at once; 0 reads
};

struct ZsimRequestSeen {
  uint32_t private_request;
  uint32_t status_in;  // the Status field as the driver received it
  uint32_t type;
  uint32_t oid;
  uint32_t length;
  uint32_t data_length;  // set requests: bytes of data kept
  uint8_t data[kZsimKeptBytes];
};

struct ZsimOpen {
  uint32_t in_use;
  uint32_t access;  // desired access of the open
  uint32_t share;   // share access of the open
  uint32_t closed;
  int32_t adapter;  // bound adapter, -1 if none
  uint32_t opened;  // IOCTL_Z32I_OPEN_ADAPTER accepted
  uint32_t code_count;
  uint32_t codes[kZsimKeptCodes];
  uint32_t bind_length;
  uint8_t bind_input[kZsimKeptBytes];
  uint32_t open_length;
  uint8_t open_input[kZsimKeptBytes];
  uint32_t request_count;
  ZsimRequestSeen requests[kZsimKeptRequests];  // the first ones
  uint32_t read_count;
  uint32_t read_status_in;   // 9x reads: the header's Status and driver results as received
  uint32_t read_results_in[2];
  uint32_t read_ex_count;  // 9x READ_PACKET_EX
  uint64_t read_ex_routine;  // its CompletionRoutine field
  uint32_t sent_count;
  uint32_t sent_length;
  uint8_t sent[kZsimKeptBytes];  // the last frame sent
  uint32_t bpf_length;
  uint8_t bpf[kZsimKeptBytes];
  uint32_t cancel_count;
  uint32_t cancel_length;
};

struct ZsimState {
  uint32_t opens;  // opens of the protocol device so far
  uint32_t live_handles;
  uint32_t pending_reads;
  uint32_t pending_requests;
  uint32_t loopback_length;  // 0xFFFFFFFF: never set
  uint8_t loopback[kZsimKeptBytes];
  uint32_t timestamp_resolution;  // 0xFFFFFFFF: never set
  uint32_t stats_queries;
  uint32_t last_stats_oid;
};

#pragma pack(pop)
