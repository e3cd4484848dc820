#include "platform.h"

#include "clip_naming.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <spawn.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

// POSIX asks programs to declare it; glibc does too, but only for
// _GNU_SOURCE.
extern char** environ;  // NOLINT(readability-redundant-declaration)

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
  static const char* const names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",
                                      "CP932",     "WINDOWS-31J", "MS_KANJI"};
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

// Moves within one volume, never replacing anything. Fails with EXDEV
// when the two names lie on different volumes.
static bool move_local(const char* source, const char* destination,
                       Error* err) {
  if (renameat2(AT_FDCWD, source, AT_FDCWD, destination, RENAME_NOREPLACE) == 0)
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

// Errors by which sendfile says it can't copy between these two files at
// all, so that plain reads and writes must.
static bool no_sendfile(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP ||
         code == ENOTSUP;
}

// Copies the rest of `in` into `out` from both files' offsets. False with
// `err` set on the first failed read or write.
static bool copy_data(int in, int out, const char* source, const char* temp,
                      Error* err) {
  // In the kernel, across any two file systems; the offsets move with it.
  for (;;) {
    ssize_t n = sendfile(out, in, NULL, 1 << 30);
    if (n == 0)
      return true;
    if (n > 0)
      continue;
    if (errno == EINTR)
      continue;
    if (no_sendfile(errno))
      break;
    set_call_error(err, errno, "sendfile", source, temp);
    return false;
  }

  static char buffer[1 << 20];
  for (;;) {
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0)
      return true;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      set_call_error(err, errno, "read", source, NULL);
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t n = write(out, buffer + done, (size_t)(got - done));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        set_call_error(err, n < 0 ? errno : EIO, "write", temp, NULL);
        return false;
      }
      done += n;
    }
  }
}

// Makes the entry of `path` in its folder durable. File systems that can't
// sync a folder (EINVAL) keep their entries by other means.
static bool sync_folder_of(const char* path, Error* err) {
  char folder[NAME_SIZE];
  snprintf(folder, sizeof folder, "%s", path);
  char* slash = strrchr(folder, '/');
  if (!slash)
    snprintf(folder, sizeof folder, ".");
  else if (slash == folder)
    slash[1] = '\0';
  else
    *slash = '\0';
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    set_call_error(err, errno, "open", folder, NULL);
    return false;
  }
  bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ||
                errno == EOPNOTSUPP;
  if (!synced)
    set_call_error(err, errno, "fsync", folder, NULL);
  close(fd);
  return synced;
}

// Copies `source` into `temp`, made anew, with its permissions and times,
// and makes it durable. False with `err` set; `temp` is then removed if
// this call made it.
static bool copy_to_temp(const char* source, const char* temp, Error* err) {
  // Not following links, and not blocking on a FIFO that has a clip's name.
  int in = open(source, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (in < 0) {
    set_call_error(err, errno, "open", source, NULL);
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0) {
    set_call_error(err, errno, "fstat", source, NULL);
    close(in);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    err->code = EINVAL;
    snprintf(err->text, sizeof err->text, "copy(%s, %s): not a regular file",
             source, temp);
    close(in);
    return false;
  }
  // Exclusive: an existing file of that name is never truncated or taken.
  int out =
      open(temp, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, st.st_mode & 0777);
  if (out < 0) {
    set_call_error(err, errno, "open", temp, NULL);
    close(in);
    return false;
  }

  bool ok = copy_data(in, out, source, temp, err);
  close(in);
  if (ok) {
    // The content is what counts; a file system that keeps no times must
    // not fail the move.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    futimens(out, times);
    if (fsync(out) != 0) {
      set_call_error(err, errno, "fsync", temp, NULL);
      ok = false;
    }
  }
  struct stat copied;
  if (ok && fstat(out, &copied) != 0) {
    set_call_error(err, errno, "fstat", temp, NULL);
    ok = false;
  }
  if (ok && copied.st_size != st.st_size) {
    err->code = EIO;
    snprintf(err->text, sizeof err->text,
             "copy(%s, %s): %lld of %lld bytes written", source, temp,
             (long long)copied.st_size, (long long)st.st_size);
    ok = false;
  }
  // Some file systems report a failed write only here.
  if (close(out) != 0 && ok) {
    set_call_error(err, errno, "close", temp, NULL);
    ok = false;
  }
  if (!ok)
    unlink(temp);
  return ok;
}

// The move onto another volume: copy, make durable, move into place,
// remove the source last. Each failure undoes what this call made.
static bool move_across(const char* source, const char* destination,
                        Error* err) {
  // Fails early, before a whole clip is copied for nothing. The no-replace
  // move below is what guarantees that nothing is replaced.
  struct stat st;
  if (lstat(destination, &st) == 0) {
    set_call_error(err, EEXIST, "rename", source, destination);
    return false;
  }
  char temp[NAME_SIZE + sizeof TEMP_SUFFIX];
  int n = snprintf(temp, sizeof temp, "%s" TEMP_SUFFIX, destination);
  if (n < 0 || (size_t)n >= sizeof temp) {
    set_call_error(err, ENAMETOOLONG, "copy", source, destination);
    return false;
  }
  if (!copy_to_temp(source, temp, err))
    return false;
  if (!move_local(temp, destination, err)) {
    unlink(temp);
    return false;
  }
  if (!sync_folder_of(destination, err)) {
    unlink(destination);
    return false;
  }
  if (unlink(source) != 0) {
    // Two whole copies would file the clip twice; keep the original only.
    set_call_error(err, errno, "unlink", source, NULL);
    unlink(destination);
    return false;
  }
  return true;
}

bool move_file(const char* source, const char* destination, Error* err) {
  if (move_local(source, destination, err))
    return true;
  if (err->code != EXDEV)
    return false;
  return move_across(source, destination, err);
}

void remove_temp_files(const char* folder) {
  DIR* dir = opendir(folder);
  if (!dir)
    return;
  while (struct dirent* entry = readdir(dir))
    if (is_temp_name(entry->d_name))
      unlinkat(dirfd(dir), entry->d_name, 0);
  closedir(dir);
}

static unsigned char fold_byte(unsigned char c) {
  return c >= 'A' && c <= 'Z' ? (unsigned char)(c - 'A' + 'a') : c;
}

// strcmp of the two names with ASCII letters folded to lower case.
static int compare_folded(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int d = fold_byte(*x) - fold_byte(*y);
    if (d != 0 || *x == '\0')
      return d;
  }
}

static bool has_thm_extension(const char* name) {
  size_t len = strlen(name);
  return len >= 4 && compare_folded(name + len - 4, ".thm") == 0;
}

bool find_thm_source(char* name, size_t size) {
  // The folder's THM names, one after another with their zeros, and their
  // starts ordered as case-folded names: a few bytes a name. Built on
  // first need and kept for the run.
  static std::string names;
  static std::vector<uint32_t> index;
  static bool indexed = false;
  if (!indexed) {
    indexed = true;
    if (DIR* dir = opendir(".")) {
      while (struct dirent* entry = readdir(dir)) {
        if (!has_thm_extension(entry->d_name) ||
            names.size() > UINT32_MAX - NAME_SIZE)
          continue;
        index.push_back((uint32_t)names.size());
        names.append(entry->d_name, strlen(entry->d_name) + 1);
      }
      closedir(dir);
    }
    const char* base = names.data();
    std::sort(index.begin(), index.end(), [base](uint32_t a, uint32_t b) {
      return compare_folded(base + a, base + b) < 0;
    });
  }

  const char* base = names.data();
  auto first = std::lower_bound(index.begin(), index.end(), name,
                                [base](uint32_t a, const char* key) {
                                  return compare_folded(base + a, key) < 0;
                                });
  if (first == index.end() || compare_folded(base + *first, name) != 0)
    return false;
  auto next = first + 1;
  if (next != index.end() && compare_folded(base + *next, name) == 0)
    return false;  // several candidates: taking one would be a guess
  const char* found = base + *first;
  size_t len = strlen(found);
  if (len >= size || strcmp(found, name) == 0)
    return false;
  memcpy(name, found, len + 1);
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
