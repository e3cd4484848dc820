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

// Writes "\r", `text`, blanks over the rest of the line on the screen and
// "\r": the cursor stays at the line's start, where a terminal made
// narrower since (to `width` columns now) keeps it as it wraps the line
// onto the rows below; those are blanked first. An empty `text` erases.
static void draw(ProgressLine* p, const char* text, size_t len, size_t width) {
  if (p->on_screen && width < p->width) {
    fputs("\r", stdout);
    console_erase_below();
    p->on_screen = 0;
  }
  char out[2 * PROGRESS_SIZE + 2];
  size_t at = 0;
  out[at++] = '\r';
  memcpy(out + at, text, len);
  at += len;
  for (size_t i = len; i < p->on_screen; i++)
    out[at++] = ' ';
  out[at++] = '\r';
  console_write(stdout, out, at);
  fflush(stdout);
  p->on_screen = len > p->on_screen ? len : p->on_screen;
  p->width = width;
}

// Blanks out the line, so that the screen reads as if it never was, with
// the cursor at the start of its line.
static void erase(void* context) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  if (p->on_screen == 0)
    return;
  draw(p, "", 0, console_width());
  p->on_screen = 0;
}

static void start(void* context, const char* source) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  p->name = source;
  p->total = -1;
  p->start = Clock::now();
  p->on_screen = 0;
}

// `done` bytes of the copy of p->name are written.
static void report(void* context, int64_t done) {
  ProgressLine* p = static_cast<ProgressLine*>(context);
  Clock::time_point now = Clock::now();
  if (now - p->start <= PROGRESS_AFTER ||
      (p->on_screen && now - p->drawn_at < PROGRESS_EVERY))
    return;
  if (p->total < 0) {
    FileId id;
    Error ignored;
    p->total = path_identity(p->name, &id, &ignored) ? id.size : 0;
  }
  char text[PROGRESS_SIZE];
  double seconds = std::chrono::duration<double>(now - p->start).count();
  size_t width = console_width();
  size_t len = format_progress(text, sizeof text, p->name, done, p->total,
                               seconds, width, p->tail, p->cp932);
  if (len == 0) {
    erase(p);  // a terminal too narrow for it now
    return;
  }
  draw(p, text, len, width);
  p->drawn_at = now;
}

const CopyProgress* progress_line_setup(ProgressLine* line, const char* tail,
                                        bool cp932) {
  line->tail = tail;
  line->cp932 = cp932;
  line->hook = {start, report, erase, line};
  return &line->hook;
}
