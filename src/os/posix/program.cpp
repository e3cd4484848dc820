#include "program.h"

#include <errno.h>
#include <limits.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"

// POSIX asks programs to declare it; glibc does too, but only for
// _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

const char PATH_LIST_SEP = ':';

bool own_interpreter(char* out, size_t size) {
  snprintf(out, size, "clip-transfer-cmd");
  char self[PATH_MAX];
  ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0)
    return false;
  self[len] = '\0';
  char* slash = strrchr(self, '/');
  if (!slash)
    return false;
  *slash = '\0';
  // Beside the tool in the build tree; under libexec once installed.
  static const char* const places[] = {
      "%s/clip-transfer-cmd", "%s/../libexec/clip-transfer/clip-transfer-cmd"};
  for (const char* place : places) {
    int n = snprintf(out, size, place, self);
    if (n > 0 && (size_t)n < size && file_exists(out))
      return true;
  }
  // Not there: say so, with the two places.
  snprintf(out, size, "clip-transfer-cmd (%s/, %s/../libexec/clip-transfer/)",
           self, self);
  return false;
}

int spawn_and_wait(const char* program, const char* command,
                   const Meanwhile* meanwhile, Error* err) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("/c"),
                  const_cast<char*>(command), NULL};
  pid_t pid;
  int code = posix_spawn(&pid, program, NULL, NULL, argv, environ);
  run_meanwhile(meanwhile);
  if (code != 0) {
    set_call_error(err, code, "posix_spawn", program, NULL);
    return -1;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      set_call_error(err, errno, "waitpid", program, NULL);
      return -1;
    }
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  // Killed by a signal: a failure, numbered as shells do.
  return 128 + WTERMSIG(status);
}
