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
