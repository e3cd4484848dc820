#include "run_plan.h"

#include <stdio.h>
#include <string.h>

#include <vector>

#include "clip_naming.h"
#include "console.h"
#include "pair_move.h"
#include "reasons.h"
#include "recovery.h"

// The plan is written out in pieces of about this size.
enum { PLAN_PIECE = 64 * 1024 };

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

// Whether the two files `a` and `b` begin on one block (data_start).
static enum Chain chain_of(const char* a, const char* b) {
  bool data_a = false, data_b = false;
  uint64_t start_a = 0, start_b = 0;
  Error ignored;
  if (data_start(a, &data_a, &start_a, &ignored) != DONE ||
      data_start(b, &data_b, &start_b, &ignored) != DONE)
    return CHAIN_UNTOLD;
  return data_a && data_b && start_a == start_b ? CHAIN_SHARED : CHAIN_APART;
}

// What the card holds of one file of a job: `source` in the root, and
// `filed` under the job's number. `torn_renames` (EntryHeld): whether
// the two, where both are there, may be one chain, and are looked at for
// it.
static FileHeld held_of(const char* source, const char* filed, bool has_id,
                        const FileId& recorded, bool torn_renames) {
  FileHeld held{};  // nothing held, nothing compared or asked
  Error ignored;
  FileId s = {}, f = {};
  held.source = source[0] && path_identity(source, &s, &ignored) && s.regular;
  held.filed = path_identity(filed, &f, &ignored) && f.regular;
  held.one_file = held.source && held.filed && one_file(s, f);
  held.as_recorded = held.source && has_id && as_recorded(s, recorded);
  held.filed_empty = held.filed && f.size == 0;
  held.was_there = has_id;
  if (torn_renames && held.source && held.filed && !held.one_file)
    held.chain = chain_of(source, filed);
  return held;
}

// Compares the source `a` with its filed copy `b` whole: BYTES_SAME,
// BYTES_CUT when `b` is `a`'s first bytes and no more, else
// BYTES_DIFFERENT. False with `err` set when either can't be read.
static bool compare_bytes(const char* a, const char* b, enum Bytes* result,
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
    if (memcmp(piece_a, piece_b, got_b) != 0) {
      *result = BYTES_DIFFERENT;
      break;
    }
    if (got_b != got_a) {
      *result = BYTES_CUT;  // `b` ended early, every byte of it `a`'s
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

// Removes what a killed move of `job` may have been copying: the
// temporary files at its numbers, names that no file of the user's has.
static void remove_temp_files(const Job& job) {
  char path[NAME_SIZE + sizeof TEMP_SUFFIX];
  video_path(job.number, PATH_SEP, path, NAME_SIZE);
  strcat(path, TEMP_SUFFIX);
  remove_file(path, NULL);
  thm_path(job.number, PATH_SEP, path, NAME_SIZE);
  strcat(path, TEMP_SUFFIX);
  remove_file(path, NULL);
}

// Finishes one job, step by step, and reports what came of it. False
// when a step failed (what the card holds is not known) or the card needs
// a repair: the plan stays. `torn_renames`: see EntryHeld.
static bool finish_job(Report* report, const MoveContext* moves, const Job& job,
                       bool torn_renames) {
  char name[NAME_SIZE];
  char video[NAME_SIZE], thm[NAME_SIZE];
  video_path(job.number, PATH_SEP, video, sizeof video);
  thm_path(job.number, PATH_SEP, thm, sizeof thm);
  remove_temp_files(job);
  EntryHeld held = {
      held_of(job.name, video, job.has_video_id, job.video_id, torn_renames),
      held_of(job.thm, thm, job.has_thm_id, job.thm_id, torn_renames), false,
      torn_renames};

  // The plan decided whether its moves copy: it recorded identities then.
  MoveContext job_moves = *moves;
  job_moves.no_copy = !job.has_video_id && !job.has_thm_id;
  job_moves.abandon = NULL;  // a pair is finished, or never begun
  bool acted = false;
  Error err;
  for (;;) {
    enum RecoveryStep step = next_recovery_step(held);
    bool ok = true;
    PairResult moved;
    switch (step) {
      case RECOVER_NOTHING:
        if (acted)
          console_print(report->msg->plan_finished,
                        shown(report, job.name, name, sizeof name),
                        (int)job.number);
        return true;
      case RECOVER_COMPARE_VIDEO:
        ok = compare_bytes(job.name, video, &held.video.bytes, &err);
        break;
      case RECOVER_REMOVE_VIDEO:
        ok = remove_file(job.name, &err);
        held.video.source = false;
        break;
      case RECOVER_VIDEO_DIFFERS:
        console_print(report->msg->plan_differs,
                      shown(report, job.name, name, sizeof name), bare(video));
        return true;
      case RECOVER_REMOVE_CUT_VIDEO:
        ok = remove_file(video, &err);
        held.video.filed = false;
        held.refile = true;
        break;
      case RECOVER_FILE_VIDEO: {
        ListedNames listed{};
        move_pair(job, PAIR_WHOLE, THM_UNTOLD, NULL, &job_moves, &listed, NULL,
                  &moved);
        ok = moved.video_moved && moved.thm != THM_NOT_MOVED;
        if (!ok)
          err = moved.err;
        held.video.source = false;
        held.video.filed = true;
        held.thm.source = false;
        held.thm.filed = held.thm.filed || moved.thm == THM_WAS_MOVED;
        break;
      }
      case RECOVER_MOVE_THM:
        move_pair(job, PAIR_THM_ONLY, THM_UNTOLD, NULL, &job_moves, NULL, NULL,
                  &moved);
        ok = moved.thm == THM_WAS_MOVED;
        if (!ok)
          err = moved.err;
        held.thm.source = false;
        held.thm.filed = true;
        break;
      case RECOVER_COMPARE_THM:
        ok = compare_bytes(job.thm, thm, &held.thm.bytes, &err);
        break;
      case RECOVER_REMOVE_THM:
        ok = remove_file(job.thm, &err);
        held.thm.source = false;
        break;
      case RECOVER_THM_DIFFERS:
        console_print(report->msg->plan_differs,
                      shown(report, job.thm, name, sizeof name), bare(thm));
        return true;
      case RECOVER_REMOVE_CUT_THM:
        ok = remove_file(thm, &err);
        held.thm.filed = false;
        break;
      // Nothing more is filed: a write may land on the blocks the card
      // calls free and a repair would give back.
      case RECOVER_REPAIR_VIDEO:
        console_print(report->msg->card_damaged,
                      shown(report, job.name, name, sizeof name), bare(video));
        return false;
      case RECOVER_REPAIR_THM:
        console_print(report->msg->card_damaged,
                      shown(report, job.thm, name, sizeof name), bare(thm));
        return false;
      // Said once: the entry goes with the plan.
      case RECOVER_VIDEO_LOST:
        console_print(report->msg->plan_lost,
                      shown(report, job.name, name, sizeof name), bare(video));
        return true;
      case RECOVER_THM_LOST:
        console_print(report->msg->plan_lost,
                      shown(report, job.thm, name, sizeof name), bare(thm));
        return true;
    }
    if (!ok || job_moves.unsettled) {
      report_text(report, report->msg->plan_failed, err.text);
      return false;
    }
    acted =
        acted || (step != RECOVER_COMPARE_VIDEO && step != RECOVER_COMPARE_THM);
  }
}

// Makes the removals the plan's jobs made durable in both folders: of
// sources, of cut-short files, of temporary files. The plan goes after
// them: a power cut that kept its removal and lost a source's would
// leave a clip in the root and filed with no plan to tell, and the
// listing would file it twice; one that lost a temporary file's would
// leave it for good. A video folder that is gone holds nothing to keep.
static bool sync_removals(MoveContext* moves, Error* err) {
  char video[NAME_SIZE];
  video_path(1, PATH_SEP, video, sizeof video);
  HeldFolders* held = moves->folders;
  bool ok =
      held ? sync_held_folder_of(video, held, err) : sync_folder_of(video, err);
  if (!ok && err->code != OS_NOT_FOUND)
    return false;
  return held ? sync_held_folder_of(PLAN_FILE, held, err)
              : sync_folder_of(PLAN_FILE, err);
}

bool finish_left_plan(Report* report, MoveContext* moves) {
  std::string bytes;
  bool regular = true;
  Error err;
  int found = read_left_plan(&bytes, &regular, &err);
  if (found == 0)
    return true;
  if (found < 0) {
    report_text(report, report->msg->plan_unreadable, err.text);
    return false;
  }
  std::vector<Job> jobs;
  enum PlanRead read = regular ? read_plan(&bytes, &jobs) : PLAN_FOREIGN;
  // On one volume the moves only rename: a file under both names there
  // is no copy of ours, and on a card without a journal may be one chain.
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  Error ignored;
  bool torn_renames =
      moves->facts.no_journal && one_volume(".", folder, &ignored) == 1;
  switch (read) {
    case PLAN_WHOLE:
      for (const Job& job : jobs) {
        // After an interrupt the rest waits for the next run, and so does
        // the plan.
        if (moves->abandon && moves->abandon())
          return true;
        // One that can't be finished stops the run, and keeps the plan:
        // filing anything more could file its clip twice.
        if (!finish_job(report, moves, job, torn_renames))
          return false;
      }
      if (!jobs.empty() && !sync_removals(moves, &err)) {
        report_text(report, report->msg->plan_failed, err.text);
        return false;
      }
      break;
    case PLAN_CUT:
      break;  // its run was stopped before its first move
    case PLAN_FOREIGN:
      console_print("%s", report->msg->plan_foreign);
      return false;
    case PLAN_STALE:
      set_reason(&err, 0, R_PLAN_STALE, PLAN_FILE);
      console_print(report->msg->plan_unreadable, err.text);
      return false;
    case PLAN_DAMAGED:
      set_reason(&err, 0, R_PLAN_DAMAGED, PLAN_FILE);
      console_print(report->msg->plan_unreadable, err.text);
      return false;
  }
  if (!remove_file(PLAN_FILE, &err)) {
    report_text(report, report->msg->plan_unreadable, err.text);
    return false;
  }
  return true;
}

// Writing this run's plan.

// Writes out what `buffer` holds and empties it; the first failure is
// kept in `failed` and `err`.
static void write_piece(File file, std::string* buffer, bool* failed,
                        Error* err) {
  if (!*failed &&
      !write_bytes(file, buffer->data(), buffer->size(), PLAN_FILE, err))
    *failed = true;
  buffer->clear();
}

bool plan_write(const Jobs* jobs, Error* err) {
  FileId like = {};
  like.mode = 0666;
  File file;
  if (!create_new(PLAN_FILE, like, &file, err))
    return false;
  std::string buffer;
  PlanWriter writer;
  bool failed = false;
  plan_begin(&writer, &buffer);
  char thm[NAME_SIZE];
  for (size_t i = 0; i < job_count(jobs); i++) {
    plan_add(&writer, job_at(jobs, i, thm), &buffer);
    if (buffer.size() >= PLAN_PIECE)
      write_piece(file, &buffer, &failed, err);
  }
  plan_end(&writer, &buffer);
  write_piece(file, &buffer, &failed, err);
  // Durable before the first move: a power cut after a move whose plan
  // was still in the cache would leave the next run nothing to go on.
  bool ok = !failed && sync_file(file, PLAN_FILE, err);
  if (!close_file(file, PLAN_FILE, ok ? err : NULL))
    ok = false;
  if (!ok)
    remove_file(PLAN_FILE, NULL);
  return ok;
}

void plan_remove() {
  remove_file(PLAN_FILE, NULL);
}
