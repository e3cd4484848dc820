#include "platform.h"

#include "clip_naming.h"

#include <errno.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

const int OS_NOT_FOUND = ERROR_FILE_NOT_FOUND;
const int OS_EXISTS = ERROR_ALREADY_EXISTS;
const char PATH_LIST_SEP = ';';

void set_error(Error* err, int code, const char* what) {
  err->code = code;
  char reason[512];
  DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     NULL, (DWORD)code, 0, reason, sizeof reason, NULL);
  // The system's text ends in a line end, which the message adds itself.
  while (n > 0 && (reason[n - 1] == '\r' || reason[n - 1] == '\n' ||
                   reason[n - 1] == ' '))
    n--;
  if (n == 0)
    n = (DWORD)snprintf(reason, sizeof reason, "error %d", code);
  snprintf(err->text, sizeof err->text, "%s: %.*s", what, (int)n, reason);
}

void set_crt_error(Error* err, const char* what) {
  // The C library keeps the system's own code beside errno.
  if (_doserrno != 0) {
    set_error(err, (int)_doserrno, what);
  } else {
    err->code = errno;
    snprintf(err->text, sizeof err->text, "%s: %s", what, strerror(errno));
  }
}

static void set_call_error(Error* err, DWORD code, const char* call,
                           const char* a, const char* b) {
  char what[ERROR_TEXT_SIZE - 512];
  if (b)
    snprintf(what, sizeof what, "%s(%s, %s)", call, a, b);
  else
    snprintf(what, sizeof what, "%s(%s)", call, a);
  set_error(err, (int)code, what);
}

static char stdout_buffer[512];

void console_setup() {
  if (_isatty(_fileno(stdout)))
    setvbuf(stdout, NULL, _IONBF, 0);
  else
    setvbuf(stdout, stdout_buffer, _IOFBF, sizeof stdout_buffer);
}

bool console_uses_cp932() {
  return true;
}

void console_wait_key() {
  getchar();
}

// Moves within one volume, never replacing anything. Without
// MOVEFILE_REPLACE_EXISTING an existing file is never replaced, and without
// MOVEFILE_COPY_ALLOWED a move to another volume fails
// (ERROR_NOT_SAME_DEVICE) instead of leaving a partial copy behind.
static bool move_local(const char* source, const char* destination, DWORD flags,
                       Error* err) {
  if (MoveFileExA(source, destination, flags))
    return true;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS)
    code = ERROR_ALREADY_EXISTS;
  set_call_error(err, code, "MoveFileEx", source, destination);
  return false;
}

// Copies `source` into `temp`, made anew, with its times, and flushes it
// to the medium. False with `err` set; `temp` is then removed if this call
// made it.
static bool copy_to_temp(const char* source, const char* temp, Error* err) {
  HANDLE in = CreateFileA(source, GENERIC_READ, FILE_SHARE_READ, NULL,
                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (in == INVALID_HANDLE_VALUE) {
    set_call_error(err, GetLastError(), "CreateFile", source, NULL);
    return false;
  }
  FILETIME created, accessed, written;
  LARGE_INTEGER size;
  if (!GetFileTime(in, &created, &accessed, &written) ||
      !GetFileSizeEx(in, &size)) {
    set_call_error(err, GetLastError(), "GetFileInformation", source, NULL);
    CloseHandle(in);
    return false;
  }
  // CREATE_NEW: an existing file of that name is never truncated or taken.
  HANDLE out = CreateFileA(temp, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, NULL);
  if (out == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_FILE_EXISTS)
      code = ERROR_ALREADY_EXISTS;  // as OS_EXISTS says
    set_call_error(err, code, "CreateFile", temp, NULL);
    CloseHandle(in);
    return false;
  }

  static char buffer[1 << 20];
  bool ok = true;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, NULL)) {
      set_call_error(err, GetLastError(), "ReadFile", source, NULL);
      ok = false;
      break;
    }
    if (got == 0)
      break;
    for (DWORD done = 0; ok && done < got;) {
      DWORD n = 0;
      if (!WriteFile(out, buffer + done, got - done, &n, NULL) || n == 0) {
        DWORD code = GetLastError();
        set_call_error(err, code ? code : ERROR_WRITE_FAULT, "WriteFile", temp,
                       NULL);
        ok = false;
      }
      done += n;
    }
    if (!ok)
      break;
  }
  CloseHandle(in);
  // The content is what counts; a file system that keeps no times must
  // not fail the move.
  if (ok)
    SetFileTime(out, &created, &accessed, &written);
  if (ok && !FlushFileBuffers(out)) {
    set_call_error(err, GetLastError(), "FlushFileBuffers", temp, NULL);
    ok = false;
  }
  LARGE_INTEGER copied;
  if (ok && !GetFileSizeEx(out, &copied)) {
    set_call_error(err, GetLastError(), "GetFileSizeEx", temp, NULL);
    ok = false;
  }
  if (ok && copied.QuadPart != size.QuadPart) {
    err->code = ERROR_WRITE_FAULT;
    snprintf(err->text, sizeof err->text,
             "copy(%s, %s): %lld of %lld bytes written", source, temp,
             (long long)copied.QuadPart, (long long)size.QuadPart);
    ok = false;
  }
  if (!CloseHandle(out) && ok) {
    set_call_error(err, GetLastError(), "CloseHandle", temp, NULL);
    ok = false;
  }
  if (!ok)
    DeleteFileA(temp);
  return ok;
}

// The move onto another volume: copy, flush, move into place, remove the
// source last. Each failure undoes what this call made.
static bool move_across(const char* source, const char* destination,
                        Error* err) {
  // Fails early, before a whole clip is copied for nothing. The no-replace
  // move below is what guarantees that nothing is replaced.
  if (GetFileAttributesA(destination) != INVALID_FILE_ATTRIBUTES) {
    set_call_error(err, ERROR_ALREADY_EXISTS, "MoveFileEx", source,
                   destination);
    return false;
  }
  char temp[NAME_SIZE + sizeof TEMP_SUFFIX];
  int n = snprintf(temp, sizeof temp, "%s" TEMP_SUFFIX, destination);
  if (n < 0 || (size_t)n >= sizeof temp) {
    set_call_error(err, ERROR_FILENAME_EXCED_RANGE, "copy", source,
                   destination);
    return false;
  }
  if (!copy_to_temp(source, temp, err))
    return false;
  // Write-through: the new entry is on the medium before the source goes.
  if (!move_local(temp, destination, MOVEFILE_WRITE_THROUGH, err)) {
    DeleteFileA(temp);
    return false;
  }
  if (!DeleteFileA(source)) {
    // Two whole copies would file the clip twice; keep the original only.
    set_call_error(err, GetLastError(), "DeleteFile", source, NULL);
    DeleteFileA(destination);
    return false;
  }
  return true;
}

bool move_file(const char* source, const char* destination, Error* err) {
  if (move_local(source, destination, 0, err))
    return true;
  if (err->code != ERROR_NOT_SAME_DEVICE)
    return false;
  return move_across(source, destination, err);
}

void remove_temp_files(const char* folder) {
  char pattern[NAME_SIZE];
  snprintf(pattern, sizeof pattern, "%s\\*" TEMP_SUFFIX, folder);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(pattern, &found);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    if (!is_temp_name(found.cFileName))
      continue;
    char path[NAME_SIZE];
    snprintf(path, sizeof path, "%s\\%s", folder, found.cFileName);
    DeleteFileA(path);
  } while (FindNextFileA(find, &found));
  FindClose(find);
}

bool find_thm_source(char*, size_t) {
  return false;  // Windows file systems ignore case already
}

bool file_exists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool own_interpreter(char*, size_t) {
  return false;  // Windows has its own
}

int spawn_and_wait(const char* program, const char* command, Error* err) {
  size_t size = strlen(program) + strlen(command) + sizeof " /c ";
  char* line = static_cast<char*>(malloc(size));
  if (!line) {
    set_error(err, ERROR_NOT_ENOUGH_MEMORY, "CreateProcess");
    return -1;
  }
  snprintf(line, size, "%s /c %s", program, command);

  STARTUPINFOA startup;
  memset(&startup, 0, sizeof startup);
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process;
  // The program is named on its own too, so a blank in its path can never
  // make Windows start some other program.
  BOOL started = CreateProcessA(program, line, NULL, NULL, TRUE, 0, NULL, NULL,
                                &startup, &process);
  DWORD code = GetLastError();
  free(line);
  if (!started) {
    char what[ERROR_TEXT_SIZE - 512];
    snprintf(what, sizeof what, "CreateProcess(%s)", program);
    set_error(err, (int)code, what);
    return -1;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  DWORD exit_code = 1;
  if (!GetExitCodeProcess(process.hProcess, &exit_code))
    exit_code = 1;
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Only the low 16 bits count; this also keeps -1 for "not started".
  return (int)(exit_code & 0xFFFF);
}
