// What the stand-in driver answers for row r of naisvc's table (naisim.exe
// sets it; the tests expect it): every OID naisvc asks, distinct per row.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "torvin_ids.h"

struct OidValue {
  uint32_t oid;
  uint32_t length;
  uint8_t data[64];
};

struct AdapterValues {
  std::vector<OidValue> oids;
};

inline OidValue Number(uint32_t oid, uint64_t value, uint32_t length) {
  OidValue o{oid, length, {}};
  for (uint32_t i = 0; i < length && i < 8; ++i) o.data[i] = static_cast<uint8_t>(value >> (8 * i));
  return o;
}

inline OidValue Text(uint32_t oid, const char* text) {
  OidValue o{oid, static_cast<uint32_t>(strlen(text) + 1), {}};
  memcpy(o.data, text, o.length);
  return o;
}

inline uint32_t Private(uint32_t low) { return 0xFF000000u | (uint32_t{TORVIN_VENDOR_ID} << 8) | low; }

// Even rows answer the summed counters in mixed widths, as drivers do: the
// first counter of each sum with 8 bytes and its high half set, later ones
// with only the low 4 bytes.
inline AdapterValues ValuesOfRow(uint32_t r) {
  const bool mixed = r % 2 == 0;
  const uint64_t high = mixed ? 0x100000000ull : 0;
  const uint32_t later = mixed ? 4 : 8;
  AdapterValues v;
  OidValue permanent{0x01010101, 6, {0x02, 0x00, 0x5A, 0x52, 0x50, static_cast<uint8_t>(r)}};
  OidValue current{0x01010102, 6, {0x02, 0x00, 0x5A, 0x52, 0x4E, static_cast<uint8_t>(r)}};
  v.oids = {permanent, current,
            Number(0x00010107, r % 2 == 1 ? 1000000 : 100000, 4),
            Number(0x00020101, r == 8 ? 0x100000005ull : 1000 + r, 8),  // row 8 beyond 32 bits
            Number(0x00020102, 2000 + r, 8),
            Number(0x00020103, r, 4),  // a driver that writes 4 bytes of a counter
            Number(0x00020104, 2 * r, 8),
            Number(0x00020201, high + 100000 * r, 8), Number(0x00020203, 1000 * r, later),
            Number(0x00020205, 10 * r, 8),
            Number(0x00020207, 2 * high + 200000 * r, 8), Number(0x00020209, 2000 * r, later),
            Number(0x0002020B, 20 * r, later),
            Number(0x01020203, 3 * high + 3 * r, 8), Number(0x01020204, 4 * r, later),
            Number(0x01020101, 4 * high + 5 * r, 8), Number(0x0002020D, 6 * r, later),
            Number(0x01020206, 7 * r, later), Number(0x01020205, 8 * r, later),
            Number(Private(0x13), (3u << 16) | r, 4), Number(0x00010116, 258, 4),
            // NDIS 5.0 in the low 16 bits of 4 bytes, above them what a driver may leave
            Number(0x00010110, 0xA5A50500, 4)};
  char text[64];
  snprintf(text, sizeof text, "TORVIN FE Adapter #%u", r);
  v.oids.push_back(Text(Private(0x11), text));
  snprintf(text, sizeof text, "TVN-100-%u", r);
  v.oids.push_back(Text(Private(0x12), text));
  return v;
}
