/*
 * Walks zero-terminated text byte by byte: masking keeps its length, while escaping builds a new
 * string where 0x1B grows to the four characters \x1b.
 */
#include "terminal_text.h"

#include <stdio.h>

void mask_control_bytes(char* text) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++)
    if (is_control_byte(*p))
      *p = '?';
}

std::string escape_control_bytes(const char* text) {
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
       *p; p++) {
    if (is_control_byte(*p)) {
      char escape[8];
      snprintf(escape, sizeof escape, "\\x%02x", *p);
      out += escape;
    } else {
      out += (char)*p;
    }
  }
  return out;
}
