#include "progress_line.h"

#include <stdio.h>
#include <string.h>

#include "console.h"
#include "progress.h"

typedef std::chrono::steady_clock Clock;

// A copy is shown once it has run this long, and then redrawn at most
// this often.
static constexpr Clock::duration PROGRESS_AFTER = std::chrono::seconds(1);
static constexpr Clock::duration PROGRESS_EVERY =
    std::chrono::milliseconds(250);

enum { PROGRESS_SIZE = 512 };

// Writes "\r", `text` and blanks over the rest of the line on the screen,
// and puts the cursor back at the start of the line when `text` is empty.
static void draw(ProgressLine* p, const char* text, size_t len) {
  char out[2 * PROGRESS_SIZE + 2];
  size_t at = 0;
  out[at++] = '\r';
  memcpy(out + at, text, len);
  at += len;
  for (size_t i = len; i < p->shown; i++)
    out[at++] = ' ';
  if (len == 0)
    out[at++] = '\r';
  console_write(stdout, out, at);
  fflush(stdout);
  p->shown = len > p->shown ? len : p->shown;
}

// Blanks out the line, so that the screen reads as if it never was, with
// the cursor at the start of its line.
static void erase(void* context) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  if (p->shown == 0)
    return;
  draw(p, "", 0);
  p->shown = 0;
}

static void start(void* context, const char* source) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  p->name = source;
  p->total = -1;
  p->start = Clock::now();
  p->shown = 0;
}

// `done` bytes of the copy of p->name are written.
static void report(void* context, int64_t done) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  Clock::time_point now = Clock::now();
  if (now - p->start <= PROGRESS_AFTER ||
      (p->shown && now - p->shown_at < PROGRESS_EVERY))
    return;
  if (p->total < 0) {
    FileId id;
    Error ignored;
    p->total = path_identity(p->name, &id, &ignored) ? id.size : 0;
  }
  char text[PROGRESS_SIZE];
  double seconds = std::chrono::duration<double>(now - p->start).count();
  size_t len = format_progress(text, sizeof text, p->name, done, p->total,
                               seconds, console_width(), p->tail, p->cp932);
  if (len == 0) {
    erase(p);  // a terminal too narrow for it now
    return;
  }
  draw(p, text, len);
  p->shown_at = now;
}

const CopyProgress* progress_line_setup(ProgressLine* line, const char* tail,
                                        bool cp932) {
  line->tail = tail;
  line->cp932 = cp932;
  line->hook = {start, report, erase, line};
  return &line->hook;
}
