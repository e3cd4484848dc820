#include "listing.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "clip_naming.h"

// The starts of the kept names in the names' byte order.
static const std::vector<uint32_t>& by_name(const Listing* listing) {
  return listing->sorted.empty() ? listing->starts : listing->sorted;
}

// The names that one key of Listing::keys stands for.
static const size_t KEY_STEP = 8;

// Eight bytes of `name` from `at` on, as one number that orders as they
// do; the bytes from its `len`th on, or past its end, count as zeros,
// which sort first, as a name's end does.
static uint64_t key_of(const char* name, size_t at, size_t len) {
  uint64_t key = 0;
  bool ended = false;
  for (size_t i = at; i < at + 8; i++) {
    unsigned char c = ended || i >= len ? 0 : (unsigned char)name[i];
    ended = ended || c == 0;
    key = key << 8 | c;
  }
  return key;
}

// Makes Listing::keys for the names as they are now.
static void index_keys(Listing* listing) {
  listing->keys.clear();
  listing->key_at = 0;
  const std::vector<uint32_t>& order = by_name(listing);
  if (order.size() < 2 * KEY_STEP)
    return;  // a search is short anyway
  // The first and the last in byte order share what all the names share.
  const char* base = listing->names.data();
  const char* first = base + order.front();
  const char* last = base + order.back();
  size_t at = 0;
  while (first[at] != '\0' && first[at] == last[at])
    at++;
  listing->key_at = (uint32_t)at;
  listing->keys.reserve(order.size() / KEY_STEP + 1);
  for (size_t i = 0; i < order.size(); i += KEY_STEP)
    listing->keys.push_back(key_of(base + order[i], at, SIZE_MAX));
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
  index_keys(out);
  return LIST_END;
}

// The kept names that begin with the first `len` bytes of `key`, as a
// range of `sorted`.
static std::vector<uint32_t>::const_iterator first_with(const Listing* listing,
                                                        const char* key,
                                                        size_t len) {
  const char* base = listing->names.data();
  const std::vector<uint32_t>& sorted = by_name(listing);
  auto from = sorted.begin();
  auto to = sorted.end();
  size_t at = listing->key_at;
  const std::vector<uint64_t>& keys = listing->keys;
  if (!keys.empty() && len > at &&
      strncmp(base + sorted.front(), key, at) == 0) {
    // `key` shares the bytes before `at` with every name: a name whose
    // sampled key is smaller comes before it, and one whose key is larger
    // doesn't (the bytes past `len` count as zeros in `q`).
    uint64_t q = key_of(key, at, len);
    size_t lo =
        (size_t)(std::lower_bound(keys.begin(), keys.end(), q) - keys.begin());
    size_t hi =
        (size_t)(std::upper_bound(keys.begin(), keys.end(), q) - keys.begin());
    if (lo > 0)
      from += (ptrdiff_t)((lo - 1) * KEY_STEP + 1);
    if (hi < keys.size())
      to = sorted.begin() + (ptrdiff_t)(hi * KEY_STEP);
  }
  return std::lower_bound(from, to, key,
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

// ORs `bits` into the marks of every kept video name that differs from
// `thm` in its last three bytes at most and for which thm_source gives
// `thm` (`marks` may be NULL). Returns whether there was one.
static bool thm_owners(const Listing* listing, const char* thm, uint8_t bits,
                       std::vector<uint8_t>* marks) {
  size_t len = strlen(thm);
  if (len < 3 || strcmp(thm + len - 3, "THM") != 0)
    return false;
  // Those names follow each other in byte order.
  size_t stem = len - 3;
  const char* base = listing->names.data();
  bool any = false;
  for (auto i = first_with(listing, thm, stem); i != by_name(listing).end();
       ++i) {
    const char* name = base + *i;
    if (strncmp(name, thm, stem) != 0)
      break;
    if (strlen(name) == len && is_video_name(name)) {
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
  if (listing->sorted.empty()) {
    index_keys(listing);  // what is left of `starts` keeps its order
    return;
  }
  // `dropped` is in order of starts, as `starts` is.
  listing->sorted.erase(
      std::remove_if(listing->sorted.begin(), listing->sorted.end(),
                     [&dropped](uint32_t start) {
                       return std::binary_search(dropped.begin(), dropped.end(),
                                                 start);
                     }),
      listing->sorted.end());
  index_keys(listing);
}
