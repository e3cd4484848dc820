// ASCII letters without their case: the one rule by which the tool and
// its stand-in take two names for the same one. Pure text.
#pragma once

// `c` with A-Z turned into a-z; every other byte as it is.
unsigned char ascii_lower(unsigned char c);

// strcmp of the two names with their ASCII letters in lower case.
int compare_folded(const char* a, const char* b);
