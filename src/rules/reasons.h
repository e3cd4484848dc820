// The tool's own reasons: the words it writes after a call's name where
// the system has none to give ("move(a, b): ..."), in Japanese like every
// text of the tool, in the console's encoding. Pure data; the encoding is
// chosen once, when the run starts, before any reason is written.
#pragma once

#include "platform.h"

enum ReasonId {
  R_EXIT_CODE,        // the interpreter, its exit code
  R_NOT_A_NAME_HERE,  // a listed name, the character that makes it a path
  R_CODE_PAGE,        // a listed name, the ANSI code page
  R_SHORT_NAME,       // a listed name that reaches another file
  R_DEVICE_NAME,      // a listed name
  R_SEVERAL_CASES,    // a THM name; the names follow, each after " "
  R_LINE_TOO_LONG,    // the list file, the longest line it may hold
  R_LISTING_CUT,      // the list file
  R_ZERO_BYTE,        // the list file
  R_NOT_REGULAR,      // the call or the file
  R_NOT_A_FILE,       // the call
  R_CHANGED,          // the source
  R_SHORT_COPY,       // the call, the bytes written, the source's size
  R_TEMP_REPLACED,    // the call
  R_VANISHED,         // the source, where its copy stays
  R_REPLACED,         // the source, where the copy stays, the new file's name
  R_PLAN_STALE,       // the plan
  R_PLAN_DAMAGED,     // the plan
  R_BEING_WRITTEN,    // the call or the file
  R_LINK,             // the call or the link
  R_TOO_BIG_FOR_FAT,  // the call
  R_UNCHANGED,        // the file a step said it had moved or removed
  REASON_COUNT
};

// Chooses code page 932 or UTF-8 for every reason written from now on;
// UTF-8 until it is called.
void reasons_use_cp932(bool cp932);

// The printf format of reason `id`; its arguments are said beside it.
const char* reason(enum ReasonId id);

// Fills `err` with `code` (0: no system code) and reason `id` (a
// ReasonId; an int, as the last argument before "..." must be), its
// arguments following.
void set_reason(Error* err, int code, int id, ...);

// set_reason for a reason that begins with "%s", which "call(a, b)" fills;
// its other arguments follow.
void set_call_reason(Error* err, int code, int id, const char* call,
                     const char* a, const char* b, ...);
