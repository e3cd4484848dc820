#include "console.h"

#include <io.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <windows.h>

static char stdout_buffer[512];

void console_use_locale() {
  // The console's code page is the system's own; nothing to take.
}

void console_setup() {
  console_use_locale();
  if (_isatty(_fileno(stdout))) {
    // Some C libraries (Wine's) pass a console's text through the code
    // page of their locale, and "C" takes each byte for a character of its
    // own. The console's own code page makes that the very reading the
    // console gives the bytes; files and pipes get the bytes as they are.
    char locale[16];
    snprintf(locale, sizeof locale, ".%u", GetConsoleOutputCP());
    setlocale(LC_CTYPE, locale);
    setvbuf(stdout, NULL, _IONBF, 0);
  } else {
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
  }
}

bool console_uses_cp932() {
  return true;
}

// printf's own form, so that the compiler checks every format.
void console_print(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  // Room for any message: a name, a reason and the text around them.
  static char text[4 * 4096];
  va_list args;
  va_start(args, format);
  int n = vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0)
    return;
  if ((size_t)n < sizeof text) {
    fwrite(text, 1, (size_t)n, stdout);
    return;
  }
  va_start(args, format);
  vprintf(format, args);  // longer than any message: as it comes
  va_end(args);
}

void console_wait_key() {
  getchar();
}

bool console_is_terminal() {
  // _isatty is true for NUL and other character devices too.
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool console_stderr_is_terminal() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

void console_print_error(const char* text) {
  // The bytes as they are: the console takes them in its own code page.
  DWORD written;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written,
            NULL);
}

void console_erase_below() {
  HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (!GetConsoleScreenBufferInfo(out, &info))
    return;
  COORD at = info.dwCursorPosition;
  DWORD cells =
      (DWORD)(info.dwSize.Y - at.Y) * (DWORD)info.dwSize.X - (DWORD)at.X;
  DWORD done;
  FillConsoleOutputCharacterA(out, ' ', cells, at, &done);
  FillConsoleOutputAttribute(out, info.wAttributes, cells, at, &done);
}

size_t console_width() {
  CONSOLE_SCREEN_BUFFER_INFO info;
  if (GetConsoleScreenBufferInfo(GetStdHandle(STD_OUTPUT_HANDLE), &info) &&
      info.srWindow.Right >= info.srWindow.Left)
    return static_cast<size_t>(info.srWindow.Right - info.srWindow.Left) + 1;
  return 80;
}
