// Which file to take as a clip's THM file when none has its exact name,
// but the folder holds it in another ASCII case ("clip.thm" written by
// another system). Pure: the run lists the folder and keeps the index.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// A folder's THM names in a few bytes a name, for folders of many
// thousands of clips.
struct ThmIndex {
  std::string names;            // each name with its terminating zero
  std::vector<uint32_t> order;  // their starts, ordered as case-folded names
};

// Adds `name` when it is a THM file's name (is_thm_name); leaves other
// names out.
void thm_index_add(ThmIndex* index, const char* name);

// Orders the names added so far (case-folded, ties by bytes); thm_match
// needs it after the last add.
void thm_index_sort(ThmIndex* index);

enum ThmMatchKind {
  THM_NONE,     // no other name differs from the wanted one only in case
  THM_VARIANT,  // exactly one name does, and it is not the wanted one
  THM_SEVERAL,  // several do: taking one would be a guess
};

struct ThmMatch {
  ThmMatchKind kind;
  const char* name;                // THM_VARIANT: the name to take
  std::vector<const char*> names;  // THM_SEVERAL: all of them, in order
};

// Says whether `name` is the exact THM name of another clip of the run,
// which then owns it: "x.THM" is x.mp4's, never X.mp4's to take.
struct ThmOwners {
  bool (*owns)(const void* context, const char* name);
  const void* context;
};

// The answer for the THM name `wanted` among the names of a sorted
// `index`, leaving out the names that `owners` (may be NULL) says another
// clip owns. The names point into `index`.
ThmMatch thm_match(const ThmIndex& index, const char* wanted,
                   const ThmOwners* owners);
