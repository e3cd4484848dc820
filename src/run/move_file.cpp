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

// Notes in `facts` (may be NULL) that `step` is unsupported in the folder
// of `destination`.
static void learn(FolderFacts* facts, MoveStep step, const char* destination) {
  if (!facts)
    return;
  char type[64] = "";
  if (wants_fs_type(*facts, step) &&
      !file_system_type(folder_of(destination).c_str(), type, sizeof type))
    type[0] = '\0';
  learn_unsupported(facts, step, type);
}

// The move within one volume, never replacing anything; `facts` (may be
// NULL) skips the steps the folder's file system is known to lack. Fails
// with OS_OTHER_VOLUME when the two names lie on different volumes.
static bool move_local(const char* source, const char* destination,
                       bool durable, FolderFacts* facts, Error* err) {
  MoveStep step = facts ? first_step(*facts) : STEP_NOREPLACE_RENAME;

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

// sync_folder_of, through `folders` where the run holds them (may be
// NULL).
static bool sync_folder(const char* path, HeldFolders* folders, Error* err) {
  return folders ? sync_held_folder_of(path, folders, err)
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
// by its new name otherwise. The folders are synced as `context` holds
// them (may be NULL).
static bool settle_new_name(const char* path, const char* old_name,
                            const File* file, const MoveContext* context,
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
  HeldFolders* folders = context ? context->folders : NULL;
  if (!ok || !sync_folder(path, folders, err))
    return false;
  return folder_of(path) == folder_of(old_name) ||
         sync_folder(old_name, folders, err);
}

// Sets `err` to say that `source` was written to while it was copied,
// and that its copy is gone. A reason of the tool's own: no system code.
static void set_changed_error(Error* err, const char* source) {
  set_reason(err, 0, R_CHANGED, source);
}

// FAT holds no file this large.
static const int64_t FAT_FILE_LIMIT = (int64_t)4 << 30;

// True when the folder of `destination` is on FAT, as far as can be told.
static bool onto_fat(const char* destination) {
  char type[64];
  return file_system_type(folder_of(destination).c_str(), type, sizeof type) &&
         type_is_fat(type);
}

// A copy under way: the source as opened, and the file being written.
struct Copy {
  File in;
  // The source as hold_source opened it, to keep writers off until the
  // move is done, where `held` (this call doesn't close it); `in` is
  // opened apart, so that on Windows nothing removes the source while it
  // is read.
  File hold;
  bool held;
  FileId was;  // the source when it was opened
  File out;
  FileId made;       // the file this call created
  bool unnamed;      // `out` has no name until it is linked into place
  const char* name;  // what errors call `out`: its name, or where it goes
};

// Opens `source` and creates the file its copy goes into: an unnamed one
// in the destination's folder where the file system offers it (a killed
// run then leaves nothing), else `temp`, made anew, so that someone else's
// file of that name is never truncated or taken. False with `err` set and
// nothing left open or made.
static bool start_copy(const char* source, const char* destination,
                       const char* temp, Copy* copy, Error* err) {
  // Not following a link, not blocking on a FIFO that has a clip's name;
  // only a file of bytes is copied.
  if (!open_source(source, &copy->in, err))
    return false;
  if (!file_identity(copy->in, source, &copy->was, err)) {
    close_file(copy->in, source, NULL);
    return false;
  }
  if (!copy->was.regular) {
    set_call_reason(err, OS_INVALID, R_NOT_REGULAR, "copy", source, temp);
    close_file(copy->in, source, NULL);
    return false;
  }
  // Said before a byte is copied, not when FAT refuses the 4 GiB-th.
  if (copy->was.size >= FAT_FILE_LIMIT && onto_fat(destination)) {
    set_call_reason(err, OS_INVALID, R_TOO_BIG_FOR_FAT, "copy", source,
                    destination);
    close_file(copy->in, source, NULL);
    return false;
  }

  Outcome created = create_unnamed(folder_of(destination).c_str(), copy->was,
                                   &copy->out, err);
  copy->unnamed = created == DONE;
  copy->name = copy->unnamed ? destination : temp;
  bool ok = created == DONE || (created == UNSUPPORTED &&
                                create_new(temp, copy->was, &copy->out, err));
  if (ok && !file_identity(copy->out, copy->name, &copy->made, err)) {
    close_file(copy->out, copy->name, NULL);
    if (!copy->unnamed)
      remove_file(temp, NULL);
    ok = false;
  }
  if (!ok)
    close_file(copy->in, source, NULL);
  return ok;
}

// Gives up the copy: closes both files and removes what this call made.
static void drop_copy(const Copy& copy, const char* source, const char* temp) {
  close_file(copy.in, source, NULL);
  close_file(copy.out, copy.name, NULL);
  if (!copy.unnamed)
    remove_file(temp, NULL);  // an unnamed one went with its last close
}

// Copies the bytes and times, makes the copy durable and checks it whole,
// then puts it in place as `destination`, never replacing anything. False
// with `err` set when nothing is in place; then nothing this call made is
// left behind, and `source` is as it was.
static bool land_copy(Copy* copy, const char* source, const char* destination,
                      const char* temp, const MoveContext* context,
                      FolderFacts* facts, Error* err) {
  const CopyProgress* progress = context ? context->progress : NULL;
  bool (*abandon)() = context ? context->abandon : NULL;

  // 1. The bytes, then the times. The content is what counts; times a
  // file system can't keep must not fail the move.
  if (progress && progress->start)
    progress->start(progress->context, source);
  bool whole = copy_bytes(copy->in, copy->out, source, copy->name, progress,
                          abandon, err);
  if (progress && progress->stop)
    progress->stop(progress->context);
  if (!whole) {
    drop_copy(*copy, source, temp);
    return false;
  }
  copy_times(copy->in, copy->out);

  // 2. Durable on the medium, and as long as the source, which must not
  // have changed while it was read: a copy of a file being written to is
  // no copy of it.
  FileId now, copied;
  bool ok = sync_file(copy->out, copy->name, err) &&
            file_identity(copy->in, source, &now, err) &&
            file_identity(copy->out, copy->name, &copied, err);
  if (ok && !same_file(copy->was, now)) {
    set_changed_error(err, source);
    ok = false;
  }
  // A program that asked to write to it meanwhile waits to write more.
  if (ok && copy->held && !hold_kept(copy->hold)) {
    set_reason(err, 0, R_BEING_WRITTEN, source);
    ok = false;
  }
  if (ok && copied.size != now.size) {
    set_call_reason(err, OS_IO_ERROR, R_SHORT_COPY, "copy", source, copy->name,
                    (long long)copied.size, (long long)now.size);
    ok = false;
  }
  // 3. An interrupt gives up a copy until it is in place, never after.
  if (ok && abandon && abandon()) {
    set_call_error(err, OS_CANCELLED, "copy", source, destination);
    ok = false;
  }
  if (!ok) {
    drop_copy(*copy, source, temp);
    return false;
  }
  close_file(copy->in, source, NULL);

  // 4. Into place, never replacing (durable as it lands, on Windows).
  if (copy->unnamed) {
    // The link names the very file this call wrote.
    ok = link_unnamed(copy->out, destination, err);
    if (!close_file(copy->out, destination, ok ? err : NULL) && ok) {
      remove_file(destination, NULL);
      ok = false;
    }
    return ok;
  }
  // The name must still lead to the file this call made: another program
  // may have put something else there.
  FileId named;
  bool ours = path_identity(temp, &named, err) && one_file(named, copy->made);
  // Some file systems report a failed write only when it is closed.
  if (!close_file(copy->out, temp, ours ? err : NULL) || !ours) {
    if (ours)
      remove_file(temp, NULL);
    else if (err->code != OS_NOT_FOUND) {
      set_call_reason(err, 0, R_TEMP_REPLACED, "copy", source, temp);
    }
    return false;  // what has the name now is not ours to remove
  }
  if (!move_local(temp, destination, true, facts, err)) {
    remove_file(temp, NULL);
    return false;
  }
  return true;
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

static void context_unsettled(MoveContext* context) {
  if (context)
    context->unsettled = true;
}

// The move onto another volume of `source`, open as `hold` (`held`: by
// hold_source). Each failure undoes what this call made, except where the
// source was replaced or vanished during the copy.
static bool move_across(const char* source, File hold, bool held,
                        const char* destination, MoveContext* context,
                        FolderFacts* facts, Error* err) {
  // 1. Fail early, before a whole clip is copied for nothing. The
  // no-replace step into place is what guarantees that nothing is replaced.
  Error ignored;
  if (name_taken(destination, &ignored) == 1) {
    set_exists_error(err, source, destination);
    return false;
  }

  // 2. The temporary name beside the destination, where there is no
  // unnamed file.
  char temp[NAME_SIZE + TEMP_MARK_SIZE + sizeof TEMP_SUFFIX];
  if (!temp_path(destination, context ? context->temp_mark : "", temp,
                 sizeof temp)) {
    set_call_error(err, OS_NAME_TOO_LONG, "copy", source, destination);
    return false;
  }

  // 3. The whole copy, durable and checked, put in place.
  Copy copy;
  copy.hold = hold;
  copy.held = held;
  if (!start_copy(source, destination, temp, &copy, err) ||
      !land_copy(&copy, source, destination, temp, context, facts, err))
    return false;

  // 4. The new entry durable in its folder before the source goes, and
  // on a card without a journal the file whole under its new name.
  // The copy was closed as it landed: the settle opens it again.
  bool no_journal = facts && facts->no_journal;
  if (no_journal
          ? !settle_new_name(destination, destination, NULL, context, err)
          : !sync_folder(destination, context ? context->folders : NULL, err)) {
    // The medium may hold the copy or not; the source stays either way.
    if (!remove_file(destination, NULL) || no_journal)
      context_unsettled(context);
    return false;
  }

  // 5. The source last, and only the file that was copied, unchanged.
  // Race: a file put under its name between this look and the removal is
  // removed instead; no system call removes a name only if it still
  // names a given file.
  if (!source_still_copied(source, destination, copy.was, err)) {
    // The system could not say what the source is now: the next run looks
    // again. Otherwise `err` says where each file stays.
    if (err->code != 0)
      context_unsettled(context);
    return false;
  }
  // A writer held off since the copy would write into a removed file: the
  // copy stays only if none has asked to write.
  if (held && !hold_kept(hold)) {
    if (!remove_file(destination, NULL))
      context_unsettled(context);
    set_reason(err, 0, R_BEING_WRITTEN, source);
    return false;
  }
  if (!remove_file(source, err)) {
    // Two whole copies would file the clip twice; keep the source only.
    if (!remove_file(destination, NULL))
      context_unsettled(context);
    return false;
  }
  return true;
}

bool move_file(const char* source, const char* destination, MoveRole role,
               MoveContext* context, Error* err) {
  // Only files are moved: a folder or device with a clip's name stays.
  // Race: one put in the file's place after this look is moved too; the
  // system offers no move of files only.
  PathKind kind = path_kind(source);
  if (kind == PATH_LINK) {
    set_reason(err, OS_INVALID, R_LINK, source);
    return false;
  }
  if (kind == PATH_OTHER) {
    set_call_reason(err, OS_INVALID, R_NOT_A_FILE, "move", source, destination);
    return false;
  }
  return move_known_file(source, destination, role, context, err);
}

// Whether the move of a file of `role` holds it (hold_source), the one
// place this is decided. A clip always, on one volume too: a clip another
// program is writing is not filed, and none starts writing to it
// meanwhile. A THM file where its move may copy, since a copy of a file
// being written is no copy of it, and on a card without a journal, where
// it is open for its sync anyway and the lease costs one call more.
// Otherwise, on one volume with a journal, the rename alone keeps a THM
// file being written whole (the writer writes on into the filed file),
// and the open, lease and close would cost three calls a file for
// nothing.
static bool holds_source(MoveRole role, const MoveContext* context) {
  return role == MOVE_CLIP || !context || !context->no_copy ||
         context->facts.no_journal;
}

bool move_known_file(const char* source, const char* destination, MoveRole role,
                     MoveContext* context, Error* err) {
  // Held from before the move until it is done: a file another program
  // is writing is not moved, and none starts writing to it meanwhile.
  // Race: a writer that opens it in the instant of the rename, held off
  // until this file is closed, then writes into the filed clip, which
  // keeps it whole.
  File in = 0;
  bool held_open = holds_source(role, context);
  Outcome hold = UNSUPPORTED;
  if (held_open) {
    hold = hold_source(source, &in, err);
    if (hold == FAILED)
      return false;
  }
  FolderFacts* facts = context ? &context->facts : NULL;
  bool moved = move_local(source, destination, false, facts, err);
  if (moved && facts && facts->no_journal &&
      !settle_new_name(destination, source, held_open ? &in : NULL, context,
                       err)) {
    // Renamed, but not known to be on the medium: the next run looks.
    context_unsettled(context);
    moved = false;
  } else if (!moved && err->code == OS_OTHER_VOLUME && held_open &&
             !(context && context->no_copy)) {
    moved =
        move_across(source, in, hold == DONE, destination, context, facts, err);
  }
  if (held_open)
    close_file(in, source, NULL);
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
