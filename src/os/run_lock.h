// One run at a time per video folder. The hold is on the folder itself,
// so a run that reaches it through another path or a link is excluded
// too, and the system drops it when the process ends, however it ends:
// there is never a lock to remove by hand.
#pragma once

#include <stdint.h>

#include "platform.h"

enum LockState {
  LOCK_HELD,       // this process holds the folder until it ends
  LOCK_BUSY,       // another run holds it: file nothing into it
  LOCK_NO_FOLDER,  // the folder does not exist: nothing can be filed
  LOCK_FAILED,     // the system gave no hold; `err` says why
};

// A hold taken by lock_folder. `handle` is a descriptor on POSIX, a
// HANDLE on Windows; -1 when nothing is held.
struct RunLock {
  intptr_t handle;
};

// Takes the hold on `folder` without waiting for it. POSIX: flock on the
// folder, opened as itself. Windows: a hidden file RUN_LOCK_NAME in the
// folder, opened without sharing and removed by the system when its last
// handle closes. `lock` is set for LOCK_HELD only.
enum LockState lock_folder(const char* folder, RunLock* lock, Error* err);

// Drops the hold early; the system does so anyway when the process ends.
void unlock_folder(RunLock* lock);

// Name of the file that holds a video folder on Windows.
#define RUN_LOCK_NAME "clip-transfer.lock"
