// The console language's token kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

enum class Tok : uint8_t {
  END,  // the top-level input has ended (never seen by a statement)
  EOL,
  NAME,
  NUMBER,
  PATH,
  MAC,
  SHELLCMD,
  EQUALS,
  // Reserved words. EXECUTE switches the scanner's mode and is never a token.
  ADAPTER,
  AGGREGATOR,
  ATTACH,
  ATTRIBUTE,
  ATTRIBUTES,
  BYE,  // BYE, EXIT and QUIT
  COMMIT,
  CONNECT,
  CREATE,
  DEATTACH,
  DELETE,
  DISABLE,
  ENABLE,
  FROM,
  HELP,
  LET,
  LIST,
  MCAM,
  MODE,
  OF,
  OPTIONS,
  PHYSICAL,
  PRINT,
  READ,
  RESTART,
  SAVE,
  SET,
  SHOW,
  START,
  STATUS,
  STOP,
  TO,
  BOOL,  // TRUE and FALSE
  TRUNX,
  USE,
  VADAPTER,
  VCAM,
  VIRTUAL,
  WITH,
  WRITE,
};

// The reserved words as the console spells them.
struct Reserved {
  std::string_view word;
  Tok kind;
};

// EXECUTE is listed with kind END as its marker.
inline constexpr Reserved kReserved[] = {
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

// A reserved word that a statement expects next, ready to be matched where
// it stands: its letters packed eight to an integer, and per integer the mask
// that upper-cases a typed letter (clearing bit 5) and drops what follows the
// word. Only letters are in reserved words, and a byte that, so masked, equals
// an upper-case letter is that letter in either case.
struct Keyword {
  Tok kind = Tok::NAME;
  size_t length = 0;
  uint64_t low = 0, high = 0;
  uint64_t low_mask = 0, high_mask = 0;
};

// The keyword for a reserved word that has one spelling (not BYE or BOOL) and
// is a token (not EXECUTE).
consteval Keyword keyword(Tok kind) {
  if (kind == Tok::END) throw "EXECUTE changes the scanner's mode and is no word to expect";
  Keyword k;
  for (const Reserved& r : kReserved) {
    if (r.kind != kind) continue;
    if (k.length != 0) throw "a reserved word of this kind has more than one spelling";
    k.kind = kind;
    k.length = r.word.size();
    for (size_t i = 0; i < r.word.size(); ++i) {
      uint64_t letter = static_cast<unsigned char>(r.word[i]);
      uint64_t& value = i < 8 ? k.low : k.high;
      uint64_t& mask = i < 8 ? k.low_mask : k.high_mask;
      value |= letter << (8 * (i % 8));
      mask |= uint64_t{0xdf} << (8 * (i % 8));
    }
  }
  if (k.length == 0) throw "no reserved word of this kind";
  // Two hex digits and a colon start a MAC address, which no word match may take.
  if (k.length < 3 && (k.low & 0xff) >= 'A' && (k.low & 0xff) <= 'F')
    throw "a word this short could start a MAC address";
  return k;
}

// A short name for messages and tests ("NAME", "EOL", "ADAPTER", ...).
const char* token_name(Tok kind);

// The reserved word spelled by the `n` letters at `p`, in any letter case, or
// NAME when they spell none. EXECUTE is reported as `is_execute` (it is not a
// token kind). 16 bytes may be read from `p` whatever `n` is.
Tok reserved_letters(const char* p, size_t n, bool* is_execute);

// The value of a NUMBER's digits as a signed 32-bit number: anything above
// 2147483647 is 2147483647. Reading stops at the first character that is
// not a digit.
int number_value(std::string_view digits);

// Whether `text` is `upper` (a word in upper case, as the console spells its
// words) in any mix of cases: ASCII letters only, as strcasecmp in the C
// locale, but inline, for the words compared once per statement.
inline bool same_word(const char* text, const char* upper) {
  for (;; ++text, ++upper) {
    unsigned char c = static_cast<unsigned char>(*text);
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - ('a' - 'A'));
    if (c != static_cast<unsigned char>(*upper)) return false;
    if (c == '\0') return true;
  }
}
