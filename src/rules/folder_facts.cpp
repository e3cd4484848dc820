#include "folder_facts.h"

#include <string.h>

MoveStep first_step(const FolderFacts& facts) {
  if (!facts.no_noreplace_rename)
    return STEP_NOREPLACE_RENAME;
  if (!facts.no_hard_links)
    return STEP_HARD_LINK;
  return STEP_CHECKED_RENAME;
}

void learn_unsupported(FolderFacts* facts, MoveStep step, const char* type) {
  if (step == STEP_NOREPLACE_RENAME)
    facts->no_noreplace_rename = true;
  else if (step == STEP_HARD_LINK && !facts->type_checked) {
    facts->type_checked = true;
    facts->no_hard_links = type_lacks_links(type);
  }
}

bool wants_fs_type(const FolderFacts& facts, MoveStep step) {
  return step == STEP_HARD_LINK && !facts.type_checked;
}

// True when `type` is one of the `n` names of `types`.
static bool type_among(const char* type, const char* const* types, size_t n) {
  if (!type)
    return false;
  for (size_t i = 0; i < n; i++)
    if (strcmp(type, types[i]) == 0)
      return true;
  return false;
}

bool type_lacks_links(const char* type) {
  // Kernel drivers; FUSE drivers by subtype; a FUSE block device by what
  // its boot sector says.
  static const char* const types[] = {
      "vfat",          "msdos",        "exfat",      "fuse.exfat",
      "fuseblk.exfat", "fuse.fusefat", "fuse.vfat",  "fuseblk.vfat",
      "fuse.fat",      "fuseblk.fat",  "fuse.msdos", "fuseblk.fusefat"};
  return type_among(type, types, sizeof types / sizeof *types);
}

bool type_is_fat(const char* type) {
  static const char* const types[] = {
      "vfat",        "msdos",      "fuse.fusefat",
      "fuse.vfat",   "fuse.fat",   "fuseblk.vfat",
      "fuseblk.fat", "fuse.msdos", "fuseblk.fusefat"};
  return type_among(type, types, sizeof types / sizeof *types);
}
