#include "run_plan.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "clip_naming.h"
#include "console.h"
#include "recovery.h"
#include "terminal_text.h"

// The plan is written out in pieces of about this size.
enum { PLAN_PIECE = 64 * 1024 };

static PlanId plan_id(const FileId& id) {
  return {id.volume, id.file, id.size, id.mtime_ns};
}

// Reading the plan a killed run left.

// Reads the whole of PLAN_FILE into `bytes`. 0 when there is none, 1 when
// it was read, -1 with `err` set when it can't be.
static int read_left_plan(std::string* bytes, bool* regular, Error* err) {
  File file;
  if (!open_source(PLAN_FILE, &file, err))
    return err->code == OS_NOT_FOUND ? 0 : -1;
  FileId id;
  bool ok = file_identity(file, PLAN_FILE, &id, err);
  *regular = ok && id.regular;
  static char piece[PLAN_PIECE];
  while (ok && *regular) {
    size_t got = 0;
    ok = read_bytes(file, piece, sizeof piece, &got, PLAN_FILE, err);
    if (got == 0)
      break;
    bytes->append(piece, got);
  }
  close_file(file, PLAN_FILE, NULL);
  return ok ? 1 : -1;
}

// What the card holds of one file of an entry: `source` in the root, and
// `filed` under the entry's number.
static FileHeld look(const char* source, const char* filed, bool has_id,
                     const PlanId& recorded) {
  FileHeld held = {false, false, false, false, BYTES_UNKNOWN};
  Error ignored;
  FileId s = {}, f = {};
  held.source = source[0] && path_identity(source, &s, &ignored) && s.regular;
  held.filed = path_identity(filed, &f, &ignored) && f.regular;
  held.one_file =
      held.source && held.filed && s.volume == f.volume && s.file == f.file;
  held.as_recorded = held.source && has_id && s.volume == recorded.volume &&
                     s.file == recorded.file && s.size == recorded.size &&
                     s.mtime_ns == recorded.mtime_ns;
  return held;
}

// Compares the two files whole. False with `err` set when either can't be
// read.
static bool same_bytes(const char* a, const char* b, enum Bytes* result,
                       Error* err) {
  File fa, fb;
  if (!open_source(a, &fa, err))
    return false;
  if (!open_source(b, &fb, err)) {
    close_file(fa, a, NULL);
    return false;
  }
  static char piece_a[PLAN_PIECE], piece_b[PLAN_PIECE];
  bool ok = true;
  *result = BYTES_SAME;
  for (;;) {
    size_t got_a = 0, got_b = 0;
    ok = read_bytes(fa, piece_a, sizeof piece_a, &got_a, a, err);
    // Fill the second piece as far as the first one goes.
    while (ok && got_b < got_a) {
      size_t n = 0;
      ok = read_bytes(fb, piece_b + got_b, got_a - got_b, &n, b, err);
      if (n == 0)
        break;
      got_b += n;
    }
    if (!ok)
      break;
    if (got_a == 0) {
      // At the end of `a`: the same only when `b` ends here too.
      size_t n = 0;
      ok = read_bytes(fb, piece_b, 1, &n, b, err);
      if (n != 0)
        *result = BYTES_DIFFERENT;
      break;
    }
    if (got_b != got_a || memcmp(piece_a, piece_b, got_a) != 0) {
      *result = BYTES_DIFFERENT;
      break;
    }
  }
  close_file(fa, a, NULL);
  close_file(fb, b, NULL);
  return ok;
}

// The bare name of `path` in the video folder, for a report.
static const char* bare(const char* path) {
  const char* slash = strrchr(path, PATH_SEP);
  return slash ? slash + 1 : path;
}

// `name` as the console may show it: masked on a terminal.
static const char* shown(const char* name, bool terminal, char* out,
                         size_t size) {
  snprintf(out, size, "%s", name);
  if (terminal)
    mask_control_bytes(out);
  return out;
}

// Finishes one entry, step by step, and reports what came of it.
static void finish_entry(const Messages* msg, bool terminal,
                         const MoveContext* moves, const PlanEntry& entry) {
  char name[NAME_SIZE];
  char video[NAME_SIZE], thm[NAME_SIZE];
  video_path(entry.number, PATH_SEP, video, sizeof video);
  thm_path(entry.number, PATH_SEP, thm, sizeof thm);
  EntryHeld held = {look(entry.name, video, entry.has_video_id, entry.video_id),
                    look(entry.thm, thm, entry.has_thm_id, entry.thm_id)};

  MoveContext thm_moves = *moves;
  thm_moves.abandon = NULL;
  bool acted = false;
  Error err;
  for (;;) {
    enum RecoveryStep step = next_recovery_step(held);
    bool ok = true;
    switch (step) {
      case RECOVER_NOTHING:
        if (acted)
          console_print(msg->plan_finished,
                        shown(entry.name, terminal, name, sizeof name),
                        (int)entry.number);
        return;
      case RECOVER_COMPARE_VIDEO:
        ok = same_bytes(entry.name, video, &held.video.bytes, &err);
        break;
      case RECOVER_REMOVE_VIDEO:
        ok = remove_file(entry.name, &err);
        held.video.source = false;
        break;
      case RECOVER_VIDEO_DIFFERS:
        console_print(msg->plan_differs,
                      shown(entry.name, terminal, name, sizeof name),
                      bare(video));
        return;
      case RECOVER_MOVE_THM:
        // The THM joins its video even after an interrupt.
        ok = move_file(entry.thm, thm, &thm_moves, &err);
        held.thm.source = false;
        held.thm.filed = true;
        break;
      case RECOVER_COMPARE_THM:
        ok = same_bytes(entry.thm, thm, &held.thm.bytes, &err);
        break;
      case RECOVER_REMOVE_THM:
        ok = remove_file(entry.thm, &err);
        held.thm.source = false;
        break;
      case RECOVER_THM_DIFFERS:
        console_print(msg->plan_differs,
                      shown(entry.thm, terminal, name, sizeof name), bare(thm));
        return;
    }
    if (!ok) {
      if (terminal)
        mask_control_bytes(err.text);
      console_print(msg->plan_failed, err.text);
      return;
    }
    acted =
        acted || (step != RECOVER_COMPARE_VIDEO && step != RECOVER_COMPARE_THM);
  }
}

bool finish_left_plan(const Messages* msg, bool terminal, MoveContext* moves) {
  std::string bytes;
  bool regular = true;
  Error err;
  int found = read_left_plan(&bytes, &regular, &err);
  if (found == 0)
    return true;
  if (found < 0) {
    if (terminal)
      mask_control_bytes(err.text);
    console_print(msg->plan_unreadable, err.text);
    return false;
  }
  std::vector<PlanEntry> entries;
  enum PlanRead read = regular ? read_plan(&bytes, &entries) : PLAN_FOREIGN;
  switch (read) {
    case PLAN_WHOLE:
      for (const PlanEntry& entry : entries) {
        // After an interrupt the rest waits for the next run, and so does
        // the plan.
        if (moves->abandon && moves->abandon())
          return true;
        finish_entry(msg, terminal, moves, entry);
      }
      break;
    case PLAN_CUT:
      break;  // its run was stopped before its first move
    case PLAN_FOREIGN:
      console_print("%s", msg->plan_foreign);
      return false;
    case PLAN_STALE:
      console_print(msg->plan_unreadable,
                    PLAN_FILE ": written by another version of the tool");
      return false;
    case PLAN_DAMAGED:
      console_print(msg->plan_unreadable, PLAN_FILE ": damaged");
      return false;
  }
  if (!remove_file(PLAN_FILE, &err)) {
    console_print(msg->plan_unreadable, err.text);
    return false;
  }
  return true;
}

// Writing this run's plan.

// Writes out what the buffer holds; the first failure is kept for
// plan_commit.
static void write_piece(RunPlan* plan) {
  if (!plan->failed && !write_bytes(plan->file, plan->buffer.data(),
                                    plan->buffer.size(), PLAN_FILE, &plan->err))
    plan->failed = true;
  plan->buffer.clear();
}

bool plan_open(RunPlan* plan, Error* err) {
  // Onto another volume, each move copies: the sources' identities tell a
  // copy left in place from a clip the user put there since.
  char folder[NAME_SIZE + 2];
  video_folder(PATH_SEP, folder, NAME_SIZE);
  size_t len = strlen(folder);
  snprintf(folder + len, sizeof folder - len, "%c.", PATH_SEP);
  FileId root, video;
  Error ignored;
  plan->across = path_identity(".", &root, &ignored) &&
                 path_identity(folder, &video, &ignored) &&
                 root.volume != video.volume;

  FileId like = {};
  like.mode = 0666;
  if (!create_new(PLAN_FILE, like, &plan->file, err))
    return false;
  plan->failed = false;
  plan->buffer.clear();
  plan_begin(&plan->writer, &plan->buffer);
  return true;
}

void plan_clip(RunPlan* plan, int32_t number, const char* name) {
  char thm[NAME_SIZE];
  snprintf(thm, sizeof thm, "%s", name);
  thm_source(thm);
  PlanEntry entry = {number, name, thm, false, {}, false, {}};
  if (plan->across) {
    FileId id;
    Error ignored;
    if (path_identity(name, &id, &ignored) && id.regular) {
      entry.has_video_id = true;
      entry.video_id = plan_id(id);
    }
    if (path_identity(thm, &id, &ignored) && id.regular) {
      entry.has_thm_id = true;
      entry.thm_id = plan_id(id);
    }
  }
  plan_add(&plan->writer, entry, &plan->buffer);
  if (plan->buffer.size() >= PLAN_PIECE)
    write_piece(plan);
}

bool plan_commit(RunPlan* plan, Error* err) {
  plan_end(&plan->writer, &plan->buffer);
  write_piece(plan);
  if (plan->failed)
    *err = plan->err;
  bool ok = !plan->failed && sync_file(plan->file, PLAN_FILE, err);
  if (!close_file(plan->file, PLAN_FILE, ok ? err : NULL))
    ok = false;
  std::string().swap(plan->buffer);
  if (!ok)
    remove_file(PLAN_FILE, NULL);
  return ok;
}

void plan_remove() {
  remove_file(PLAN_FILE, NULL);
}
