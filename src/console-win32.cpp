#include "console.h"

#include <io.h>
#include <stdio.h>
#include <windows.h>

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

bool console_is_terminal() {
  // _isatty is true for NUL and other character devices too.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

size_t console_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
      info.srWindow.Right >= info.srWindow.Left)
    return (size_t)(info.srWindow.Right - info.srWindow.Left + 1);
  return 80;
}
