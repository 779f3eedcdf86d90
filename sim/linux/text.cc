/*
 * Formats integers, raw bytes and names as text. The formatting methods of TextOut build their
 * digits in small stack arrays and hand them to put, which gathers the text in the object's
 * buffer. flush passes that buffer to the sink when put finds it full, when a caller asks, or from
 * the destructor, so output arrives in order but late. hex_digits needs no TextOut, and array_sink
 * supplies a sink that ends in memory.
 */
#include "text.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The backslash is escaped too, so a name holding the four characters \x41 cannot be confused with
// an escape. A '#' matters at the start alone.
bool needs_escape(unsigned char c, bool first) {
  return c <= 0x20 || c >= 0x7f || c == ',' || c == '\\' || (first && c == '#');
}
}  // namespace

void hex_digits(char* out, const unsigned char* bytes, size_t length) {
  size_t i = 0;
#if defined(__SSE2__)
  // Sixteen bytes a round: each byte's two nibbles side by side, each nibble
  // made its digit ('0' + n, and 'a' - 10 + n above 9).
  const __m128i low_nibble = _mm_set1_epi8(0x0f);
  auto digits = [](__m128i nibbles) {
    const __m128i above_nine = _mm_cmpgt_epi8(nibbles, _mm_set1_epi8(9));
    // The comparison gives an all-ones mask above 9, so 39 is added just there: 11 becomes 48 + 11
    // + 39 = 98, which is 'b'.
    return _mm_add_epi8(_mm_add_epi8(nibbles, _mm_set1_epi8('0')),
                        _mm_and_si128(above_nine, _mm_set1_epi8('a' - '0' - 10)));
  };
  for (; i + 16 <= length; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
    // The shift works on 16-bit lanes and drags bits of the neighbouring byte in; the mask removes
    // them.
    const __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), low_nibble);
    const __m128i low = _mm_and_si128(v, low_nibble);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i), digits(_mm_unpacklo_epi8(high, low)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * i + 16), digits(_mm_unpackhi_epi8(high, low)));
  }
#endif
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
    // Flushing waits until more bytes arrive, so an exactly full buffer stays here until the next
    // put or flush.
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
  // The longest value, -9223372036854775808, takes 20 characters.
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
  // Pads with zeros up to min_digits, which must not exceed the array's 10: 0x14 with 4 gives
  // 0x0014.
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
  // Without this an empty name would write nothing and its token would vanish from the line.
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
  // The target must outlive the Sink, which keeps just its address. With capacity 10 and length 8,
  // a write of 5 bytes stores 2 and adds 3 to overflow.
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
