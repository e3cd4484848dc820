#include "pair_move.h"

#include <string.h>

#include "clip_naming.h"
#include "console.h"
#include "reasons.h"

// Moves the THM file of `job`, whose video is filed, and says how it went.
static enum ThmMoved move_thm(const Job& job, enum ThmKnown known,
                              const Jobs* jobs, MoveContext* moves,
                              Error* err) {
  if (known == THM_AMBIGUOUS) {
    set_ambiguous_error(jobs, job.thm, err);
    return THM_NOT_MOVED;
  }
  if (known == THM_ABSENT) {
    err->code = OS_NOT_FOUND;
    return THM_WAS_MISSING;
  }
  char destination[NAME_SIZE];
  memset(destination, 0, sizeof destination);
  thm_path(job.number, PATH_SEP, destination, sizeof destination);
  // Once the video is filed its THM file follows, even after an
  // interrupt: a pair is never parted.
  bool (*abandon)() = moves->abandon;
  moves->abandon = NULL;
  // A file then, or nothing: the read of the root stands for move_file's
  // own look. Race: a folder or device given the name since is moved too,
  // as after move_file's own look.
  bool moved = known == THM_FILE
                   ? move_known_file(job.thm, destination, MOVE_THM, moves, err)
                   : move_file(job.thm, destination, MOVE_THM, moves, err);
  moves->abandon = abandon;
  if (moved)
    return THM_WAS_MOVED;
  return err->code == OS_NOT_FOUND ? THM_WAS_MISSING : THM_NOT_MOVED;
}

void move_pair(const Job& job, enum PairPart part, enum ThmKnown known,
               const Jobs* jobs, MoveContext* moves, ListedNames* listed,
               Report* report, PairResult* result) {
  result->video_moved = false;
  result->given_up = false;
  result->medium_gone = false;
  result->thm = THM_WAS_MISSING;
  if (part == PAIR_THM_ONLY) {
    result->thm = move_thm(job, known, jobs, moves, &result->err);
    result->medium_gone =
        result->thm == THM_NOT_MOVED && means_medium_gone(result->err.code);
    return;
  }

  char destination[NAME_SIZE];
  memset(destination, 0, sizeof destination);
  video_path(job.number, PATH_SEP, destination, sizeof destination);
  // Only files were kept as clips: no look before the move. A name that
  // reaches another file is refused as the jobs decided.
  bool alias =
      jobs && names_another_file(jobs, (size_t)(job.number - jobs->after - 1));
  if (alias)
    set_reason(&result->err, OS_INVALID, R_SHORT_NAME, job.name);
  result->video_moved =
      !alias && listed_name_usable(job.name, listed, &result->err) &&
      move_known_file(job.name, destination, MOVE_CLIP, moves, &result->err);
  if (!result->video_moved && result->err.code == OS_CANCELLED) {
    result->given_up = true;  // the clip is as it was
    return;
  }
  if (report)
    report_clip(report, job.name, job.number);
  if (!result->video_moved) {
    // Its THM file stays: under this number it would name no video.
    if (report) {
      report->videos_failed++;
      report_text(report, report->msg->video_failed, result->err.text);
    }
    result->medium_gone = means_medium_gone(result->err.code);
    return;
  }
  result->thm = move_thm(job, known, jobs, moves, &result->err);
  result->medium_gone =
      result->thm == THM_NOT_MOVED && means_medium_gone(result->err.code);
  if (!report)
    return;
  if (result->thm == THM_WAS_MISSING) {
    console_print("%s", report->msg->thm_missing);
  } else if (result->thm == THM_NOT_MOVED) {
    report->thms_failed++;
    report_text(report, report->msg->thm_failed, result->err.text);
  }
}

void report_links(const Jobs* jobs, size_t upto, size_t* next, Report* report) {
  for (; *next < jobs->links.size() && jobs->links[*next].first <= upto;
       ++*next) {
    Error err;
    set_reason(&err, OS_INVALID, R_LINK,
               jobs->link_names.data() + jobs->links[*next].second);
    report->videos_failed++;
    report_text(report, report->msg->video_failed, err.text);
  }
}
