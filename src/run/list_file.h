// The list file that the interpreter's listings write: its grammar, read
// in one place for both of its uses (reading a listing, and telling
// whether a file of that name is one of the tool's listings at all), and
// the look at whatever has its name before a run writes it.
#pragma once

#include <stddef.h>
#include <stdio.h>

#include "platform.h"

#define LIST_FILE "file_list.txt"

enum ListRead {
  LIST_LINE,      // `line` holds one whole listed line ending in "\n"
  LIST_END,       // the file is at its end; nothing was read
  LIST_TOO_LONG,  // a line did not fit `size`; it was skipped to its end
  LIST_NOT_NAME,  // a line held a zero byte, as no file name does; it was
                  // skipped to its end
  LIST_CUT,       // the file ended inside a line: the listing was cut short
                  // (its writer failed), and the line names nothing
  LIST_FAILED,    // reading failed (see set_crt_error)
};

// Reads the next line of a list file as text: every CR is dropped, and
// the byte 0x1A ends the file. On anything but LIST_LINE, `line` is empty.
enum ListRead read_list_line(FILE* stream, char* line, size_t size);

// Sets `err` to the reason a read that gave `result` (anything but
// LIST_LINE and LIST_END) yields no usable line.
void set_list_read_error(enum ListRead result, Error* err);

enum ListingKind {
  LISTING_OURS,        // empty, or every line a video name ending in CR LF;
                       // or holding a zero byte anywhere: the remains of a
                       // listing that a power cut left unwritten
  LISTING_FOREIGN,     // anything else: not ours to replace or remove
  LISTING_UNREADABLE,  // reading failed (see set_crt_error)
};

// Reads `stream` from where it stands to its end, or to the first line that
// no listing of ours could hold: one that read_list_line would not give
// whole (too long, a zero byte, cut), one without CR LF at its end or with
// a CR elsewhere, one after the byte 0x1A, or one whose name does not end
// in ".mp4" (ASCII case ignored). A file that holds a zero byte anywhere is
// ours, whatever else it holds: no listing and no text of the user's has
// one, and the run replaces it as it does an empty one.
enum ListingKind check_listing(FILE* stream);

// Opens the list file for reading; NULL with `err` set on failure, or
// when something other than a file of bytes has its name.
FILE* open_list_file(Error* err);

enum ListFileState {
  LIST_FILE_NONE,     // there is no list file
  LIST_FILE_OURS,     // one of the tool's listings (check_listing), left by
                      // a run that was killed: to be replaced
  LIST_FILE_FOREIGN,  // anything else, a link, pipe or folder included:
                      // never to be written, read further or removed
  LIST_FILE_UNKNOWN,  // it could not be read; `err` says why
};

// Looks at whatever has the list file's name before a run writes it. A
// link is not followed, and a pipe or device is neither read nor waited on.
enum ListFileState look_at_list_file(Error* err);
