/*
 * Fills the caller's table with opened adapters and answers statistics queries by sending OID
 * requests to them. FillAdapterTable comes first: the handles it stores are what the row lookups
 * return and what RunQuery sends its requests on. RunQuery clears the result, then takes the path
 * for an address, a text, a version, the link speed or a sum of counters. No state is kept here
 * between calls; it stays in the caller's table and result.
 */
#include "nai_adapters.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace naisvc {
namespace {

constexpr char kDevicePrefix[] = "\\Device\\";

// NDIS object identifiers of the queries.
constexpr uint32_t kOidPermanentAddress = 0x01010101;
constexpr uint32_t kOidCurrentAddress = 0x01010102;
constexpr uint32_t kOidLinkSpeed = 0x00010107;
constexpr uint32_t kOidDriverVersion = 0x00010110;
constexpr uint32_t kOidVendorDriverVersion = 0x00010116;

constexpr SumStep kFramesSent[] = {{0x00020101, false}};
constexpr SumStep kFramesReceived[] = {{0x00020102, false}};
constexpr SumStep kTransmitErrors[] = {{0x00020103, false}};
constexpr SumStep kReceiveErrors[] = {{0x00020104, false}};
// The third request may fail and then adds nothing, but a failure of either of the first two fails
// the whole query.
constexpr SumStep kBytesSent[] = {{0x00020201, false}, {0x00020203, false}, {0x00020205, true}};
constexpr SumStep kBytesReceived[] = {{0x00020207, false}, {0x00020209, false}, {0x0002020B, false}};
constexpr SumStep kBufferErrors[] = {{0x01020203, false}, {0x01020204, false}};
constexpr SumStep kLineErrors[] = {{0x01020101, false}, {0x0002020D, true}, {0x01020206, false}, {0x01020205, false}};

// One request record, filled once per operation; only the OID changes
// between the requests of a sum.
struct Request {
  Z32I_REQUEST_RECORD record{};

  // The record keeps only a pointer to the buffer, so the buffer must outlive each send.
  Request(void* buffer, uint32_t length) {
    record.RequestType = 0;
    record.InformationBuffer = buffer;
    record.InformationBufferLength = length;
    record.BytesWritten = 0;
    record.BytesNeeded = 0;
  }
  bool send(const Querier& q, uintptr_t handle, uint32_t oid) {
    record.Oid = oid;
    return q.request(q.context, handle, &record) == 0;
  }
};

// Works down from the highest byte, so the host's byte order plays no part: the bytes 34 12 give
// 0x12, then 0x1234.
uint64_t ReadLe(const uint8_t* b, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[i];
  return v;
}

// The driver is offered 256 of the area's 260 bytes. The last four keep the zeros from RunQuery's
// memset, so a text that fills all 256 is still ended.
bool QueryText(const Querier& q, uintptr_t handle, uint32_t oid, QueryResult* result) {
  // The driver writes its zero-ended text; the area stands as it is.
  Request request(result->text, kTextOffered);
  return request.send(q, handle, oid);
}

bool QueryAddress(const Querier& q, uintptr_t handle, uint32_t oid, QueryResult* result) {
  // AddressText reads the first six bytes only. The zeros make a shorter answer come out as 00
  // pairs instead of stack contents.
  uint8_t bytes[13] = {};
  Request request(bytes, sizeof bytes);
  if (!request.send(q, handle, oid)) return false;
  char text[13];
  AddressText(bytes, text);
  memcpy(result->text, text, sizeof text);
  return true;
}

bool QuerySum(const Querier& q, uintptr_t handle, SumSteps sum, QueryResult* result) {
  uint8_t buffer[8];
  Request request(buffer, sizeof buffer);
  uint64_t total = 0;
  for (size_t i = 0; i < sum.count; ++i) {
    // Zeroed before each request: a driver that writes only the low 4 bytes
    // must not leave the high half of an earlier answer behind.
    memset(buffer, 0, sizeof buffer);
    // A required step that fails returns before result->number is set, so no partial total gets
    // out.
    if (!request.send(q, handle, sum.steps[i].oid)) {
      if (sum.steps[i].optional) continue;
      return false;
    }
    total += ReadLe(buffer, 8);  // wraps at 2^64
  }
  result->number = total;
  return true;
}

}  // namespace

// The precision stops the read of adapter_name one short of its field size. With the 8-character
// prefix and the zero, the longest name fills the buffer exactly.
void FormAdapterName(bool windows95, const char* adapter_name, char (&name)[kAdapterNameBuffer]) {
  snprintf(name, sizeof name, "%s%.*s", windows95 ? "" : kDevicePrefix, static_cast<int>(Z32I_REGISTRY_TEXT - 1),
           adapter_name);
}

Discovery FillAdapterTable(const PktCalls& calls, AdapterTable* table) {
  table->count = 0;
  Z32I_ADAPTER_RECORD record{};
  for (uint32_t more = calls.first_entry(calls.context, &record); more == 0;
       more = calls.next_entry(calls.context, &record)) {
    if (record.VendorId != TORVIN_VENDOR_ID) continue;
    // Tested after the vendor check and before the open: other makers' entries never fill the
    // table, while a ninth of this maker ends the walk even if it could not have been opened.
    if (table->count == kMaxAdapters) return Discovery::kTableFull;
    // The library may hand back a name that fills its field: end it there.
    record.AdapterName[Z32I_REGISTRY_TEXT - 1] = '\0';
    char name[kAdapterNameBuffer];
    FormAdapterName(calls.is_windows95(calls.context), record.AdapterName, name);
    uintptr_t handle = calls.open_adapter(calls.context, name);
    // The last error is read after every open: reading it clears it.
    uint32_t error = calls.last_error(calls.context);
    if (handle == kInvalidHandle || error != 0) continue;
    // The index follows the rows kept, not the entries seen. If the second of three adapters fails
    // to open, the others get 1 and 2.
    table->rows[table->count] = AdapterRow{table->count + 1, handle};
    ++table->count;
  }
  return Discovery::kDone;
}

// A null key matches the first row at once. An empty table gives false, and *handle is then left
// unwritten.
bool FindAdapterByKey(const AdapterTable& table, const uint32_t* key, uintptr_t* handle) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (key == nullptr || table.rows[i].index == *key) {
      *handle = table.rows[i].handle;
      return true;
    }
  }
  return false;
}

bool FindNextAdapterByKey(const AdapterTable& table, uint32_t key, uintptr_t* handle) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.rows[i].index != key) continue;
    // The last row has no successor. The caller gets the same false as for an unknown key.
    if (i + 1 == table.count) return false;
    *handle = table.rows[i + 1].handle;
    return true;
  }
  return false;
}

bool LookupRowIndex(const AdapterTable& table, uintptr_t handle, uint32_t* index) {
  for (uint32_t i = 0; i < table.count; ++i) {
    if (table.rows[i].handle == handle) {
      *index = table.rows[i].index;
      return true;
    }
  }
  return false;
}

// The high half of each byte comes first, so 0x4F becomes "4F". Exactly six bytes are read, giving
// 12 digits and the zero.
void AddressText(const uint8_t* bytes, char (&text)[13]) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (int i = 0; i < 6; ++i) {
    text[2 * i] = kHex[bytes[i] >> 4];
    text[2 * i + 1] = kHex[bytes[i] & 0xF];
  }
  text[12] = '\0';
}

// The driver counts in units of 100 bit/s: 1000000 gives 100, and anything under 10000 gives 0.
uint32_t LinkSpeedMbits(uint32_t hundreds_of_bits) { return hundreds_of_bits / 10000; }

void DriverVersionText(uint32_t a, uint32_t b, char (&text)[kTextArea]) {
  snprintf(text, sizeof text, "%u.%u.%u.%u", b >> 8, b & 0xFF, a >> 16, a & 0xFFFF);
}

// Only the low 16 bits count: 0x0501 gives "5.1".
void NdisVersionText(uint64_t answer, char (&text)[kTextArea]) {
  uint32_t v = static_cast<uint32_t>(answer & 0xFFFF);
  snprintf(text, sizeof text, "%u.%u", v >> 8, v & 0xFF);
}

SumSteps StepsOf(Query query) {
  switch (query) {
    case Query::kFramesSent: return {kFramesSent, std::size(kFramesSent)};
    case Query::kFramesReceived: return {kFramesReceived, std::size(kFramesReceived)};
    case Query::kTransmitErrors: return {kTransmitErrors, std::size(kTransmitErrors)};
    case Query::kReceiveErrors: return {kReceiveErrors, std::size(kReceiveErrors)};
    case Query::kBytesSent: return {kBytesSent, std::size(kBytesSent)};
    case Query::kBytesReceived: return {kBytesReceived, std::size(kBytesReceived)};
    case Query::kBufferErrors: return {kBufferErrors, std::size(kBufferErrors)};
    case Query::kLineErrors: return {kLineErrors, std::size(kLineErrors)};
    default: return {nullptr, 0};
  }
}

bool RunQuery(const Querier& q, uintptr_t handle, Query query, QueryResult* result) {
  // QueryText relies on this clearing for the end of its text.
  memset(result, 0, sizeof *result);
  switch (query) {
    case Query::kPermanentAddress: return QueryAddress(q, handle, kOidPermanentAddress, result);
    case Query::kCurrentAddress: return QueryAddress(q, handle, kOidCurrentAddress, result);
    case Query::kLinkSpeed: {
      uint8_t bytes[4] = {};
      Request request(bytes, sizeof bytes);
      if (!request.send(q, handle, kOidLinkSpeed)) return false;
      result->number = LinkSpeedMbits(static_cast<uint32_t>(ReadLe(bytes, 4)));
      return true;
    }
    case Query::kDriverVersion: {
      uint8_t a[4] = {}, b[4] = {};
      Request first(a, sizeof a);
      // Both requests must succeed; the text is formed only once both answers are in.
      if (!first.send(q, handle, PrivateOid(0x13))) return false;
      Request second(b, sizeof b);
      if (!second.send(q, handle, kOidVendorDriverVersion)) return false;
      DriverVersionText(static_cast<uint32_t>(ReadLe(a, 4)), static_cast<uint32_t>(ReadLe(b, 4)), result->text);
      return true;
    }
    case Query::kNdisVersion: {
      uint8_t bytes[8] = {};
      Request request(bytes, sizeof bytes);
      if (!request.send(q, handle, kOidDriverVersion)) return false;
      NdisVersionText(ReadLe(bytes, 8), result->text);
      return true;
    }
    case Query::kPrivateText11: return QueryText(q, handle, PrivateOid(0x11), result);
    case Query::kPrivateText12: return QueryText(q, handle, PrivateOid(0x12), result);
    // The eight summed counters come here, each with its steps from StepsOf.
    default: return QuerySum(q, handle, StepsOf(query), result);
  }
}

}  // namespace naisvc
