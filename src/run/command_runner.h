// The fixed command lines handed to the command interpreter, and running
// them.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "clip_naming.h"
#include "list_file.h"
#include "platform.h"
#include "program.h"

// Clips already in the video folder, highest name first: names of
// CLIP_DIGITS digits only.
#define LIST_VIDEO_FOLDER                                         \
  "dir /B /O-N " MEDIA_ROOT "\\" VIDEO_SUBFOLDER "\\" CLIP_PREFIX \
  "?????.mp4 > " LIST_FILE
// New clips in the current folder.
#define LIST_NEW_CLIPS "dir /B *.mp4 > " LIST_FILE
// Removes the list file.
#define DELETE_LIST_FILE "del " LIST_FILE

// Hands `command` to the command interpreter and waits for it to end. Returns
// the exit code cut to a signed 16-bit value (0 is success), or -1 with
// `err` set when no interpreter could be found or started (or one ended
// with a code that reads as -1; `err` then says so). On any other
// status but 0, `err` names the interpreter and its exit code, for a
// caller that finds the command failed. Output streams are flushed
// first, so the console shows everything in order.
// `meanwhile`, unless NULL, runs exactly once, while the interpreter runs
// where one started (see spawn_and_wait).
//
// The interpreter is $COMSPEC, used unchanged; else the first CMD.EXE in
// an absolute folder of $PATH; else the one that ships with the tool.
int16_t run_command(const char* command, Error* err,
                    const Meanwhile* meanwhile = NULL);

// True when the first `len` bytes of `folder`, one entry of PATH, name a
// folder that does not depend on the current one: "/bin"; on Windows
// "C:\Windows" or "\\server\share". An empty entry, ".", "bin", and on
// Windows "C:bin" or "\bin" (on the current drive) are relative.
bool is_absolute_folder(const char* folder, size_t len);
