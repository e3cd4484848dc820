// rand_s, from the system's random source: the C library declares it
// only under this name of its own.
// NOLINTNEXTLINE(bugprone-reserved-identifier,cert-dcl37-c,cert-dcl51-cpp)
#define _CRT_RAND_S
#include "platform.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

const int OS_NOT_FOUND = ERROR_FILE_NOT_FOUND;
const int OS_EXISTS = ERROR_ALREADY_EXISTS;
const int OS_OTHER_VOLUME = ERROR_NOT_SAME_DEVICE;
const int OS_INVALID = ERROR_INVALID_PARAMETER;
const int OS_IO_ERROR = ERROR_WRITE_FAULT;
const int OS_NAME_TOO_LONG = ERROR_FILENAME_EXCED_RANGE;
const int OS_CANCELLED = ERROR_CANCELLED;
const int OS_READ_ONLY = ERROR_WRITE_PROTECT;
const int OS_REASON_ROOM = 512;  // the size of the buffer FormatMessage fills

bool means_medium_gone(int code) {
  return code == ERROR_NOT_READY || code == ERROR_DEV_NOT_EXIST ||
         code == ERROR_WRITE_PROTECT || code == ERROR_DEVICE_NOT_CONNECTED ||
         code == ERROR_GEN_FAILURE;
}

void set_crt_error(Error* err, const char* what) {
  // The C library keeps the system's own code beside errno.
  if (_doserrno != 0) {
    set_error(err, (int)_doserrno, what);
  } else {
    set_error(err, errno, what);
    err->kind = ERROR_CRT;
  }
}

size_t system_words(const Error& err, char* out, size_t size) {
  if (err.kind == ERROR_CRT)
    return (size_t)snprintf(out, size, "%s", strerror(err.code));
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     NULL, (DWORD)err.code, 0, out, (DWORD)size, NULL);
  // The system's text ends in a line end, which the message adds itself.
  while (n > 0 &&
         (out[n - 1] == '\r' || out[n - 1] == '\n' || out[n - 1] == ' '))
    n--;
  if (n == 0)
    return (size_t)snprintf(out, size, "error %d", err.code);
  return n;
}

uint64_t random_number() {
  unsigned int high = 0, low = 0;
  if (rand_s(&high) == 0 && rand_s(&low) == 0)
    return (uint64_t)high << 32 | low;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return ((uint64_t)now.dwHighDateTime << 32 | now.dwLowDateTime) ^
         (uint64_t)GetCurrentProcessId() << 40;
}
