#include "token.h"

#include <cstring>

namespace {

struct Reserved {
  std::string_view word;
  Tok kind;
};

// Alphabetical, so grouped by initial. EXECUTE is listed with kind END as its marker.
constexpr Reserved kReserved[] = {
    {"ADAPTER", Tok::ADAPTER}, {"AGGREGATOR", Tok::AGGREGATOR}, {"ATTACH", Tok::ATTACH},
    {"ATTRIBUTE", Tok::ATTRIBUTE}, {"ATTRIBUTES", Tok::ATTRIBUTES}, {"BYE", Tok::BYE},
    {"COMMIT", Tok::COMMIT}, {"CONNECT", Tok::CONNECT}, {"CREATE", Tok::CREATE},
    {"DEATTACH", Tok::DEATTACH}, {"DELETE", Tok::DELETE}, {"DISABLE", Tok::DISABLE},
    {"ENABLE", Tok::ENABLE}, {"EXECUTE", Tok::END}, {"EXIT", Tok::BYE},
    {"FALSE", Tok::BOOL}, {"FROM", Tok::FROM}, {"HELP", Tok::HELP},
    {"LET", Tok::LET}, {"LIST", Tok::LIST}, {"MCAM", Tok::MCAM},
    {"MODE", Tok::MODE}, {"OF", Tok::OF}, {"OPTIONS", Tok::OPTIONS},
    {"PHYSICAL", Tok::PHYSICAL}, {"PRINT", Tok::PRINT}, {"QUIT", Tok::BYE},
    {"READ", Tok::READ}, {"RESTART", Tok::RESTART}, {"SAVE", Tok::SAVE},
    {"SET", Tok::SET}, {"SHOW", Tok::SHOW}, {"START", Tok::START},
    {"STATUS", Tok::STATUS}, {"STOP", Tok::STOP}, {"TO", Tok::TO},
    {"TRUE", Tok::BOOL}, {"TRUNX", Tok::TRUNX}, {"USE", Tok::USE},
    {"VADAPTER", Tok::VADAPTER}, {"VCAM", Tok::VCAM}, {"VIRTUAL", Tok::VIRTUAL},
    {"WITH", Tok::WITH}, {"WRITE", Tok::WRITE},
};

constexpr size_t kLongestReserved = 10;
constexpr size_t kReservedCount = sizeof kReserved / sizeof kReserved[0];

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

// The table packed, with the index of the first entry per initial letter (the
// table is grouped by initial), so a lookup compares two or three entries.
struct Index {
  Packed packed[kReservedCount];
  uint8_t begin[27];
};

constexpr Index make_index() {
  Index index{};
  size_t entry = 0;
  for (int letter = 0; letter < 26; ++letter) {
    index.begin[letter] = static_cast<uint8_t>(entry);
    while (entry < kReservedCount && kReserved[entry].word[0] == 'A' + letter) ++entry;
  }
  index.begin[26] = static_cast<uint8_t>(entry);
  for (size_t i = 0; i < kReservedCount; ++i) index.packed[i] = pack_upper(kReserved[i].word);
  return index;
}

constexpr Index kIndex = make_index();
static_assert(kIndex.begin[26] == kReservedCount, "reserved words must be grouped by initial");

}  // namespace

Tok reserved_letters(const char* p, size_t n, bool* is_execute) {
  *is_execute = false;
  if (n < 2 || n > kLongestReserved) return Tok::NAME;
  // Clearing bit 5 makes a letter upper case; the mask drops what follows the word.
  constexpr uint64_t kUpper = ~0x2020202020202020ull;
  Packed key;
  memcpy(&key.low, p, 8);
  memcpy(&key.high, p + 8, 8);
  key.low &= kUpper & (n >= 8 ? ~0ull : (1ull << (8 * n)) - 1);
  key.high &= kUpper & (n <= 8 ? 0 : (1ull << (8 * (n - 8))) - 1);
  const int letter = static_cast<int>(key.low & 0xff) - 'A';
  for (size_t i = kIndex.begin[letter]; i < kIndex.begin[letter + 1]; ++i) {
    if (kIndex.packed[i] == key) {
      if (kReserved[i].kind == Tok::END) {
        *is_execute = true;
        return Tok::NAME;
      }
      return kReserved[i].kind;
    }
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
