// What the command line asks of the tool. It takes no options: a lone
// request for its usage or its version is answered, and any other
// argument is refused before anything is touched, so that a user who asks
// for something the tool doesn't do never gets a real run instead.
#pragma once

enum CommandLine {
  RUN_TRANSFER,  // no argument
  SHOW_USAGE,    // "--help" or "-h" alone; "/?" alone on Windows
  SHOW_VERSION,  // "--version" alone
  BAD_ARGUMENT,  // anything else: refused, with the usage
};

// Reads argv[1..argc-1]. `windows` adds the Windows spelling "/?". For
// BAD_ARGUMENT, `*bad` is the index in argv of the argument to name: the
// first that is not taken, or the second where the first would be taken
// alone.
CommandLine read_command_line(int argc, const char* const* argv, bool windows,
                              int* bad);

// The line that names a refused argument, a printf format with one %s, in
// code page 932 when `cp932`, else in UTF-8.
const char* bad_argument_format(bool cp932);
