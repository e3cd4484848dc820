// The fixed command lines handed to the command interpreter, and the
// reader of the list file that the listings write.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "platform.h"

#define LIST_FILE "file_list.txt"

// Clips already in the video folder, highest name first.
#define LIST_VIDEO_FOLDER \
  "dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > " LIST_FILE
// New clips in the current folder.
#define LIST_NEW_CLIPS "dir /B *.mp4 > " LIST_FILE
// Removes the list file.
#define DELETE_LIST_FILE "del " LIST_FILE

// Hands `command` to the command interpreter and waits for it to end. Returns
// the exit code cut to a signed 16-bit value (0 is success), or -1 with
// `err` set when no interpreter could be found or started (or one ended
// with a code that reads as -1; `err` then says so). Output streams
// are flushed first, so the console shows everything in order.
//
// The interpreter is $COMSPEC, used unchanged; else the first CMD.EXE in
// an absolute folder of $PATH; else the one that ships with the tool.
int16_t run_command(const char* command, Error* err);

// True when the first `len` bytes of `folder`, one entry of PATH, name a
// folder that does not depend on the current one: "/bin"; on Windows
// "C:\Windows" or "\\server\share". An empty entry, ".", "bin", and on
// Windows "C:bin" or "\bin" (on the current drive) are relative.
bool is_absolute_folder(const char* folder, size_t len);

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
