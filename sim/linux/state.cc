/*
 * Turns line-based text into a fixed-size State and writes a State back as text in a fixed order.
 * state_parse resets the state, cuts the text at newlines and hands each line to state_parse_line,
 * which splits it into tokens and picks a parser by the first word. The parsers check a whole line
 * before they touch the state, so a malformed line leaves it as it was. Tables are filled from the
 * front and pair an array with a count, and entries are found by comparing zero-padded names. A
 * ReleaseGate is fed through the same tokenizer, after gate_init, and needs no State.
 */
#include "state.h"

#include <cstring>

#include "text.h"

namespace trunxsim {

// ---- names ----

void name_set(Name* name, const char* text, size_t length) {
  if (length > kNameLength) length = kNameLength;
  // The padding is what lets name_equal compare whole 16-byte arrays; leftover bytes here would
  // make equal names differ.
  memset(name->bytes, 0, kNameLength);
  memcpy(name->bytes, text, length);
  // A zero inside ends the name, as in a request field.
  size_t real = strnlen(name->bytes, kNameLength);
  // Clears what followed an inner zero: "ab\0cd" with length 5 becomes "ab" and fourteen zeros,
  // equal to a plain "ab". With 16 characters and no zero, real is 16 and nothing is cleared.
  memset(name->bytes + real, 0, kNameLength - real);
}

// strnlen stops at 16, so a field that is full and has no terminator is not read past its end.
void name_from_field(Name* name, const char* field) { name_set(name, field, strnlen(field, kNameLength)); }

// Correct only for names built by name_set or zeroed as a whole, because the bytes after the text
// are compared too.
bool name_equal(const Name& a, const Name& b) { return memcmp(a.bytes, b.bytes, kNameLength) == 0; }

size_t name_length(const Name& name) { return strnlen(name.bytes, kNameLength); }

bool name_is(const Name& name, const char* text) {
  size_t length = strlen(text);
  // The first test keeps memcmp inside the 16 bytes. A longer text never matches, not even a name
  // that was cut from it.
  return length <= kNameLength && name_length(name) == length && memcmp(name.bytes, text, length) == 0;
}

// ---- lookups ----

Nic* find_nic(State* state, const Name& name) {
  // Scans the slots in use. The result points into the state, so writes through it change the
  // entry. It may be an adapter known just from mcam or vcam lines, so a caller that needs a real
  // adapter has to look at `present`.
  for (int i = 0; i < state->nnics; ++i)
    if (name_equal(state->nics[i].name, name)) return &state->nics[i];
  return nullptr;
}

Aggregator* find_aggregator(State* state, const Name& name) {
  for (int i = 0; i < state->naggregators; ++i)
    if (name_equal(state->aggregators[i].name, name)) return &state->aggregators[i];
  return nullptr;
}

Vadapter* find_vadapter(State* state, const Name& name) {
  for (int i = 0; i < state->nvadapters; ++i)
    if (name_equal(state->vadapters[i].name, name)) return &state->vadapters[i];
  return nullptr;
}

Bond* find_bond(State* state, const Name& name) {
  for (int i = 0; i < state->nbonds; ++i)
    if (name_equal(state->bonds[i].name, name)) return &state->bonds[i];
  return nullptr;
}

Vlan* find_vlan(State* state, const Name& name) {
  for (int i = 0; i < state->nvlans; ++i)
    if (name_equal(state->vlans[i].name, name)) return &state->vlans[i];
  return nullptr;
}

// Gives an index rather than a pointer, so it also works on a const State; 0 is a valid hit, and
// callers must test for a negative result.
int find_used(const State& state, const Name& name) {
  for (int i = 0; i < state.nused; ++i)
    if (name_equal(state.used[i], name)) return i;
  return -1;
}

bool is_refused(const State& state, uint32_t code) {
  for (int i = 0; i < state.nrefused; ++i)
    if (state.refused[i] == code) return true;
  return false;
}

// ---- parsing ----

namespace {

// Room for the longest canonical lines: a nic with its six key/value pairs and `refuse` takes 15
// tokens, and a 35-character signature of one-letter words takes 19.
constexpr int kMaxTokens = 24;

// A slice of the caller's line: not copied and not zero-terminated, so it is valid only while that
// line is, and n must be respected.
struct Token {
  const char* p;
  size_t n;
};

struct Tokens {
  Token t[kMaxTokens];
  int count;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; }

// Splits at blanks; a token starting with '#' ends the line. False when the
// line has more tokens than any fact needs.
bool split(const char* line, size_t length, Tokens* tokens) {
  tokens->count = 0;
  size_t i = 0;
  while (i < length) {
    while (i < length && is_space(line[i])) ++i;
    // '#' counts only where a token starts, so "a#b" stays one token. Testing it before the
    // capacity check lets a comment follow a full set of tokens.
    if (i == length || line[i] == '#') break;
    size_t start = i;
    while (i < length && !is_space(line[i])) ++i;
    // Refuses the line as a whole; cutting it at 24 tokens could turn a malformed line into one
    // that looks complete.
    if (tokens->count == kMaxTokens) return false;
    tokens->t[tokens->count++] = Token{line + start, i - start};
  }
  return true;
}

// Exact and case-sensitive; comparing lengths first stops "mode" from matching "mode2" and keeps
// memcmp inside the token.
bool is(const Token& token, const char* word) {
  size_t n = strlen(word);
  return token.n == n && memcmp(token.p, word, n) == 0;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decimal, or hexadecimal after 0x; at most `max`.
bool parse_unsigned(const char* p, size_t n, uint64_t max, uint64_t* out) {
  uint64_t base = 10;
  // Needs at least one digit after the prefix. A bare "0x" stays decimal and then fails at the
  // 'x'.
  if (n > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
    n -= 2;
  }
  if (n == 0) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < n; ++i) {
    int d = hex_digit(p[i]);
    // hex_digit also accepts a to f, so the base check is what rejects "1a" as a decimal number.
    if (d < 0 || static_cast<uint64_t>(d) >= base) return false;
    value = value * base + static_cast<uint64_t>(d);
    // Checking after each digit also prevents overflow: value is at most max before the next step,
    // and the callers' largest max, 0xffffffff, times 16 plus 15 fits easily in 64 bits.
    if (value > max) return false;
  }
  *out = value;
  return true;
}

bool parse_u32(const Token& token, uint32_t max, uint32_t* out) {
  uint64_t value;
  if (!parse_unsigned(token.p, token.n, max, &value)) return false;
  *out = static_cast<uint32_t>(value);
  return true;
}

bool parse_i32(const Token& token, int32_t* out) {
  bool negative = token.n > 0 && token.p[0] == '-';
  uint64_t value;
  size_t skip = negative ? 1 : 0;
  // The negative range reaches one further, so "-2147483648" is accepted while "2147483648" is
  // not. The sign may precede hexadecimal as well: "-0x10" gives -16. A lone "-" leaves no digits
  // and fails. The negation is done in 64 bits because 0x80000000 has no positive int32_t
  // counterpart.
  if (!parse_unsigned(token.p + skip, token.n - skip, negative ? 0x80000000u : 0x7fffffffu, &value)) return false;
  *out = negative ? static_cast<int32_t>(-static_cast<int64_t>(value)) : static_cast<int32_t>(value);
  return true;
}

// A name token: \xHH stands for the byte HH; the result is cut to 16 bytes.
bool parse_name(const char* p, size_t n, Name* name) {
  char bytes[kNameLength];
  size_t length = 0;
  for (size_t i = 0; i < n;) {
    char c = p[i];
    if (c == '\\') {
      // An escape takes exactly four characters, so a backslash near the end or before anything
      // but 'x' rejects the name. A literal backslash has to be written \x5c.
      if (i + 4 > n || p[i + 1] != 'x') return false;
      int hi = hex_digit(p[i + 2]), lo = hex_digit(p[i + 3]);
      if (hi < 0 || lo < 0) return false;
      c = static_cast<char>(hi * 16 + lo);
      i += 4;
    } else {
      ++i;
    }
    // Bytes past the sixteenth are dropped but still decoded, so a bad escape late in a long name
    // rejects it all the same.
    if (length < kNameLength) bytes[length++] = c;
  }
  name_set(name, bytes, length);
  return true;
}

bool parse_name(const Token& token, Name* name) { return parse_name(token.p, token.n, name); }

// "a,b,c": empty items are skipped, repeats and items past the table dropped.
bool parse_members(const Token& token, Name* members, int* count) {
  size_t i = 0;
  while (i < token.n) {
    size_t start = i;
    while (i < token.n && token.p[i] != ',') ++i;
    if (i > start) {
      Name name;
      if (!parse_name(token.p + start, i - start, &name)) return false;
      bool seen = false;
      // Compares the decoded and cut names, so two items that differ only after byte 16 count as a
      // repeat.
      for (int k = 0; k < *count; ++k) seen = seen || name_equal(members[k], name);
      if (!seen && *count < kMaxMembers) members[(*count)++] = name;
    }
    ++i;  // the comma
  }
  return true;
}

// Values for keys a nic line leaves out. The memset also empties both filter tables and leaves
// `present` false, which parse_nic sets.
void nic_defaults(Nic* nic, const Name& name) {
  memset(nic, 0, sizeof *nic);
  nic->name = name;
  nic->link = 0x14;
  nic->ver_major = 4;
  nic->ver_minor = 4;
  nic->revision = 144;
}

// The nic of that name, made (not present, defaults) when missing.
Nic* nic_record(State* state, const Name& name) {
  Nic* nic = find_nic(state, name);
  // An existing nic is returned even when the table is full; null means the name is new and there
  // is no slot left.
  if (nic != nullptr || state->nnics == kMaxNics) return nic;
  nic = &state->nics[state->nnics++];
  nic_defaults(nic, name);
  return nic;
}

// Each side of the first dot must be a number up to 255: "4.12" gives 4 and 12, while "4.1.2"
// fails because the second part holds a dot. The outputs are written only when both sides parse.
bool parse_version(const Token& token, uint8_t* major, uint8_t* minor) {
  const char* dot = static_cast<const char*>(memchr(token.p, '.', token.n));
  if (dot == nullptr) return false;
  uint64_t a, b;
  size_t left = static_cast<size_t>(dot - token.p);
  if (!parse_unsigned(token.p, left, 255, &a) || !parse_unsigned(dot + 1, token.n - left - 1, 255, &b)) return false;
  *major = static_cast<uint8_t>(a);
  *minor = static_cast<uint8_t>(b);
  return true;
}

bool parse_mac(const Token& token, uint8_t mac[6]) {
  // Six pairs of digits and five colons make 17 characters. The fixed length keeps the indexing
  // below in range, and no separator is looked for after the last pair. On failure mac may be
  // partly filled.
  if (token.n != 17) return false;
  for (int i = 0; i < 6; ++i) {
    int hi = hex_digit(token.p[i * 3]), lo = hex_digit(token.p[i * 3 + 1]);
    if (hi < 0 || lo < 0 || (i < 5 && token.p[i * 3 + 2] != ':')) return false;
    mac[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

void parse_nic(State* state, const Tokens& tk) {
  Name name;
  if (tk.count < 2 || !parse_name(tk.t[1], &name)) return;
  Nic nic;
  Nic* existing = find_nic(state, name);
  // Works on a copy, so keys not named keep their earlier values, table entries read before this
  // line survive, and a return halfway changes nothing in the state.
  if (existing != nullptr) nic = *existing;
  else nic_defaults(&nic, name);
  nic.present = true;
  for (int i = 2; i < tk.count; ++i) {
    const Token& key = tk.t[i];
    // The one key without a value, which is why this loop steps token by token instead of in
    // pairs. Once set, no later nic line clears it.
    if (is(key, "refuse")) {
      nic.refuse = true;
      continue;
    }
    // A key at the end of the line with no value drops the whole line.
    if (i + 1 == tk.count) return;
    const Token& value = tk.t[++i];
    // The field is a single byte while parse_u32 writes 32 bits, so the number goes through this
    // variable and is narrowed after the range check.
    uint32_t revision = 0;
    bool ok = false;
    if (is(key, "link")) ok = parse_u32(value, 0xffffffffu, &nic.link);
    else if (is(key, "version")) ok = parse_version(value, &nic.ver_major, &nic.ver_minor);
    else if (is(key, "revision")) ok = parse_u32(value, 255, &revision);
    else if (is(key, "mode")) ok = parse_u32(value, 0xffffffffu, &nic.mode);
    else if (is(key, "mcam_mask")) ok = parse_u32(value, 0xffffffffu, &nic.mcam_mask);
    else if (is(key, "vcam_mask")) ok = parse_u32(value, 0xffffffffu, &nic.vcam_mask);
    // Also reached with an unknown key, since none of the branches set ok.
    if (!ok) return;
    if (is(key, "revision")) nic.revision = static_cast<uint8_t>(revision);
  }
  Nic* slot = existing != nullptr ? existing : nic_record(state, name);
  if (slot != nullptr) *slot = nic;
}

void parse_table_entry(State* state, const Tokens& tk, bool multicast) {
  Name name;
  uint32_t index, word = 0;
  uint8_t mac[6];
  if (tk.count != 4 || !parse_name(tk.t[1], &name) || !parse_u32(tk.t[2], kTableEntries - 1, &index)) return;
  if (multicast ? !parse_mac(tk.t[3], mac) : !parse_u32(tk.t[3], 0xffff, &word)) return;
  // Called only after the index and value have parsed, so a malformed line does not use up a nic
  // slot. A new record stays not present until a nic line names it, which lets table lines come
  // first.
  Nic* nic = nic_record(state, name);
  if (nic == nullptr) return;
  if (multicast) memcpy(nic->mcam[index], mac, 6);
  else nic->vcam[index] = static_cast<uint16_t>(word);
}

void parse_aggregator(State* state, const Tokens& tk) {
  Aggregator a;
  memset(&a, 0, sizeof a);
  if (tk.count < 2 || !parse_name(tk.t[1], &a.name)) return;
  Aggregator* existing = find_aggregator(state, a.name);
  // Starts from the stored entry, so a later line for the same aggregator changes its mode but
  // adds to its member lists: "adapters a" followed by "adapters b" leaves both.
  if (existing != nullptr) a = *existing;
  for (int i = 2; i + 1 < tk.count; i += 2) {
    const Token& key = tk.t[i];
    const Token& value = tk.t[i + 1];
    if (is(key, "mode")) {
      if (!parse_u32(value, 0xffffffffu, &a.mode)) return;
    } else if (is(key, "adapters")) {
      if (!parse_members(value, a.adapters, &a.nadapters)) return;
    } else if (is(key, "vadapters")) {
      if (!parse_members(value, a.vadapters, &a.nvadapters)) return;
    } else {
      return;
    }
  }
  // The loop stops before an unpaired last token, so the count is checked here: keyword, name and
  // whole pairs always come to an even number.
  if (tk.count % 2 != 0) return;  // a key without its value
  if (existing != nullptr) *existing = a;
  else if (state->naggregators < kMaxAggregators) state->aggregators[state->naggregators++] = a;
}

void parse_vadapter(State* state, const Tokens& tk) {
  Vadapter v;
  memset(&v, 0, sizeof v);
  // An even count means each key has its value; a line with just the name is accepted and makes a
  // zeroed entry or leaves the existing one unchanged.
  if (tk.count < 2 || tk.count % 2 != 0 || !parse_name(tk.t[1], &v.name)) return;
  Vadapter* existing = find_vadapter(state, v.name);
  if (existing != nullptr) v = *existing;
  for (int i = 2; i + 1 < tk.count; i += 2) {
    uint32_t value;
    // The limits match the widths of the fields, so the casts lose nothing. A bad number fails
    // this condition, matches no other key and ends in the return below.
    if (is(tk.t[i], "vlan") && parse_u32(tk.t[i + 1], 0xffff, &value)) v.vlan = static_cast<uint16_t>(value);
    else if (is(tk.t[i], "priority") && parse_u32(tk.t[i + 1], 255, &value)) v.priority = static_cast<uint8_t>(value);
    else return;
  }
  if (existing != nullptr) *existing = v;
  else if (state->nvadapters < kMaxVadapters) state->vadapters[state->nvadapters++] = v;
}

// bond NAME mode 0xMM [slaves a,b]
void parse_bond(State* state, const Tokens& tk) {
  Bond b;
  // Unlike an aggregator, a bond is built from zero each time: a later line replaces the stored
  // one, and a missing mode or slaves becomes 0 or an empty list.
  memset(&b, 0, sizeof b);
  if (tk.count < 2 || tk.count % 2 != 0 || !parse_name(tk.t[1], &b.name)) return;
  for (int i = 2; i + 1 < tk.count; i += 2) {
    if (is(tk.t[i], "mode")) {
      if (!parse_u32(tk.t[i + 1], 0xffffffffu, &b.mode)) return;
    } else if (is(tk.t[i], "slaves")) {
      if (!parse_members(tk.t[i + 1], b.slaves, &b.nslaves)) return;
    } else {
      return;
    }
  }
  if (Bond* existing = find_bond(state, b.name)) *existing = b;
  else if (state->nbonds < kMaxAggregators) state->bonds[state->nbonds++] = b;
}

// vlan NAME dev BOND id N priority N
void parse_vlan(State* state, const Tokens& tk) {
  Vlan v;
  // As with bonds, a repeated line replaces the stored device, so keys left out return to zero.
  memset(&v, 0, sizeof v);
  if (tk.count < 2 || tk.count % 2 != 0 || !parse_name(tk.t[1], &v.name)) return;
  for (int i = 2; i + 1 < tk.count; i += 2) {
    uint32_t value;
    if (is(tk.t[i], "dev")) {
      if (!parse_name(tk.t[i + 1], &v.dev)) return;
    } else if (is(tk.t[i], "id") && parse_u32(tk.t[i + 1], 4095, &value)) {
      v.id = static_cast<uint16_t>(value);
    } else if (is(tk.t[i], "priority") && parse_u32(tk.t[i + 1], 7, &value)) {
      v.priority = static_cast<uint8_t>(value);
    } else {
      return;
    }
  }
  if (Vlan* existing = find_vlan(state, v.name)) *existing = v;
  else if (state->nvlans < kMaxVadapters) state->vlans[state->nvlans++] = v;
}

}  // namespace

void state_init(State* state) {
  memset(state, 0, sizeof *state);
  // Six bytes: the five letters and the terminating zero.
  memcpy(state->signature, "TRUNX", 6);
}

void state_parse_line(State* state, const char* line, size_t length) {
  Tokens tk;
  // Lines with too many tokens, blank lines and pure comments end here, so key below refers to a
  // real token.
  if (!split(line, length, &tk) || tk.count == 0) return;
  const Token& key = tk.t[0];
  if (is(key, "module")) {
    if (tk.count != 2) return;
    // Any other word leaves the flag as it was.
    if (is(tk.t[1], "loaded")) state->loaded = true;
    else if (is(tk.t[1], "unloaded")) state->loaded = false;
  } else if (is(key, "signature")) {
    // The words after the keyword, one blank between them.
    char text[kSignatureLength + 1];
    size_t used = 0;
    for (int i = 1; i < tk.count; ++i) {
      // Runs of blanks in the line shrink to one, since the text is rebuilt from tokens.
      if (i > 1 && used < kSignatureLength) text[used++] = ' ';
      size_t n = tk.t[i].n;
      // used never exceeds 35, so the subtraction cannot wrap, and a long signature is cut to 35
      // characters with room left for the terminator. The keyword alone gives an empty signature.
      if (n > kSignatureLength - used) n = kSignatureLength - used;
      memcpy(text + used, tk.t[i].p, n);
      used += n;
    }
    text[used] = '\0';
    memcpy(state->signature, text, used + 1);
  } else if (is(key, "nic")) {
    parse_nic(state, tk);
  } else if (is(key, "mcam") || is(key, "vcam")) {
    parse_table_entry(state, tk, is(key, "mcam"));
  } else if (is(key, "used")) {
    Name name;
    if (tk.count != 2 || !parse_name(tk.t[1], &name)) return;
    // Repeats are dropped before the capacity check, so each name takes one slot.
    if (find_used(*state, name) < 0 && state->nused < kMaxUsed) state->used[state->nused++] = name;
  } else if (is(key, "aggregator")) {
    parse_aggregator(state, tk);
  } else if (is(key, "vadapter")) {
    parse_vadapter(state, tk);
  } else if (is(key, "bond")) {
    parse_bond(state, tk);
  } else if (is(key, "vlan")) {
    parse_vlan(state, tk);
  } else if (is(key, "refuse")) {
    uint32_t code;
    if (tk.count != 2 || !parse_u32(tk.t[1], 0xffffffffu, &code)) return;
    if (!is_refused(*state, code) && state->nrefused < kMaxRefused) state->refused[state->nrefused++] = code;
  } else if (is(key, "count")) {
    uint32_t subop;
    int32_t count;
    // The limit keeps subop within 0 to 2, the valid indexes of both arrays below.
    if (tk.count != 3 || !parse_u32(tk.t[1], kCountHooks - 1, &subop) || !parse_i32(tk.t[2], &count)) return;
    // A separate flag, because zero and negative counts are values a line can set.
    state->has_count[subop] = true;
    state->count[subop] = count;
  }
}

void state_parse(State* state, const char* text, size_t length) {
  state_init(state);
  size_t start = 0;
  // Runs one step past the last byte so that a final line without a newline is still applied. Text
  // that ends in a newline just yields an extra empty line, which is ignored. Lines take effect in
  // order, so later facts build on or override earlier ones.
  for (size_t i = 0; i <= length; ++i) {
    if (i == length || text[i] == '\n') {
      state_parse_line(state, text + start, i - start);
      start = i + 1;
    }
  }
}

void gate_init(ReleaseGate* gate) {
  gate->loaded = false;
  gate->refused = false;
}

// Follows the same rules as state_parse_line for these two keywords, so the gate agrees with a
// full parse: the last valid module line wins, and a refusal, once seen, stays. The code is
// compared as a number, so "refuse 0x11" counts too. Call gate_init first and then pass the lines
// in order.
void gate_parse_line(ReleaseGate* gate, const char* line, size_t length) {
  Tokens tk;
  if (!split(line, length, &tk) || tk.count != 2) return;
  if (is(tk.t[0], "module")) {
    if (is(tk.t[1], "loaded")) gate->loaded = true;
    else if (is(tk.t[1], "unloaded")) gate->loaded = false;
  } else if (is(tk.t[0], "refuse")) {
    uint32_t code;
    if (parse_u32(tk.t[1], 0xffffffffu, &code) && code == 17) gate->refused = true;
  }
}

// ---- the canonical text ----

namespace {

void put_members(TextOut& out, const char* key, const Name* members, int count) {
  // Writes nothing for an empty list: a key without a value would give the line an odd number of
  // tokens, and the parsers would reject it.
  if (count == 0) return;
  out.put_char(' ');
  out.put(key);
  for (int i = 0; i < count; ++i) {
    out.put_char(i == 0 ? ' ' : ',');
    out.put_name(members[i]);
  }
}

bool all_zero(const uint8_t* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

void put_nic(TextOut& out, const Nic& nic) {
  // A nic known only from table lines gets no nic line, so reading the text back does not make it
  // present.
  if (nic.present) {
    out.put("nic ");
    out.put_name(nic.name);
    out.put(" link ");
    out.put_hex(nic.link, 2);
    out.put(" version ");
    out.put_decimal(nic.ver_major);
    out.put_char('.');
    out.put_decimal(nic.ver_minor);
    out.put(" revision ");
    out.put_decimal(nic.revision);
    out.put(" mode ");
    out.put_hex(nic.mode, 2);
    out.put(" mcam_mask ");
    out.put_hex(nic.mcam_mask, 1);
    out.put(" vcam_mask ");
    out.put_hex(nic.vcam_mask, 1);
    if (nic.refuse) out.put(" refuse");
    out.put_char('\n');
  }
  for (int i = 0; i < kTableEntries; ++i) {
    // An all-zero address counts as an empty slot. Skipping it loses nothing, since a new nic
    // starts with zeroed tables; the vcam loop does the same with zero words.
    if (all_zero(nic.mcam[i], 6)) continue;
    out.put("mcam ");
    out.put_name(nic.name);
    out.put_char(' ');
    out.put_decimal(i);
    out.put_char(' ');
    for (int b = 0; b < 6; ++b) {
      if (b > 0) out.put_char(':');
      out.put_hex_bytes(&nic.mcam[i][b], 1);
    }
    out.put_char('\n');
  }
  for (int i = 0; i < kTableEntries; ++i) {
    if (nic.vcam[i] == 0) continue;
    out.put("vcam ");
    out.put_name(nic.name);
    out.put_char(' ');
    out.put_decimal(i);
    out.put_char(' ');
    out.put_hex(nic.vcam[i], 4);
    out.put_char('\n');
  }
}

}  // namespace

void state_format(const State& state, const Sink& sink) {
  TextOut out(sink);
  out.put(state.loaded ? "module loaded\n" : "module unloaded\n");
  out.put("signature");
  // An empty signature still gets its bare keyword line; without it, reading the text back would
  // leave the default from state_init in place.
  if (state.signature[0] != '\0') {
    out.put_char(' ');
    out.put(state.signature);
  }
  out.put_char('\n');
  // Entries come out in table order, which is the order in which they were first added, so the
  // order of lines within a kind is kept.
  for (int i = 0; i < state.nnics; ++i) put_nic(out, state.nics[i]);
  for (int i = 0; i < state.nused; ++i) {
    out.put("used ");
    out.put_name(state.used[i]);
    out.put_char('\n');
  }
  for (int i = 0; i < state.naggregators; ++i) {
    const Aggregator& a = state.aggregators[i];
    out.put("aggregator ");
    out.put_name(a.name);
    out.put(" mode ");
    out.put_hex(a.mode, 2);
    put_members(out, "adapters", a.adapters, a.nadapters);
    put_members(out, "vadapters", a.vadapters, a.nvadapters);
    out.put_char('\n');
  }
  for (int i = 0; i < state.nvadapters; ++i) {
    const Vadapter& v = state.vadapters[i];
    out.put("vadapter ");
    out.put_name(v.name);
    out.put(" vlan ");
    out.put_decimal(v.vlan);
    out.put(" priority ");
    out.put_decimal(v.priority);
    out.put_char('\n');
  }
  for (int i = 0; i < state.nbonds; ++i) {
    const Bond& b = state.bonds[i];
    out.put("bond ");
    out.put_name(b.name);
    out.put(" mode ");
    out.put_hex(b.mode, 2);
    put_members(out, "slaves", b.slaves, b.nslaves);
    out.put_char('\n');
  }
  for (int i = 0; i < state.nvlans; ++i) {
    const Vlan& v = state.vlans[i];
    out.put("vlan ");
    out.put_name(v.name);
    out.put(" dev ");
    out.put_name(v.dev);
    out.put(" id ");
    out.put_decimal(v.id);
    out.put(" priority ");
    out.put_decimal(v.priority);
    out.put_char('\n');
  }
  for (int i = 0; i < state.nrefused; ++i) {
    out.put("refuse ");
    out.put_decimal(state.refused[i]);
    out.put_char('\n');
  }
  for (int i = 0; i < kCountHooks; ++i) {
    // Tests the flag rather than the value, so a count set to 0 is written and one that was not
    // set is left out.
    if (!state.has_count[i]) continue;
    out.put("count ");
    out.put_decimal(i);
    out.put_char(' ');
    out.put_decimal(state.count[i]);
    out.put_char('\n');
  }
}

}  // namespace trunxsim
