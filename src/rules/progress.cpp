#include "progress.h"

#include <stdio.h>
#include <string.h>

#include "terminal_text.h"

// Writes `seconds` as "m:ss", or "h:mm:ss" from an hour on; "--:--" when
// not known.
static void format_time_left(char* out, size_t size, double seconds) {
  if (!(seconds >= 0) || seconds > 360000.0) {
    snprintf(out, size, "--:--");
    return;
  }
  // Rounded half up, without libm: `seconds` is 0 or more here.
  long s = (long)seconds;
  if (seconds - (double)s >= 0.5)
    s++;
  if (s >= 3600)
    snprintf(out, size, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
  else
    snprintf(out, size, "%ld:%02ld", s / 60, s % 60);
}

// The bytes of `name` that fit in `room`, ending on a whole character.
static size_t fit_name(const char* name, size_t room, bool cp932) {
  size_t len = strlen(name);
  if (len <= room)
    return len;
  if (!cp932) {
    size_t cut = room;
    while (cut > 0 && ((unsigned char)name[cut] & 0xC0) == 0x80)
      cut--;  // inside a UTF-8 character
    return cut;
  }
  size_t at = 0;
  while (at < len) {
    unsigned char c = (unsigned char)name[at];
    size_t step =
        ((c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC)) ? 2 : 1;
    if (at + step > room)
      break;
    at += step;
  }
  return at;
}

size_t format_progress(char* out, size_t size, const char* name, int64_t done,
                       int64_t total, double seconds, size_t width,
                       const char* tail, bool cp932) {
  if (size > 0)
    out[0] = '\0';
  int percent = 100;
  if (total > 0 && done < total)
    percent = (int)(done * 100 / total);
  double rate = seconds > 0 ? (double)done / seconds : 0;
  int64_t rest = total > done ? total - done : 0;
  char left[32];
  format_time_left(left, sizeof left, rate > 0 ? (double)rest / rate : -1.0);
  char tail_text[128];
  int tail_len =
      snprintf(tail_text, sizeof tail_text, tail, percent, rate / 1e6, left);
  if (tail_len < 0 || (size_t)tail_len >= sizeof tail_text || width == 0 ||
      (size_t)tail_len + 1 > width || (size_t)tail_len >= size)
    return 0;

  // The name gets what is left of the line, less one column so that the
  // cursor never reaches the last, and "..." when it is cut.
  size_t room = width - 1 - (size_t)tail_len;
  if (room >= size - (size_t)tail_len)
    room = size - 1 - (size_t)tail_len;
  size_t len = strlen(name);
  size_t keep = len;
  const char* more = "";
  if (len > room) {
    keep = room >= 3 ? fit_name(name, room - 3, cp932) : 0;
    more = room >= 3 ? "..." : "";
  }
  memcpy(out, name, keep);
  out[keep] = '\0';
  mask_control_bytes(out);
  size_t at = keep;
  memcpy(out + at, more, strlen(more));
  at += strlen(more);
  memcpy(out + at, tail_text, (size_t)tail_len);
  at += (size_t)tail_len;
  out[at] = '\0';
  return at;
}
