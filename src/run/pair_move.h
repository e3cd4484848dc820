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
  enum ThmMoved thm;
  Error err;  // why the video, or else the THM file, was not moved
};

// Moves `job`'s pair, or its THM file only. `known` says what is known of
// the THM file (THM_UNTOLD for a job read back from a plan); `jobs`, for
// THM_AMBIGUOUS, says which names there are. The THM file follows its
// video even when an interrupt comes between them. With PAIR_WHOLE and a
// `report`, the clip's line and its failures are printed as the run
// shows them, and counted; `listed` is the run's check of listed names.
void move_pair(const Job& job, enum PairPart part, enum ThmKnown known,
               const Jobs* jobs, MoveContext* moves, ListedNames* listed,
               Report* report, PairResult* result);

// Reports with the video-failed message, each as a link, the listed links
// that come before job `upto` and after those `*next` counts already
// (`upto` = job_count: all that are left), and counts them as videos not
// moved.
void report_links(const Jobs* jobs, size_t upto, size_t* next, Report* report);
