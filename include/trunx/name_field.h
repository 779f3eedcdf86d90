// A name in a fixed field of a request: its first N characters, zero-padded,
// with no terminator when it fills the field.
#pragma once

#include <cstddef>
#include <cstring>

// With no library call (the fill has a fixed size and is a few stores; the
// copy goes byte by byte): names are a few letters, and every request copies
// one or two.
template <size_t N>
inline void copy_name_field(char (&field)[N], const char* name) {
  memset(field, 0, N);
  for (size_t i = 0; i < N && name[i] != '\0'; ++i) field[i] = name[i];
}
