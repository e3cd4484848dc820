#include "transfer_run.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "clip_naming.h"
#include "command_runner.h"
#include "console.h"
#include "files.h"
#include "folder_facts.h"
#include "interrupt.h"
#include "jobs.h"
#include "list_file.h"
#include "pair_move.h"
#include "progress_line.h"
#include "reasons.h"
#include "report.h"
#include "run_lock.h"
#include "run_plan.h"

// What find_counter found out.
enum Counter {
  COUNTER_SET,             // numbering starts after `counter`
  COUNTER_UNREAD,          // the listing can't be read; `err` says why
  COUNTER_NO_FOLDER_READ,  // the video folder can't be read; `err` says why
};

static void set_up(Report* report, MoveContext* moves, ProgressLine* progress);
static bool hold_video_folder(const Report* report, RunLock* lock);
static void file_clips(Report* report, MoveContext* moves);
static enum Counter find_counter(int32_t* counter, Error* err);
static bool list_new_clips(const Report* report);
static bool transfer_clips(Report* report, MoveContext* moves, int32_t counter,
                           bool numbers_kept);
static void remove_list_file(const Report* report, bool plan_settled);
static void sync_removals(const MoveContext* moves, bool root_no_journal);
static void finish(const Report* report);
static bool found_nothing(int16_t status, Error* err);
static void say_if_no_video_folder(const Report* report);

// The run, in its order: hold the video folder, unless the card takes no
// writes; file the new clips; let go of the folder; report, and wait for
// Enter.
int transfer_run() {
  Report report{};
  MoveContext moves{};
  ProgressLine progress{};
  set_up(&report, &moves, &progress);
  RunLock lock;
  if (!hold_video_folder(&report, &lock)) {
    finish(&report);
    return 0;
  }
  HeldFolders folders{};
  moves.open_folders = &folders;
  file_clips(&report, &moves);
  // Let a run started while this one waits for Enter go ahead, and the
  // card be unmounted meanwhile.
  release_folders(&folders);
  unlock_folder(&lock);
  if (interrupted()) {
    console_print("%s", report.msg->interrupted);
    fflush(stdout);
    return 0;
  }
  finish(&report);
  return 0;
}

// Sets up the console, the report in its encoding, and the moves with
// their progress line and their run's mark.
static void set_up(Report* report, MoveContext* moves, ProgressLine* progress) {
  interrupt_setup();
  console_setup();
  bool cp932 = console_uses_cp932();
  reasons_use_cp932(cp932);
  report->msg = messages(cp932);
  report->terminal = console_is_terminal();
  if (report->terminal)
    moves->progress =
        progress_line_setup(progress, report->msg->progress, cp932);
  // A user's file can't carry this run's mark by chance: only this run's
  // temporary files are ever removed for its plan.
  temp_mark_of(random_number(), moves->temp_mark);
}

// Holds the video folder in `lock` for this run: one run at a time per
// video folder, whatever path led to it. Another run's list file and
// temporary files are left as they are. False, with the reason on the
// console and nothing held, when the run may not go on.
static bool hold_video_folder(const Report* report, RunLock* lock) {
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  Error err;
  LockState held = lock_folder(folder, lock, &err);
  if (held == LOCK_BUSY) {
    console_print("%s", report->msg->busy);
    return false;
  }
  // A write-protected card can take neither the listing nor a move: one
  // line says so, before any interpreter is started to fail on it too.
  if ((held == LOCK_FAILED && err.code == OS_READ_ONLY) ||
      medium_read_only(".", &err)) {
    report_text(report, report->msg->card_read_only, shown_error(err).text);
    unlock_folder(lock);
    return false;
  }
  // Without the hold a second run could file into the same folder at the
  // same time, and no plan could be kept: no run at all then.
  if (held == LOCK_FAILED) {
    report_text(report, report->msg->video_failed, shown_error(err).text);
    return false;
  }
  return true;
}

// With the video folder held: finishes what a killed run left, finds where
// numbering goes on, lists the new clips and files each pair; then
// removes the list file, and the plan once its moves are settled.
static void file_clips(Report* report, MoveContext* moves) {
  // On FAT and exFAT each move is made durable on its own (move_file.h).
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  char type[64];
  moves->no_journal =
      file_system_type(folder, type, sizeof type) && fs_kind(type).no_journal;
  // The root's file system, looked up once for the run: "" is of no kind.
  if (!file_system_type(".", type, sizeof type))
    type[0] = '\0';
  FsKind root = fs_kind(type);

  // A file_list.txt that this tool did not write is the user's: it is
  // never written, and nothing is moved.
  Error err;
  enum ListFileState before = look_at_list_file(&err);
  if (before == LIST_FILE_FOREIGN) {
    console_print("%s", report->msg->foreign_list);
    return;
  }
  if (before == LIST_FILE_UNKNOWN) {
    report_text(report, report->msg->list_failed, shown_error(err).text);
    return;
  }
  // What a killed run left half-done is finished before anything new is
  // listed; a plan that isn't readable or isn't ours, or one that can't
  // be finished, stops the run.
  if (!finish_left_plan(report, moves))
    return;
  int32_t counter = 0;
  enum Counter found = find_counter(&counter, &err);
  bool plan_settled = false;
  // An interrupt may have cut the listing short: nothing is filed then.
  if (found == COUNTER_SET && !interrupted())
    plan_settled =
        transfer_clips(report, moves, counter, !root.no_stable_file_numbers);
  else if (!interrupted())
    report_text(report,
                found == COUNTER_UNREAD ? report->msg->list_failed
                                        : report->msg->video_failed,
                shown_error(err).text);
  remove_list_file(report, plan_settled);
  sync_removals(moves, root.no_journal);
}

// Without a journal the card may get the two removals in any part and
// order, long after the run has said it is done: a power cut then leaves
// the list file's entry on clusters marked free, or clusters no entry
// owns, found only by a repair. Made durable before the report, with the
// video folder's removals of temporary files of copies given up, which a
// cut would otherwise bring back. A failure here concerns no clip, all of
// them settled already.
static void sync_removals(const MoveContext* moves, bool root_no_journal) {
  Error ignored;
  if (root_no_journal)
    sync_held_folder_of(LIST_FILE, moves->open_folders, &ignored);
  char video[NAME_SIZE];
  video_path(1, PATH_SEP, video, sizeof video);
  if (moves->no_journal)
    sync_held_folder_of(video, moves->open_folders, &ignored);
}

// True when `name`, a clip's name, is a file of the video folder, or a
// link to one.
static bool is_filed_clip(const char* name) {
  char path[NAME_SIZE + 32];
  video_folder(PATH_SEP, path, sizeof path);
  size_t len = strlen(path);
  snprintf(path + len, sizeof path - len, "%c%s", PATH_SEP, name);
  return file_exists(path) && !other_than_file(path);
}

// list_folder's call for each name of the video folder: keeps in
// `context` (an int32_t, -1 for none) the highest number a clip's name
// there has.
static bool note_clip(void* context, const char* name, EntryKind kind) {
  int32_t* highest = static_cast<int32_t*>(context);
  int32_t n = clip_number_of(name);
  if (n <= *highest || kind == ENTRY_OTHER)
    return true;
  if (kind == ENTRY_UNTOLD && !is_filed_clip(name))
    return true;
  *highest = n;
  return true;
}

// Sets `highest` to the number of the first name of the list file, a
// listing of the video folder highest first, that is a clip's and a file
// of the video folder; leaves it -1 when there is none. False, with `err`
// set, when the listing can't be read whole up to there.
static bool read_listed_highest(int32_t* highest, Error* err) {
  FILE* list = open_list_file(err);
  if (!list)
    return false;
  char line[NAME_SIZE];
  memset(line, 0, sizeof line);
  enum ListRead result;
  for (;;) {
    result = read_list_line(list, line, sizeof line);
    if (result == LIST_END || result == LIST_CUT || result == LIST_FAILED)
      break;
    if (result != LIST_LINE)
      continue;  // names no clip either
    line[strlen(line) - 1] = '\0';
    // "MAQ9 (old).mp4" is listed through its short name on Windows.
    int32_t n = listed_clip_number(line);
    if (n >= 0 && is_filed_clip(line)) {
      *highest = n;
      break;
    }
  }
  fclose(list);
  if (result == LIST_CUT || result == LIST_FAILED) {
    set_list_read_error(result, err);
    return false;
  }
  return true;
}

// Reads the video folder's listing and sets `counter` to where this run's
// numbering starts: after the highest clip there. The listing, highest
// first, gives it: its first name that is a clip's and a file of the video
// folder (a listing of another folder sets nothing). The tool reads the
// folder itself only where the listing can't tell: when it names no such
// clip (none there, no folder, an unreadable one, another folder listed),
// and from LISTED_NUMBER_MOST on, since its pattern never lists the names
// past that. COUNTER_UNREAD when the listing was written but can't be
// read, COUNTER_NO_FOLDER_READ when the folder can't be read: nothing may
// be numbered then.
static enum Counter find_counter(int32_t* counter, Error* err) {
  int32_t highest = -1;
  if (run_command(LIST_VIDEO_FOLDER, err) == 0 &&
      !read_listed_highest(&highest, err))
    return COUNTER_UNREAD;
  if (highest < 0 || highest >= LISTED_NUMBER_MOST) {
    char folder[NAME_SIZE];
    video_folder(PATH_SEP, folder, sizeof folder);
    if (!list_folder(folder, note_clip, &highest, err)) {
      // No folder: nothing to number after; each move says it's missing.
      Error ignored;
      if (highest >= 0 || name_taken(folder, &ignored) != 0)
        return COUNTER_NO_FOLDER_READ;
    }
  }
  *counter = highest < 0 ? 0 : block_start(highest);
  return COUNTER_SET;
}

// Has the interpreter list the new clips into the list file. False, with
// the reason on the console where there is one, when no listing may be
// filed from: it failed, an interrupt may have cut it short, or it found
// no name.
static bool list_new_clips(const Report* report) {
  Error err;
  int16_t status = run_command(LIST_NEW_CLIPS, &err);
  if (interrupted())
    return false;
  if (status == -1) {
    report_text(report, report->msg->list_failed, shown_error(err).text);
    return false;
  }
  if (status != 0) {
    // Otherwise a failed listing would read as a card without new clips.
    if (!found_nothing(status, &err))
      report_text(report, report->msg->list_failed, shown_error(err).text);
    else
      say_if_no_video_folder(report);
    return false;
  }
  return true;
}

// Lists the new clips and files each of them, numbered after `counter`,
// if that listing succeeds and can be read whole; otherwise nothing. The
// jobs are on the medium before the first move; `numbers_kept`: the
// root's file system keeps its file numbers across mounts. Returns true
// when this run wrote a plan and every move it names is settled: the plan
// may go.
static bool transfer_clips(Report* report, MoveContext* moves, int32_t counter,
                           bool numbers_kept) {
  if (!list_new_clips(report))
    return false;
  Error err;
  Jobs jobs{};
  if (!make_jobs(&jobs, counter, moves->no_journal, numbers_kept, &err)) {
    report_text(report, report->msg->list_failed, shown_error(err).text);
    return false;
  }
  for (enum ListRead skipped : jobs.clips.skipped) {
    set_list_read_error(skipped, &err);
    report_text(report, report->msg->list_failed, shown_error(err).text);
  }
  size_t count = job_count(&jobs);
  size_t links = 0;  // listed links reported so far, each in its place
  if (count == 0) {
    report_links(&jobs, count, &links, report);
    say_if_no_video_folder(report);
    return false;
  }
  if (!plan_write(&jobs, moves->temp_mark, &err)) {
    report_text(report, report->msg->plan_not_written, shown_error(err).text);
    return false;
  }
  moves->no_copy = !jobs.across;
  ListedNames listed{};
  bool unsettled = false;
  // After an interrupt nothing more is filed; the clip under way has
  // finished with its THM file, or was given up whole.
  for (size_t i = 0; i < count && !interrupted(); i++) {
    report_links(&jobs, i, &links, report);
    PairResult result;
    file_listed_pair(jobs, i, interrupted, moves, &listed, report, &result);
    unsettled = unsettled || result.unsettled;
    if (result.medium_gone) {
      // Every clip after it would fail the same way, one report each.
      report_text(report, report->msg->medium_gone,
                  shown_error(result.err).text);
      unsettled = true;
      break;
    }
  }
  if (!interrupted() && !unsettled)
    report_links(&jobs, count, &links, report);
  // A move whose outcome is unknown, or a card gone, leaves the plan for
  // the next run to settle.
  return !unsettled;
}

// True when a listing that ended with `status` (not 0) found no name: dir
// then leaves an empty list file, made before it looked, and exits 1. Any
// other end is a failed listing, `err` (the interpreter and its status)
// saying why, or why the list file can't be made where that is so.
static bool found_nothing(int16_t status, Error* err) {
  Error why;
  FILE* list = open_list_file(&why);
  if (!list) {
    if (why.code != OS_NOT_FOUND)
      *err = why;
    return false;
  }
  char line[4];
  bool empty = read_list_line(list, line, sizeof line) == LIST_END;
  fclose(list);
  return status == 1 && empty;
}

// A run with nothing to file and no video folder was most likely started
// outside a card's root (a folder too deep to be the working one starts it
// in the system's): says so, where it would otherwise only say it is done.
static void say_if_no_video_folder(const Report* report) {
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  Error ignored;
  if (name_taken(folder, &ignored) == 0)
    console_print("%s", report->msg->no_video_folder);
}

static void remove_plan(void*) {
  plan_remove();
}

// Removes the list file: the interpreter's del, then, where that failed or
// left the file (a path too long for it, say), the tool itself. The file
// is the listing of this run's interpreter, which took the place of a
// killed run's. Where no interpreter could start, nothing of this run
// wrote it, and a killed run's is left. Says so when it stays. Removes
// the plan too when `plan_settled`, while the interpreter starts: the two
// files are apart, and a cut between the two removals leaves what a cut
// before either would (a settled plan, which the next run finds done, and
// a list file of the tool's, which it writes over).
static void remove_list_file(const Report* report, bool plan_settled) {
  Error err;
  Meanwhile plan_goes = {remove_plan, NULL};
  int16_t status =
      run_command(DELETE_LIST_FILE, &err, plan_settled ? &plan_goes : NULL);
  // A hang-up or Ctrl-C reaches the interpreter too, and may have ended
  // it before it removed the list; one started now removes it.
  if (interrupted() && file_exists(LIST_FILE))
    status = run_command(DELETE_LIST_FILE, &err);
  // Nothing of that name is there: none to remove and none to speak of,
  // whatever del said (on a card that takes no writes, unlink refuses even
  // a name that doesn't exist).
  if (status == -1 || name_taken(LIST_FILE, &err) == 0)
    return;
  if (!remove_file(LIST_FILE, &err) && err.code != OS_NOT_FOUND)
    report_text(report, report->msg->list_not_removed, shown_error(err).text);
}

// Shows the completion message, after one line that counts what was not
// moved when anything was not, and waits for Enter, unless an interrupt
// comes (or came) first.
static void finish(const Report* report) {
  // The failures themselves may have scrolled off the screen by now.
  if (report->videos_failed || report->thms_failed)
    console_print(report->msg->not_all_moved, report->videos_failed,
                  report->thms_failed);
  console_print("%s", report->msg->done);
  fflush(stdout);
  interrupt_ends_process();
  if (interrupted())
    return;
  // Typed at a terminal with the report sent into a file, the wait would
  // otherwise face a blank screen.
  if (!report->terminal && console_stderr_is_terminal())
    console_print_error(report->msg->output_in_file);
  console_wait_key();
}
