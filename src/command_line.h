// What the command line asks of the tool. It takes no options: a lone
// request for its usage or its version is answered, and every other
// command line is ignored, so that the run does its one job.
#pragma once

enum CommandLine {
  RUN_TRANSFER,  // no argument, or any other arguments: ignored
  SHOW_USAGE,    // "--help" or "-h" alone; "/?" alone on Windows
  SHOW_VERSION,  // "--version" alone
};

// Reads argv[1..argc-1]. `windows` adds the Windows spelling "/?".
CommandLine read_command_line(int argc, const char* const* argv, bool windows);
