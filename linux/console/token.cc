#include "token.h"

#include <cstring>

namespace {

constexpr size_t kLongestReserved = 10;

// A word of up to 10 upper-case letters packed into two integers, so that a
// lookup compares numbers instead of strings.
struct Packed {
  uint64_t low = 0;
  uint64_t high = 0;
  bool operator==(const Packed&) const = default;
};

constexpr Packed pack_upper(std::string_view word) {
  Packed p;
  for (size_t i = 0; i < word.size(); ++i) {
    uint64_t c = static_cast<unsigned char>(word[i]);
    if (i < 8) p.low |= c << (8 * i);
    else p.high |= c << (8 * (i - 8));
  }
  return p;
}

// A perfect hash of the packed words into 128 slots: every reserved word has
// a slot of its own, so a lookup compares one entry. The multiplier was found
// by search; make_slots() refuses to compile if two words ever share a slot.
constexpr uint64_t kHashMultiplier = 0x6100c2e33d8f33cbull;
constexpr int kHashBits = 7;

constexpr unsigned slot_of(const Packed& p) {
  return static_cast<unsigned>(((p.low ^ (p.high << 7)) * kHashMultiplier) >> (64 - kHashBits));
}

struct Slot {
  Packed key;
  Tok kind = Tok::NAME;  // NAME: no reserved word here
  bool used = false;
};

struct Slots {
  Slot slot[1 << kHashBits];
};

constexpr Slots make_slots() {
  Slots slots{};
  for (const Reserved& r : kReserved) {
    Packed key = pack_upper(r.word);
    Slot& s = slots.slot[slot_of(key)];
    if (s.used) throw "two reserved words share a hash slot";
    s = Slot{key, r.kind, true};
  }
  return slots;
}

constexpr Slots kSlots = make_slots();

// Per word length: the mask that keeps a word's own letters, upper-cased
// (clearing bit 5 makes a letter upper case), and drops what follows it.
struct LengthMasks {
  uint64_t low[kLongestReserved + 1];
  uint64_t high[kLongestReserved + 1];
};

constexpr LengthMasks make_masks() {
  constexpr uint64_t kUpper = ~0x2020202020202020ull;
  LengthMasks m{};
  for (size_t n = 0; n <= kLongestReserved; ++n) {
    m.low[n] = kUpper & (n >= 8 ? ~0ull : (1ull << (8 * n)) - 1);
    m.high[n] = kUpper & (n <= 8 ? 0 : (1ull << (8 * (n - 8))) - 1);
  }
  return m;
}

constexpr LengthMasks kMasks = make_masks();

}  // namespace

Tok reserved_letters(const char* p, size_t n, bool* is_execute) {
  *is_execute = false;
  if (n < 2 || n > kLongestReserved) return Tok::NAME;
  Packed key;
  memcpy(&key.low, p, 8);
  memcpy(&key.high, p + 8, 8);
  key.low &= kMasks.low[n];
  key.high &= kMasks.high[n];
  const Slot& slot = kSlots.slot[slot_of(key)];
  if (slot.key == key) {  // an empty slot holds no word of two or more letters
    if (slot.kind == Tok::END) {
      *is_execute = true;
      return Tok::NAME;
    }
    return slot.kind;
  }
  return Tok::NAME;
}

const char* token_name(Tok kind) {
  switch (kind) {
    case Tok::END: return "END";
    case Tok::EOL: return "EOL";
    case Tok::NAME: return "NAME";
    case Tok::NUMBER: return "NUMBER";
    case Tok::PATH: return "PATH";
    case Tok::MAC: return "MAC";
    case Tok::SHELLCMD: return "SHELLCMD";
    case Tok::EQUALS: return "=";
    case Tok::BYE: return "BYE";
    case Tok::BOOL: return "TRUE";
    default: break;
  }
  for (const Reserved& r : kReserved) {
    if (r.kind == kind) return r.word.data();
  }
  return "?";
}

int number_value(std::string_view digits) {
  constexpr long long kMax = 2147483647;
  long long value = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kMax) return static_cast<int>(kMax);
  }
  return static_cast<int>(value);
}
