#include <gtest/gtest.h>

#include "command_line.h"

struct CommandLineCase {
  std::vector<const char*> args;  // after the program name
  CommandLine on_posix;
  CommandLine on_windows;
};

TEST(ReadCommandLine, OnlyALoneHelpOrVersionIsAnswered) {
  const CommandLineCase cases[] = {
      {{}, RUN_TRANSFER, RUN_TRANSFER},
      {{"--help"}, SHOW_USAGE, SHOW_USAGE},
      {{"-h"}, SHOW_USAGE, SHOW_USAGE},
      {{"/?"}, RUN_TRANSFER, SHOW_USAGE},
      {{"--version"}, SHOW_VERSION, SHOW_VERSION},
      // Anything else is ignored, as it always was: the run goes ahead.
      {{"--help", "x"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"x", "--help"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"--version", "--help"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"--HELP"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"-help"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"--help="}, RUN_TRANSFER, RUN_TRANSFER},
      {{"-V"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"-?"}, RUN_TRANSFER, RUN_TRANSFER},
      {{"/h"}, RUN_TRANSFER, RUN_TRANSFER},
      {{""}, RUN_TRANSFER, RUN_TRANSFER},
      {{"--"}, RUN_TRANSFER, RUN_TRANSFER},
  };
  for (const CommandLineCase& c : cases) {
    std::vector<const char*> argv = {"clip-transfer"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    for (const char* a : c.args)
      shown += std::string(" [") + a + "]";
    EXPECT_EQ(read_command_line((int)argv.size(), argv.data(), false),
              c.on_posix)
        << shown;
    EXPECT_EQ(read_command_line((int)argv.size(), argv.data(), true),
              c.on_windows)
        << shown;
  }
}
