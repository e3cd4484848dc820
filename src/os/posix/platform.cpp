#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

const int OS_NOT_FOUND = ENOENT;
const int OS_EXISTS = EEXIST;
const int OS_OTHER_VOLUME = EXDEV;
const int OS_INVALID = EINVAL;
const int OS_IO_ERROR = EIO;
const int OS_NAME_TOO_LONG = ENAMETOOLONG;
const int OS_CANCELLED = ECANCELED;
const int OS_READ_ONLY = EROFS;

bool means_medium_gone(int code) {
  return code == ENOTCONN || code == EIO || code == ENODEV || code == ENXIO ||
         code == EROFS;
}

// The system's reason for `code`. The last one is kept: a run meets the
// same code again and again (a missing THM file for every other clip),
// and strerror looks each one up in the locale's catalogue.
static const char* reason_of(int code) {
  static int kept_code = -1;
  static char kept[200];  // room enough: the longest are under 100 bytes
  if (code != kept_code) {
    snprintf(kept, sizeof kept, "%s", strerror(code));
    kept_code = code;
  }
  return kept;
}

void set_error(Error* err, int code, const char* what) {
  err->code = code;
  snprintf(err->text, sizeof err->text, "%s: %s", what, reason_of(code));
}

void set_crt_error(Error* err, const char* what) {
  set_error(err, errno, what);
}

void set_call_error(Error* err, int code, const char* call, const char* a,
                    const char* b) {
  char what[ERROR_TEXT_SIZE - 256];
  if (b)
    snprintf(what, sizeof what, "%s(%s, %s)", call, a, b);
  else
    snprintf(what, sizeof what, "%s(%s)", call, a);
  set_error(err, code, what);
}

uint64_t random_number() {
  uint64_t value = 0;
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == (ssize_t)sizeof value)
    return value;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  return (uint64_t)now.tv_sec * 1000000007u ^ (uint64_t)now.tv_nsec << 20 ^
         (uint64_t)getpid();
}
