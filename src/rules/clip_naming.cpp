#include "clip_naming.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "ascii_case.h"

int32_t parse_clip_number(const char* line) {
  char number[6];
  memset(number, 0, sizeof number);
  // The line may end before position 8; strncpy stops at its zero.
  size_t len = strnlen(line, 3);
  if (len == 3)
    strncpy(number, line + 3, 5);
  return (int32_t)strtol(number, NULL, 10);
}

int32_t block_start(int32_t highest) {
  return highest / 100 * 100 + 100;
}

int32_t clip_number_of(const char* name) {
  if (strnlen(name, 3) < 3)
    return -1;
  char prefix[4];
  memcpy(prefix, name, 3);
  prefix[3] = '\0';
  if (compare_folded(prefix, "maq") != 0)
    return -1;
  int32_t n = 0;
  const char* p = name + 3;
  for (; *p >= '0' && *p <= '9' && p - name < 3 + 9; p++)
    n = n * 10 + (*p - '0');
  if (p - name < 3 + 5 || compare_folded(p, ".mp4") != 0)
    return -1;
  return n;
}

void video_folder(char sep, char* out, size_t size) {
  snprintf(out, size, MEDIA_ROOT "%c" VIDEO_SUBFOLDER, sep);
}

void video_path(int32_t n, char sep, char* out, size_t size) {
  snprintf(out, size, MEDIA_ROOT "%c" VIDEO_SUBFOLDER "%cMAQ%05d.mp4", sep, sep,
           (int)n);
}

void thm_path(int32_t n, char sep, char* out, size_t size) {
  snprintf(out, size, MEDIA_ROOT "%c" VIDEO_SUBFOLDER "%cMAQ%05d.THM", sep, sep,
           (int)n);
}

void temp_mark_of(uint64_t value, char* mark) {
  static const char digits[] = "0123456789abcdef";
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
  return n >= 0 && (size_t)n < size;
}

void thm_source(char* name) {
  size_t len = strlen(name);
  if (len >= 3)
    strcpy(name + len - 3, "THM");  // its zero lands on the old one
}

bool is_video_name(const char* name) {
  size_t len = strlen(name);
  return len >= 4 && compare_folded(name + len - 4, ".mp4") == 0;
}

bool is_clip_name(const char* name) {
  if (strlen(name) != 12)
    return false;
  char prefix[4];
  memcpy(prefix, name, 3);
  prefix[3] = '\0';
  for (int i = 3; i < 8; i++)
    if (name[i] < '0' || name[i] > '9')
      return false;
  return compare_folded(prefix, "maq") == 0 &&
         compare_folded(name + 8, ".mp4") == 0;
}

const char* path_syntax_in(const char* name, bool windows,
                           bool (*lead_byte)(unsigned char)) {
  for (const char* p = name; *p; p++) {
    unsigned char c = (unsigned char)*p;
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
  while (n > 0 && name[n - 1] == ' ')
    n--;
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
