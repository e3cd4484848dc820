#include "list_file.h"

#include <string.h>

#include "clip_naming.h"
#include "files.h"
#include "reasons.h"

// One line of a list file as its bytes came, before either reading of it
// judges it.
struct RawLine {
  size_t len;      // bytes kept in the buffer: all but CRs and zeros
  bool started;    // a byte was read (a CR alone starts a line too)
  bool line_end;   // it ended with "\n"
  bool cr_inside;  // a CR that is not right before the "\n"
  bool cr_last;    // the byte before the "\n" (or the end) was a CR
  bool zero;       // it held a zero byte
  bool too_long;   // more than `size` - 3 bytes were to be kept
  bool failed;     // reading failed
};

// Reads one line's bytes into `line` (of `size` bytes, at least 3): up to
// its "\n", the end of the file, or the byte 0x1A, which stays unread so
// that every later call ends there too. The text kept is what text mode
// gives (no CR), and room stays for the line end and a zero.
static RawLine next_raw_line(FILE* stream, char* line, size_t size) {
  RawLine raw = {};
  for (;;) {
    int c = getc(stream);
    if (c == 0x1A) {
      ungetc(c, stream);
      c = EOF;
    }
    if (c == EOF) {
      raw.failed = ferror(stream) != 0;
      break;
    }
    raw.started = true;
    if (c == '\n') {
      raw.line_end = true;
      break;
    }
    if (raw.cr_last)
      raw.cr_inside = true;
    raw.cr_last = c == '\r';
    if (c == '\r')
      continue;
    // Kept out of the line: its name would end there, and cutting its line
    // end would cut a real character, naming some other file.
    if (c == '\0') {
      raw.zero = true;
      continue;
    }
    if (raw.too_long || raw.len + 3 > size) {
      raw.too_long = true;
      continue;
    }
    line[raw.len++] = (char)c;
  }
  return raw;
}

enum ListRead read_list_line(FILE* stream, char* line, size_t size) {
  RawLine raw = next_raw_line(stream, line, size);
  enum ListRead result = LIST_LINE;
  if (raw.failed)
    result = LIST_FAILED;
  else if (!raw.started)
    result = LIST_END;
  else if (!raw.line_end)
    // A listing ends every name with its line end; this one stopped
    // inside a name, and its last bytes may name some other file.
    result = LIST_CUT;
  else if (raw.too_long)
    result = LIST_TOO_LONG;
  else if (raw.zero)
    result = LIST_NOT_NAME;
  if (result != LIST_LINE) {
    line[0] = '\0';
    return result;
  }
  line[raw.len] = '\n';
  line[raw.len + 1] = '\0';
  return LIST_LINE;
}

void set_list_read_error(enum ListRead result, Error* err) {
  if (result == LIST_FAILED)
    set_crt_error(err, "read(" LIST_FILE ")");
  else if (result == LIST_TOO_LONG)
    set_reason(err, 0, R_LINE_TOO_LONG, LIST_FILE, NAME_SIZE - 2);
  else if (result == LIST_CUT)
    set_reason(err, 0, R_LISTING_CUT, LIST_FILE);
  else
    set_reason(err, 0, R_ZERO_BYTE, LIST_FILE);
}

// Reads `stream` on to its end: true when it holds a zero byte. A power
// cut in the middle of a listing's write leaves the file its new length
// with clusters never written, which read back as zeros; no text a
// person keeps holds one.
static bool holds_zero(FILE* stream) {
  for (int c; (c = getc(stream)) != EOF;)
    if (c == '\0')
      return true;
  return false;
}

enum ListingKind check_listing(FILE* stream) {
  char line[NAME_SIZE];
  for (;;) {
    RawLine raw = next_raw_line(stream, line, sizeof line);
    if (raw.failed)
      return LISTING_UNREADABLE;
    if (!raw.started)
      break;
    if (raw.zero)
      return LISTING_OURS;  // the remains of a listing a cut spoilt
    line[raw.len] = '\0';
    // Longer than any name a listing can give, so none of ours; the run's
    // reading would skip it.
    if (!raw.line_end || !raw.cr_last || raw.cr_inside || raw.too_long ||
        !is_video_name(line)) {
      bool zero = holds_zero(stream);
      if (ferror(stream))
        return LISTING_UNREADABLE;
      return zero ? LISTING_OURS : LISTING_FOREIGN;
    }
  }
  // The byte 0x1A ends a text file early; a listing of ours holds none.
  if (getc(stream) == EOF)
    return LISTING_OURS;
  bool zero = holds_zero(stream);
  if (ferror(stream))
    return LISTING_UNREADABLE;
  return zero ? LISTING_OURS : LISTING_FOREIGN;
}

FILE* open_list_file(Error* err) {
  // Binary, since the text rules are applied by read_list_line itself.
  bool other = false;
  FILE* stream = open_plain_stream(LIST_FILE, &other, err);
  if (!stream && other)
    set_reason(err, OS_INVALID, R_NOT_REGULAR, LIST_FILE);
  // The interpreter may have said why on its own, and exited 0: the true
  // reason is why it could not write the file.
  if (!stream && !other && err->code == OS_NOT_FOUND)
    why_not_creatable(LIST_FILE, err);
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
