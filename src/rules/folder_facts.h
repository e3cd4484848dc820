// What a run learns of a folder's file system from its answers, so that
// later moves into the folder skip the calls it is known to lack or whose
// answer is known. Pure.
#pragma once

#include <stddef.h>
#include <stdint.h>

// What moves into one folder have learnt. Zeroed: nothing yet.
struct FolderFacts {
  bool no_noreplace_rename;  // rename_noreplace answered UNSUPPORTED
  bool no_hard_links;        // hard_link answered UNSUPPORTED, and the file
                             // system is of a type that has none
  bool type_checked;         // the file system's type was looked at
};

// What moves out of one folder, into the one of their FolderFacts, have
// learnt of it. Zeroed: nothing yet.
struct SourceFacts {
  bool no_leases;     // its file system refuses every lease (hold_source)
  bool other_volume;  // it lies on another volume than the moves' folder:
                      // a rename answered OS_OTHER_VOLUME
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

// What a file system's type tells of it, the one place these facts are
// decided. Zeroed: a file system with none of these lacks.
struct FsKind {
  bool fat;    // FAT12/16/32, through the kernel or through FUSE
  bool exfat;  // exFAT, through the kernel or through FUSE
  // FAT and exFAT alike: no file has two names.
  bool no_hard_links;
  // FAT and exFAT alike: no journal keeps a rename whole across a power
  // cut; an entry, its file's clusters and its folder's other entries
  // reach the medium each in its own time.
  bool no_journal;
  // FAT and exFAT alike: a file's number says where its entry lies, so a
  // rename gives it another; only where a file system keeps them does a
  // file's number tell it again later.
  bool no_stable_file_numbers;
  // The largest file it holds, in bytes; 0: no limit a clip could reach.
  int64_t max_file_size;
};

// The largest file FAT holds: one byte short of 4 GiB.
const int64_t FAT_MAX_FILE_SIZE = ((int64_t)4 << 30) - 1;

// The kind of the file system `type` names, as file_system_type gives it:
// kernel drivers, FUSE drivers by subtype, a FUSE block device by what
// its boot sector says. A name not known here, "" and NULL are of no kind
// (zeroed): the names are compared exactly, case and all.
FsKind fs_kind(const char* type);
