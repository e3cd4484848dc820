// The progress line of a long copy: the text of one line, built to fit a
// terminal's width. Pure text.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Writes into `out` (of `size` bytes) the line for a copy of `name` that
// has moved `done` of `total` bytes in `seconds`: the name, the
// percentage, MB/s and the time left, as `tail` (a printf format of an
// int percentage, a double MB/s and a string time left) says. The name's
// control bytes show as '?', and it is cut, on a character of UTF-8 or
// (`cp932`) code page 932, so that the line holds fewer bytes than
// `width`: no character takes more columns than bytes, so the line never
// wraps. Returns the line's length; 0, with `out` empty, when not even
// the tail fits.
size_t format_progress(char* out, size_t size, const char* name, int64_t done,
                       int64_t total, double seconds, size_t width,
                       const char* tail, bool cp932);
