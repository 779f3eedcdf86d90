// The teaming module's request record, as it crosses the private I/O control
// on the interface "trunx". Every request is one record in the caller's
// memory: a command code, the status the module writes back, and a body
// chosen by the code. All integers are little-endian; name fields hold a
// name's first 16 characters, zero-padded, with no terminator at 16 or more.
//
// How many bytes a request provides depends on its code (team_request_length).
#pragma once

#include <cstddef>
#include <cstdint>

constexpr unsigned long kPrivateIoctl = 0x89F8;  // SIOCDEVPRIVATE + 8, on every interface
constexpr char kTeamInterface[] = "trunx";
// Present exactly while the interface exists (the module is loaded).
constexpr char kTeamInterfacePath[] = "/sys/class/net/trunx";
constexpr size_t kNameField = 16;

enum TeamCode : uint32_t {
  kTeamIdentify = 0,
  kTeamUseAdapter = 1,
  kTeamCreateVadapter = 2,
  kTeamCreateAggregator = 3,
  kTeamDeleteAdapter = 4,
  kTeamDeleteVadapter = 5,
  kTeamDeleteAggregator = 6,
  kTeamAttachAdapter = 7,
  kTeamAttachVadapter = 8,
  kTeamDetachAdapter = 9,
  kTeamDetachVadapter = 10,
  kTeamQuery = 11,
  kTeamSetAggregatorAttr = 12,
  kTeamSetVadapterAttr = 14,
  kTeamCommit = 16,
  kTeamRelease = 17,
};

enum TeamSubop : uint32_t {
  kListAggregators = 0,
  kListAdapters = 1,
  kListVadapters = 2,
  kQueryAggregator = 3,
  kQueryAdapter = 4,
  kQueryVadapter = 5,
};

enum TeamAttr : uint32_t { kAttrVlanId = 0, kAttrPriority = 1, kAttrMode = 2 };

// Aggregation mode bits.
constexpr uint32_t kModeVlan = 0x01;
constexpr uint32_t kModeVlb = 0x02;
constexpr uint32_t kMode8023ad = 0x04;
constexpr uint32_t kModeGlb = 0x08;

// Adapter link bits (object query of an adapter); a clear bit means link up,
// half duplex, 10 Mbit/s.
constexpr uint32_t kLinkDown = 0x02;
constexpr uint32_t kLinkFullDuplex = 0x04;
constexpr uint32_t kLink100 = 0x10;

// Status the module writes for code 3 when the aggregator exists.
constexpr uint32_t kStatusAggregatorExists = 5;

struct team_header {
  uint32_t cmd;
  uint32_t status;
};

// Codes 1 to 6 and 16.
struct team_name_body {
  team_header hdr;
  char name[kNameField];
  uint8_t unused24[4];
  uint16_t create_arg;  // code 2: 5
  uint8_t unused30[10];
};

// Codes 7 to 10.
struct team_pair_body {
  team_header hdr;
  char name[kNameField];
  char aggregator[kNameField];
};

// Codes 12 and 14.
struct team_attr_body {
  team_header hdr;
  char name[kNameField];
  uint32_t attr;
  uint32_t value_len;  // always 4
  uint32_t value;
  uint8_t unused36[4];
};

// Code 0.
struct team_identify {
  team_header hdr;
  uint8_t unused8[20];
  char signature[36];  // zero-terminated text written by the module
};

// Code 11, sub-operations 0 to 2.
struct team_list_reply {
  team_header hdr;
  uint32_t subop;
  uint32_t length;  // 148
  int32_t count;
  char names[8][kNameField];
};

// Code 11, sub-operations 3 to 5: the object's name at 16, the reply after it.
struct team_object_query {
  team_header hdr;
  uint32_t subop;
  uint32_t length;  // 304
  char name[kNameField];
  union {
    struct {  // sub-operation 3
      uint8_t unused32[4];
      uint16_t mode;
      char adapters[8][kNameField];
      char vadapters[8][kNameField];
      uint16_t reserved;
      int32_t nadapters;
      int32_t nvadapters;
    } aggregator;
    struct {  // sub-operation 4
      uint32_t link;
      char aggregator[kNameField];
    } adapter;
    struct {  // sub-operation 5
      uint8_t unused32[4];
      char aggregator[kNameField];
      uint16_t vlan_id;
      uint8_t priority;
    } vadapter;
  } reply;
};

union team_request {
  team_header hdr;
  team_name_body name;
  team_pair_body pair;
  team_attr_body attr;
  team_identify identify;
  team_list_reply list;
  team_object_query object;
};

constexpr uint32_t kTeamBodyLength = 40;
constexpr uint32_t kTeamIdentifyLength = 64;
constexpr uint32_t kTeamReleaseLength = 8;
constexpr uint32_t kTeamListLength = 148;
constexpr uint32_t kTeamObjectLength = 304;

static_assert(sizeof(team_header) == 8);
static_assert(sizeof(team_name_body) == kTeamBodyLength);
static_assert(offsetof(team_name_body, name) == 8 && offsetof(team_name_body, create_arg) == 28);
static_assert(sizeof(team_pair_body) == kTeamBodyLength);
static_assert(offsetof(team_pair_body, name) == 8 && offsetof(team_pair_body, aggregator) == 24);
static_assert(sizeof(team_attr_body) == kTeamBodyLength);
static_assert(offsetof(team_attr_body, attr) == 24 && offsetof(team_attr_body, value_len) == 28 &&
              offsetof(team_attr_body, value) == 32);
static_assert(sizeof(team_identify) == kTeamIdentifyLength);
static_assert(offsetof(team_identify, signature) == 28);
static_assert(sizeof(team_list_reply) == kTeamListLength);
static_assert(offsetof(team_list_reply, subop) == 8 && offsetof(team_list_reply, length) == 12 &&
              offsetof(team_list_reply, count) == 16 && offsetof(team_list_reply, names) == 20);
static_assert(sizeof(team_object_query) == kTeamObjectLength);
static_assert(offsetof(team_object_query, name) == 16);
static_assert(offsetof(team_object_query, reply.aggregator.mode) == 36 &&
              offsetof(team_object_query, reply.aggregator.adapters) == 38 &&
              offsetof(team_object_query, reply.aggregator.vadapters) == 166 &&
              offsetof(team_object_query, reply.aggregator.nadapters) == 296 &&
              offsetof(team_object_query, reply.aggregator.nvadapters) == 300);
static_assert(offsetof(team_object_query, reply.adapter.link) == 32 &&
              offsetof(team_object_query, reply.adapter.aggregator) == 36);
static_assert(offsetof(team_object_query, reply.vadapter.aggregator) == 36 &&
              offsetof(team_object_query, reply.vadapter.vlan_id) == 52 &&
              offsetof(team_object_query, reply.vadapter.priority) == 54);
static_assert(sizeof(team_request) == kTeamObjectLength);

// The bytes a request of this code provides: 64 for code 0, 8 for code 17,
// its `length` for code 11, 40 for every other code.
constexpr uint32_t team_request_length(uint32_t cmd, uint32_t query_length) {
  if (cmd == kTeamIdentify) return kTeamIdentifyLength;
  if (cmd == kTeamRelease) return kTeamReleaseLength;
  if (cmd == kTeamQuery) return query_length;
  return kTeamBodyLength;
}
