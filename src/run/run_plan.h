// The plan on the card (see plan.h): made durable before a run's first
// move, removed when the run ends, and finished by the next run when a
// kill, a crash or a power cut left it. Only a run that holds the video
// folder reads or writes it.
#pragma once

#include "jobs.h"
#include "move_file.h"
#include "report.h"

// Takes up the plan a killed run left, before anything is listed: finishes
// each job that run left half-done, reports it, and removes the plan. A
// plan cut short is finished as far as its whole entries go, and only
// when its run filed nothing past them.
// True when the run may go on (no plan was left, or it is done with; or
// an interrupt came, and the plan waits for the next run).
// False, with the reason on the console, when a plan is there that can't
// be read or is not the tool's: it is left alone, and nothing may move.
bool finish_left_plan(Report* report, MoveContext* moves);

// Writes this run's plan, made anew under PLAN_FILE from `jobs` and the
// mark its temporary names carry, and makes it durable. Only then may the
// first move start. False with `err` set; the plan is then removed.
bool plan_write(const Jobs* jobs, const char* mark, Error* err);

// Removes the plan of a run that has ended: nothing is left to finish.
void plan_remove();
