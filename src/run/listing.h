// The clips a listing of new clips names, read whole before anything is
// moved. Pure: reads only the stream it is given.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "list_file.h"

// The clips of a listing, read whole before anything is moved: a few bytes
// a name beyond the name itself.
struct Listing {
  std::string names;                   // each kept name and its zero, as listed
  std::vector<uint32_t> starts;        // where each name starts in `names`
  std::vector<uint32_t> sorted;        // the same starts, ordered by the names'
                                       // bytes, for the look-ups below; empty
                                       // when `starts` is in that order already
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

// True when `thm` is the THM name of some kept name (is_thm_of).
bool has_own_thm(const Listing* listing, const char* thm);

// ORs `bits` into `(*marks)[i]` for the place `i`, in the order listed, of
// every kept name that is `name`. `marks` holds one byte a kept name.
void mark_listed(const Listing* listing, const char* name, uint8_t bits,
                 std::vector<uint8_t>* marks);

// The same for every kept name whose own THM name is `thm`, in
// has_own_thm's sense; returns whether there was one.
bool mark_thm_owners(const Listing* listing, const char* thm, uint8_t bits,
                     std::vector<uint8_t>* marks);

// Leaves out every name whose mark has one of the `drop` bits, and its
// mark with it: what is left keeps its order, names and marks alike.
void keep_listed(Listing* listing, std::vector<uint8_t>* marks, uint8_t drop);
