/*
 * Turns raw request records into one line of text each, for the teaming module and for adapter
 * drivers. Both entry points wrap the record in a Fields reader, take the code from its first four
 * bytes and pick the text by that code. The readers in Fields check nothing themselves, so each
 * branch calls has() for the furthest byte it needs before it reads a field. The lookup functions
 * return null for a code outside their group, which is how the team path finds the layout that
 * applies.
 */
#include "request_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "trunx/adapter_request.h"
#include "trunx/team_request.h"

namespace {

// Little-endian fields read from a byte record that may be short.
class Fields {
 public:
  // Keeps the caller's pointer without copying, so the record must outlive this object.
  Fields(const void* record, size_t length)
      : bytes_(static_cast<const unsigned char*>(record)), length_(length) {}
  // `end` is the offset just past the last byte wanted: has(8) covers bytes 0 to 7.
  bool has(size_t end) const { return end <= length_; }
  // Bytes 01 02 00 00 give 513. The top byte is made unsigned before the shift, since 0x80 << 24
  // does not fit a signed int.
  uint32_t u32(size_t at) const {
    return bytes_[at] | bytes_[at + 1] << 8 | bytes_[at + 2] << 16 | static_cast<uint32_t>(bytes_[at + 3]) << 24;
  }
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(bytes_[at] | bytes_[at + 1] << 8); }
  // strnlen stops at the field's end, so a name that fills the field with no terminating zero does
  // not run into the next one.
  std::string name(size_t at) const {
    const char* field = reinterpret_cast<const char*>(bytes_ + at);
    return std::string(field, strnlen(field, kNameField));
  }
  const unsigned char* at(size_t offset) const { return bytes_ + offset; }

 private:
  const unsigned char* bytes_;
  size_t length_;
};

const char* name_code(uint32_t code) {
  switch (code) {
    case kTeamUseAdapter: return "USE_ADAPTER";
    case kTeamCreateVadapter: return "CREATE_VADAPTER";
    case kTeamCreateAggregator: return "CREATE_AGGREGATOR";
    case kTeamDeleteAdapter: return "DELETE_ADAPTER";
    case kTeamDeleteVadapter: return "DELETE_VADAPTER";
    case kTeamDeleteAggregator: return "DELETE_AGGREGATOR";
    case kTeamCommit: return "COMMIT";
    default: return nullptr;
  }
}

const char* pair_code(uint32_t code) {
  switch (code) {
    case kTeamAttachAdapter: return "ATTACH_ADAPTER";
    case kTeamAttachVadapter: return "ATTACH_VADAPTER";
    case kTeamDetachAdapter: return "DETACH_ADAPTER";
    case kTeamDetachVadapter: return "DETACH_VADAPTER";
    default: return nullptr;
  }
}

const char* query_name(uint32_t subop) {
  switch (subop) {
    case kListAggregators: return "LIST_AGGREGATORS";
    case kListAdapters: return "LIST_ADAPTERS";
    case kListVadapters: return "LIST_VADAPTERS";
    case kQueryAggregator: return "QUERY_AGGREGATOR";
    case kQueryAdapter: return "QUERY_ADAPTER";
    case kQueryVadapter: return "QUERY_VADAPTER";
    default: return nullptr;
  }
}

// The first mode bit that matches wins, in the order 802.3AD, GLB, VLB; the VLAN bit is reported
// separately whatever the mode.
std::string mode_text(uint32_t bits) {
  const char* mode = (bits & kMode8023ad) ? "802.3AD" : (bits & kModeGlb) ? "GLB" : (bits & kModeVlb) ? "VLB" : "NONE";
  return std::string("mode=") + mode + " vlan=" + ((bits & kModeVlan) ? "1" : "0");
}

std::string short_record(const char* what, size_t length) {
  return std::string(what) + " (a record of only " + std::to_string(length) + " bytes)";
}

}  // namespace

std::string describe_team_request(const void* record, size_t length) {
  Fields f(record, length);
  if (!f.has(8)) return short_record("REQUEST", length);
  const uint32_t code = f.u32(0);
  // These two print no fields, so the eight bytes already checked are enough.
  if (code == kTeamRelease) return "RELEASE";
  if (code == kTeamIdentify) return "IDENTIFY";
  if (const char* what = name_code(code)) {
    if (!f.has(kTeamBodyLength)) return short_record(what, length);
    // COMMIT keeps its name at the same offset as the others, but that name is an aggregator's,
    // hence the other label.
    return std::string(what) + (code == kTeamCommit ? " aggr=" : " name=") + f.name(8);
  }
  if (const char* what = pair_code(code)) {
    if (!f.has(kTeamBodyLength)) return short_record(what, length);
    return std::string(what) + " name=" + f.name(8) + " aggr=" + f.name(24);
  }
  if (code == kTeamSetAggregatorAttr || code == kTeamSetVadapterAttr) {
    const bool aggregator = code == kTeamSetAggregatorAttr;
    // The attribute lies in the part that may be missing, so the label here comes from the code
    // alone.
    if (!f.has(kTeamBodyLength)) return short_record(aggregator ? "SET_MODE" : "SET_VADAPTER", length);
    const uint32_t attr = f.u32(24), value = f.u32(32);
    if (aggregator && attr == kAttrMode) return "SET_MODE aggr=" + f.name(8) + " " + mode_text(value);
    const char* attr_name = attr == kAttrVlanId ? "VLAN" : attr == kAttrPriority ? "PRIORITY" : "MODE";
    return std::string(aggregator ? "SET_AGGREGATOR" : "SET_VADAPTER") + " name=" + f.name(8) +
           " attr=" + attr_name + " value=" + std::to_string(value);
  }
  if (code == kTeamQuery && f.has(16)) {
    const char* what = query_name(f.u32(8));
    if (what == nullptr) return "QUERY subop=" + std::to_string(f.u32(8));
    // Relies on the numbering: subops up to kListVadapters are listings and carry no name. A new
    // listing numbered above it would be read as having one.
    if (f.u32(8) <= kListVadapters) return what;
    if (!f.has(32)) return short_record(what, length);
    // The subop sits at offset 8, so the name starts at 16 here, not at 8 as in the other team
    // requests.
    return std::string(what) + " name=" + f.name(16);
  }
  return "CODE_" + std::to_string(code);
}

std::string describe_adapter_request(const char* adapter, const void* record, size_t length) {
  Fields f(record, length);
  // `adapter` must not be null, as it is appended to a std::string.
  const std::string on = std::string(" adapter=") + adapter;
  if (!f.has(8)) return short_record("ADAPTER_REQUEST", length);
  const uint32_t code = f.u32(0);
  switch (code) {
    case kAdapterIdentify: return "IDENTIFY" + on;
    case kAdapterRequest3: return "REQUEST_3" + on;
    case kAdapterReadMode: return "READ_MODE" + on;
    case kAdapterReadMcam:
    case kAdapterReadVcam: return std::string(code == kAdapterReadMcam ? "READ_MCAM" : "READ_VCAM") + on;
    case kAdapterWriteMcam: {
      if (!f.has(kAdapterRequestLength)) return short_record("WRITE_MCAM", length);
      // Six pairs of digits, five colons and the terminating zero: 12 + 5 + 1 = 18.
      char mac[18];
      const unsigned char* m = f.at(20);
      snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      return "WRITE_MCAM" + on + " index=" + std::to_string(f.u32(8)) + " mac=" + mac;
    }
    case kAdapterWriteVcam:
      if (!f.has(kAdapterRequestLength)) return short_record("WRITE_VCAM", length);
      // The value is 16 bits at offset 20, where WRITE_MCAM has its address, and prints in
      // decimal: bytes 64 00 give value=100.
      return "WRITE_VCAM" + on + " index=" + std::to_string(f.u32(8)) + " value=" + std::to_string(f.u16(20));
    default: return "CODE_" + std::to_string(code) + on;
  }
}
