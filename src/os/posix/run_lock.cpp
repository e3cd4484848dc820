#include "run_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

enum LockState lock_folder(const char* folder, RunLock* lock, Error* err) {
  lock->handle = -1;
  // Read-only and as a folder: the lock is on the folder's own inode,
  // whichever path or link led here. Not passed on to the interpreter.
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int code = errno;
    set_call_error(err, code, "open", folder, NULL);
    return code == ENOENT || code == ENOTDIR ? LOCK_NO_FOLDER : LOCK_FAILED;
  }
  // flock, not fcntl: it needs no write access to the folder, and FUSE
  // card file systems without lock support get the kernel's own.
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    if (code == EINTR)
      continue;
    set_call_error(err, code, "flock", folder, NULL);
    close(fd);
    return code == EWOULDBLOCK ? LOCK_BUSY : LOCK_FAILED;
  }
  lock->handle = fd;
  return LOCK_HELD;
}

void unlock_folder(RunLock* lock) {
  if (lock->handle >= 0)
    close((int)lock->handle);
  lock->handle = -1;
}
