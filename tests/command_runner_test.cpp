#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "command_runner.h"
#include "interrupt.h"
#include "program.h"
#include "test_util.h"

// A fake interpreter: a shell script that records how it was started
// (the number of arguments, its own path, then each argument).
static std::string fake(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body + "\n", 0755);
  return path;
}

static const char RECORD_ARGS[] =
    "printf '%s\\n' \"$#\" \"$0\" \"$@\" > args.txt";

TEST(RunCommand, StartsComspecWithSlashCAndTheLineAsOneArgument) {
  ScratchFolder dir;
  std::string cmd = fake(dir.path() + "/fake cmd", RECORD_ARGS);
  ScopedEnv comspec("COMSPEC", cmd.c_str());
  Error err;
  EXPECT_EQ(run_command(LIST_VIDEO_FOLDER, &err), 0);
  EXPECT_EQ(read_file("args.txt"),
            "2\n" + cmd +
                "\n/c\ndir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > "
                "file_list.txt\n");
}

TEST(RunCommand, ExitCodes) {
  struct Case {
    const char* body;
    int16_t status;
  } cases[] = {
      {"exit 0", 0},
      {"exit 1", 1},
      {"exit 255", 255},
      // POSIX exit codes have 8 bits, so the 16-bit cut never shows here.
      {"kill -KILL $$", 128 + 9},
      {"kill -TERM $$", 128 + 15},
  };
  ScratchFolder dir;
  for (const Case& c : cases) {
    std::string cmd = fake(dir.path() + "/cmd.sh", c.body);
    ScopedEnv comspec("COMSPEC", cmd.c_str());
    Error err;
    EXPECT_EQ(run_command("dir", &err), c.status) << c.body;
    // What a failed listing is reported with.
    char want[512];
    snprintf(want, sizeof want, "%s: 終了コード 0x%X", cmd.c_str(),
             (unsigned)c.status);
    if (c.status != 0) {
      EXPECT_STREQ(shown_error(err).text, want) << c.body;
    }
  }
}

TEST(RunCommand, ComspecNamingNoFileIsNotReplaced) {
  ScratchFolder dir;
  fake(dir.path() + "/CMD.EXE", RECORD_ARGS);
  ScopedEnv comspec("COMSPEC", (dir.path() + "/missing").c_str());
  ScopedEnv path("PATH", dir.path().c_str());
  Error err;
  EXPECT_EQ(run_command("dir", &err), -1);
  EXPECT_EQ(err.code, ENOENT);
  EXPECT_NE(strstr(shown_error(err).text, "COMSPEC="), nullptr)
      << shown_error(err).text;
  EXPECT_FALSE(exists("args.txt"));
}

TEST(RunCommand, ComspecThatCannotBeStarted) {
  ScratchFolder dir;
  write_file("not-executable", "#!/bin/sh\nexit 0\n", 0644);
  ScopedEnv comspec("COMSPEC", (dir.path() + "/not-executable").c_str());
  Error err;
  EXPECT_EQ(run_command("dir", &err), -1);
  EXPECT_EQ(err.code, EACCES);
  EXPECT_NE(strstr(shown_error(err).text, "execve("), nullptr)
      << shown_error(err).text;
}

// The signals of a program started while the tool handles interrupts and
// ignores a closed pipe: blocked and ignored as the tool's own, not as
// they are across its start.
TEST(RunCommand, ProgramGetsTheToolsSignalMaskAndIgnoredSignals) {
  EXPECT_EXIT(
      {
        interrupt_setup();
        ScratchFolder dir;
        const char* lines = "grep -E '^Sig(Blk|Ign)' /proc/self/status";
        std::string cmd = fake(dir.path() + "/cmd.sh",
                               std::string("exec ") + lines + " > sig.txt");
        ScopedEnv comspec("COMSPEC", cmd.c_str());
        Error err;
        int status = run_command("dir", &err);
        // The same lines of the tool's own status.
        std::string mine;
        FILE* own = fopen("/proc/self/status", "r");
        char line[256];
        while (own && fgets(line, sizeof line, own))
          if (strncmp(line, "SigBlk:", 7) == 0 ||
              strncmp(line, "SigIgn:", 7) == 0)
            mine += line;
        if (own)
          fclose(own);
        std::string theirs = read_file("sig.txt");
        fprintf(stderr, "tool:\n%sprogram:\n%s", mine.c_str(), theirs.c_str());
        _exit(status == 0 && !mine.empty() && theirs == mine ? 7 : 3);
      },
      testing::ExitedWithCode(7), "");
}

TEST(RunCommand, FindsCmdExeAlongPath) {
  ScratchFolder dir;
  mkdir("a", 0755);
  mkdir("b", 0755);
  mkdir("c", 0755);
  mkdir("a/CMD.EXE", 0755);  // a folder is no interpreter
  fake(dir.path() + "/b/CMD.EXE", RECORD_ARGS);
  // The current folder is not searched, nor any folder relative to it.
  fake(dir.path() + "/CMD.EXE", "exit 9");
  fake(dir.path() + "/c/CMD.EXE", "exit 7");
  ScopedEnv comspec("COMSPEC", nullptr);
  std::string path = "::.:c:./c:" + dir.path() + "/a:" + dir.path() +
                     "/b:" + dir.path() + "/c";
  ScopedEnv path_env("PATH", path.c_str());
  Error err;
  EXPECT_EQ(run_command("del file_list.txt", &err), 0);
  EXPECT_EQ(read_file("args.txt"),
            "2\n" + dir.path() + "/b/CMD.EXE\n/c\ndel file_list.txt\n");
}

TEST(RunCommand, FallsBackToTheToolsOwnInterpreter) {
  ScratchFolder dir;
  ScopedEnv comspec("COMSPEC", nullptr);
  ScopedEnv path("PATH", dir.path().c_str());
  Error err;
  // The build puts the test binary beside clip-transfer-cmd.
  char out[4096];
  bool found = own_interpreter(out, sizeof out);
  if (!found)
    GTEST_SKIP() << "no clip-transfer-cmd beside this test binary";
  EXPECT_EQ(run_command("dir /B *.mp4 > file_list.txt", &err), 1);
  EXPECT_TRUE(exists("file_list.txt"));
}

// The tool's output is a stream with a buffer; what it holds when a command
// starts must reach the file before the interpreter writes there. A stream
// of the test's own, given its buffer before its first use, stands in for
// stdout: stdout's buffer can't be changed once it has been written to.
TEST(RunCommand, ToolOutputComesBeforeTheCommands) {
  ScratchFolder dir;
  std::string cmd = fake(dir.path() + "/cmd.sh", "echo child >> out.txt");
  ScopedEnv comspec("COMSPEC", cmd.c_str());

  FILE* out = fopen("out.txt", "ab");
  ASSERT_NE(out, nullptr);
  static char buffer[512];
  setvbuf(out, buffer, _IOFBF, sizeof buffer);
  fputs("before\n", out);
  Error err;
  run_command("dir", &err);
  fputs("after\n", out);
  fclose(out);
  EXPECT_EQ(read_file("out.txt"), "before\nchild\nafter\n");
}
