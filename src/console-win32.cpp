#include "console.h"

#include <io.h>
#include <stdio.h>

static char stdout_buffer[512];

void console_use_locale() {
  // The console's code page is the system's own; nothing to take.
}

void console_setup() {
  console_use_locale();
  if (_isatty(_fileno(stdout)))
    setvbuf(stdout, NULL, _IONBF, 0);
  else
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
}

bool console_uses_cp932() {
  return true;
}

void console_wait_key() {
  getchar();
}
