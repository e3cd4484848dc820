#include "listing.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "clip_naming.h"

enum ListingKind check_listing(FILE* stream) {
  // The line's last four bytes before its CR LF, as "...." when shorter:
  // all a name needs to be checked by. A cut line ends without its LF.
  char tail[5] = "....";
  size_t len = 0;
  bool after_cr = false;
  for (;;) {
    int c = getc(stream);
    if (c == EOF)
      break;
    if (after_cr && c != '\n')
      return LISTING_FOREIGN;  // a CR inside a line
    if (c == '\r') {
      after_cr = true;
      continue;
    }
    if (c == '\n') {
      if (!after_cr || len < 4 || !is_video_name(tail))
        return LISTING_FOREIGN;
      after_cr = false;
      len = 0;
      continue;
    }
    if (c == '\0' || c == 0x1A)
      return LISTING_FOREIGN;
    tail[0] = tail[1];
    tail[1] = tail[2];
    tail[2] = tail[3];
    tail[3] = (char)c;
    len++;
  }
  if (ferror(stream))
    return LISTING_UNREADABLE;
  return len == 0 && !after_cr ? LISTING_OURS : LISTING_FOREIGN;
}

enum ListRead read_listing(FILE* stream, bool (*keep)(const char* name),
                           Listing* out) {
  char line[NAME_SIZE];
  for (;;) {
    enum ListRead read = read_list_line(stream, line, sizeof line);
    if (read == LIST_END)
      break;
    if (read == LIST_CUT || read == LIST_FAILED)
      return read;
    if (read != LIST_LINE) {
      out->skipped.push_back(read);
      continue;
    }
    size_t len = strlen(line) - 1;  // without its line end
    line[len] = '\0';
    if (!keep(line))
      continue;
    if (out->names.size() > UINT32_MAX - sizeof line) {
      out->skipped.push_back(LIST_TOO_LONG);  // 4 GiB of names: no room left
      continue;
    }
    out->starts.push_back((uint32_t)out->names.size());
    out->names.append(line, len + 1);
  }
  out->sorted = out->starts;
  const char* base = out->names.data();
  std::sort(out->sorted.begin(), out->sorted.end(),
            [base](uint32_t a, uint32_t b) {
              return strcmp(base + a, base + b) < 0;
            });
  return LIST_END;
}

bool has_own_thm(const Listing* listing, const char* thm) {
  size_t len = strlen(thm);
  if (len < 3 || strcmp(thm + len - 3, "THM") != 0)
    return false;
  // The names that differ from `thm` in their last three bytes at most
  // follow each other in byte order; thm_source gives each of those that
  // is a video name `thm` itself.
  size_t stem = len - 3;
  const char* base = listing->names.data();
  auto first = std::lower_bound(listing->sorted.begin(), listing->sorted.end(),
                                thm, [base, stem](uint32_t a, const char* key) {
                                  return strncmp(base + a, key, stem) < 0;
                                });
  for (auto i = first; i != listing->sorted.end(); ++i) {
    const char* name = base + *i;
    if (strncmp(name, thm, stem) != 0)
      break;
    if (strlen(name) == len && is_video_name(name))
      return true;
  }
  return false;
}
