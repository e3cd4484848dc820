// The errors of the platform layer that are built alike on every system.
#include <stdio.h>
#include <string.h>

#include "platform.h"

void set_error(Error* err, int code, const char* what) {
  err->code = code;
  err->kind = ERROR_CALL;
  snprintf(err->what, sizeof err->what, "%s", what);
}

void set_call_error(Error* err, int code, const char* call, const char* a,
                    const char* b) {
  err->code = code;
  err->kind = ERROR_CALL;
  // Long paths are cut here so that the system's words still fit when the
  // error is shown.
  size_t room = (size_t)(ERROR_TEXT_SIZE - OS_REASON_ROOM);
  if (b)
    snprintf(err->what, room, "%s(%s, %s)", call, a, b);
  else
    snprintf(err->what, room, "%s(%s)", call, a);
}

// Appends `len` bytes of `s` to the `*n` bytes of `out`, cut where `out`
// is full but for its final NUL.
static void append(ErrorText* out, size_t* n, const char* s, size_t len) {
  size_t room = sizeof out->text - 1 - *n;
  if (len > room)
    len = room;
  memcpy(out->text + *n, s, len);
  *n += len;
}

ErrorText shown_error(const Error& err) {
  ErrorText shown;
  size_t n = 0;
  append(&shown, &n, err.what, strlen(err.what));
  if (err.kind != ERROR_REASON) {
    char words[512];  // as much as any system gives
    size_t len = system_words(err, words, sizeof words);
    if (len >= sizeof words)
      len = sizeof words - 1;
    append(&shown, &n, ": ", 2);
    append(&shown, &n, words, len);
  }
  shown.text[n] = '\0';
  return shown;
}
