#include "text.h"

#include <cstring>

namespace trunxsim {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

// The two lowercase digits of every byte value.
struct HexPairs {
  char pair[256][2];
};

constexpr HexPairs make_hex_pairs() {
  HexPairs h{};
  for (int b = 0; b < 256; ++b) {
    h.pair[b][0] = kDigits[b >> 4];
    h.pair[b][1] = kDigits[b & 0xf];
  }
  return h;
}

constexpr HexPairs kHexPairs = make_hex_pairs();

bool needs_escape(unsigned char c, bool first) {
  return c <= 0x20 || c >= 0x7f || c == ',' || c == '\\' || (first && c == '#');
}
}  // namespace

void hex_digits(char* out, const unsigned char* bytes, size_t length) {
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {  // four bytes a round
    memcpy(out + 2 * i, kHexPairs.pair[bytes[i]], 2);
    memcpy(out + 2 * i + 2, kHexPairs.pair[bytes[i + 1]], 2);
    memcpy(out + 2 * i + 4, kHexPairs.pair[bytes[i + 2]], 2);
    memcpy(out + 2 * i + 6, kHexPairs.pair[bytes[i + 3]], 2);
  }
  for (; i < length; ++i) memcpy(out + 2 * i, kHexPairs.pair[bytes[i]], 2);
}

void TextOut::put(const char* bytes, size_t length) {
  while (length > 0) {
    if (used_ == sizeof buffer_) flush();
    size_t n = sizeof buffer_ - used_;
    if (n > length) n = length;
    memcpy(buffer_ + used_, bytes, n);
    used_ += n;
    bytes += n;
    length -= n;
  }
}

void TextOut::put(const char* text) { put(text, strlen(text)); }

void TextOut::put_char(char c) { put(&c, 1); }

void TextOut::put_decimal(int64_t value) {
  char digits[24];
  size_t at = sizeof digits;
  // Negate in unsigned arithmetic so the most negative value survives.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  do {
    digits[--at] = kDigits[magnitude % 10];
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[--at] = '-';
  put(digits + at, sizeof digits - at);
}

void TextOut::put_hex(uint32_t value, int min_digits) {
  char digits[10];
  size_t at = sizeof digits;
  int count = 0;
  do {
    digits[--at] = kDigits[value & 0xf];
    value >>= 4;
    ++count;
  } while (value != 0 || count < min_digits);
  put("0x", 2);
  put(digits + at, sizeof digits - at);
}

// Every request goes through here for the log: in chunks, two digits a byte
// from a table.
void TextOut::put_hex_bytes(const void* bytes, size_t length) {
  const unsigned char* p = static_cast<const unsigned char*>(bytes);
  char chunk[128];
  while (length > 0) {
    size_t n = length < sizeof chunk / 2 ? length : sizeof chunk / 2;
    hex_digits(chunk, p, n);
    put(chunk, 2 * n);
    p += n;
    length -= n;
  }
}

void TextOut::put_name(const Name& name) {
  size_t length = name_length(name);
  if (length == 0) {
    put("\\x00");
    return;
  }
  for (size_t i = 0; i < length; ++i) {
    unsigned char c = static_cast<unsigned char>(name.bytes[i]);
    if (needs_escape(c, i == 0)) {
      char escape[4] = {'\\', 'x', kDigits[c >> 4], kDigits[c & 0xf]};
      put(escape, 4);
    } else {
      put_char(static_cast<char>(c));
    }
  }
}

void TextOut::flush() {
  if (used_ > 0) sink_.write(sink_.context, buffer_, used_);
  used_ = 0;
}

Sink array_sink(ArraySink* target) {
  return Sink{[](void* context, const char* bytes, size_t length) {
                ArraySink* t = static_cast<ArraySink*>(context);
                size_t room = t->capacity - t->length;
                size_t n = length < room ? length : room;
                memcpy(t->bytes + t->length, bytes, n);
                t->length += n;
                t->overflow += length - n;
              },
              target};
}

}  // namespace trunxsim
