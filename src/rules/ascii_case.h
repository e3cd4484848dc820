// ASCII letters without their case: the one rule by which the tool and
// its stand-in take two names for the same one. Pure text.
#pragma once

#include <stdint.h>

// `c` with A-Z turned into a-z; every other byte as it is. Inline: it
// runs for each byte of each name compared.
inline unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

// ascii_lower of each of the eight bytes of `bytes` at once.
inline uint64_t ascii_lower8(uint64_t bytes) {
  const uint64_t ones = 0x0101010101010101u;
  // With the top bit of each byte cleared, adding cannot carry into the
  // next byte; the sums' top bits tell >= 'A' and > 'Z'.
  uint64_t low = bytes & 0x7f * ones;
  uint64_t from_a = low + (0x80 - 'A') * ones;
  uint64_t past_z = low + (0x80 - 'Z' - 1) * ones;
  uint64_t upper = from_a & ~past_z & ~bytes & 0x80 * ones;
  return bytes | upper >> 2;  // 0x80 >> 2 is 'a' - 'A'
}

// strcmp of the two names with their ASCII letters in lower case.
int compare_folded(const char* a, const char* b);
