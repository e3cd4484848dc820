/*
 * Gives the platform-neutral error codes their errno values and draws error text and random
 * numbers from the system.
 */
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
const int OS_REASON_ROOM = 256;  // the longest of strerror is under 100 bytes

bool means_medium_gone(int code) {
  // EROFS counts too, since Linux can remount a failing file system read-only.
  return code == ENOTCONN || code == EIO || code == ENODEV || code == ENXIO ||
         code == EROFS;
}

void set_crt_error(Error* err, const char* what) {
  set_error(err, errno, what);
}

size_t system_words(const Error& err, char* out, size_t size) {
  // The result is the full text's length, even when `size` cut it short.
  return (size_t)snprintf(out, size, "%s", strerror(err.code));
}

uint64_t random_number() {
  uint64_t value = 0;
  // Without blocking, this fails while the kernel's pool is not yet seeded; the clock then serves
  // instead.
  if (getrandom(&value, sizeof value, GRND_NONBLOCK) == (ssize_t)sizeof value)
    return value;
  struct timespec now = {};
  clock_gettime(CLOCK_REALTIME, &now);
  // Shifts bind before XOR; the process id separates processes that read the same time.
  return (uint64_t)now.tv_sec * 1000000007u ^ (uint64_t)now.tv_nsec << 20 ^
         (uint64_t)getpid();
}
