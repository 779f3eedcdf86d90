// The adapter diagnostics: listings of the multicast and VLAN filter tables,
// writes of one entry, and the mode register with its bit names.
#include <cstdint>

#include "adapterio.h"
#include "commands.h"
#include "output.h"

namespace {

// The indexes from first to last that exist in a 32-entry table.
struct IndexRange {
  int first;
  int last;
};

IndexRange existing(int first, int last) {
  return {first < 0 ? 0 : first, last > kCamEntries - 1 ? kCamEntries - 1 : last};
}

bool marked(uint32_t mask, int index) { return (mask >> index) & 1u; }

}  // namespace

int show_mcam_cmd(const char* adapter, int first, int last) {
  uint8_t entries[kCamEntries * kMacLength] = {};
  uint32_t mask = 0;
  read_mcam(adapter, entries, &mask);
  IndexRange range = existing(first, last);
  for (int i = range.first; i <= range.last; ++i) {
    const uint8_t* e = entries + i * kMacLength;
    out_printf(marked(mask, i) ? "[%2d] * %02X:%02X:%02X:%02X:%02X:%02X\n"
                               : "[%2d]   %02X:%02X:%02X:%02X:%02X:%02X\n",
               i, e[0], e[1], e[2], e[3], e[4], e[5]);
  }
  return 0;
}

int show_vcam_cmd(const char* adapter, int first, int last) {
  uint8_t entries[kCamEntries * 2] = {};
  uint32_t mask = 0;
  read_vcam(adapter, entries, &mask);
  IndexRange range = existing(first, last);
  for (int i = range.first; i <= range.last; ++i) {
    auto vlan = static_cast<unsigned short>((entries[2 * i] | entries[2 * i + 1] << 8) & 0xfff);
    out_printf(marked(mask, i) ? "[%2d] * %03hx\n" : "[%2d]   %03hx\n", i, vlan);
  }
  return 0;
}

int write_mcam_cmd(const char* adapter, int index, const unsigned char mac[6]) {
  uint8_t address[kMacLength];
  for (size_t i = 0; i < kMacLength; ++i) address[i] = mac[i];
  write_mcam(adapter, index, address);
  return 0;
}

int write_vcam_cmd(const char* adapter, int index, int value) {
  write_vcam(adapter, index, static_cast<uint16_t>(value & 0xffff));
  return 0;
}

int show_mode_cmd(const char* adapter) {
  uint32_t mode = 0;
  read_mode(adapter, &mode);
  out_printf("mode=%lx\n", static_cast<unsigned long>(mode));
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kBits[] = {{0x01, "DISAU "}, {0x10, "PQEN "},  {0x20, "RTGOPT "},
               {0x02, "DISAB "}, {0x04, "DISAM "}, {0x08, "VIDFR "}};
  for (const auto& b : kBits) {
    if (mode & b.bit) out_put(b.name);
  }
  out_put("\n");
  return 0;
}
