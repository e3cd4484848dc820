// ASCII letters without their case: the one rule by which the tool and
// its stand-in take two names for the same one, and the one order in
// which they list names. Pure text.
#pragma once

// `c` with A-Z turned into a-z; every other byte as it is. Inline: it
// runs for each byte of each name compared.
inline unsigned char ascii_lower(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

// strcmp of the two names with their ASCII letters in lower case: zero
// when they are the same name.
int compare_folded(const char* a, const char* b);

// Orders names as a user sees them: by compare_folded, ties by bytes, so
// that only two equal names compare equal. Negative, zero or positive,
// like strcmp.
int compare_names(const char* a, const char* b);
