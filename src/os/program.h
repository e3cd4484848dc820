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

// Runs `program` with the arguments "/c" and `command` in the tool's
// console, environment and folder, and waits for it to end. Returns its
// exit code, or -1 with `err` set when it could not be started.
int spawn_and_wait(const char* program, const char* command, Error* err);
