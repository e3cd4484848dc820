/*
 * Decides from argc and argv whether to run, show usage or version, or refuse, and supplies the
 * refusal text.
 */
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
  // A request counts only when it stands alone: `--help --version` is refused with *bad = 2, `foo
  // --help` with *bad = 1. `bad` is written on refusal only.
  if (first != BAD_ARGUMENT && argc == 2)
    return first;
  *bad = first == BAD_ARGUMENT ? 1 : 2;
  return BAD_ARGUMENT;
}

// Both texts hold a single %s, for the refused argument.
const char* bad_argument_format(bool cp932) {
  // 引数「%s」は使えないため、何も移動しませんでした。
  if (cp932)
    return "\x88\xf8\x90\x94\x81\x75%s\x81\x76\x82\xcd\x8e\x67\x82\xa6\x82\xc8"
           "\x82\xa2\x82\xbd\x82\xdf\x81\x41\x89\xbd\x82\xe0\x88\xda\x93\xae"
           "\x82\xb5\x82\xdc\x82\xb9\x82\xf1\x82\xc5\x82\xb5\x82\xbd\x81\x42\n";
  return "引数「%s」は使えないため、何も移動しませんでした。\n";
}
