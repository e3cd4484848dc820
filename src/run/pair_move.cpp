#include "pair_move.h"

#include <string.h>

#include "clip_naming.h"
#include "console.h"
#include "reasons.h"

// Moves the THM file of `job`, whose video is filed, as `known` says it
// is (never THM_AMBIGUOUS), into `result`. Once the video is filed its
// THM file follows, even after an interrupt: a pair is never parted, and
// nothing gives it up.
static void move_thm(const Job& job, enum ThmKnown known, MoveContext* moves,
                     PairResult* result) {
  Error* err = &result->err;
  result->thm = THM_NOT_MOVED;
  if (known == THM_ABSENT) {
    err->code = OS_NOT_FOUND;
    result->thm = THM_WAS_MISSING;
  } else {
    char destination[NAME_SIZE];
    memset(destination, 0, sizeof destination);
    thm_path(job.number, PATH_SEP, destination, sizeof destination);
    // A file then, or nothing: the read of the root stands for move_file's
    // own look. Race: a folder or device given the name since is moved
    // too, as after move_file's own look.
    MoveOutcome moved = known == THM_FILE
                            ? move_known_file(job.thm, destination, MOVE_THM,
                                              never_abandon, moves, err)
                            : move_file(job.thm, destination, MOVE_THM,
                                        never_abandon, moves, err);
    result->unsettled = result->unsettled || moved == MOVE_UNSETTLED;
    result->thm = moved == MOVE_DONE          ? THM_WAS_MOVED
                  : err->code == OS_NOT_FOUND ? THM_WAS_MISSING
                                              : THM_NOT_MOVED;
  }
  result->medium_gone =
      result->thm == THM_NOT_MOVED && means_medium_gone(err->code);
}

// Moves the video of `job` under its number into `result`, unless
// `refused` (its listed name can't be used; `result->err` says why), and
// given up while `abandon` says so before it is in place.
static void move_video(const Job& job, bool refused, Abandon abandon,
                       MoveContext* moves, PairResult* result) {
  char destination[NAME_SIZE];
  memset(destination, 0, sizeof destination);
  video_path(job.number, PATH_SEP, destination, sizeof destination);
  // Only files were kept as clips: no look before the move.
  MoveOutcome moved = refused
                          ? MOVE_FAILED
                          : move_known_file(job.name, destination, MOVE_CLIP,
                                            abandon, moves, &result->err);
  result->video_moved = moved == MOVE_DONE;
  result->unsettled = moved == MOVE_UNSETTLED;
  // An interrupt came first: the clip is as it was.
  result->given_up = !result->video_moved && result->err.code == OS_CANCELLED;
  // Its THM file stays: under this number it would name no video.
  result->medium_gone = !result->video_moved && !result->given_up &&
                        means_medium_gone(result->err.code);
}

// A pair's result before its moves: nothing moved, nothing known.
static void start_result(PairResult* result) {
  result->video_moved = false;
  result->given_up = false;
  result->medium_gone = false;
  result->unsettled = false;
  result->thm = THM_WAS_MISSING;
}

void file_listed_pair(const Jobs& jobs, size_t i, Abandon abandon,
                      MoveContext* moves, ListedNames* listed, Report* report,
                      PairResult* result) {
  start_result(result);
  char thm[NAME_SIZE];
  Job job = job_at(&jobs, i, thm);
  // A name that reaches another file is refused as the jobs decided.
  bool alias = names_another_file(&jobs, i);
  if (alias)
    set_reason(&result->err, OS_INVALID, R_SHORT_NAME, job.name);
  bool refused = alias || !listed_name_usable(job.name, listed, &result->err);
  move_video(job, refused, abandon, moves, result);
  if (result->given_up)
    return;
  report_clip(report, job.name, job.number);
  if (!result->video_moved) {
    report->videos_failed++;
    report_text(report, report->msg->video_failed,
                shown_error(result->err).text);
    return;
  }
  enum ThmKnown known = thm_known(&jobs, i);
  if (known == THM_AMBIGUOUS) {
    // Taking one would be a guess: the error says which names there are.
    set_ambiguous_error(&jobs, job.thm, &result->err);
    result->thm = THM_NOT_MOVED;
  } else {
    move_thm(job, known, moves, result);
  }
  if (result->thm == THM_WAS_MISSING) {
    console_print("%s", report->msg->thm_missing);
  } else if (result->thm == THM_NOT_MOVED) {
    report->thms_failed++;
    report_text(report, report->msg->thm_failed, shown_error(result->err).text);
  }
}

void finish_planned_pair(const Job& job, enum PairPart part, MoveContext* moves,
                         PairResult* result) {
  start_result(result);
  if (part == PAIR_WHOLE) {
    ListedNames listed{};
    bool refused = !listed_name_usable(job.name, &listed, &result->err);
    move_video(job, refused, never_abandon, moves, result);
    if (!result->video_moved)
      return;
  }
  move_thm(job, THM_UNTOLD, moves, result);
}

void report_links(const Jobs* jobs, size_t upto, size_t* next, Report* report) {
  for (; *next < jobs->links.size() && jobs->links[*next].first <= upto;
       ++*next) {
    Error err;
    set_reason(&err, OS_INVALID, R_LINK,
               jobs->link_names.data() + jobs->links[*next].second);
    report->videos_failed++;
    report_text(report, report->msg->video_failed, shown_error(err).text);
  }
}
