// The errors of the platform layer that are built alike on every system.
#include <stdio.h>

#include "platform.h"

void set_call_error(Error* err, int code, const char* call, const char* a,
                    const char* b) {
  char what[ERROR_TEXT_SIZE];
  size_t room = (size_t)(ERROR_TEXT_SIZE - OS_REASON_ROOM);
  if (b)
    snprintf(what, room, "%s(%s, %s)", call, a, b);
  else
    snprintf(what, room, "%s(%s)", call, a);
  set_error(err, code, what);
}
