// The stand-in KELDA driver's control device "\\.\KELDACtl": how tests lay
// out the simulated PCI bus behind it and read back what the driver was
// asked. Shared by the driver and the tests; records are fixed-layout.
//
// The bus: up to kKeldaMaxSlots occupied slots, each with its 256 bytes of
// configuration space; every other slot reads all ones. Every start and
// every KELDA_RESET begins with an empty bus and cleared counters.
//
// A failing start: a REG_DWORD value kKeldaStartStatusValue under the KELDA
// service's key that holds an NTSTATUS failure makes DriverEntry return it,
// so that the service does not start.
#pragma once

#include <stdint.h>

#define KELDA_CTL(function) ((0x8002u << 16) | ((function) << 2) | 0u)

enum : uint32_t {
  KELDA_RESET = KELDA_CTL(0x800),     // in: none
  KELDA_ADD_SLOT = KELDA_CTL(0x801),  // in: KeldaSlot
  KELDA_GET_COUNTS = KELDA_CTL(0x802),  // out: KeldaCounts
  KELDA_GET_LOG = KELDA_CTL(0x803),   // out: uint16_t[kKeldaLogEntries], the location word of each request
};

constexpr uint32_t kKeldaMaxSlots = 16;
constexpr wchar_t kKeldaStartStatusValue[] = L"StartStatus";
constexpr uint32_t kKeldaLogEntries = 1100;

#pragma pack(push, 1)

struct KeldaSlot {
  uint16_t location;      // bus * 256 + device * 8 + function
  uint16_t reply_length;  // 0: as many bytes as asked; else at most this many
  uint8_t config[256];
};

struct KeldaCounts {
  uint32_t opens;     // opens of "\\.\KELDA"
  uint32_t closes;
  uint32_t requests;  // writes of a whole, valid request
  uint32_t refused;   // writes refused (wrong size or code)
  uint32_t reads;
  uint32_t logged;    // entries in the request log
  uint32_t starts;    // DriverEntry calls since the driver file was loaded
  uint32_t sharing_refused;  // opens of "\\.\KELDA" refused for their access or sharing
};

#pragma pack(pop)

static_assert(sizeof(KeldaSlot) == 260);
static_assert(sizeof(KeldaCounts) == 32);
