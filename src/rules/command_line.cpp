#include "command_line.h"

#include <string.h>

// What `arg` asks for when it stands alone.
static CommandLine alone(const char* arg, bool windows) {
  if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 ||
      (windows && strcmp(arg, "/?") == 0))
    return SHOW_USAGE;
  if (strcmp(arg, "--version") == 0)
    return SHOW_VERSION;
  return BAD_ARGUMENT;
}

CommandLine read_command_line(int argc, const char* const* argv, bool windows,
                              int* bad) {
  if (argc < 2)
    return RUN_TRANSFER;
  CommandLine first = alone(argv[1], windows);
  if (first != BAD_ARGUMENT && argc == 2)
    return first;
  *bad = first == BAD_ARGUMENT ? 1 : 2;
  return BAD_ARGUMENT;
}

// The one text of the command line, once in UTF-8, as in messages.cpp.
static const char* const UTF8[] = {
    "引数「%s」は使えないため、何も移動しませんでした。\n",
};

#include "command_line-cp932.inc"

const char* bad_argument_format(bool cp932) {
  return cp932 ? CP932[0] : UTF8[0];
}
