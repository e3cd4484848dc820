#include "program.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

const char PATH_LIST_SEP = ';';

bool own_interpreter(char* out, size_t size) {
  snprintf(out, size, "CMD.EXE");
  return false;  // Windows has its own
}

int spawn_and_wait(const char* program, const char* command,
                   const Meanwhile* meanwhile, Error* err) {
  size_t size = strlen(program) + strlen(command) + sizeof " /c ";
  char* line = static_cast<char*>(malloc(size));
  if (!line) {
    run_meanwhile(meanwhile);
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
  run_meanwhile(meanwhile);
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
