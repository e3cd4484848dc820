/*
 * Turns clip numbers into names and paths and reads them back, derives THM and temporary names,
 * and tests names for path syntax and device names. The number readers share number_of and differ
 * only in the digits they accept and whether ".THM" counts. The path writers go through
 * filed_path, which joins video_folder and filed_name. No state is kept between calls; results go
 * into the caller's buffers.
 */
#include "clip_naming.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ascii_case.h"

int32_t block_start(int32_t highest) {
  // The division drops the last two digits, so 0 gives 100, 101 gives 200, and an exact 200 still
  // moves on to 300.
  return highest / 100 * 100 + 100;
}

// The number of `name` if it is CLIP_PREFIX, `least` to `most` digits and
// ".mp4" (or, with `thm_too`, ".THM"), ASCII case ignored; else -1.
static int32_t number_of(const char* name, int least, int most, bool thm_too) {
  const size_t prefix_len = sizeof CLIP_PREFIX - 1;
  // A name shorter than the prefix ends here, before memcpy could read past its zero.
  if (strnlen(name, prefix_len) < prefix_len)
    return -1;
  char prefix[sizeof CLIP_PREFIX];
  memcpy(prefix, name, prefix_len);
  prefix[prefix_len] = '\0';
  if (compare_folded(prefix, CLIP_PREFIX) != 0)
    return -1;
  int32_t n = 0;
  const char* digits = name + prefix_len;
  const char* p = digits;
  // Stopping at `most` digits keeps `n` within int32_t: nine digits reach 999999999 at most. A
  // further digit stays at `p` and then fails the extension test.
  for (; *p >= '0' && *p <= '9' && p - digits < most; p++)
    n = n * 10 + (*p - '0');
  if (p - digits < least || (compare_folded(p, ".mp4") != 0 &&
                             !(thm_too && compare_folded(p, ".THM") == 0)))
    return -1;
  return n;
}

int32_t clip_number_of(const char* name) {
  return number_of(name, CLIP_DIGITS, CLIP_DIGITS_MOST, false);
}

int32_t filed_number_of(const char* name) {
  return number_of(name, CLIP_DIGITS, CLIP_DIGITS_MOST, true);
}

int32_t listed_clip_number(const char* name) {
  return number_of(name, CLIP_DIGITS, CLIP_DIGITS, false);
}

void filed_name(int32_t n, const char* extension, char* out, size_t size) {
  // The width is a minimum: 42 becomes "MAQ00042", while 100001 keeps its six digits.
  snprintf(out, size, CLIP_PREFIX "%0*d%s", (int)CLIP_DIGITS, (int)n,
           extension);
}

void video_folder(char sep, char* out, size_t size) {
  snprintf(out, size, MEDIA_ROOT "%c" VIDEO_SUBFOLDER, sep);
}

// Writes the video folder, `sep` and the filed name of clip `n` with
// `extension` into `out`.
static void filed_path(int32_t n, const char* extension, char sep, char* out,
                       size_t size) {
  video_folder(sep, out, size);
  size_t len = strlen(out);
  // Without room for the separator and a zero, `out` keeps just the folder, possibly cut; no error
  // is reported.
  if (len + 1 < size) {
    out[len] = sep;
    filed_name(n, extension, out + len + 1, size - len - 1);
  }
}

void video_path(int32_t n, char sep, char* out, size_t size) {
  filed_path(n, ".mp4", sep, out, size);
}

void thm_path(int32_t n, char sep, char* out, size_t size) {
  filed_path(n, ".THM", sep, out, size);
}

void temp_mark_of(uint64_t value, char* mark) {
  static const char digits[] = "0123456789abcdef";
  // Fills from the right, lowest four bits first, so small values get leading zeros: 0x1f ends in
  // "1f" after fourteen zeros.
  for (int i = TEMP_MARK_SIZE - 2; i >= 0; i--, value >>= 4)
    mark[i] = digits[value & 15];
  mark[TEMP_MARK_SIZE - 1] = '\0';
}

bool is_temp_mark(const char* text, size_t len) {
  if (len != TEMP_MARK_SIZE - 1)
    return false;
  for (size_t i = 0; i < len; i++)
    if (!((text[i] >= '0' && text[i] <= '9') ||
          (text[i] >= 'a' && text[i] <= 'f')))
      return false;
  return true;
}

bool temp_path(const char* destination, const char* mark, char* out,
               size_t size) {
  int n = mark[0] ? snprintf(out, size, "%s.%s" TEMP_SUFFIX, destination, mark)
                  : snprintf(out, size, "%s" TEMP_SUFFIX, destination);
  // snprintf returns the length the whole text needs, so a value of `size` or more means it was
  // cut.
  return n >= 0 && (size_t)n < size;
}

void thm_source(char* name) {
  size_t len = strlen(name);
  if (len >= 3)
    strcpy(name + len - 3, "THM");  // its zero lands on the old one
}

void thm_name_of(const char* clip, char* thm) {
  // A copy, not a format: it is made a few times a clip.
  size_t len = strnlen(clip, NAME_SIZE - 1);
  // A clip name past NAME_SIZE - 1 bytes is cut first, and "THM" then replaces the end of what is
  // left.
  memcpy(thm, clip, len);
  thm[len] = '\0';
  thm_source(thm);
}

size_t thm_stem_length(const char* thm) {
  size_t len = strlen(thm);
  if (len < 4 || strcmp(thm + len - 3, "THM") != 0)
    return 0;
  return len - 3;
}

bool is_thm_of(const char* thm, const char* clip) {
  size_t stem = thm_stem_length(thm);
  // The stem includes the dot: "a.THM" gives 2, so "a.mp4" must have 5 bytes and begin with "a.".
  // Its case must match exactly; only the extension's may vary.
  return stem > 0 && strlen(clip) == stem + 3 &&
         strncmp(clip, thm, stem) == 0 && is_video_name(clip);
}

bool is_thm_name(const char* name) {
  size_t len = strlen(name);
  return len >= 4 && compare_folded(name + len - 4, ".thm") == 0;
}

bool is_video_name(const char* name) {
  size_t len = strlen(name);
  return len >= 4 && compare_folded(name + len - 4, ".mp4") == 0;
}

const char* path_syntax_in(const char* name, bool windows,
                           bool (*lead_byte)(unsigned char)) {
  for (const char* p = name; *p; p++) {
    unsigned char c = (unsigned char)*p;
    // A lead byte right before the terminating zero is not skipped as a pair, or the loop would
    // step past the end.
    if (lead_byte && lead_byte(c) && p[1]) {
      p++;  // the second byte, whatever it is
      continue;
    }
    if (c == '/' || (windows && (c == '\\' || c == ':')))
      return p;
  }
  return NULL;
}

bool is_device_name(const char* name) {
  size_t n = strcspn(name, ".");
  // "CON .x.mp4" has four bytes before its first dot; dropping the blank leaves the three of
  // "CON".
  while (n > 0 && name[n - 1] == ' ')
    n--;
  // Seven is the length of "conout$", which with its zero just fills `stem`.
  if (n < 3 || n > 7)
    return false;
  char stem[8];
  for (size_t i = 0; i < n; i++)
    stem[i] = (char)ascii_lower((unsigned char)name[i]);
  stem[n] = '\0';
  if (n == 3)
    return strcmp(stem, "con") == 0 || strcmp(stem, "prn") == 0 ||
           strcmp(stem, "aux") == 0 || strcmp(stem, "nul") == 0;
  if (n == 4)
    return (strncmp(stem, "com", 3) == 0 || strncmp(stem, "lpt", 3) == 0) &&
           stem[3] >= '1' && stem[3] <= '9';
  // The console's own input and output, which a file opened by such a
  // name would reach instead of the card.
  return strcmp(stem, "conin$") == 0 || strcmp(stem, "conout$") == 0;
}
