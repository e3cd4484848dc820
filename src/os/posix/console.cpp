/*
 * Sets the process's locale and the buffering of stdout, then writes to the terminal and asks
 * about it. console_setup must run before any output, as setvbuf has to precede other operations
 * on the stream. A terminal gets its text at once; a pipe or file gets it through a 512-byte
 * buffer.
 */
#include "console.h"

#include <langinfo.h>
#include <locale.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

// Static because stdio uses it until stdout is closed, long after console_setup returns.
static char stdout_buffer[512];

void console_use_locale() {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
}

void console_setup() {
  console_use_locale();
  if (isatty(STDOUT_FILENO))
    setvbuf(stdout, NULL, _IONBF, 0);
  else
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
}

bool console_uses_cp932() {
  // Follows LC_CTYPE, so console_use_locale must have run; before that this names the "C" locale's
  // codeset.
  const char* codeset = nl_langinfo(CODESET);
  static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",
                                      "CP932",     "WINDOWS-31J", "MS_KANJI"};
  for (const char* name : names)
    if (strcasecmp(codeset, name) == 0)
      return true;
  return false;
}

bool console_write(FILE* stream, const char* text, size_t len) {
  // With buffered stdout, a full count may only mean that the bytes reached the buffer.
  return fwrite(text, 1, len, stream) == len;
}

// printf's own form, so that the compiler checks every format.
void console_print(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
  va_list args;
  va_start(args, format);
  vprintf(format, args);
  va_end(args);
}

void console_wait_key() {
  // Returns at end of input too, so a closed stdin doesn't block.
  getchar();
}

bool console_is_terminal() {
  return isatty(STDOUT_FILENO) != 0;
}

bool console_stderr_is_terminal() {
  return isatty(STDERR_FILENO) != 0;
}

void console_print_error(const char* text) {
  // Best effort: nothing is left to tell a failed write to.
  ssize_t ignored = write(STDERR_FILENO, text, strlen(text));
  (void)ignored;
}

void console_erase_below() {
  fputs("\x1b[J", stdout);
  fflush(stdout);
}

size_t console_width() {
  struct winsize size;
  // Fails when stdout is no terminal; a terminal of unknown size may report 0 columns. Both give
  // 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
    return size.ws_col;
  return 80;
}
