#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "console.h"
#include "messages.h"
#include "transfer_run.h"

#ifdef _WIN32
static const bool WINDOWS = true;
#else
static const bool WINDOWS = false;
#endif

// Prints `text` and returns the exit status: 0, or 1 when it could not
// be written whole.
static int print_answer(const char* text) {
  // In one write, as console_print does, so that a console gets whole
  // characters.
  fwrite(text, 1, strlen(text), stdout);
  return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}

// A lone --help or --version is answered without touching anything;
// every other argument is ignored, and the tool does its one job.
int main(int argc, char** argv) {
  switch (read_command_line(argc, argv, WINDOWS)) {
    case SHOW_USAGE:
      console_setup();
      return print_answer(messages(console_uses_cp932())->usage);
    case SHOW_VERSION:
      console_setup();
      return print_answer("clip-transfer " CLIP_VERSION "\n");
    case RUN_TRANSFER:
      break;
  }
  return transfer_run();
}
