// The adapters' driver request records, as they cross the private I/O
// control (the same number as the teaming module's) on an adapter's
// interface (eth0, eth1, ...). Integers are little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

enum AdapterCode : uint32_t {
  kAdapterIdentify = 0,
  kAdapterRequest3 = 3,
  kAdapterWriteVcam = 8,
  kAdapterReadVcam = 9,
  kAdapterWriteMcam = 10,
  kAdapterReadMcam = 11,
  kAdapterReadMode = 13,
};

constexpr int kCamEntries = 32;
constexpr size_t kMacLength = 6;

// Codes 8 to 11 (212 bytes) and, in its first 24 bytes, code 13.
struct adapter_request {
  uint32_t cmd;
  uint32_t status;
  uint32_t first;  // code 13: the mode register (mode_reg)
  uint32_t entry_count;
  uint32_t enable_mask;  // bit i: entry i enabled
  // Multicast table: 32 addresses of 6 bytes. VLAN table: 32 little-endian
  // 16-bit words (low 12 bits the VLAN id) in the first 64 bytes.
  uint8_t entries[kCamEntries * kMacLength];
};

// Code 0, 56 bytes.
struct adapter_info {
  uint32_t cmd;
  uint32_t status;
  uint8_t unused8[43];
  uint8_t ver_major;
  uint8_t ver_minor;
  uint8_t unused53;
  uint8_t revision;
  uint8_t unused55;
};

constexpr uint32_t kAdapterRequestLength = 212;
constexpr uint32_t kAdapterModeLength = 24;
constexpr uint32_t kAdapterInfoLength = 56;
constexpr uint32_t kAdapterRequest3Length = 8;

static_assert(sizeof(adapter_request) == kAdapterRequestLength);
static_assert(offsetof(adapter_request, first) == 8 && offsetof(adapter_request, entry_count) == 12 &&
              offsetof(adapter_request, enable_mask) == 16 && offsetof(adapter_request, entries) == 20);
static_assert(sizeof(adapter_info) == kAdapterInfoLength);
static_assert(offsetof(adapter_info, ver_major) == 51 && offsetof(adapter_info, ver_minor) == 52 &&
              offsetof(adapter_info, revision) == 54);

// The bytes a request of this code provides; codes the programs never send
// are read as the 8-byte header alone.
constexpr uint32_t adapter_request_length(uint32_t cmd) {
  switch (cmd) {
    case kAdapterIdentify: return kAdapterInfoLength;
    case kAdapterReadMode: return kAdapterModeLength;
    case kAdapterWriteVcam:
    case kAdapterReadVcam:
    case kAdapterWriteMcam:
    case kAdapterReadMcam: return kAdapterRequestLength;
    default: return kAdapterRequest3Length;
  }
}
