// Moving a job's pair: its video under the job's number, then its THM
// file beside it, never one without the other once the video is filed.
// The run files every job through here, and the next run finishes a
// killed run's THM move through here too.
#pragma once

#include "files.h"
#include "jobs.h"
#include "move_file.h"
#include "plan.h"
#include "report.h"

enum PairPart {
  PAIR_WHOLE,     // the video, then its THM file
  PAIR_THM_ONLY,  // the THM file of a video already filed
};

enum ThmMoved {
  THM_WAS_MOVED,
  THM_WAS_MISSING,  // none by its name
  THM_NOT_MOVED,    // there, or maybe there, but the move failed
};

// What came of a pair.
struct PairResult {
  bool video_moved;  // PAIR_WHOLE: the video is filed
  bool given_up;     // PAIR_WHOLE: an interrupt came first; all is as it was
  bool medium_gone;  // a move failed as the card fails when it goes away
                     // or turns read-only (means_medium_gone): `err` says
                     // how; nothing more should be tried
  // A move failed after its file had its new name, or its undoing failed
  // (MOVE_UNSETTLED): what the medium holds is not known, so the plan
  // that names the pair must stay for the next run.
  bool unsettled;
  enum ThmMoved thm;
  Error err;  // why the video, or else the THM file, was not moved
};

// Files job `i` of the run's `jobs`, its pair whole: the video, refused
// where its name reaches another file or `listed` (the run's check of
// listed names) finds it unusable, and given up while `abandon` says so
// before it is in place; then its THM file as the listing knew it, which
// follows its video even when an interrupt comes between them. The clip's
// line and its failures are printed as the run shows them, and counted in
// `report`; a pair given up prints nothing.
void file_listed_pair(const Jobs& jobs, size_t i, Abandon abandon,
                      MoveContext* moves, ListedNames* listed, Report* report,
                      PairResult* result);

// Finishes the pair of `job`, read back from a plan, and prints nothing:
// its video then its THM file, or the THM file of a video already filed.
// Of its THM file only the name is known; once begun, nothing is given
// up: a pair is finished, or never begun.
void finish_planned_pair(const Job& job, enum PairPart part, MoveContext* moves,
                         PairResult* result);

// Reports with the video-failed message, each as a link, the listed links
// that come before job `upto` and after those `*next` counts already
// (`upto` = job_count: all that are left), and counts them as videos not
// moved.
void report_links(const Jobs* jobs, size_t upto, size_t* next, Report* report);
