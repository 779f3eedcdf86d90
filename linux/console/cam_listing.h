// The lines of a filter-table listing, for an index 0 to 99.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kListingLineMax = 32;

// "[ 5] * 01:00:5E:00:00:01\n" (marked) or "[ 5]   ...": six upper-case bytes.
size_t format_mcam_line(char* out, int index, bool is_marked, const uint8_t* entry);
// "[ 5] * 064\n" or "[ 5]   064\n": the low 12 bits in lower-case hex.
size_t format_vcam_line(char* out, int index, bool is_marked, uint16_t vlan);
