#include "transfer_run.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "clip_naming.h"
#include "command_runner.h"
#include "console.h"
#include "interrupt.h"
#include "jobs.h"
#include "list_file.h"
#include "pair_move.h"
#include "progress_line.h"
#include "reasons.h"
#include "report.h"
#include "run_lock.h"
#include "run_plan.h"

static bool find_counter(int32_t* counter, Error* err);
static void transfer_clips(Report* report, MoveContext* moves,
                           int32_t counter, bool planned);
static void finish(const Report* report);

// The run, in its order: hold the video folder; clear what a killed run
// left; list the video folder for where numbering goes on; list the new
// clips, decide their jobs, write the plan, file each pair; remove the
// list file; report, and wait for Enter.
int transfer_run() {
  interrupt_setup();
  console_setup();
  bool cp932 = console_uses_cp932();
  reasons_use_cp932(cp932);
  Report report{};
  report.msg = messages(cp932);
  report.terminal = console_is_terminal();
  MoveContext moves{};
  ProgressLine progress{};
  if (report.terminal)
    moves.progress = progress_line_setup(&progress, report.msg->progress, cp932);
  moves.abandon = interrupted;

  // One run at a time per video folder, whatever path led to it. Another
  // run's list file and temporary files are left as they are.
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  RunLock lock;
  Error err;
  LockState held = lock_folder(folder, &lock, &err);
  if (held == LOCK_BUSY) {
    console_print("%s", report.msg->busy);
    finish(&report);
    return 0;
  }
  // Where the system gives no hold (LOCK_FAILED) the run goes on as runs
  // did before there was one. Race: a second run may then file into the
  // same folder at the same time.

  // What a killed run was copying is incomplete; its source is still whole.
  // Only under the hold: without it, these may be another run's copies.
  if (held == LOCK_HELD)
    remove_temp_files(folder);

  // A file_list.txt that this tool did not write is the user's: it is
  // never written, and nothing is moved.
  enum ListFileState before = look_at_list_file(&err);
  if (before == LIST_FILE_FOREIGN) {
    console_print("%s", report.msg->foreign_list);
  } else if (before == LIST_FILE_UNKNOWN) {
    report_text(&report, report.msg->list_failed, err.text);
  } else if (held != LOCK_HELD || finish_left_plan(&report, &moves)) {
    // Under the hold, what a killed run left half-done is finished before
    // anything new is listed; a plan that isn't readable, or isn't ours,
    // stops the run. Without it, the plan may be another run's under way:
    // it is neither read nor written.
    int32_t counter = 0;
    bool found = find_counter(&counter, &err);
    // An interrupt may have cut the listing short: nothing is filed then.
    if (found && !interrupted())
      transfer_clips(&report, &moves, counter, held == LOCK_HELD);
    else if (!found && !interrupted())
      report_text(&report, report.msg->list_failed, err.text);
    run_command(DELETE_LIST_FILE, &err);
    // A hang-up or Ctrl-C reaches the interpreter too, and may have ended
    // it before it removed the list; one started now removes it.
    if (interrupted() && file_exists(LIST_FILE))
      run_command(DELETE_LIST_FILE, &err);
  }

  // Let a run started while this one waits for Enter go ahead.
  unlock_folder(&lock);
  if (interrupted()) {
    console_print("%s", report.msg->interrupted);
    fflush(stdout);
    return 0;
  }
  finish(&report);
  return 0;
}

// Reads the video folder's listing and sets `counter` to where this run's
// numbering starts: after the first listed name that is a clip's, the
// highest. False with `err` set when the listing was written but can't be
// read, so that nothing may be numbered.
static bool find_counter(int32_t* counter, Error* err) {
  if (run_command(LIST_VIDEO_FOLDER, err) != 0) {
    *counter = 0;  // no clip in the video folder, or no folder at all
    return true;
  }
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
    if (is_clip_name(line))
      break;
  }
  bool usable = result == LIST_LINE || result == LIST_END;
  if (!usable)
    set_list_read_error(result, err);
  fclose(list);
  if (!usable)
    return false;
  *counter = block_start(result == LIST_LINE ? parse_clip_number(line) : 0);
  return true;
}

// Lists the new clips and files each of them, numbered after `counter`,
// if that listing succeeds and can be read whole; otherwise nothing. With
// `planned` (the run holds the video folder), the jobs are on the medium
// before the first move, and the plan goes when they are done.
static void transfer_clips(Report* report, MoveContext* moves,
                           int32_t counter, bool planned) {
  Error err;
  int16_t status = run_command(LIST_NEW_CLIPS, &err);
  if (interrupted())
    return;  // the listing may have been cut short with it
  if (status == -1) {
    report_text(report, report->msg->list_failed, err.text);
    return;
  }
  // The interpreter has said why on this console; "no match" needs no word.
  if (status != 0)
    return;
  Jobs jobs{};
  if (!make_jobs(&jobs, counter, &err)) {
    report_text(report, report->msg->list_failed, err.text);
    return;
  }
  for (enum ListRead skipped : jobs.clips.skipped) {
    set_list_read_error(skipped, &err);
    report_text(report, report->msg->list_failed, err.text);
  }
  size_t count = job_count(&jobs);
  size_t links = 0;  // listed links reported so far, each in its place
  if (count == 0) {
    report_links(&jobs, count, &links, report);
    return;
  }
  if (planned && !plan_write(&jobs, &err)) {
    report_text(report, report->msg->plan_not_written, err.text);
    return;
  }
  moves->no_copy = !jobs.across;
  ListedNames listed{};
  char thm[NAME_SIZE];
  // After an interrupt nothing more is filed; the clip under way has
  // finished with its THM file, or was given up whole.
  for (size_t i = 0; i < count && !interrupted(); i++) {
    report_links(&jobs, i, &links, report);
    PairResult result;
    move_pair(job_at(&jobs, i, thm), PAIR_WHOLE, thm_known(&jobs, i), &jobs,
              moves, &listed, report, &result);
  }
  if (!interrupted())
    report_links(&jobs, count, &links, report);
  if (planned)
    plan_remove();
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
  if (!interrupted())
    console_wait_key();
}
