#include "move_file.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "clip_naming.h"

// The folder `path` lies in.
static std::string folder_of(const char* path) {
  const char* slash = strrchr(path, PATH_SEP);
  return slash ? std::string(path, (size_t)(slash - path)) : ".";
}

// The facts of the folder `destination` lies in, from `context`; NULL
// without a context.
static FolderFacts* facts_for(MoveContext* context, const char* destination) {
  if (!context)
    return NULL;
  std::string folder = folder_of(destination);
  auto known = std::find_if(
      context->folders.begin(), context->folders.end(),
      [&folder](const FolderMemory& m) { return m.folder == folder; });
  if (known != context->folders.end())
    return &known->facts;
  context->folders.push_back(FolderMemory{folder, FolderFacts{}});
  return &context->folders.back().facts;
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

// Copies `source` into `temp`, made anew, with its permissions and times,
// and makes it durable. False with `err` set; `temp` is then removed if
// this call made it.
static bool copy_to_temp(const char* source, const char* temp,
                         const CopyProgress* progress, Error* err) {
  // 1. Open the source, not following a link, not blocking on a FIFO that
  // has a clip's name; only a file of bytes is copied.
  File in;
  if (!open_source(source, &in, err))
    return false;
  FileId id;
  if (!file_identity(in, source, &id, err)) {
    close_file(in, source, NULL);
    return false;
  }
  if (!id.regular) {
    err->code = OS_INVALID;
    snprintf(err->text, sizeof err->text, "copy(%s, %s): not a regular file",
             source, temp);
    close_file(in, source, NULL);
    return false;
  }

  // 2. The temporary file, made anew: someone else's file under that name
  // is never truncated or taken.
  File out;
  if (!create_new(temp, id, &out, err)) {
    close_file(in, source, NULL);
    return false;
  }

  // 3. The bytes, then the times. The content is what counts; times a
  // file system can't keep must not fail the move.
  bool ok = copy_bytes(in, out, source, temp, progress, err);
  if (ok)
    copy_times(in, out);
  close_file(in, source, NULL);

  // 4. Durable on the medium before anything depends on it.
  ok = ok && sync_file(out, temp, err);

  // 5. Whole: as many bytes as the source had.
  FileId copied;
  ok = ok && file_identity(out, temp, &copied, err);
  if (ok && copied.size != id.size) {
    err->code = OS_IO_ERROR;
    snprintf(err->text, sizeof err->text,
             "copy(%s, %s): %lld of %lld bytes written", source, temp,
             (long long)copied.size, (long long)id.size);
    ok = false;
  }

  // 6. Some file systems report a failed write only when it is closed.
  if (!close_file(out, temp, ok ? err : NULL))
    ok = false;
  if (!ok)
    remove_file(temp, NULL);
  return ok;
}

// The move onto another volume. Each failure undoes what this call made.
static bool move_across(const char* source, const char* destination,
                        const CopyProgress* progress, FolderFacts* facts,
                        Error* err) {
  // 1. Fail early, before a whole clip is copied for nothing. The
  // no-replace move of step 4 is what guarantees that nothing is replaced.
  Error ignored;
  if (name_taken(destination, &ignored) == 1) {
    set_exists_error(err, source, destination);
    return false;
  }

  // 2. The temporary name beside the destination.
  char temp[NAME_SIZE + sizeof TEMP_SUFFIX];
  int n = snprintf(temp, sizeof temp, "%s" TEMP_SUFFIX, destination);
  if (n < 0 || (size_t)n >= sizeof temp) {
    set_call_error(err, OS_NAME_TOO_LONG, "copy", source, destination);
    return false;
  }

  // 3. The whole copy, durable and checked, under the temporary name.
  if (!copy_to_temp(source, temp, progress, err))
    return false;

  // 4. Into place, never replacing (durable as it lands, on Windows).
  if (!move_local(temp, destination, true, facts, err)) {
    remove_file(temp, NULL);
    return false;
  }

  // 5. The new entry durable in its folder before the source goes.
  if (!sync_folder_of(destination, err)) {
    remove_file(destination, NULL);
    return false;
  }

  // 6. The source last. Two whole copies would file the clip twice; when
  // it can't be removed, keep the source only.
  if (!remove_file(source, err)) {
    remove_file(destination, NULL);
    return false;
  }
  return true;
}

bool move_file(const char* source, const char* destination,
               MoveContext* context, Error* err) {
  // Only files are moved: a folder or device with a clip's name stays.
  // Race: one put in the file's place after this look is moved too; the
  // system offers no move of files only.
  if (other_than_file(source)) {
    err->code = OS_INVALID;
    snprintf(err->text, sizeof err->text, "move(%s, %s): not a file", source,
             destination);
    return false;
  }
  FolderFacts* facts = facts_for(context, destination);
  if (move_local(source, destination, false, facts, err))
    return true;
  if (err->code != OS_OTHER_VOLUME)
    return false;
  return move_across(source, destination, context ? context->progress : NULL,
                     facts, err);
}

struct TempSweep {
  const char* folder;
};

static void remove_if_temp(void* context, const char* name) {
  if (!is_temp_name(name))
    return;
  const TempSweep* sweep = static_cast<const TempSweep*>(context);
  char path[2 * NAME_SIZE];
  int n = snprintf(path, sizeof path, "%s%c%s", sweep->folder, PATH_SEP, name);
  if (n > 0 && (size_t)n < sizeof path)
    remove_file(path, NULL);
}

void remove_temp_files(const char* folder) {
  TempSweep sweep = {folder};
  Error ignored;
  list_folder(folder, remove_if_temp, &sweep, &ignored);
}
