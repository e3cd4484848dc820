// The command runner against Windows' own command interpreter (under
// Wine, Wine's cmd.exe).
#include <gtest/gtest.h>
#include <string.h>

#include "command_runner.h"
#include "test_util.h"

// The status is the low 16 bits of the exit code read as signed: 65539 is 65536 + 3 and gives 3,
// while 32768 has only the top bit set and gives -32768.
TEST(RunCommandWin32, ExitCodesCutTo16Bits) {
  struct Case {
    const char* line;
    int16_t status;
  } cases[] = {
      {"exit 0", 0},     {"exit 3", 3},          {"exit 65536", 0},
      {"exit 65539", 3}, {"exit 32768", -32768},
  };
  for (const Case& c : cases) {
    Error err;
    EXPECT_EQ(run_command(c.line, &err), c.status) << c.line;
  }
}

TEST(RunCommandWin32, ComspecNamingNoFile) {
  ScopedEnv comspec("COMSPEC", "C:\\no\\such\\cmd.exe");
  Error err;
  EXPECT_EQ(run_command("exit 0", &err), -1);
  // The status alone would not tell the user what to mend, so the error text must hold the
  // variable together with its value.
  EXPECT_NE(strstr(shown_error(err).text, "COMSPEC=C:\\no\\such\\cmd.exe"),
            nullptr)
      << shown_error(err).text;
}

TEST(RunCommandWin32, FindsCmdExeAlongPathWithoutComspec) {
  ScopedEnv comspec("COMSPEC", nullptr);
  Error err;
  EXPECT_EQ(run_command("exit 5", &err), 5);
}

TEST(RunCommandWin32, ListsAndDeletes) {
  ScratchFolder dir;
  write_file("b.mp4", "");
  write_file("a.mp4", "");
  Error err;
  EXPECT_EQ(run_command(LIST_NEW_CLIPS, &err), 0);
  // The files are made b first, so this order comes from the listing's own sort; each name ends in
  // CR LF, the last one too.
  EXPECT_EQ(read_file(LIST_FILE), "a.mp4\r\nb.mp4\r\n");
  EXPECT_EQ(run_command(DELETE_LIST_FILE, &err), 0);
  EXPECT_FALSE(exists(LIST_FILE));
}
