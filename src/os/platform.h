// The rule of the tool's platform layer, and the errors every part of it
// reports. Only the platform files (os/posix/ or os/win32/, chosen by
// CMake) call the operating system, and they know nothing of clips: they
// include only the headers beside this one. Everything else in
// clip-transfer goes through these headers. The rule covers clip-transfer
// only: clip-transfer-cmd is a small POSIX program of its own
// (stand_in/cmd_main.cpp) and calls POSIX directly.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Why something failed: the system's error code (0: none) and what
// failed. For a failed call, `what` names the call and its arguments,
// like "rename(a, b)", and the system's words for `code` are looked up
// only when the error is shown (shown_error), since most errors a caller
// gets are handled or ignored, never shown. For the tool's own reason
// (reasons.h), `what` is the whole text, its arguments filled in.
enum { ERROR_TEXT_SIZE = 2 * 1024 + 512 };
enum ErrorKind : unsigned char {
  ERROR_CALL,    // `what` is the call; the system's words for `code` follow
  ERROR_CRT,     // the same, `code` an errno of the C library
  ERROR_REASON,  // `what` is the whole text
};
struct Error {
  int code;
  enum ErrorKind kind;
  char what[ERROR_TEXT_SIZE];
};

// An error as the user reads it, like "rename(a, b): File exists".
struct ErrorText {
  char text[ERROR_TEXT_SIZE];
};

// The text of `err`: for a call, "<what>: <the system's words for its
// code>", in the console's encoding on Windows; for a reason, `what`.
// Every error shown is shown through this.
ErrorText shown_error(const Error& err);

// Writes the system's words for the code of `err`, a call's error, into
// `out` (`size` bytes) without a line end and returns their length, which
// may pass `size` when they were cut. Only shown_error calls it.
size_t system_words(const Error& err, char* out, size_t size);

// Error codes the tool tells apart, in the platform's own numbering.
extern const int OS_NOT_FOUND;      // the name does not exist
extern const int OS_EXISTS;         // the destination already exists
extern const int OS_OTHER_VOLUME;   // a move between two volumes
extern const int OS_INVALID;        // not a file the call can take
extern const int OS_IO_ERROR;       // the data did not get through whole
extern const int OS_NAME_TOO_LONG;  // a name too long to build
extern const int OS_CANCELLED;      // given up for an interrupt
extern const int OS_READ_ONLY;      // the medium takes no writes at all

// The bytes of an error's text kept for the system's words: a call named
// with long paths is cut to leave them.
extern const int OS_REASON_ROOM;

// True when `code` says that the medium has gone away or no longer takes
// writes: pulled, its driver gone, read-only now (POSIX: ENOTCONN, EIO,
// ENODEV, ENXIO, EROFS; Windows: not ready, no such device, write
// protected, device not connected). A run stops moving at the first.
bool means_medium_gone(int code);

// What the layer finds wrong where the system has no words for it; the
// tool's words, in its language and encoding, come from above this layer.
enum OsFault {
  FAULT_LINK,           // the call or the link: a link is not moved
  FAULT_BEING_WRITTEN,  // the call or the file: another program writes it
  FAULT_NOT_REGULAR,    // the call or the file: no file of bytes
};

// Fills `err` with `code` and the words for `fault` (the path it names
// follows). Defined above this layer (reasons.cpp), which holds the texts.
void set_fault(Error* err, int code, enum OsFault fault, const char* path);

// Fills `err` with `code` and `what`, the call that failed; shown, the
// system's words for `code` follow it.
void set_error(Error* err, int code, const char* what);

// Like set_error, for a C library call that has just failed (errno).
void set_crt_error(Error* err, const char* what);

// Like set_error, with `what` built as "call(a, b)", or "call(a)" when
// `b` is NULL.
void set_call_error(Error* err, int code, const char* call, const char* a,
                    const char* b);

// A number drawn from the system's random source, else from the time and
// the process: one that no earlier run is likely to have drawn.
uint64_t random_number();
