// Tells a list file that this tool's listings wrote from any other file
// that happens to be called file_list.txt. Pure: reads only the stream
// it is given.
#pragma once

#include <stdio.h>

enum ListingKind {
  LISTING_OURS,        // empty, or every line a video name ending in CR LF
  LISTING_FOREIGN,     // anything else: not ours to replace or remove
  LISTING_UNREADABLE,  // reading failed (see set_crt_error)
};

// Reads `stream` from where it stands to its end, or to the first line that
// no listing of ours could hold: one without CR LF at its end, with a CR, a
// zero byte or the byte 0x1A elsewhere, or whose name does not end in
// ".mp4" (ASCII case ignored).
enum ListingKind check_listing(FILE* stream);
