// The console: the user's locale, how standard output is buffered, which
// encoding the texts go out in, and the final key press. Small enough for
// clip-transfer-cmd to link alone.
#pragma once

#include <stddef.h>
#include <stdio.h>

// Takes the user's locale for the encoding of texts and the language of
// the system's reasons.
void console_use_locale();

// console_use_locale, then standard output unbuffered on a console or
// buffered in 512-byte blocks otherwise.
void console_setup();

// True when the texts must go out as code page 932 bytes; false when the
// console expects UTF-8. Always true on Windows, whatever the console's
// code page: console_write makes them read right there.
bool console_uses_cp932();

// Writes the `len` bytes of `text`, in the encoding console_uses_cp932
// names, onto `stream` (standard output or standard error) in one piece.
// On Windows a console is given the text as Unicode, read from code page
// 932, so that it shows right whatever its code page; a file and a pipe
// get the bytes as they are. False when the text could not be written
// whole.
bool console_write(FILE* stream, const char* text, size_t len);

// Prints like printf onto standard output through console_write, the
// whole text in one write: a C library that writes a console's text byte
// by byte would hand the console half a character of code page 932 at a
// time (Wine's does).
void console_print(const char* format, ...)
#ifdef __GNUC__
    __attribute__((format(printf, 1, 2)))
#endif
    ;

// Reads one character from standard input; returns at once at its end.
void console_wait_key();

// True when standard output is a terminal (a console on Windows), where
// control bytes in a name would act instead of being shown.
bool console_is_terminal();

// True when standard error is a terminal (a console on Windows).
bool console_stderr_is_terminal();

// Writes `text`, in the console's encoding, onto standard error as it is,
// in one write.
void console_print_error(const char* text);

// Blanks the terminal on standard output from the cursor to the end of
// its screen; the cursor stays. For rows that a terminal made narrower
// has wrapped a line onto.
void console_erase_below();

// The columns of the terminal on standard output; 80 when it can't say.
size_t console_width();
