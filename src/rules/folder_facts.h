// What a run learns of a folder's file system from its answers, so that
// later moves into the folder skip the calls it is known to lack. Pure.
#pragma once

#include <stddef.h>

// What moves into one folder have learnt. Zeroed: nothing yet.
struct FolderFacts {
  bool no_noreplace_rename;  // rename_noreplace answered UNSUPPORTED
  bool no_hard_links;        // hard_link answered UNSUPPORTED, and the file
                             // system is of a type that has none
  bool type_checked;         // the file system's type was looked at
  // FAT or exFAT: no journal keeps a rename whole across a power cut, so
  // each move is synced on its own before it counts as done. Told by the
  // run once, before its first move.
  bool no_journal;
};

// The steps of a move within one volume, in the order they are tried.
enum MoveStep {
  STEP_NOREPLACE_RENAME,
  STEP_HARD_LINK,
  STEP_CHECKED_RENAME,  // name_taken, then rename_plain: never skipped
};

// The first step worth trying for a move into a folder with `facts`.
MoveStep first_step(const FolderFacts& facts);

// Notes that `step` answered UNSUPPORTED. A refused link is taken for the
// file system's only when `type` (see file_system_type) is one known to
// have no hard links: EPERM may concern one file alone (a file of another
// owner under fs.protected_hardlinks).
void learn_unsupported(FolderFacts* facts, MoveStep step, const char* type);

// True when learn_unsupported wants the file system's type for `step`:
// for a refused link, once a folder.
bool wants_fs_type(const FolderFacts& facts, MoveStep step);

// True for the names file_system_type gives FAT and exFAT, through the
// kernel or through FUSE.
bool type_lacks_links(const char* type);

// True for the names file_system_type gives FAT (not exFAT), through the
// kernel or through FUSE: its files hold less than 4 GiB.
bool type_is_fat(const char* type);
