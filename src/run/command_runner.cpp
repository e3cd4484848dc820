#include "command_runner.h"

#include <stdlib.h>
#include <string.h>

#include "clip_naming.h"
#include "files.h"
#include "program.h"
#include "reasons.h"

// Writes the interpreter to use into `out`. False with `err` set when
// there is none.
static bool find_interpreter(char* out, size_t size, Error* err) {
  const char* comspec = getenv("COMSPEC");
  if (comspec) {
    // The user's own choice; never replaced by another interpreter.
    if (!file_exists(comspec)) {
      char what[ERROR_TEXT_SIZE / 2];
      snprintf(what, sizeof what, "COMSPEC=%s", comspec);
      set_error(err, OS_NOT_FOUND, what);
      return false;
    }
    snprintf(out, size, "%s", comspec);
    return true;
  }

  const char* path = getenv("PATH");
  for (const char* p = path; p && *p;) {
    const char* end = strchr(p, PATH_LIST_SEP);
    size_t len = end ? (size_t)(end - p) : strlen(p);
    // A relative entry, empty ones included, would find a CMD.EXE that
    // lies on the card itself.
    if (is_absolute_folder(p, len) && len + sizeof "/CMD.EXE" <= size) {
      snprintf(out, size, "%.*s%cCMD.EXE", (int)len, p, PATH_SEP);
      if (file_exists(out))
        return true;
    }
    p = end ? end + 1 : p + len;
  }

  if (own_interpreter(out, size))
    return true;
  set_error(err, OS_NOT_FOUND, out);  // what was looked for, and where
  return false;
}

bool is_absolute_folder(const char* folder, size_t len) {
  if (!WINDOWS_NAMES)
    return len > 0 && folder[0] == '/';
  if (len < 3)
    return false;
  bool sep1 = folder[1] == '\\' || folder[1] == '/';
  if ((folder[0] == '\\' || folder[0] == '/') && sep1)
    return true;  // a share, or a device path like \\?\C:\bin
  bool letter = (folder[0] >= 'A' && folder[0] <= 'Z') ||
                (folder[0] >= 'a' && folder[0] <= 'z');
  return letter && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
}

int16_t run_command(const char* command, Error* err,
                    const Meanwhile* meanwhile) {
  char interpreter[NAME_SIZE];
  if (!find_interpreter(interpreter, sizeof interpreter, err)) {
    run_meanwhile(meanwhile);
    return -1;
  }
  fflush(NULL);
  int code = spawn_and_wait(interpreter, command, meanwhile, err);
  if (code == -1)
    return -1;
  int16_t status = (int16_t)(uint16_t)(code & 0xFFFF);
  // A status of -1 reads as "not started": this says which one ran.
  if (status != 0)
    set_reason(err, 0, R_EXIT_CODE, interpreter, (unsigned)code);
  return status;
}
