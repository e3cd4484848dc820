#include "command_runner.h"

#include <stdlib.h>
#include <string.h>

#include "clip_naming.h"
#include "files.h"
#include "listing.h"
#include "program.h"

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
#ifdef _WIN32
  if (len < 3)
    return false;
  bool sep1 = folder[1] == '\\' || folder[1] == '/';
  if ((folder[0] == '\\' || folder[0] == '/') && sep1)
    return true;  // a share, or a device path like \\?\C:\bin
  bool letter = (folder[0] >= 'A' && folder[0] <= 'Z') ||
                (folder[0] >= 'a' && folder[0] <= 'z');
  return letter && folder[1] == ':' && (folder[2] == '\\' || folder[2] == '/');
#else
  return len > 0 && folder[0] == '/';
#endif
}

int16_t run_command(const char* command, Error* err) {
  char interpreter[NAME_SIZE];
  if (!find_interpreter(interpreter, sizeof interpreter, err))
    return -1;
  fflush(NULL);
  int code = spawn_and_wait(interpreter, command, err);
  if (code == -1)
    return -1;
  int16_t status = (int16_t)(uint16_t)(code & 0xFFFF);
  if (status == -1) {
    // It ran, but its status reads as "not started": say which.
    err->code = 0;
    snprintf(err->text, sizeof err->text, "%s: exit code 0x%X", interpreter,
             (unsigned)code);
  }
  return status;
}

FILE* open_list_file(Error* err) {
  // Binary, since the text rules are applied by read_list_line itself.
  bool other = false;
  FILE* stream = open_plain_stream(LIST_FILE, &other, err);
  if (!stream && other)
    set_error(err, OS_INVALID, LIST_FILE ": not a regular file");
  return stream;
}

enum ListFileState look_at_list_file(Error* err) {
  bool other = false;
  FILE* stream = open_plain_stream(LIST_FILE, &other, err);
  if (!stream) {
    if (other)
      return LIST_FILE_FOREIGN;
    return err->code == OS_NOT_FOUND ? LIST_FILE_NONE : LIST_FILE_UNKNOWN;
  }
  enum ListingKind kind = check_listing(stream);
  if (kind == LISTING_UNREADABLE)
    set_crt_error(err, "read(" LIST_FILE ")");
  fclose(stream);
  return kind == LISTING_OURS      ? LIST_FILE_OURS
         : kind == LISTING_FOREIGN ? LIST_FILE_FOREIGN
                                   : LIST_FILE_UNKNOWN;
}

enum ListRead read_list_line(FILE* stream, char* line, size_t size) {
  size_t len = 0;
  bool too_long = false;
  bool has_zero = false;
  bool started = false;  // a CR alone starts a line too
  for (;;) {
    int c = getc(stream);
    if (c == 0x1A) {
      // The end-of-file mark stays unread, so every later call ends here too.
      ungetc(c, stream);
      c = EOF;
    }
    if (c == EOF) {
      line[0] = '\0';
      if (ferror(stream))
        return LIST_FAILED;
      if (!started)
        return LIST_END;
      // A listing ends every name with its line end; this one stopped
      // inside a name, and its last bytes may name some other file.
      return LIST_CUT;
    }
    started = true;
    if (c == '\r')
      continue;
    if (c == '\n') {
      if (!too_long)
        line[len++] = '\n';
      break;
    }
    // Kept out of the line: its name would end there, and cutting its line
    // end would cut a real character, naming some other file.
    if (c == '\0') {
      has_zero = true;
      continue;
    }
    // Room must stay for this byte, the line end and the terminating zero.
    if (too_long || len + 3 > size) {
      too_long = true;
      continue;
    }
    line[len++] = (char)c;
  }
  if (too_long || has_zero) {
    line[0] = '\0';
    return too_long ? LIST_TOO_LONG : LIST_NOT_NAME;
  }
  line[len] = '\0';
  return LIST_LINE;
}
