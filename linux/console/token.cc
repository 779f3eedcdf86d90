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

// Index of the first entry per initial letter (the table is grouped by initial),
// so a lookup compares against two or three words at most.
struct LetterIndex {
  uint8_t begin[27];
};

constexpr LetterIndex make_letter_index() {
  LetterIndex index{};
  size_t entry = 0;
  for (int letter = 0; letter < 26; ++letter) {
    index.begin[letter] = static_cast<uint8_t>(entry);
    while (entry < kReservedCount && kReserved[entry].word[0] == 'A' + letter) ++entry;
  }
  index.begin[26] = static_cast<uint8_t>(entry);
  return index;
}

constexpr LetterIndex kLetterIndex = make_letter_index();
static_assert(kLetterIndex.begin[26] == kReservedCount, "reserved words must be grouped by initial");

}  // namespace

Tok reserved_word(std::string_view word, bool* is_execute) {
  *is_execute = false;
  if (word.size() < 2 || word.size() > kLongestReserved) return Tok::NAME;
  char upper[kLongestReserved];
  for (size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    else if (c < 'A' || c > 'Z') return Tok::NAME;  // digits, '_', '.', '-' never spell a word
    upper[i] = c;
  }
  const std::string_view key(upper, word.size());
  const int letter = upper[0] - 'A';
  for (size_t i = kLetterIndex.begin[letter]; i < kLetterIndex.begin[letter + 1]; ++i) {
    const Reserved& r = kReserved[i];
    if (r.word == key) {
      if (r.kind == Tok::END) {
        *is_execute = true;
        return Tok::NAME;
      }
      return r.kind;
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
