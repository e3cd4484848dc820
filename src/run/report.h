// What a run tells the user: its texts in the console's encoding, and
// names and reasons as the console may show them, masked on a terminal
// by terminal_text's rule.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "messages.h"

struct Report {
  const Messages* msg;
  bool terminal;      // names and reasons are shown with control bytes masked
  int videos_failed;  // clips and THM files reported as not moved
  int thms_failed;
};

// Copies `text` into `out` (of `size` bytes) as the console may show it:
// exactly as it is into a file or pipe, with control bytes masked on a
// terminal. Returns `out`.
const char* shown(const Report* report, const char* text, char* out,
                  size_t size);

// Prints `format`, whose one argument is a string, with `text` shown.
void report_text(const Report* report, const char* format, const char* text);

// Prints the line of a clip listed as `name` filed under `number`.
void report_clip(const Report* report, const char* name, int32_t number);
