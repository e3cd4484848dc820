/*
 * Finds the names equal to a wanted one once case is folded, by binary search over offsets into
 * one string of zero-terminated names. Adds come first, then the sort, then the matches: an
 * unsorted index can make the search miss names, and a later add may move the string that returned
 * pointers point into.
 */
#include "thm_match.h"

#include <string.h>

#include <algorithm>

#include "ascii_case.h"
#include "clip_naming.h"

void thm_index_add(ThmIndex* index, const char* name) {
  if (!is_thm_name(name))
    return;
  size_t len = strlen(name);
  // Offsets stay 32 bits: past that, further names are left out.
  if (index->names.size() > UINT32_MAX - NAME_SIZE)
    return;
  index->order.push_back((uint32_t)index->names.size());
  index->names.append(name, len + 1);
}

void thm_index_sort(ThmIndex* index) {
  const char* base = index->names.data();
  std::sort(index->order.begin(), index->order.end(),
            [base](uint32_t a, uint32_t b) {
              return compare_names(base + a, base + b) < 0;
            });
}

ThmMatch thm_match(const ThmIndex& index, const char* wanted,
                   const ThmOwners* owners) {
  ThmMatch match = {THM_NONE, NULL, {}};
  const char* base = index.names.data();
  auto first = std::lower_bound(index.order.begin(), index.order.end(), wanted,
                                [base](uint32_t a, const char* key) {
                                  return compare_folded(base + a, key) < 0;
                                });
  std::vector<const char*> found;
  for (auto it = first;
       it != index.order.end() && compare_folded(base + *it, wanted) == 0;
       ++it) {
    const char* name = base + *it;
    // The wanted name itself is kept even when `owners` would claim it.
    bool owned = strcmp(name, wanted) != 0 && owners &&
                 owners->owns(owners->context, name);
    if (!owned)
      found.push_back(name);
  }
  // Wanting "a.THM", a lone "a.THM" stays THM_NONE, a lone "a.thm" is a variant, and both together
  // are several.
  if (found.size() == 1 && strcmp(found[0], wanted) != 0) {
    match.kind = THM_VARIANT;
    match.name = found[0];
  } else if (found.size() > 1) {
    match.kind = THM_SEVERAL;
    match.names = found;
  }
  return match;
}
