#include "program.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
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

// Starts `program` with `argv`: its process id, or -1 with `err` set.
// Not posix_spawn: glibc's child looks at and sets back the action of
// every signal before the program runs, 121 calls a start. It shares the tool's
// memory until then, as this vfork child does, so no handler of the tool may
// run in it; but only the three the tool sets need it, and with every signal
// blocked meanwhile none can. The program's start resets them anyway; ignored
// signals stay ignored, as with posix_spawn. A fork would copy the tool's
// memory instead: half a millisecond more a start.
static pid_t start_program(const char* program, char* const argv[],
                           Error* err) {
  // Blocked across the start: an interrupt that ran the tool's handler in
  // the child would act on the tool's memory (once the run is finished,
  // end the process with 0, as if the command had succeeded).
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_SETMASK, &all, &old);
  // Set by the child, in the memory it shares, when the program can't run.
  volatile int failed = 0;
  pid_t pid = vfork();
  if (pid == 0) {
    // The signals interrupt.cpp handles, back to what they do in any
    // program: a pending one ends the child once the mask lets it in.
    struct sigaction plain;
    memset(&plain, 0, sizeof plain);
    plain.sa_handler = SIG_DFL;
    sigemptyset(&plain.sa_mask);
    static const int handled[] = {SIGINT, SIGTERM, SIGHUP};
    for (int sig : handled)
      sigaction(sig, &plain, NULL);
    sigprocmask(SIG_SETMASK, &old, NULL);
    execve(program, argv, environ);
    failed = errno;
    _exit(127);
  }
  // Here the child has ended or its program has started.
  int code = errno;
  sigprocmask(SIG_SETMASK, &old, NULL);
  if (pid < 0) {
    set_call_error(err, code, "vfork", program, NULL);
    return -1;
  }
  if (failed != 0) {
    while (waitpid(pid, NULL, 0) < 0 && errno == EINTR) {
    }
    set_call_error(err, failed, "execve", program, NULL);
    return -1;
  }
  return pid;
}

int spawn_and_wait(const char* program, const char* command,
                   const Meanwhile* meanwhile, Error* err) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("/c"),
                  const_cast<char*>(command), NULL};
  pid_t pid = start_program(program, argv, err);
  run_meanwhile(meanwhile);
  if (pid < 0)
    return -1;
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
