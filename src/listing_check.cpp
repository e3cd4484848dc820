#include "listing_check.h"

#include <stddef.h>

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
