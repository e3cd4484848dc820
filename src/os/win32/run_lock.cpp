#include "run_lock.h"

#include <stdio.h>
#include <windows.h>

enum LockState lock_folder(const char* folder, RunLock* lock, Error* err) {
  lock->handle = -1;
  // A folder handle can't be the hold: opened without sharing it would
  // refuse the listing of the folder and every move into it, and byte
  // locks are for files only. So a file in the folder holds it: opened
  // without sharing, a second open fails with a sharing violation, and
  // the system removes the file with its last handle, also when the
  // process is killed. One left by a power cut is simply taken over.
  char path[MAX_PATH + 64];
  int n = snprintf(path, sizeof path, "%s\\" RUN_LOCK_NAME, folder);
  if (n < 0 || (size_t)n >= sizeof path) {
    set_call_error(err, ERROR_FILENAME_EXCED_RANGE, "CreateFile", folder, NULL);
    return LOCK_FAILED;
  }
  // Not inheritable: the interpreter the run starts must not keep it.
  HANDLE file = CreateFileA(
      path, GENERIC_READ | GENERIC_WRITE | DELETE, 0, NULL, OPEN_ALWAYS,
      FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (file == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    set_call_error(err, (int)code, "CreateFile", path, NULL);
    if (code == ERROR_SHARING_VIOLATION)
      return LOCK_BUSY;
    if (code == ERROR_PATH_NOT_FOUND || code == ERROR_FILE_NOT_FOUND)
      return LOCK_NO_FOLDER;
    return LOCK_FAILED;
  }
  lock->handle = (intptr_t)file;
  return LOCK_HELD;
}

void unlock_folder(RunLock* lock) {
  if (lock->handle != -1)
    CloseHandle((HANDLE)lock->handle);
  lock->handle = -1;
}
