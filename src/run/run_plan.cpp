#include "run_plan.h"

#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "ascii_case.h"
#include "clip_naming.h"
#include "console.h"
#include "interrupt.h"
#include "pair_move.h"
#include "reasons.h"
#include "recovery.h"

// The plan is written out in pieces of about this size.
enum { PLAN_PIECE = 64 * 1024 };

// Reading the plan a killed run left.

// Walks the plan open as `file` from its start, a piece at a time: any
// file costs the same memory. Calls `each` (may be NULL) with each whole
// entry, whose names stay valid until the next call, until it returns
// false (`stopped` is then set). At the end `reader` says what the plan
// is. False with `err` set when the file can't be read.
static bool walk_plan(File file, PlanReader* reader,
                      bool (*each)(void* context, const Job& job),
                      void* context, bool* stopped, Error* err) {
  // Room for a piece and what is left of an entry a piece cut.
  static char window[PLAN_PIECE + PLAN_ENTRY_MAX];
  static char name[NAME_SIZE], thm[NAME_SIZE];
  size_t at = 0, have = 0;
  bool last = false;
  plan_read_start(reader, WINDOWS_NAMES);
  for (;;) {
    size_t used = 0;
    Job entry;
    PlanSpans spans;
    enum PlanPart part = plan_read_part(reader, window + at, have - at, last,
                                        &used, &entry, &spans);
    if (part == PART_DONE)
      return true;
    if (part == PART_MORE) {
      memmove(window, window + at, have - at);
      have -= at;
      at = 0;
      if (have == sizeof window) {
        reader->read = PLAN_DAMAGED;  // no entry is that long
        return true;
      }
      while (!last && have < sizeof window) {
        size_t got = 0;
        if (!read_bytes(file, window + have, sizeof window - have, &got,
                        PLAN_FILE, err))
          return false;
        last = got == 0;
        have += got;
      }
      continue;
    }
    if (part == PART_ENTRY && each) {
      const char* base = window + at;
      memcpy(name, base + spans.name, spans.name_len);
      name[spans.name_len] = '\0';
      memcpy(thm, base + spans.thm, spans.thm_len);
      thm[spans.thm_len] = '\0';
      entry.name = name;
      entry.thm = thm;
      if (!each(context, entry)) {
        *stopped = true;
        return true;
      }
    }
    at += used;
  }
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

// Looks at one file of a job on the card: `source` in the root, and
// `filed` under the job's number. `torn_renames` (EntrySeen): whether
// the two, where both are there, may be one chain, and are looked at for
// it. Nothing compared yet: `bytes` is the caller's to fill.
static FileSeen look_at(const char* source, const char* filed, bool has_id,
                        const FileId& recorded, bool torn_renames) {
  FileSeen seen{};  // nothing there, nothing compared or asked
  Error ignored;
  FileId s = {}, f = {};
  seen.source = source[0] && path_identity(source, &s, &ignored) && s.regular;
  seen.filed = path_identity(filed, &f, &ignored) && f.regular;
  seen.one_file = seen.source && seen.filed && one_file(s, f);
  seen.as_recorded = seen.source && has_id && as_recorded(s, recorded);
  seen.filed_empty = seen.filed && f.size == 0;
  seen.was_there = has_id;
  if (torn_renames && seen.source && seen.filed && !seen.one_file)
    seen.chain = chain_of(source, filed);
  return seen;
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

// The name of `path` in its folder (the video folder's), for a report.
static const char* name_in_folder(const char* path) {
  const char* slash = strrchr(path, PATH_SEP);
  return slash ? slash + 1 : path;
}

// Removes what a killed move of `job` may have been copying: the
// temporary files at its numbers that carry the mark of its run. A name
// without the mark may be the user's, and stays; a plan without a mark
// removes none.
static void remove_temp_files(const Job& job, const char* mark) {
  if (!mark[0])
    return;
  char filed[NAME_SIZE], path[NAME_SIZE + TEMP_MARK_SIZE + sizeof TEMP_SUFFIX];
  video_path(job.number, PATH_SEP, filed, sizeof filed);
  if (temp_path(filed, mark, path, sizeof path))
    remove_file(path, NULL);
  thm_path(job.number, PATH_SEP, filed, sizeof filed);
  if (temp_path(filed, mark, path, sizeof path))
    remove_file(path, NULL);
}

// What no look at the card can give, kept between the looks at one job.
struct Kept {
  enum Bytes video, thm;  // the compares, until a step changes those files
  bool refile;            // see EntrySeen
};

// Looks at the four names of `job` afresh (`video` and `thm` its filed
// names), with what `kept` holds.
static EntrySeen look_at_job(const Job& job, const char* video, const char* thm,
                             bool torn_renames, const Kept& kept) {
  EntrySeen seen = {
      look_at(job.name, video, job.has_video_id, job.video_id, torn_renames),
      look_at(job.thm, thm, job.has_thm_id, job.thm_id, torn_renames),
      kept.refile, torn_renames};
  seen.video.bytes = kept.video;
  seen.thm.bytes = kept.thm;
  return seen;
}

// Finishes one job, step by step, and reports what came of it: after
// each step the card is looked at again, so that what is done next
// follows from what the card holds, never from what a step said it did.
// False when a step failed (what the card holds is not known), when a
// step said it was done and the card shows it undone (recovery_repeats),
// or when the card needs a repair: the plan stays. `mark`: its run's, or
// ""; `may_copy`: moves_may_copy; `torn_renames`: see EntrySeen.
static bool finish_job(Report* report, const MoveContext* moves, const Job& job,
                       const char* mark, bool may_copy, bool torn_renames) {
  char name[NAME_SIZE];
  char video[NAME_SIZE], thm[NAME_SIZE];
  video_path(job.number, PATH_SEP, video, sizeof video);
  thm_path(job.number, PATH_SEP, thm, sizeof thm);
  remove_temp_files(job, mark);

  MoveContext job_moves = *moves;
  job_moves.no_copy = !may_copy;
  // Its copies carry the plan's mark, which the plan keeps until it goes.
  if (mark[0])
    memcpy(job_moves.temp_mark, mark, TEMP_MARK_SIZE);
  Kept kept = {BYTES_UNKNOWN, BYTES_UNKNOWN, false};
  RecoveryTrail trail{};
  bool acted = false;
  bool unsettled = false;
  Error err;
  for (;;) {
    EntrySeen seen = look_at_job(job, video, thm, torn_renames, kept);
    enum RecoveryStep step = next_recovery_step(seen);
    unsigned changes = recovery_changes(step);
    // Done, says the step, and the card says otherwise: acting again
    // would loop. The plan stays for a run that sees the card as it is.
    if (changes && recovery_repeats(&trail, step, seen)) {
      set_reason(&err, 0, R_UNCHANGED,
                 changes & CHANGES_VIDEO ? job.name : job.thm);
      report_text(report, report->msg->plan_failed, shown_error(err).text);
      return false;
    }
    bool ok = true;
    PairResult moved;
    switch (step) {
      case RECOVER_NOTHING:
        if (acted) {
          char filed[NAME_SIZE];
          filed_name(job.number, ".mp4", filed, sizeof filed);
          console_print(report->msg->plan_finished,
                        shown(report, job.name, name, sizeof name), filed);
        }
        return true;
      case RECOVER_COMPARE_VIDEO:
        ok = compare_bytes(job.name, video, &kept.video, &err);
        break;
      case RECOVER_REMOVE_VIDEO:
        ok = remove_file(job.name, &err);
        break;
      case RECOVER_VIDEO_DIFFERS:
        console_print(report->msg->plan_differs,
                      shown(report, job.name, name, sizeof name),
                      name_in_folder(video));
        return true;
      case RECOVER_REMOVE_CUT_VIDEO:
        ok = remove_file(video, &err);
        kept.refile = true;
        break;
      case RECOVER_FILE_VIDEO: {
        finish_planned_pair(job, PAIR_WHOLE, &job_moves, &moved);
        unsettled = moved.unsettled;
        ok = moved.video_moved && moved.thm != THM_NOT_MOVED;
        if (!ok)
          err = moved.err;
        break;
      }
      case RECOVER_MOVE_THM:
        finish_planned_pair(job, PAIR_THM_ONLY, &job_moves, &moved);
        unsettled = moved.unsettled;
        ok = moved.thm == THM_WAS_MOVED;
        if (!ok)
          err = moved.err;
        break;
      case RECOVER_COMPARE_THM:
        ok = compare_bytes(job.thm, thm, &kept.thm, &err);
        break;
      case RECOVER_REMOVE_THM:
        ok = remove_file(job.thm, &err);
        break;
      case RECOVER_THM_DIFFERS:
        console_print(report->msg->plan_differs,
                      shown(report, job.thm, name, sizeof name),
                      name_in_folder(thm));
        return true;
      case RECOVER_REMOVE_CUT_THM:
        ok = remove_file(thm, &err);
        break;
      // Nothing more is filed: a write may land on the blocks the card
      // calls free and a repair would give back.
      case RECOVER_REPAIR_VIDEO:
        console_print(report->msg->card_damaged,
                      shown(report, job.name, name, sizeof name),
                      name_in_folder(video));
        return false;
      case RECOVER_REPAIR_THM:
        console_print(report->msg->card_damaged,
                      shown(report, job.thm, name, sizeof name),
                      name_in_folder(thm));
        return false;
      // Said once: the entry goes with the plan.
      case RECOVER_VIDEO_LOST:
        console_print(report->msg->plan_lost,
                      shown(report, job.name, name, sizeof name),
                      name_in_folder(video));
        return true;
      case RECOVER_THM_LOST:
        console_print(report->msg->plan_lost,
                      shown(report, job.thm, name, sizeof name),
                      name_in_folder(thm));
        return true;
      case RECOVER_STEP_COUNT:
        break;  // no step
    }
    if (!ok || unsettled) {
      report_text(report, report->msg->plan_failed, shown_error(err).text);
      return false;
    }
    // A compare holds only for the files as they were when it was made.
    if (changes & CHANGES_VIDEO)
      kept.video = BYTES_UNKNOWN;
    if (changes & CHANGES_THM)
      kept.thm = BYTES_UNKNOWN;
    acted = acted || changes;
  }
}

// What the walk through a left plan's entries needs.
struct Finishing {
  Report* report;
  MoveContext* moves;
  const char* mark;
  bool may_copy;      // moves_may_copy
  bool torn_renames;  // see EntrySeen
  bool failed;        // a job could not be finished
  bool abandoned;     // an interrupt came first
};

// walk_plan's call for each entry of a left plan: finishes its job.
static bool finish_entry(void* context, const Job& job) {
  Finishing* f = static_cast<Finishing*>(context);
  // After an interrupt the rest waits for the next run, and so does the
  // plan.
  if (interrupted()) {
    f->abandoned = true;
    return false;
  }
  // One that can't be finished stops the run, and keeps the plan: filing
  // anything more could file its clip twice.
  if (!finish_job(f->report, f->moves, job, f->mark, f->may_copy,
                  f->torn_renames)) {
    f->failed = true;
    return false;
  }
  return true;
}

// What the video folder shows of a cut plan's run beyond what it tells.
struct Beyond {
  int32_t from;      // the first number the plan doesn't tell
  const char* mark;  // its run's mark, or ""
  bool moved;        // a video or THM file is filed at `from` or after
  std::vector<std::string> temp;  // temporary files that carry the mark
};

// list_folder's call for each name of the video folder.
static bool look_beyond(void* context, const char* name, EntryKind) {
  Beyond* b = static_cast<Beyond*>(context);
  if (filed_number_of(name) >= b->from)
    b->moved = true;
  // "MAQ00101.mp4.<mark>.part": the prefix a filed name, the rest the
  // plan's mark.
  size_t len = strlen(name), mark_len = strlen(b->mark);
  size_t tail = 1 + mark_len + sizeof TEMP_SUFFIX - 1;
  if (mark_len && len > tail && name[len - tail] == '.' &&
      memcmp(name + len - tail + 1, b->mark, mark_len) == 0 &&
      strcmp(name + len - sizeof TEMP_SUFFIX + 1, TEMP_SUFFIX) == 0) {
    std::string filed(name, len - tail);
    if (filed_number_of(filed.c_str()) >= 0)
      b->temp.push_back(name);
  }
  return true;
}

// For a plan that `reader` found cut: true when its run filed nothing
// at `from` or past it, the numbers it doesn't tell, so that the listing
// may file what is left without filing a clip twice. Its moves go in the plan's
// order, one after another, so a file at a number it doesn't tell means that
// some move it doesn't tell may be half-done; the plan is then kept, and the
// run stops as for a damaged plan. Its run's temporary files past what
// it tells are removed.
static bool filed_within(const PlanReader& reader, int32_t from,
                         Report* report) {
  Beyond b = {from, reader.marked ? reader.mark : "", false, {}};
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  Error err;
  if (!list_folder(folder, look_beyond, &b, &err) && err.code != OS_NOT_FOUND) {
    report_text(report, report->msg->plan_unreadable, shown_error(err).text);
    return false;
  }
  if (b.moved) {
    set_reason(&err, 0, R_PLAN_DAMAGED, PLAN_FILE);
    console_print(report->msg->plan_unreadable, shown_error(err).text);
    return false;
  }
  char path[NAME_SIZE * 2];
  for (const std::string& name : b.temp) {
    snprintf(path, sizeof path, "%s%c%s", folder, PATH_SEP, name.c_str());
    remove_file(path, NULL);
  }
  return true;
}

// True when the entry a plan's cut left without its identities, `job`,
// can be settled all the same: what the card holds of it needs no
// identity to be told. A source beside a filed file that is not the same
// file is a copy in place or a file of the user's, which only the
// recorded identity could tell apart.
static bool cut_entry_told(const Job& job) {
  char video[NAME_SIZE], thm[NAME_SIZE];
  video_path(job.number, PATH_SEP, video, sizeof video);
  thm_path(job.number, PATH_SEP, thm, sizeof thm);
  FileId none = {};
  FileSeen v = look_at(job.name, video, false, none, false);
  FileSeen t = look_at(job.thm, thm, false, none, false);
  if (v.filed && v.source && !v.one_file)
    return false;
  return !(v.filed && !v.source && t.filed && t.source && !t.one_file);
}

// Finishes a cut plan past its whole entries: the entry it cut, where
// that can be told, and a look at the numbers past it. False, with the
// reason on the console, when the run must stop.
static bool finish_cut(const PlanReader& reader, Report* report,
                       MoveContext* moves, bool may_copy, bool torn_renames) {
  int32_t from = reader.cut_number ? reader.cut_number
                 : reader.entries  ? reader.last_number + 1
                 : reader.marked   ? reader.first
                                   : 0;
  // Cut in its first line, the first write of its run: that run was
  // stopped while it wrote its plan, before its first move.
  if (from == 0)
    return true;
  if (reader.cut_number && reader.cut_name[0]) {
    Job cut = {reader.cut_number,
               reader.cut_name,
               reader.cut_thm,
               false,
               {},
               false,
               {}};
    if (!cut_entry_told(cut)) {
      Error err;
      set_reason(&err, 0, R_PLAN_DAMAGED, PLAN_FILE);
      console_print(report->msg->plan_unreadable, shown_error(err).text);
      return false;
    }
    if (!finish_job(report, moves, cut, reader.marked ? reader.mark : "",
                    may_copy, torn_renames))
      return false;
    from++;
  }
  return filed_within(reader, from, report);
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
  HeldFolders* folders = moves->open_folders;
  bool ok = folders ? sync_held_folder_of(video, folders, err)
                    : sync_folder_of(video, err);
  if (!ok && err->code != OS_NOT_FOUND)
    return false;
  return folders ? sync_held_folder_of(PLAN_FILE, folders, err)
                 : sync_folder_of(PLAN_FILE, err);
}

// Opens the plan and walks it once: its identity in `id`. -1 with `err`
// set when it can't be read, 0 when there is none, 1 when walked.
static int walk_left_plan(PlanReader* reader, FileId* id,
                          bool (*each)(void* context, const Job& job),
                          void* context, Error* err) {
  File file;
  if (!open_source(PLAN_FILE, &file, err))
    return err->code == OS_NOT_FOUND ? 0 : -1;
  bool ok = file_identity(file, PLAN_FILE, id, err);
  bool stopped = false;
  if (ok && id->regular)
    ok = walk_plan(file, reader, each, context, &stopped, err);
  close_file(file, PLAN_FILE, NULL);
  return ok ? 1 : -1;
}

bool finish_left_plan(Report* report, MoveContext* moves) {
  Error err;
  PlanReader reader;
  plan_read_start(&reader, WINDOWS_NAMES);
  FileId id = {};
  // First the whole plan is read, and nothing done: an entry is acted on
  // only once the plan is known to be whole, or cut and no more.
  int found = walk_left_plan(&reader, &id, NULL, NULL, &err);
  if (found == 0)
    return true;
  if (found < 0) {
    report_text(report, report->msg->plan_unreadable, shown_error(err).text);
    return false;
  }
  enum PlanRead read = id.regular ? reader.read : PLAN_FOREIGN;
  // The card as it is now says whether the moves may copy, as it does
  // for the run. On one volume the moves only rename: a file under both
  // names there is no copy of ours, and on a card without a journal may
  // be one chain.
  bool may_copy = moves_may_copy();
  bool torn_renames = moves->no_journal && !may_copy;
  switch (read) {
    case PLAN_WHOLE:
    case PLAN_CUT:
      break;
    case PLAN_FOREIGN:
      console_print("%s", report->msg->plan_foreign);
      return false;
    case PLAN_STALE:
      set_reason(&err, 0, R_PLAN_STALE, PLAN_FILE);
      console_print(report->msg->plan_unreadable, shown_error(err).text);
      return false;
    case PLAN_DAMAGED:
      set_reason(&err, 0, R_PLAN_DAMAGED, PLAN_FILE);
      console_print(report->msg->plan_unreadable, shown_error(err).text);
      return false;
  }
  if (reader.entries > 0) {
    // Then its entries, one by one, from the same bytes.
    Finishing f = {report,   moves,        reader.marked ? reader.mark : "",
                   may_copy, torn_renames, false,
                   false};
    PlanReader again;
    FileId now = {};
    found = walk_left_plan(&again, &now, finish_entry, &f, &err);
    if (found <= 0 && !f.failed) {
      report_text(report, report->msg->plan_unreadable, shown_error(err).text);
      return false;
    }
    if (f.failed)
      return false;
    if (f.abandoned)
      return true;
    if (!same_file(id, now) || again.read != read ||
        again.entries != reader.entries) {
      set_reason(&err, 0, R_PLAN_DAMAGED, PLAN_FILE);
      console_print(report->msg->plan_unreadable, shown_error(err).text);
      return false;
    }
  }
  if (read == PLAN_CUT) {
    if (interrupted())
      return true;  // the plan waits for the next run
    if (!finish_cut(reader, report, moves, may_copy, torn_renames))
      return false;
  }
  if ((reader.entries > 0 || read == PLAN_CUT) && !sync_removals(moves, &err)) {
    report_text(report, report->msg->plan_failed, shown_error(err).text);
    return false;
  }
  if (!remove_file(PLAN_FILE, &err)) {
    report_text(report, report->msg->plan_unreadable, shown_error(err).text);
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

bool plan_write(const Jobs* jobs, const char* mark, Error* err) {
  FileId like = {};
  like.mode = 0666;
  File file;
  if (!create_new(PLAN_FILE, like, &file, err))
    return false;
  std::string buffer;
  PlanWriter writer;
  bool failed = false;
  plan_begin(&writer, mark, jobs->after + 1, &buffer);
  char thm[NAME_SIZE];
  for (size_t i = 0; i < job_count(jobs); i++) {
    Job job = job_at(jobs, i, thm);
    look_up_identities(jobs, i, &job);
    plan_add(&writer, job, &buffer);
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
