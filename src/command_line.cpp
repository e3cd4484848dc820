#include "command_line.h"

#include <string.h>

CommandLine read_command_line(int argc, const char* const* argv, bool windows) {
  if (argc != 2)
    return RUN_TRANSFER;
  const char* arg = argv[1];
  if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 ||
      (windows && strcmp(arg, "/?") == 0))
    return SHOW_USAGE;
  if (strcmp(arg, "--version") == 0)
    return SHOW_VERSION;
  return RUN_TRANSFER;
}
