// Fuzzes the list-file reader and what the run does with each line it
// gives: the clip number, the block start, the names built from them; and
// the check that tells the tool's listings from other files, and the
// reading of a whole listing. The first input byte picks the size of the
// line buffer, so that short buffers are tried as well as the run's own.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "clip_naming.h"
#include "list_file.h"
#include "listing.h"

#define CHECK(x) \
  if (!(x))      \
  abort()

static bool keep_all(const char*) {
  return true;
}

// What holds between the check of a list file and its reading whole.
static void check_whole(const uint8_t* data, size_t size) {
  FILE* list = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  if (!list)
    return;
  enum ListingKind kind = check_listing(list);
  rewind(list);
  Listing listing;
  enum ListRead read = read_listing(list, keep_all, &listing, size);
  fclose(list);
  CHECK(kind != LISTING_UNREADABLE);
  // One that holds a zero byte is the remains of a listing a cut spoilt:
  // ours to replace, never read as a listing.
  bool ours = kind == LISTING_OURS && memchr(data, 0, size) == NULL;
  if (ours) {
    // One of ours is used whole: every line a video name.
    CHECK(read == LIST_END && listing.skipped.empty());
    CHECK(memchr(data, 0x1A, size) == NULL);
    size_t lines = 0;
    for (size_t i = 0; i + 1 < size; i++)
      lines += data[i] == '\r' && data[i + 1] == '\n';
    CHECK(listing.starts.size() == lines);
  }
  if (read != LIST_END)
    return;
  CHECK(listing.sorted.empty() ||
        listing.sorted.size() == listing.starts.size());
  for (size_t i = 0; i < listing.starts.size(); i++) {
    const char* name = listed_name(&listing, i);
    CHECK(strpbrk(name, "\r\n") == NULL);
    CHECK(!ours || is_video_name(name));
    if (!is_video_name(name) || strlen(name) >= NAME_SIZE)
      continue;
    // Each video name owns its own exact THM.
    char thm[NAME_SIZE];
    snprintf(thm, sizeof thm, "%s", name);
    thm_source(thm);
    CHECK(has_own_thm(&listing, thm));
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2)
    return 0;
  size_t line_size = data[0] < 200 ? 2 + data[0] : (size_t)NAME_SIZE;
  FILE* list = fmemopen(const_cast<uint8_t*>(data + 1), size - 1, "rb");
  if (!list)
    return 0;
  char line[NAME_SIZE];
  memset(line, 0, sizeof line);
  for (;;) {
    enum ListRead read = read_list_line(list, line, line_size);
    if (read == LIST_END || read == LIST_FAILED)
      break;
    if (read != LIST_LINE) {
      CHECK(line[0] == '\0');  // a skipped line leaves nothing to take
      // Only the end of the file cuts a line.
      if (read == LIST_CUT)
        CHECK(read_list_line(list, line, line_size) == LIST_END);
      continue;
    }
    // A whole line: ends in its one line end, holds no CR.
    size_t len = strnlen(line, line_size);
    CHECK(len > 0 && len < line_size);
    CHECK(line[len - 1] == '\n');
    CHECK(memchr(line, '\n', len - 1) == NULL);
    CHECK(memchr(line, '\r', len) == NULL);

    char name[NAME_SIZE];
    memcpy(name, line, len - 1);
    name[len - 1] = '\0';
    int32_t n = listed_clip_number(name);
    CHECK(n >= -1 && n <= LISTED_NUMBER_MOST);
    CHECK(n == -1 || clip_number_of(name) == n);
    int32_t start = block_start(n < 0 ? 0 : n);
    CHECK(start % 100 == 0 && start > n && start - n <= 200);

    char path[NAME_SIZE];
    video_path(start + 1, '/', path, sizeof path);
    CHECK(strncmp(path, "MP_ROOT/100ANV01/MAQ", 20) == 0);
    thm_path(start + 1, '\\', path, sizeof path);
    CHECK(strncmp(path, "MP_ROOT\\100ANV01\\MAQ", 20) == 0);

    size_t name_len = strlen(name);
    thm_source(name);
    CHECK(strlen(name) == name_len);
    CHECK(name_len < 3 || strcmp(name + name_len - 3, "THM") == 0);
  }
  fclose(list);
  check_whole(data + 1, size - 1);
  return 0;
}
