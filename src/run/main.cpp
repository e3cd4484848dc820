#include <stdio.h>
#include <string.h>

#include "command_line.h"
#include "console.h"
#include "files.h"
#include "messages.h"
#include "terminal_text.h"
#include "transfer_run.h"

// Exit status of a command line the tool doesn't take.
static const int USAGE_ERROR = 2;

// Prints `text` onto `stream`; false when it could not be written whole.
static bool print_whole(FILE* stream, const char* text) {
  // In one write, as console_print does, so that a console gets whole
  // characters.
  return console_write(stream, text, strlen(text)) && fflush(stream) == 0 &&
         !ferror(stream);
}

// Names the refused argument `arg` on standard error, then the usage.
static void refuse(const char* arg) {
  bool cp932 = console_uses_cp932();
  // Shown as a terminal may show it; one longer than any path is named
  // cut short, which still tells it.
  char shown[1024];
  snprintf(shown, sizeof shown, "%s", arg);
  mask_control_bytes(shown);
  char line[sizeof shown + 256];
  snprintf(line, sizeof line, bad_argument_format(cp932), shown);
  print_whole(stderr, line);
  print_whole(stderr, messages(cp932)->usage);
}

// A lone --help or --version is answered without touching anything; any
// other argument is refused, before anything is touched, with status 2.
int main(int argc, char** argv) {
  int bad = 0;
  switch (read_command_line(argc, argv, WINDOWS_NAMES, &bad)) {
    case SHOW_USAGE:
      console_setup();
      return print_whole(stdout, messages(console_uses_cp932())->usage) ? 0 : 1;
    case SHOW_VERSION:
      console_setup();
      return print_whole(stdout, "clip-transfer " CLIP_VERSION "\n") ? 0 : 1;
    case BAD_ARGUMENT:
      console_setup();
      refuse(argv[bad]);
      return USAGE_ERROR;
    case RUN_TRANSFER:
      break;
  }
  return transfer_run();
}
