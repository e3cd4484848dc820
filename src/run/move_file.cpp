#include "move_file.h"

#include <stdio.h>
#include <string.h>

#include <string>

#include "clip_naming.h"
#include "reasons.h"

// The folder `path` lies in.
static std::string folder_of(const char* path) {
  const char* slash = strrchr(path, PATH_SEP);
  return slash ? std::string(path, (size_t)(slash - path)) : ".";
}

// Notes in `facts` that `step` is unsupported in the folder of
// `destination`.
static void learn(FolderFacts* facts, MoveStep step, const char* destination) {
  char type[64] = "";
  if (wants_fs_type(*facts, step) &&
      !file_system_type(folder_of(destination).c_str(), type, sizeof type))
    type[0] = '\0';
  learn_unsupported(facts, step, type);
}

// The move within one volume, never replacing anything; `facts` skips the
// steps the folder's file system is known to lack, and learns those it
// meets. Fails with OS_OTHER_VOLUME when the two names lie on different
// volumes.
static bool move_local(const char* source, const char* destination,
                       bool durable, FolderFacts* facts, Error* err) {
  MoveStep step = first_step(*facts);

  // 1. One atomic step that never replaces, where the system offers it.
  if (step == STEP_NOREPLACE_RENAME) {
    Outcome renamed = rename_noreplace(source, destination, durable, err);
    if (renamed != UNSUPPORTED)
      return renamed == DONE;
    learn(facts, STEP_NOREPLACE_RENAME, destination);
    step = STEP_HARD_LINK;
  }

  // 2. A hard link never replaces anything either; then the old name goes.
  if (step == STEP_HARD_LINK) {
    Outcome linked = hard_link(source, destination, err);
    if (linked == DONE) {
      if (remove_file(source, err))
        return true;
      // Leave things as they were: the source is still whole.
      remove_file(destination, NULL);
      return false;
    }
    if (linked == FAILED)
      return false;
    learn(facts, STEP_HARD_LINK, destination);
  }

  // 3. FAT and exFAT have no links. Check, then rename; the check is never
  // skipped. Race: a file created under `destination` between the check
  // and the rename is replaced. On these file systems nothing else offers
  // a no-replace move.
  int taken = name_taken(destination, err);
  if (taken == 1)
    set_exists_error(err, source, destination);
  if (taken != 0)
    return false;
  return rename_plain(source, destination, err);
}

// sync_folder_of, through `open_folders` where the run keeps them open
// (NULL: opened for the sync).
static bool sync_folder(const char* path, HeldFolders* open_folders,
                        Error* err) {
  return open_folders ? sync_held_folder_of(path, open_folders, err)
                      : sync_folder_of(path, err);
}

// Makes a file just given the name `path` durable under it, on a file
// system without a journal. FAT writes a renamed file's first cluster and
// size into its new entry only when the file itself is written back, while
// the old entry's removal may reach the medium first: a power cut between
// the two would leave an empty entry and the clip's clusters lost. Syncing
// the file writes its new entry whole; syncing its folder writes the rest
// of that folder (a cluster it grew by); syncing the folder of `old_name`
// last writes the old entry's removal, so that no cut leaves two entries
// on one chain of clusters, which a repair would cut apart. `file` (may be
// NULL) is the file, still open from before its rename: it is synced
// through that where the system can (READ_FILES_SYNC), and opened again
// by its new name otherwise. The folders are synced through
// `open_folders` (sync_folder).
static bool settle_new_name(const char* path, const char* old_name,
                            const File* file, HeldFolders* open_folders,
                            Error* err) {
  bool ok;
  if (file && READ_FILES_SYNC) {
    ok = sync_file(*file, path, err);
  } else {
    File again;
    if (!open_source(path, &again, err))
      return false;
    ok = sync_file(again, path, err);
    close_file(again, path, NULL);
  }
  if (!ok || !sync_folder(path, open_folders, err))
    return false;
  return folder_of(path) == folder_of(old_name) ||
         sync_folder(old_name, open_folders, err);
}

// Sets `err` to say that `source` was written to while it was copied,
// and that its copy is gone. A reason of the tool's own: no system code.
static void set_changed_error(Error* err, const char* source) {
  set_reason(err, 0, R_CHANGED, source);
}

// True when a file of `size` bytes fits into the folder of `destination`,
// as far as its file system's type tells. The type is looked at only for
// a file that FAT, the smallest limit known, would not hold.
static bool fits_at(const char* destination, int64_t size) {
  if (size <= FAT_MAX_FILE_SIZE)
    return true;
  char type[64];
  if (!file_system_type(folder_of(destination).c_str(), type, sizeof type))
    return true;
  int64_t limit = fs_kind(type).max_file_size;
  return limit == 0 || size <= limit;
}

// The source of a move as hold_source opened it.
struct OpenSource {
  const char* path;
  File file;
  bool leased;  // hold_source took its lease: writers are held off
};

// A copy under way: the source as opened, and the file being written.
struct Copy {
  File in;      // the source as read: the leased file where the system
                // lets that stand (COPY_READS_HELD_FILE), else opened apart
                // from it, so that on Windows nothing removes the source
                // while it is read
  bool own_in;  // `in` was opened for the copy, and is closed with it
  FileId was;   // the source when it was opened
  File out;
  FileId made;       // the file this call created under `temp`, which
                     // place_named finds again; an unnamed one has no name
                     // anyone else could take, and is not looked at
  bool unnamed;      // `out` has no name until it is linked into place
  const char* temp;  // the name `out` is made under where it is not unnamed
  const char* name;  // what errors call `out`: its name, or where it goes
};

// Closes the source as the copy read it, where the copy opened it.
static void close_in(const Copy& copy, const char* source) {
  if (copy.own_in)
    close_file(copy.in, source, NULL);
}

// Opens `held`, the source as hold_source opened it, for its copy (or
// reads it through that file) and creates the file its copy goes into: an
// unnamed one in the destination's folder where the file system offers it
// (a killed run then leaves nothing), else `temp`, made anew, so that
// someone else's file of that name is never truncated or taken. False
// with `err` set and nothing left open or made.
static bool start_copy(const OpenSource& held, const char* destination,
                       const char* temp, Copy* copy, Error* err) {
  const char* source = held.path;
  // Not following a link, not blocking on a FIFO that has a clip's name;
  // only a file of bytes is copied.
  copy->own_in = !COPY_READS_HELD_FILE;
  if (COPY_READS_HELD_FILE)
    copy->in = held.file;
  else if (!open_source(source, &copy->in, err))
    return false;
  if (!file_identity(copy->in, source, &copy->was, err)) {
    close_in(*copy, source);
    return false;
  }
  if (!copy->was.regular) {
    set_call_reason(err, OS_INVALID, R_NOT_REGULAR, "copy", source, temp);
    close_in(*copy, source);
    return false;
  }
  // Said before a byte is copied, not when FAT refuses the 4 GiB-th.
  if (!fits_at(destination, copy->was.size)) {
    set_call_reason(err, OS_INVALID, R_TOO_BIG_FOR_FAT, "copy", source,
                    destination);
    close_in(*copy, source);
    return false;
  }

  Outcome created = create_unnamed(folder_of(destination).c_str(), copy->was,
                                   &copy->out, err);
  copy->unnamed = created == DONE;
  copy->temp = temp;
  copy->name = copy->unnamed ? destination : temp;
  bool ok = created == DONE || (created == UNSUPPORTED &&
                                create_new(temp, copy->was, &copy->out, err));
  copy->made = FileId{};
  if (ok && !copy->unnamed &&
      !file_identity(copy->out, copy->name, &copy->made, err)) {
    close_file(copy->out, copy->name, NULL);
    remove_file(temp, NULL);
    ok = false;
  }
  if (!ok)
    close_in(*copy, source);
  return ok;
}

// Gives up the copy: closes both files and removes what this call made.
static void drop_copy(const Copy& copy, const char* source) {
  close_in(copy, source);
  close_file(copy.out, copy.name, NULL);
  if (!copy.unnamed)
    remove_file(copy.temp, NULL);  // an unnamed one went with its last close
}

// Copies the bytes of `source`, telling `progress` (may be NULL), then its
// times. The content is what counts; times a file system can't keep must
// not fail the move. False with `err` set when the bytes were not all
// copied, or `abandon` gave the copy up.
static bool copy_content(const Copy& copy, const char* source,
                         const CopyProgress* progress, Abandon abandon,
                         Error* err) {
  if (progress && progress->start)
    progress->start(progress->context, source);
  bool whole =
      copy_bytes(copy.in, copy.out, source, copy.name, progress, abandon, err);
  if (progress && progress->stop)
    progress->stop(progress->context);
  if (whole)
    copy_times(copy.in, copy.out);
  return whole;
}

// Makes the copy durable on the medium and checks that it is as long as
// the source, which must not have changed while it was read: a copy of a
// file being written to is no copy of it. `source` is that file, its
// lease as hold_source took it. False with `err` set otherwise.
static bool copy_checked(const Copy& copy, const OpenSource& source,
                         Error* err) {
  FileId now, copied;
  if (!sync_file(copy.out, copy.name, err) ||
      !file_identity(copy.in, source.path, &now, err) ||
      !file_identity(copy.out, copy.name, &copied, err))
    return false;
  if (!same_file(copy.was, now)) {
    set_changed_error(err, source.path);
    return false;
  }
  // A program that asked to write to it meanwhile waits to write more.
  if (source.leased && !hold_kept(source.file)) {
    set_reason(err, 0, R_BEING_WRITTEN, source.path);
    return false;
  }
  if (copied.size != now.size) {
    set_call_reason(err, OS_IO_ERROR, R_SHORT_COPY, "copy", source.path,
                    copy.name, (long long)copied.size, (long long)now.size);
    return false;
  }
  return true;
}

// Links the unnamed copy into place as `destination`, never replacing:
// the link names the very file this call wrote. Closes it. False with
// `err` set and nothing left in place.
static bool place_unnamed(const Copy& copy, const char* destination,
                          Error* err) {
  bool ok = link_unnamed(copy.out, destination, err);
  if (!close_file(copy.out, destination, ok ? err : NULL) && ok) {
    remove_file(destination, NULL);
    ok = false;
  }
  return ok;
}

// Closes the copy made under its temporary name and renames it to
// `destination`, never replacing, if that name still leads to the file
// this call made: another program may have put something else there,
// which is not ours to remove. False with `err` set, nothing in place and
// nothing of ours left.
static bool place_named(const Copy& copy, const char* source,
                        const char* destination, FolderFacts* facts,
                        Error* err) {
  const char* temp = copy.temp;
  FileId named;
  bool ours = path_identity(temp, &named, err) && one_file(named, copy.made);
  // Some file systems report a failed write only when it is closed.
  if (!close_file(copy.out, temp, ours ? err : NULL) || !ours) {
    if (ours)
      remove_file(temp, NULL);
    else if (err->code != OS_NOT_FOUND) {
      set_call_reason(err, 0, R_TEMP_REPLACED, "copy", source, temp);
    }
    return false;
  }
  if (!move_local(temp, destination, true, facts, err)) {
    remove_file(temp, NULL);
    return false;
  }
  return true;
}

// Copies the bytes and times, makes the copy durable and checks it whole,
// then puts it in place as `destination` (durable as it lands, on
// Windows). False with `err` set when nothing is in place; then nothing
// this call made is left behind, and the source is as it was.
static bool land_copy(Copy* copy, const OpenSource& source,
                      const char* destination, Abandon abandon,
                      MoveContext* context, Error* err) {
  bool ok = copy_content(*copy, source.path, context->progress, abandon, err) &&
            copy_checked(*copy, source, err);
  // An interrupt gives up a copy until it is in place, never after.
  if (ok && abandon()) {
    set_call_error(err, OS_CANCELLED, "copy", source.path, destination);
    ok = false;
  }
  if (!ok) {
    drop_copy(*copy, source.path);
    return false;
  }
  close_in(*copy, source.path);
  return copy->unnamed ? place_unnamed(*copy, destination, err)
                       : place_named(*copy, source.path, destination,
                                     &context->facts, err);
}

// What the copy of `source` in place as `destination` means once the
// source is looked at again, just before it would be removed: true when
// it may go. Otherwise `err` says why and which file now has which bytes.
static bool source_still_copied(const char* source, const char* destination,
                                const FileId& was, Error* err) {
  FileId now;
  if (!path_identity(source, &now, err)) {
    if (err->code != OS_NOT_FOUND)
      return false;  // can't tell: keep both
    // Moved or removed by someone else: the copy may be all that is left.
    set_reason(err, 0, R_VANISHED, source, destination);
    return false;
  }
  if (!one_file(now, was)) {
    // Replaced: the copy holds the only bytes of the former file.
    set_reason(err, 0, R_REPLACED, source, destination, source);
    return false;
  }
  if (!same_file(was, now)) {
    // Written to since: the copy lacks its newer bytes.
    remove_file(destination, NULL);
    set_changed_error(err, source);
    return false;
  }
  return true;
}

// Makes the entry of the copy just put in place as `destination` durable
// in its folder before the source goes, and on a card without a journal
// the file whole under its new name; the copy was closed as it landed,
// so the settle opens it again. Otherwise the copy is removed, and the
// source stays either way: MOVE_UNSETTLED where the medium may still hold
// the copy.
static MoveOutcome settle_copy(const char* destination,
                               const MoveContext& context, Error* err) {
  bool no_journal = context.no_journal;
  bool settled = no_journal
                     ? settle_new_name(destination, destination, NULL,
                                       context.open_folders, err)
                     : sync_folder(destination, context.open_folders, err);
  if (settled)
    return MOVE_DONE;
  return !remove_file(destination, NULL) || no_journal ? MOVE_UNSETTLED
                                                       : MOVE_FAILED;
}

// Removes the source of the copy in place as `destination`, last, and
// only the file that was copied (`was`), unchanged. Race: a file put under
// its name between this look and the removal is removed instead; no
// system call removes a name only if it still names a given file.
static MoveOutcome remove_copied_source(const OpenSource& source,
                                        const char* destination,
                                        const FileId& was, Error* err) {
  if (!source_still_copied(source.path, destination, was, err)) {
    // The system could not say what the source is now: the next run looks
    // again. Otherwise `err` says where each file stays.
    return err->code != 0 ? MOVE_UNSETTLED : MOVE_FAILED;
  }
  // A writer held off since the copy would write into a removed file: the
  // copy stays only if none has asked to write.
  if (source.leased && !hold_kept(source.file)) {
    bool removed = remove_file(destination, NULL);
    set_reason(err, 0, R_BEING_WRITTEN, source.path);
    return removed ? MOVE_FAILED : MOVE_UNSETTLED;
  }
  if (!remove_file(source.path, err)) {
    // Two whole copies would file the clip twice; keep the source only.
    return remove_file(destination, NULL) ? MOVE_FAILED : MOVE_UNSETTLED;
  }
  return MOVE_DONE;
}

// The move onto another volume of `source`. Each failure undoes what this
// call made, except where the source was replaced or vanished during the
// copy.
static MoveOutcome move_across(const OpenSource& source,
                               const char* destination, Abandon abandon,
                               MoveContext* context, Error* err) {
  // 1. Fail early, before a whole clip is copied for nothing. The
  // no-replace step into place is what guarantees that nothing is replaced.
  Error ignored;
  if (name_taken(destination, &ignored) == 1) {
    set_exists_error(err, source.path, destination);
    return MOVE_FAILED;
  }

  // 2. The temporary name beside the destination, where there is no
  // unnamed file.
  char temp[NAME_SIZE + TEMP_MARK_SIZE + sizeof TEMP_SUFFIX];
  if (!temp_path(destination, context->temp_mark, temp, sizeof temp)) {
    set_call_error(err, OS_NAME_TOO_LONG, "copy", source.path, destination);
    return MOVE_FAILED;
  }

  // 3. The whole copy, durable and checked, put in place.
  Copy copy;
  if (!start_copy(source, destination, temp, &copy, err) ||
      !land_copy(&copy, source, destination, abandon, context, err))
    return MOVE_FAILED;

  // 4. Its entry durable before the source goes; 5. the source last.
  MoveOutcome settled = settle_copy(destination, *context, err);
  if (settled != MOVE_DONE)
    return settled;
  return remove_copied_source(source, destination, copy.was, err);
}

bool never_abandon() {
  return false;
}

MoveOutcome move_file(const char* source, const char* destination,
                      MoveRole role, Abandon abandon, MoveContext* context,
                      Error* err) {
  // Only files are moved: a folder or device with a clip's name stays.
  // Race: one put in the file's place after this look is moved too; the
  // system offers no move of files only.
  PathKind kind = path_kind(source);
  if (kind == PATH_LINK) {
    set_reason(err, OS_INVALID, R_LINK, source);
    return MOVE_FAILED;
  }
  if (kind == PATH_OTHER) {
    set_call_reason(err, OS_INVALID, R_NOT_A_FILE, "move", source, destination);
    return MOVE_FAILED;
  }
  return move_known_file(source, destination, role, abandon, context, err);
}

// Whether the move of a file of `role` takes a lease on it (hold_source),
// the one place this is decided. Where the move may copy, since a copy of
// a file being written is no copy of it; on a card without a journal,
// where a rename does not keep a file whole across a power cut and the
// file is open for its sync anyway, so the lease costs one call more; and
// a clip where a rename does not keep its writer (RENAME_KEEPS_WRITERS),
// so that the reason a clip being written stays is said. Otherwise, on one
// volume with a journal, the rename alone keeps a file being written
// whole (the writer writes on into the filed file), and the open, lease
// and close would cost three calls a file for nothing.
static bool takes_lease(MoveRole role, const MoveContext& context) {
  return !context.no_copy || context.no_journal ||
         (role == MOVE_CLIP && !RENAME_KEEPS_WRITERS);
}

// hold_source for the move of `source`, or open_unheld where the moves
// have learnt in `facts` that its file system refuses every lease; learns
// that from the first refusal.
static Outcome hold_for_move(const char* source, File* file, SourceFacts* facts,
                             Error* err) {
  if (facts->no_leases)
    return open_unheld(source, file, err);
  bool no_leases = false;
  Outcome held = hold_source(source, file, err, &no_leases);
  facts->no_leases = held == UNSUPPORTED && no_leases;
  return held;
}

MoveOutcome move_known_file(const char* source, const char* destination,
                            MoveRole role, Abandon abandon,
                            MoveContext* context, Error* err) {
  // Where it takes a lease (takes_lease), leased from before the move
  // until it is done: a file another program is writing is not moved, and
  // none starts writing to it meanwhile.
  // Race: a writer that opens it in the instant of the rename, held off
  // until this file is closed, then writes into the filed clip, which
  // keeps it whole.
  OpenSource open = {source, 0, false};
  bool leases = takes_lease(role, *context);
  if (leases) {
    Outcome lease = hold_for_move(source, &open.file, &context->sources, err);
    if (lease == FAILED)
      return MOVE_FAILED;
    open.leased = lease == DONE;
  }
  // Where the moves may copy and one has met the other volume, the others
  // go straight to the copy: their rename would answer the same. Where
  // the run said they stay on one volume, each still tries its rename,
  // and fails without copying.
  bool may_copy = leases && !context->no_copy;
  bool across = may_copy && context->sources.other_volume;
  MoveOutcome moved = MOVE_FAILED;
  if (across) {
    moved = move_across(open, destination, abandon, context, err);
  } else if (move_local(source, destination, false, &context->facts, err)) {
    // Renamed; without a journal not known to be on the medium until it
    // is settled, and the next run looks where that fails.
    moved = !context->no_journal || settle_new_name(destination, source,
                                                    leases ? &open.file : NULL,
                                                    context->open_folders, err)
                ? MOVE_DONE
                : MOVE_UNSETTLED;
  } else if (err->code == OS_OTHER_VOLUME && may_copy) {
    context->sources.other_volume = true;
    moved = move_across(open, destination, abandon, context, err);
  }
  if (leases)
    close_file(open.file, source, NULL);
  return moved;
}

bool listed_name_usable(const char* name, ListedNames* names, Error* err) {
  const char* p = path_syntax_in(name, WINDOWS_NAMES, name_lead_byte);
  if (p) {
    set_reason(err, OS_INVALID, R_NOT_A_NAME_HERE, name, *p);
    return false;
  }
  if (WINDOWS_NAMES && is_device_name(name)) {
    set_reason(err, OS_INVALID, R_DEVICE_NAME, name);
    return false;
  }
  unsigned code_page = 0;
  if (listed_as_itself(name, names, &code_page))
    return true;
  set_reason(err, OS_INVALID, R_CODE_PAGE, name, code_page);
  return false;
}
