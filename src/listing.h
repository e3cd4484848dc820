// What a list file holds: whether this tool's listings wrote it at all,
// and the clips it names. Pure: reads only the stream it is given.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "command_runner.h"

enum ListingKind {
  LISTING_OURS,        // empty, or every line a video name ending in CR LF
  LISTING_FOREIGN,     // anything else: not ours to replace or remove
  LISTING_UNREADABLE,  // reading failed (see set_crt_error)
};

// Reads `stream` from where it stands to its end, or to the first line that
// no listing of ours could hold: one without CR LF at its end, with a CR, a
// zero byte or the byte 0x1A elsewhere, longer than NAME_SIZE - 2 bytes
// before its line end, or whose name does not end in ".mp4" (ASCII case
// ignored).
enum ListingKind check_listing(FILE* stream);

// The clips of a listing, read whole before anything is moved: a few bytes
// a name beyond the name itself.
struct Listing {
  std::string names;                   // each kept name and its zero, as listed
  std::vector<uint32_t> starts;        // where each name starts in `names`
  std::vector<uint32_t> sorted;        // the same starts, ordered by the names'
                                       // bytes, for has_own_thm; empty when
                                       // `starts` is in that order already
  std::vector<enum ListRead> skipped;  // LIST_TOO_LONG and LIST_NOT_NAME
                                       // lines, in the order listed
};

// Reads the listing in `stream` to its end into `out`, keeping the listed
// names (without their line ends) for which `keep` is true. Returns
// LIST_END when it was read whole; LIST_CUT or LIST_FAILED as
// read_list_line does, when it can't be used.
// `size_hint`, the stream's length in bytes if known (else 0), lets the
// names be kept without copying them as they grow.
enum ListRead read_listing(FILE* stream, bool (*keep)(const char* name),
                           Listing* out, size_t size_hint);

// The name in `listing` at `i`, in the order listed.
inline const char* listed_name(const Listing* listing, size_t i) {
  return listing->names.data() + listing->starts[i];
}

// True when `thm` is the exact THM name of some kept name: "x.THM" is that
// of "x.mp4" and "x.MP4", never of "X.mp4"; "x.thm" is nobody's.
bool has_own_thm(const Listing* listing, const char* thm);

// Calls `each` with the place, in the order listed, of every kept name
// that is `name`.
void each_listed(const Listing* listing, const char* name,
                 void (*each)(void* context, size_t i), void* context);

// Calls `each` with the place of every kept name whose own THM name is
// `thm`, in has_own_thm's sense.
void each_thm_owner(const Listing* listing, const char* thm,
                    void (*each)(void* context, size_t i), void* context);

// Keeps only the names for which `keep` is true; it is asked of each
// place in turn, in the order listed.
void keep_listed(Listing* listing, bool (*keep)(void* context, size_t i),
                 void* context);
