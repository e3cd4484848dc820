#include "console.h"

#include <io.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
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

// The console behind `stream`; NULL for a file or a pipe. A console is
// given Unicode whatever its code page: code page 932 bytes would be
// misread in any other, and Wine's C library passes nothing of them to a
// console on standard error even in 932.
static HANDLE console_of(FILE* stream) {
  intptr_t os = _get_osfhandle(_fileno(stream));
  HANDLE handle = reinterpret_cast<HANDLE>(os);
  DWORD mode;
  if (os == -1 || !GetConsoleMode(handle, &mode))
    return NULL;
  return handle;
}

// Writes `text` to `console` as UTF-16, each "\n" as "\r\n" as the C
// library's text mode would. False when it could not.
static bool write_unicode(HANDLE console, const char* text, size_t len) {
  if (len == 0)
    return true;
  if (len > 0x3FFFFFFF)
    return false;
  int wide = MultiByteToWideChar(932, 0, text, (int)len, NULL, 0);
  if (wide <= 0)
    return false;
  wchar_t* read = static_cast<wchar_t*>(malloc((size_t)wide * sizeof *read));
  wchar_t* out = static_cast<wchar_t*>(malloc(2 * (size_t)wide * sizeof *out));
  DWORD n = 0;
  if (read && out && MultiByteToWideChar(932, 0, text, (int)len, read, wide))
    for (int i = 0; i < wide; i++) {
      if (read[i] == L'\n')
        out[n++] = L'\r';
      out[n++] = read[i];
    }
  free(read);
  DWORD done = 0;
  bool ok = n > 0 && WriteConsoleW(console, out, n, &done, NULL) && done == n;
  free(out);
  return ok;
}

bool console_write(FILE* stream, const char* text, size_t len) {
  HANDLE console = console_of(stream);
  if (console) {
    fflush(stream);  // what went before comes first
    return write_unicode(console, text, len);
  }
  return fwrite(text, 1, len, stream) == len;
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
    console_write(stdout, text, (size_t)n);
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
