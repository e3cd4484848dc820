/*
 * Runs a table of argument lists through read_command_line, each once under POSIX and once under
 * Windows rules, which one build can do because the platform is a parameter. The verdict is
 * compared in both passes, the refused argument's index only where refusal is expected.
 */
#include <gtest/gtest.h>

#include "command_line.h"

struct CommandLineCase {
  std::vector<const char*> args;  // after the program name
  CommandLine on_posix;
  CommandLine on_windows;
  // Counted as in argv, with the program name at 0: for "--help" "x" the refused "x" is 2.
  int bad;  // the argument named when refused
};

TEST(ReadCommandLine, OnlyALoneHelpOrVersionIsTaken) {
  const CommandLineCase cases[] = {
      {{}, RUN_TRANSFER, RUN_TRANSFER, 0},
      {{"--help"}, SHOW_USAGE, SHOW_USAGE, 0},
      {{"-h"}, SHOW_USAGE, SHOW_USAGE, 0},
      {{"/?"}, BAD_ARGUMENT, SHOW_USAGE, 1},
      {{"--version"}, SHOW_VERSION, SHOW_VERSION, 0},
      // Anything else is refused, naming the argument that can't be taken.
      {{"--dry-run"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"/media/card"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"--help", "x"}, BAD_ARGUMENT, BAD_ARGUMENT, 2},
      {{"x", "--help"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"--version", "--help"}, BAD_ARGUMENT, BAD_ARGUMENT, 2},
      {{"x", "/?"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"--HELP"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"-help"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"--help="}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"-V"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"-?"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"/h"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{""}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
      {{"--"}, BAD_ARGUMENT, BAD_ARGUMENT, 1},
  };
  for (const CommandLineCase& c : cases) {
    // No null pointer follows the last argument here, so the reader must stop by the count.
    std::vector<const char*> argv = {"clip-transfer"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    std::string shown;
    // Brackets keep an empty argument visible in a failure message, as " []".
    for (const char* a : c.args)
      shown += std::string(" [") + a + "]";
    for (bool windows : {false, true}) {
      // Reset for each pass, so an index left by the POSIX pass can't satisfy the Windows one.
      int bad = 0;
      CommandLine got =
          read_command_line((int)argv.size(), argv.data(), windows, &bad);
      CommandLine want = windows ? c.on_windows : c.on_posix;
      EXPECT_EQ(got, want) << shown << (windows ? " on Windows" : "");
      // For "/?" this compares the index 1 on POSIX only; Windows accepts it.
      if (want == BAD_ARGUMENT) {
        EXPECT_EQ(bad, c.bad) << shown;
      }
    }
  }
}
