// Names as a terminal may show them: the one rule of which bytes a
// terminal must not be given, and the two ways they are shown. Pure text.
#pragma once

#include <string>

// True for the bytes below 0x20 and 0x7F: a terminal takes them as orders
// (move the cursor, erase a line, ring the bell). Neither UTF-8 nor code
// page 932 has such a byte inside a character.
inline bool is_control_byte(unsigned char c) {
  return c < 0x20 || c == 0x7F;
}

// Replaces in place every control byte of `text` with '?'.
void mask_control_bytes(char* text);

// `text` with each control byte written as "\xNN" (lower-case hex): for a
// message that must still tell which name it was.
std::string escape_control_bytes(const char* text);
