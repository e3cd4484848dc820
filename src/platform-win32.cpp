#include "platform.h"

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
  DWORD n = FormatMessageA(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, NULL,
      (DWORD)code, 0, reason, sizeof reason, NULL);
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
  snprintf(what, sizeof what, "%s(%s, %s)", call, a, b);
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

bool move_file(const char* source, const char* destination, Error* err) {
  // Without MOVEFILE_REPLACE_EXISTING an existing file is never replaced,
  // and without MOVEFILE_COPY_ALLOWED a move to another volume fails
  // (ERROR_NOT_SAME_DEVICE) instead of leaving a partial copy behind.
  if (MoveFileExA(source, destination, 0))
    return true;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_EXISTS)
    code = ERROR_ALREADY_EXISTS;
  set_call_error(err, code, "MoveFileEx", source, destination);
  return false;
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
  char* line = (char*)malloc(size);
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
  BOOL started = CreateProcessA(program, line, NULL, NULL, TRUE, 0, NULL,
                                NULL, &startup, &process);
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
