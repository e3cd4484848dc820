// Moving one file to a new name without ever replacing another, within a
// volume or onto another one, from the primitives of files.h.
#pragma once

#include "clip_naming.h"
#include "files.h"
#include "folder_facts.h"

// What one run's moves share; they all go into one folder, the video
// folder. Zeroed ({}) for none of it. The run sets it before its first
// move; the moves change nothing in it but `facts` and `sources`.
struct MoveContext {
  const CopyProgress* progress;  // told of a copy onto another volume
  // What the folder's file system has refused once already, learnt by the
  // moves so that later moves into it skip it (folder_facts.h).
  FolderFacts facts;
  // What the moves have learnt of the folder they all come from: the
  // calls whose answer is known there are not asked again.
  SourceFacts sources;
  // The folder is on a file system without a journal (FsKind): no rename
  // stays whole across a power cut, so each move is synced on its own
  // before it counts as done.
  bool no_journal;
  // The run has decided that its moves stay on one volume, and wrote no
  // identities into its plan that would tell a copy from its source: a
  // move that meets another volume all the same fails, copying nothing.
  bool no_copy;
  // The folders the moves sync, kept open for the run by its caller, who
  // releases them (release_folders); NULL: each sync opens its folder.
  HeldFolders* open_folders;
  // The mark of the run that the temporary names of its copies carry
  // (temp_path), recorded in its plan; "" for none.
  char temp_mark[TEMP_MARK_SIZE];
};

// Asked during a copy onto another volume: true gives up a copy not yet
// in place, and the move fails with OS_CANCELLED, as if it had not been
// tried.
typedef bool (*Abandon)();

// The Abandon of a move that must finish once begun: never.
bool never_abandon();

// What came of a move.
enum MoveOutcome {
  // The file has its new name; on a card without a journal, durable
  // under it.
  MOVE_DONE,
  MOVE_FAILED,  // `err` says why; nothing was moved (see move_file)
  // `err` says why it failed after the file had its new name, or why its
  // undoing failed: what the medium holds is not known, so the plan that
  // names it must stay for the next run.
  MOVE_UNSETTLED,
};

// What a moved file is to the card, which says whether its move takes a
// lease on it (hold_source) where a rename alone would keep the file
// whole (move_file).
enum MoveRole {
  MOVE_CLIP,  // a video: leased also where a rename keeps no writer
  MOVE_THM,   // its THM file
};

// Moves file `source` to `destination` without ever replacing an existing
// file. A link is never moved (R_LINK), nor a folder, device or pipe
// (R_NOT_A_FILE), nor a file another program has open to write
// (R_BEING_WRITTEN; hold_source says how that is told, and how writers
// are held off until the move is done). That holds where the move may
// copy, where the card has no journal, and for a MOVE_CLIP where a rename
// keeps no writer (RENAME_KEEPS_WRITERS: Windows); elsewhere, on one
// volume with a journal, a file is renamed even while it is written, and
// its writer writes on into the filed file. Onto another volume only a
// regular file is taken; a file of 4 GiB or more onto FAT is refused
// before any byte is copied (R_TOO_BIG_FOR_FAT). Otherwise it is copied
// into an unnamed file in the destination's folder where the file system
// has them, else into the temporary name of `destination` for the
// context's mark (temp_path); made durable; put in place if it is still the
// file this call made; and `source` is removed last, if it is still the
// file that was copied, unchanged (volume, file, size, modification time).
// MOVE_FAILED when nothing was moved: `source` is then as it was, and
// neither `destination` nor a temporary file was left behind by this
// call. One exception: when `source` was replaced by another file, or
// vanished, while it was copied, the copy of the former file stays at
// `destination`, and `err` says so. `abandon` is asked during a copy
// (never_abandon: never given up). Later moves learn from the earlier
// ones through `context`.
MoveOutcome move_file(const char* source, const char* destination,
                      MoveRole role, Abandon abandon, MoveContext* context,
                      Error* err);

// move_file for a `source` that its caller has found to be a file, or to
// be missing, since the run began (from its folder's listing): it is not
// looked at again, but opened where it is leased (a link fails to open).
// Race: a folder or device put in its place since is moved too, as after
// move_file's own look, and so is a link where nothing opens it.
MoveOutcome move_known_file(const char* source, const char* destination,
                            MoveRole role, Abandon abandon,
                            MoveContext* context, Error* err);

// True when `name`, a listed name, can name nothing but the file listed,
// and in the current folder: it holds no folder separator or drive colon
// (path_syntax_in, in the code page the system reads it in), and on
// Windows is no device's (is_device_name) and no name in the folder that its
// code page can't write lists as these bytes (listed_as_itself, which reads
// the folder once into `names`, which the caller owns: value-initialized
// before the first call, kept for the calls on the same folder). False with
// `err` set (OS_INVALID) otherwise.
bool listed_name_usable(const char* name, ListedNames* names, Error* err);
