// Character classes of the console's scanner.
#pragma once

#include <cstdint>

namespace scanner_chars {

enum : uint8_t {
  kName = 1,   // A-Z a-z 0-9 _ . -
  kPath = 2,   // the name characters and '/'
  kHex = 4,
  kDigit = 8,
  kAlpha = 16,
  kSkip = 32,  // blanks and every character that no rule but "skip it" takes
  kBlank = 64,    // ' ' and '\t'
  kNewline = 128,
};

struct ClassTable {
  uint8_t of[256];
};

constexpr ClassTable make_class_table() {
  ClassTable t{};
  for (int c = 0; c < 256; ++c) {
    uint8_t k = 0;
    bool digit = c >= '0' && c <= '9';
    bool alpha = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (digit || alpha || c == '_' || c == '.' || c == '-') k |= kName | kPath;
    if (c == '/') k |= kPath;
    if (digit || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f')) k |= kHex;
    if (digit) k |= kDigit;
    if (alpha) k |= kAlpha;
    bool special = c == '\n' || c == '!' || c == '=' || c == '#' || c == '/';
    if (!(k & kPath) && !special) k |= kSkip;
    if (c == ' ' || c == '\t') k |= kBlank;
    if (c == '\n') k |= kNewline;
    t.of[c] = k;
  }
  return t;
}

inline constexpr ClassTable kClass = make_class_table();

}  // namespace scanner_chars
