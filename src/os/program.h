// Starting the command interpreter and waiting for it.
#pragma once

#include <stddef.h>

#include "platform.h"

// Separator of the folders in PATH.
extern const char PATH_LIST_SEP;

// Writes into `out` the path of the command interpreter that ships with
// this tool. False when there is none: then `out` names, for the error,
// the interpreter the platform wants, and where it was looked for
// ("CMD.EXE" where the platform has its own).
bool own_interpreter(char* out, size_t size);

// Work of the tool's own to do while a program runs, so that the wait
// for the program's start costs nothing: it must write nothing to the
// console, which the program shares.
struct Meanwhile {
  void (*run)(void* context);
  void* context;
};

// Runs `program` with the arguments "/c" and `command` in the tool's
// console, environment and folder, and waits for it to end. Returns its
// exit code, or -1 with `err` set when it could not be started.
// `meanwhile`, unless NULL, runs exactly once: once the program has
// started and before the wait, or at once when it could not be started.
int spawn_and_wait(const char* program, const char* command,
                   const Meanwhile* meanwhile, Error* err);

// Runs `meanwhile`, unless it is NULL.
inline void run_meanwhile(const Meanwhile* meanwhile) {
  if (meanwhile)
    meanwhile->run(meanwhile->context);
}
