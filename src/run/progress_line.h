// The progress line of a long copy on a terminal: when it shows, its
// redraws, and its erasure before anything else is printed. It reaches
// the moves as their CopyProgress.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <chrono>

#include "files.h"

struct ProgressLine {
  const char* tail;  // the line's printf format after the name
  bool cp932;
  const char* name;  // the file being copied
  int64_t total;     // its size; -1 until looked up
  std::chrono::steady_clock::time_point start, drawn_at;
  size_t on_screen;  // bytes of the line on the screen; 0 for none
  size_t width;      // the terminal's columns when it was drawn
  CopyProgress hook;
};

// Makes `line` ready, with `tail` (Messages::progress) in code page 932
// or UTF-8, and returns the hook to hand to the moves.
const CopyProgress* progress_line_setup(ProgressLine* line, const char* tail,
                                        bool cp932);
