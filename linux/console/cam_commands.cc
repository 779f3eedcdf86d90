// The adapter diagnostics: listings of the multicast and VLAN filter tables,
// writes of one entry, and the mode register with its bit names.
#include "cam_listing.h"

#include <cstdio>
#include <cstring>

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

// "[%2d] * " and "[%2d]   " for every index below 100, eight bytes each
// (the eighth is the first byte of what follows).
struct IndexPrefixes {
  char text[2][100][8];
};

constexpr IndexPrefixes make_prefixes() {
  IndexPrefixes p{};
  for (int marked = 0; marked < 2; ++marked) {
    for (int index = 0; index < 100; ++index) {
      char* out = p.text[marked][index];
      out[0] = '[';
      out[1] = index < 10 ? ' ' : static_cast<char>('0' + index / 10);
      out[2] = static_cast<char>('0' + index % 10);
      out[3] = ']';
      out[4] = ' ';
      out[5] = marked ? '*' : ' ';
      out[6] = ' ';
      out[7] = ' ';
    }
  }
  return p;
}

constexpr IndexPrefixes kPrefixes = make_prefixes();

// "%02X:" for every byte value.
struct HexBytes {
  char text[256][4];
};

constexpr HexBytes make_hex_bytes() {
  constexpr char kUpper[] = "0123456789ABCDEF";
  HexBytes h{};
  for (int b = 0; b < 256; ++b) {
    h.text[b][0] = kUpper[b >> 4];
    h.text[b][1] = kUpper[b & 0xf];
    h.text[b][2] = ':';
    h.text[b][3] = ':';
  }
  return h;
}

constexpr HexBytes kHexBytes = make_hex_bytes();

// Writes "[%2d] * " or "[%2d]   " (and may write one byte more); returns 7.
size_t format_listing_index(char* out, int index, bool is_marked) {
  if (index >= 0 && index < 100) {
    memcpy(out, kPrefixes.text[is_marked ? 1 : 0][index], 8);
    return 7;
  }
  int n = snprintf(out, kListingLineMax, is_marked ? "[%2d] * " : "[%2d]   ", index);
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

// Listings print hundreds of lines a second in scripts, so the two line
// formats are built by hand; a test holds them to their printf formats
// "[%2d] * %02X:%02X:%02X:%02X:%02X:%02X\n" / "[%2d]   ..." and
// "[%2d] * %03hx\n" / "[%2d]   %03hx\n".

size_t format_mcam_line(char* out, int index, bool is_marked, const uint8_t* entry) {
  size_t n = format_listing_index(out, index, is_marked);
  for (size_t b = 0; b < kMacLength; ++b, n += 3) memcpy(out + n, kHexBytes.text[entry[b]], 4);  // "XX:" and one more
  out[n - 1] = '\n';  // in place of the last colon
  return n;
}

size_t format_vcam_line(char* out, int index, bool is_marked, uint16_t vlan) {
  static constexpr char kLower[] = "0123456789abcdef";
  size_t n = format_listing_index(out, index, is_marked);
  out[n++] = kLower[(vlan >> 8) & 0xf];
  out[n++] = kLower[(vlan >> 4) & 0xf];
  out[n++] = kLower[vlan & 0xf];
  out[n++] = '\n';
  return n;
}

int show_mcam_cmd(const char* adapter, int first, int last) {
  uint8_t entries[kCamEntries * kMacLength] = {};
  uint32_t mask = 0;
  read_mcam(adapter, entries, &mask);
  IndexRange range = existing(first, last);
  char listing[kCamEntries * kListingLineMax];  // one output call for the whole listing
  size_t n = 0;
  for (int i = range.first; i <= range.last; ++i) {
    n += format_mcam_line(listing + n, i, marked(mask, i), entries + i * kMacLength);
  }
  out_put({listing, n});
  return 0;
}

int show_vcam_cmd(const char* adapter, int first, int last) {
  uint8_t entries[kCamEntries * 2] = {};
  uint32_t mask = 0;
  read_vcam(adapter, entries, &mask);
  IndexRange range = existing(first, last);
  char listing[kCamEntries * kListingLineMax];
  size_t n = 0;
  for (int i = range.first; i <= range.last; ++i) {
    auto vlan = static_cast<uint16_t>((entries[2 * i] | entries[2 * i + 1] << 8) & 0xfff);
    n += format_vcam_line(listing + n, i, marked(mask, i), vlan);
  }
  out_put({listing, n});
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
  // "mode=%lx\n", by hand: the register in lower-case hexadecimal, no leading zeros.
  char text[sizeof "mode=ffffffff\n"] = "mode=";
  size_t n = 5;
  int shift = 28;
  while (shift > 0 && ((mode >> shift) & 0xf) == 0) shift -= 4;
  for (; shift >= 0; shift -= 4) text[n++] = "0123456789abcdef"[(mode >> shift) & 0xf];
  text[n++] = '\n';
  out_put({text, n});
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
