#include "terminal_text.h"

void mask_control_bytes(char* text) {
  for (unsigned char* p = reinterpret_cast<unsigned char*>(text); *p; p++)
    if (*p < 0x20 || *p == 0x7F)
      *p = '?';
}
