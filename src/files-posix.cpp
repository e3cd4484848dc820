/*
 * Carries out the file operations through Linux and POSIX calls, turning a failed call's errno
 * into an Error that names the call and its paths. Moves report UNSUPPORTED apart from FAILED, so
 * that a caller can tell a file system lacking the operation from one refusing it. For a copy, the
 * descriptors from open_source and create_new go through copy_bytes, then copy_times, then
 * sync_file and close_file; sync_folder_of covers the name itself.
 */
#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

const char PATH_SEP = '/';
const bool NAMES_IGNORE_CASE = false;

Outcome rename_noreplace(const char* from, const char* to, bool, Error* err) {
  // The kernel checks `to` and renames in one step, so a file that appears there at the last
  // moment is not replaced.
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return DONE;
  // Saved at once, since a later call may change errno before it is tested below.
  int code = errno;
  set_call_error(err, code, "renameat2", from, to);
  // FUSE card file systems and NFS answer EINVAL; old kernels ENOSYS.
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP)
    return UNSUPPORTED;
  return FAILED;
}

Outcome hard_link(const char* from, const char* to, Error* err) {
  // An existing `to` makes link fail with EEXIST, so nothing is replaced. On success both names
  // lead to the same file until one is removed.
  if (link(from, to) == 0)
    return DONE;
  int code = errno;
  set_call_error(err, code, "link", from, to);
  // How a file system says it has no hard links, as opposed to refusing
  // this particular link.
  if (code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS)
    return UNSUPPORTED;
  return FAILED;
}

// Replaces an existing file at `to` without asking; a caller that must not do so has to check the
// name first.
bool rename_plain(const char* from, const char* to, Error* err) {
  if (rename(from, to) == 0)
    return true;
  set_call_error(err, errno, "rename", from, to);
  return false;
}

int name_taken(const char* path, Error* err) {
  struct stat st;
  // lstat, so that a link counts as taken even when it leads nowhere. The result is 1 for taken, 0
  // for free and -1 when it can't be told.
  if (lstat(path, &st) == 0)
    return 1;
  if (errno == ENOENT)
    return 0;
  set_call_error(err, errno, "lstat", path, NULL);
  return -1;
}

// Gives a name found taken by a check the error that a refusing rename would have given, though no
// call has failed and errno holds nothing useful.
void set_exists_error(Error* err, const char* source, const char* destination) {
  set_call_error(err, EEXIST, "rename", source, destination);
}

bool remove_file(const char* path, Error* err) {
  if (unlink(path) == 0)
    return true;
  if (err)
    set_call_error(err, errno, "unlink", path, NULL);
  return false;
}

bool open_source(const char* path, File* file, Error* err) {
  // O_NOFOLLOW refuses a link as the last part of the path, and O_NONBLOCK keeps a pipe without a
  // writer from blocking the open. Such a pipe does open, so FileId's `regular` has to be looked
  // at afterwards.
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    set_call_error(err, errno, "open", path, NULL);
    return false;
  }
  *file = fd;
  return true;
}

bool create_new(const char* path, const FileId& like, File* file, Error* err) {
  // O_EXCL fails on any existing name, a dangling link included. The process's umask may take away
  // some of the bits in like.mode.
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like.mode);
  if (fd < 0) {
    set_call_error(err, errno, "open", path, NULL);
    return false;
  }
  *file = fd;
  return true;
}

static void fill_id(const struct stat& st, FileId* id) {
  id->volume = (uint64_t)st.st_dev;
  id->file = (uint64_t)st.st_ino;
  id->size = (int64_t)st.st_size;
  // One number for both parts: 2 s and 5 ns give 2000000005.
  id->mtime_ns =
      (int64_t)st.st_mtim.tv_sec * 1000000000 + (int64_t)st.st_mtim.tv_nsec;
  id->regular = S_ISREG(st.st_mode);
  // Permission bits only; set-user-ID, set-group-ID and sticky bits are left out.
  id->mode = (unsigned)(st.st_mode & 0777);
}

// Describes the open file, whatever its name leads to by now; `path` serves the error text only.
bool file_identity(File file, const char* path, FileId* id, Error* err) {
  struct stat st;
  if (fstat((int)file, &st) != 0) {
    set_call_error(err, errno, "fstat", path, NULL);
    return false;
  }
  fill_id(st, id);
  return true;
}

bool path_identity(const char* path, FileId* id, Error* err) {
  struct stat st;
  // A link is described itself, not its target, so its `regular` is false.
  if (lstat(path, &st) != 0) {
    set_call_error(err, errno, "lstat", path, NULL);
    return false;
  }
  fill_id(st, id);
  return true;
}

// Errors by which sendfile says it can't copy between these two files at
// all, so that plain reads and writes must.
static bool no_sendfile(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP ||
         code == ENOTSUP;
}

bool copy_bytes(File in_file, File out_file, const char* source,
                const char* temp, const CopyProgress* progress, Error* err) {
  int in = (int)in_file;
  int out = (int)out_file;
  int64_t done = 0;
  // In the kernel, across any two file systems; the offsets move with it.
  // A progress report wants smaller steps than the largest one.
  size_t step = progress ? (size_t)16 << 20 : (size_t)1 << 30;
  for (;;) {
    // With no offset given, sendfile reads from and advances the descriptor's own position. The
    // loop below can therefore take over after a partial copy without seeking.
    ssize_t n = sendfile(out, in, NULL, step);
    if (n == 0)
      return true;
    if (n > 0) {
      done += n;
      if (progress)
        progress->report(progress->context, done);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (no_sendfile(errno))
      break;
    set_call_error(err, errno, "sendfile", source, temp);
    return false;
  }

  // Static, to keep 1 MiB off the stack; two threads must not copy at once.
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
    // write may take fewer bytes than asked, so the rest is offered again until the whole block is
    // out.
    for (ssize_t written = 0; written < got;) {
      ssize_t n = write(out, buffer + written, (size_t)(got - written));
      if (n < 0 && errno == EINTR)
        continue;
      // A write of 0 bytes sets no errno and would repeat forever, so it is reported as EIO.
      if (n <= 0) {
        set_call_error(err, n < 0 ? errno : EIO, "write", temp, NULL);
        return false;
      }
      written += n;
    }
    // Adds to what sendfile already copied, so the reported total never drops.
    done += got;
    if (progress)
      progress->report(progress->context, done);
  }
}

// Belongs after the last write, which would set a new modification time. Failures are ignored: the
// copy then keeps the times it has.
void copy_times(File from, File to) {
  struct stat st;
  if (fstat((int)from, &st) != 0)
    return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens((int)to, times);
}

bool sync_file(File file, const char* path, Error* err) {
  if (fsync((int)file) == 0)
    return true;
  set_call_error(err, errno, "fsync", path, NULL);
  return false;
}

// Some file systems, NFS among them, report a failed write only here, so the result matters for a
// file just written. `err` may be null.
bool close_file(File file, const char* path, Error* err) {
  if (close((int)file) == 0)
    return true;
  if (err)
    set_call_error(err, errno, "close", path, NULL);
  return false;
}

bool sync_folder_of(const char* path, Error* err) {
  char folder[PATH_MAX];
  snprintf(folder, sizeof folder, "%s", path);
  // "a/b.mp4" gives "a", "/b.mp4" keeps its slash and gives "/", and a bare "b.mp4" gives ".".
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
  // EINVAL: a file system that can't sync a folder.
  bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ||
                errno == EOPNOTSUPP;
  if (!synced)
    set_call_error(err, errno, "fsync", folder, NULL);
  close(fd);
  return synced;
}

bool list_folder(const char* folder, void (*each)(void* context, const char*),
                 void* context, Error* err) {
  DIR* dir = opendir(folder);
  if (!dir) {
    set_call_error(err, errno, "opendir", folder, NULL);
    return false;
  }
  // readdir returns NULL both at the end and on failure, and only errno tells them apart. It is
  // cleared again after each callback, which may have changed it.
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    // Entries come unfiltered and unsorted, "." and ".." included. The name belongs to the
    // directory stream, so a callback that keeps it must copy it.
    each(context, entry->d_name);
    errno = 0;
  }
  bool ok = errno == 0;
  if (!ok)
    set_call_error(err, errno, "readdir", folder, NULL);
  closedir(dir);
  return ok;
}

bool file_exists(const char* path) {
  struct stat st;
  // Follows links, so a dangling one counts as missing; a path that can't be examined does too.
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}
