// The plan on the card (see plan.h): made durable before a run's first
// move, removed when the run ends, and finished by the next run when a
// kill, a crash or a power cut left it. Only a run that holds the video
// folder reads or writes it.
#pragma once

#include <stdint.h>

#include <string>

#include "files.h"
#include "messages.h"
#include "move_file.h"
#include "plan.h"

// This run's plan while it is written.
struct RunPlan {
  bool across;  // the video folder lies on another volume than the root
  File file;
  PlanWriter writer;
  std::string buffer;  // bytes not written yet
  bool failed;         // a write failed; `err` says why
  Error err;
};

// Takes up the plan a killed run left, before anything is listed: finishes
// each entry that run left half-done, reports it, and removes the plan.
// True when the run may go on (no plan was left, or it is done with; or
// `moves` says to abandon, and the plan waits for the next run).
// False, with the reason on the console, when a plan is there that can't
// be read or is not the tool's: it is left alone, and nothing may move.
// On a terminal (`terminal`), names are shown with control bytes masked.
bool finish_left_plan(const Messages* msg, bool terminal, MoveContext* moves);

// Starts this run's plan, made anew under PLAN_FILE.
bool plan_open(RunPlan* plan, Error* err);

// Adds the listed clip `name` (without its line end) to be filed under
// `number`, with its THM file. Onto another volume, the identities of both
// sources are recorded too.
void plan_clip(RunPlan* plan, int32_t number, const char* name);

// Ends the plan and makes it durable with one sync. Only then may the
// first move start. False with `err` set; the plan is then removed.
bool plan_commit(RunPlan* plan, Error* err);

// Removes the plan of a run that has ended: nothing is left to finish.
void plan_remove();
