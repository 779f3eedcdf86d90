// Text output without stdio: a small buffer in front of a Sink, and the
// number and name forms the state file and the request log use.
#pragma once

#include <cstddef>
#include <cstdint>

#include "state.h"

namespace trunxsim {

class TextOut {
 public:
  explicit TextOut(const Sink& sink) : sink_(sink) {}
  ~TextOut() { flush(); }
  TextOut(const TextOut&) = delete;
  TextOut& operator=(const TextOut&) = delete;

  void put(const char* bytes, size_t length);
  void put(const char* text);  // zero-terminated
  void put_char(char c);
  void put_decimal(int64_t value);
  void put_hex(uint32_t value, int min_digits);  // "0x" and lowercase digits
  void put_hex_bytes(const void* bytes, size_t length);  // two digits a byte, no prefix
  // A name as a single token: bytes that would end or split a token, and a
  // leading '#', are written as \xHH; the empty name as \x00.
  void put_name(const Name& name);
  void flush();

 private:
  Sink sink_;
  char buffer_[1024];
  size_t used_ = 0;
};

// Two lowercase hexadecimal digits for each of `length` bytes, into out[0, 2 * length).
void hex_digits(char* out, const unsigned char* bytes, size_t length);

// A Sink that fills a caller's array and counts what did not fit.
struct ArraySink {
  char* bytes;
  size_t capacity;
  size_t length;
  size_t overflow;
};
Sink array_sink(ArraySink* target);

}  // namespace trunxsim
