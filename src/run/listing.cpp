#include "listing.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "clip_naming.h"

// The starts of the kept names in the names' byte order.
static const std::vector<uint32_t>& by_name(const Listing* listing) {
  return listing->sorted.empty() ? listing->starts : listing->sorted;
}

enum ListRead read_listing(FILE* stream, bool (*keep)(const char* name),
                           Listing* out, size_t size_hint) {
  // Room for every name the stream can hold: each line is one at most,
  // and takes 7 bytes at least ("x.mp4" CR LF). Pages never written to
  // cost no memory. Capped, so that a huge foreign file asks for no more
  // than a large card needs.
  const size_t most = 16u << 20;
  size_t bytes = size_hint < most ? size_hint : most;
  out->names.reserve(out->names.size() + bytes);
  out->starts.reserve(out->starts.size() + bytes / 7);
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
  const char* base = out->names.data();
  auto in_order = [base](uint32_t a, uint32_t b) {
    return strcmp(base + a, base + b) < 0;
  };
  // A listing is often in that order already; then no copy is kept.
  out->sorted.clear();
  if (!std::is_sorted(out->starts.begin(), out->starts.end(), in_order)) {
    out->sorted = out->starts;
    std::sort(out->sorted.begin(), out->sorted.end(), in_order);
  }
  return LIST_END;
}

// The first kept name in by_name's order that doesn't come before the
// first `len` bytes of `key`.
static std::vector<uint32_t>::const_iterator first_with(const Listing* listing,
                                                        const char* key,
                                                        size_t len) {
  const char* base = listing->names.data();
  const std::vector<uint32_t>& sorted = by_name(listing);
  return std::lower_bound(sorted.begin(), sorted.end(), key,
                          [base, len](uint32_t a, const char* k) {
                            return strncmp(base + a, k, len) < 0;
                          });
}

// The place in the order listed of the name at `i` in by_name's order:
// the same place when the listing is in byte order; else found among the
// starts, which grow in the order listed.
static size_t place_of(const Listing* listing,
                       std::vector<uint32_t>::const_iterator i) {
  if (listing->sorted.empty())
    return (size_t)(i - listing->starts.begin());
  return (size_t)(std::lower_bound(listing->starts.begin(),
                                   listing->starts.end(), *i) -
                  listing->starts.begin());
}

// ORs `bits` into the marks of every kept name whose THM name is `thm`
// (is_thm_of; `marks` may be NULL). Returns whether there was one.
static bool thm_owners(const Listing* listing, const char* thm, uint8_t bits,
                       std::vector<uint8_t>* marks) {
  size_t stem = thm_stem_length(thm);
  if (stem == 0)
    return false;
  // Those names share the stem, and follow each other in byte order.
  const char* base = listing->names.data();
  bool any = false;
  for (auto i = first_with(listing, thm, stem); i != by_name(listing).end();
       ++i) {
    const char* name = base + *i;
    if (strncmp(name, thm, stem) != 0)
      break;
    if (is_thm_of(thm, name)) {
      any = true;
      if (!marks)
        break;
      (*marks)[place_of(listing, i)] |= bits;
    }
  }
  return any;
}

bool has_own_thm(const Listing* listing, const char* thm) {
  return thm_owners(listing, thm, 0, NULL);
}

bool mark_thm_owners(const Listing* listing, const char* thm, uint8_t bits,
                     std::vector<uint8_t>* marks) {
  return thm_owners(listing, thm, bits, marks);
}

void mark_listed(const Listing* listing, const char* name, uint8_t bits,
                 std::vector<uint8_t>* marks) {
  const char* base = listing->names.data();
  size_t len = strlen(name) + 1;  // its zero too: "a.mp4" is no "a.mp4x"
  for (auto i = first_with(listing, name, len);
       i != by_name(listing).end() && strcmp(base + *i, name) == 0; ++i)
    (*marks)[place_of(listing, i)] |= bits;
}

void keep_listed(Listing* listing, std::vector<uint8_t>* marks, uint8_t drop) {
  std::vector<uint32_t> dropped;
  size_t kept = 0;
  for (size_t i = 0; i < listing->starts.size(); i++) {
    if (!((*marks)[i] & drop)) {
      (*marks)[kept] = (*marks)[i];
      listing->starts[kept++] = listing->starts[i];
    } else {
      dropped.push_back(listing->starts[i]);
    }
  }
  if (dropped.empty())
    return;
  listing->starts.resize(kept);
  marks->resize(kept);
  if (listing->sorted.empty())
    return;  // what is left of `starts` keeps its order
  // `dropped` is in order of starts, as `starts` is.
  listing->sorted.erase(
      std::remove_if(listing->sorted.begin(), listing->sorted.end(),
                     [&dropped](uint32_t start) {
                       return std::binary_search(dropped.begin(), dropped.end(),
                                                 start);
                     }),
      listing->sorted.end());
}
