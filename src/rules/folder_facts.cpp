/*
 * Picks the way to move a file within a folder from what earlier attempts there showed. first_step
 * reads the facts, learn_unsupported updates them after a step proves unsupported, and
 * wants_fs_type tells beforehand whether that update will need the file system's type.
 */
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
    // Set whatever the answer, so the type is consulted once. A NULL or unlisted type leaves
    // no_hard_links false, and first_step goes on choosing the hard link.
    facts->type_checked = true;
    facts->no_hard_links = fs_kind(type).no_hard_links;
  }
}

bool wants_fs_type(const FolderFacts& facts, MoveStep step) {
  return step == STEP_HARD_LINK && !facts.type_checked;
}

// True when `type` is one of the `n` names of `types`.
static bool type_among(const char* type, const char* const* types, size_t n) {
  for (size_t i = 0; i < n; i++)
    if (strcmp(type, types[i]) == 0)
      return true;
  return false;
}

FsKind fs_kind(const char* type) {
  static const char* const fat[] = {
      "vfat",        "msdos",      "fuse.fusefat",
      "fuse.vfat",   "fuse.fat",   "fuseblk.vfat",
      "fuseblk.fat", "fuse.msdos", "fuseblk.fusefat"};
  static const char* const exfat[] = {"exfat", "fuse.exfat", "fuseblk.exfat"};
  FsKind kind = {};
  if (!type)
    return kind;
  // The match is exact and case-sensitive; an unlisted type keeps every field zero or false.
  kind.fat = type_among(type, fat, sizeof fat / sizeof *fat);
  kind.exfat = type_among(type, exfat, sizeof exfat / sizeof *exfat);
  bool fat_like = kind.fat || kind.exfat;
  kind.no_hard_links = fat_like;
  kind.no_journal = fat_like;
  kind.no_stable_file_numbers = fat_like;
  kind.max_file_size = kind.fat ? FAT_MAX_FILE_SIZE : 0;
  return kind;
}
