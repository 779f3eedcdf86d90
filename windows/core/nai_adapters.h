// naisvc's adapter layer as plain functions: the table of up to 8 of the
// maker's adapters found through the packet library's registry walk, the
// row lookups by DMI key, and every statistics query with its requests and
// conversions. The packet library comes in through PktCalls and the request
// path through Querier, so that all of it runs over fakes natively.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zarnpkt_records.h"

namespace naisvc {

constexpr uint32_t kMaxAdapters = 8;
constexpr uintptr_t kInvalidHandle = ~uintptr_t{0};
constexpr uint32_t kTextArea = 260;   // texts are produced into this much
constexpr uint32_t kTextOffered = 256;  // of which the driver is offered this much

struct AdapterRow {
  uint32_t index;  // 1, 2, ... without gaps: the rows' key in the DMI groups
  uintptr_t handle;
};

struct AdapterTable {
  AdapterRow rows[kMaxAdapters];
  uint32_t count;
};

// The packet library, as discovery uses it.
struct PktCalls {
  void* context;
  bool (*is_windows95)(void* context);
  uint32_t (*first_entry)(void* context, Z32I_ADAPTER_RECORD* record);  // 0: an entry was written
  uint32_t (*next_entry)(void* context, Z32I_ADAPTER_RECORD* record);
  uintptr_t (*open_adapter)(void* context, const char* name);
  uint32_t (*last_error)(void* context);
};

// "\Device\" + AdapterName on the NT family, AdapterName unchanged on 95/98.
constexpr size_t kAdapterNameBuffer = 8 + Z32I_REGISTRY_TEXT;
void FormAdapterName(bool windows95, const char* adapter_name, char (&name)[kAdapterNameBuffer]);

// Walks the library's entries and fills `table` with every adapter of the
// maker that opens. kTableFull: a ninth adapter of the maker turned up (the
// caller shows its message and ends); the table then holds the first 8.
enum class Discovery { kDone, kTableFull };
Discovery FillAdapterTable(const PktCalls& calls, AdapterTable* table);

// Row lookups. No key (null) names the first row.
bool FindAdapterByKey(const AdapterTable& table, const uint32_t* key, uintptr_t* handle);
bool FindNextAdapterByKey(const AdapterTable& table, uint32_t key, uintptr_t* handle);
bool LookupRowIndex(const AdapterTable& table, uintptr_t handle, uint32_t* index);

// Sends one filled query record and waits for it; 0 is success.
struct Querier {
  void* context;
  uint32_t (*request)(void* context, uintptr_t handle, Z32I_REQUEST_RECORD* record);
};

// The driver's private OIDs 0x11, 0x12 and 0x13.
constexpr uint32_t PrivateOid(uint32_t low) { return 0xFF000000u | (uint32_t{TORVIN_VENDOR_ID} << 8) | low; }

// One request of a sum; an optional one that fails adds nothing.
struct SumStep {
  uint32_t oid;
  bool optional;
};

// The statistics operations, one per attribute that needs the driver.
enum class Query {
  kPermanentAddress,
  kCurrentAddress,
  kLinkSpeed,
  kFramesSent,
  kFramesReceived,
  kTransmitErrors,
  kReceiveErrors,
  kBytesSent,
  kBytesReceived,
  kBufferErrors,
  kLineErrors,
  kDriverVersion,
  kNdisVersion,
  kPrivateText11,
  kPrivateText12,
};

// What a query produced: a number (integer or counter) or a text.
struct QueryResult {
  uint64_t number;
  char text[kTextArea];
};

// Runs `query` against `handle`; false when a required request failed.
bool RunQuery(const Querier& querier, uintptr_t handle, Query query, QueryResult* result);

// The conversions, on their own.
void AddressText(const uint8_t* bytes, char (&text)[13]);
uint32_t LinkSpeedMbits(uint32_t hundreds_of_bits);
void DriverVersionText(uint32_t private_value, uint32_t vendor_value, char (&text)[kTextArea]);
void NdisVersionText(uint64_t answer, char (&text)[kTextArea]);

// The requests of the summed counters, in order (tests pin them).
struct SumSteps {
  const SumStep* steps;
  size_t count;
};
SumSteps StepsOf(Query query);

}  // namespace naisvc
