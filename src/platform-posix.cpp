#include "platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

extern char** environ;

const int OS_NOT_FOUND = ENOENT;
const int OS_EXISTS = EEXIST;
const char PATH_LIST_SEP = ':';

void set_error(Error* err, int code, const char* what) {
  err->code = code;
  snprintf(err->text, sizeof err->text, "%s: %s", what, strerror(code));
}

void set_crt_error(Error* err, const char* what) {
  set_error(err, errno, what);
}

// Like set_error, with `what` built as "call(a, b)".
static void set_call_error(Error* err, int code, const char* call,
                           const char* a, const char* b) {
  char what[ERROR_TEXT_SIZE - 256];
  if (b)
    snprintf(what, sizeof what, "%s(%s, %s)", call, a, b);
  else
    snprintf(what, sizeof what, "%s(%s)", call, a);
  set_error(err, code, what);
}

static char stdout_buffer[512];

void console_setup() {
  setlocale(LC_CTYPE, "");
  setlocale(LC_MESSAGES, "");
  if (isatty(STDOUT_FILENO))
    setvbuf(stdout, NULL, _IONBF, 0);
  else
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
}

bool console_uses_cp932() {
  const char* codeset = nl_langinfo(CODESET);
  static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS", "SJIS",
                                      "CP932", "WINDOWS-31J", "MS_KANJI"};
  for (const char* name : names)
    if (strcasecmp(codeset, name) == 0)
      return true;
  return false;
}

void console_wait_key() {
  getchar();
}

// Errors by which a file system says it has no hard links, as opposed to
// refusing this particular link.
static bool no_links(int code) {
  return code == EPERM || code == EOPNOTSUPP || code == ENOTSUP ||
         code == ENOSYS;
}

bool move_file(const char* source, const char* destination, Error* err) {
  if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) ==
      0)
    return true;
  int code = errno;
  // FUSE card file systems and NFS answer EINVAL; old kernels ENOSYS.
  if (code != EINVAL && code != ENOSYS && code != ENOTSUP) {
    set_call_error(err, code, "renameat2", source, destination);
    return false;
  }

  // A hard link never replaces anything either.
  if (link(source, destination) == 0) {
    if (unlink(source) == 0)
      return true;
    code = errno;
    // Leave things as they were: the source is still whole.
    unlink(destination);
    set_call_error(err, code, "unlink", source, NULL);
    return false;
  }
  code = errno;
  if (!no_links(code)) {
    set_call_error(err, code, "link", source, destination);
    return false;
  }

  // FAT and exFAT have no links. Check, then rename. Race: a file created
  // under `destination` between the lstat and the rename is replaced. On
  // these file systems nothing else offers a no-replace move.
  struct stat st;
  if (lstat(destination, &st) == 0) {
    set_call_error(err, EEXIST, "rename", source, destination);
    return false;
  }
  if (errno != ENOENT) {
    set_call_error(err, errno, "lstat", destination, NULL);
    return false;
  }
  if (rename(source, destination) != 0) {
    set_call_error(err, errno, "rename", source, destination);
    return false;
  }
  return true;
}

static void fold_case(std::string* s) {
  for (char& c : *s)
    if (c >= 'A' && c <= 'Z')
      c = (char)(c - 'A' + 'a');
}

bool find_thm_source(char* name, size_t size) {
  // Case-folded name, real name; built on first need and kept for the run.
  static std::vector<std::pair<std::string, std::string>> index;
  static bool indexed = false;
  if (!indexed) {
    indexed = true;
    if (DIR* dir = opendir(".")) {
      while (struct dirent* entry = readdir(dir)) {
        std::string real = entry->d_name;
        std::string folded = real;
        fold_case(&folded);
        if (folded.size() >= 4 &&
            folded.compare(folded.size() - 4, 4, ".thm") == 0)
          index.emplace_back(folded, real);
      }
      closedir(dir);
    }
    std::sort(index.begin(), index.end());
  }

  std::string key = name;
  fold_case(&key);
  auto first = std::lower_bound(index.begin(), index.end(),
                                std::make_pair(key, std::string()));
  if (first == index.end() || first->first != key)
    return false;
  auto next = first + 1;
  if (next != index.end() && next->first == key)
    return false;  // several candidates: taking one would be a guess
  if (first->second.size() >= size || first->second == name)
    return false;
  memcpy(name, first->second.c_str(), first->second.size() + 1);
  return true;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool own_interpreter(char* out, size_t size) {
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
  return false;
}

int spawn_and_wait(const char* program, const char* command, Error* err) {
  char* argv[] = {const_cast<char*>(program), const_cast<char*>("/c"),
                  const_cast<char*>(command), NULL};
  pid_t pid;
  int code = posix_spawn(&pid, program, NULL, NULL, argv, environ);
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
