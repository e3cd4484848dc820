// The tool's own command interpreter, run as the tool runs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program.h"
#include "test_util.h"

// Gives the exit status of one command line run in the current folder, which each test first makes
// a ScratchFolder. If the interpreter's path can't be had it returns -100, which differs from the
// 0, 1 and 2 that the tests expect.
static int run(const std::string& command) {
  char interpreter[4096];
  if (!own_interpreter(interpreter, sizeof interpreter))
    return -100;
  Error err;
  return spawn_and_wait(interpreter, command.c_str(), NULL, &err);
}

TEST(StandIn, ListsMatchingFilesInBothOrders) {
  ScratchFolder dir;
  mkdir("v", 0755);
  // Each ? stands for one character, so MAQ0001.mp4, with four digits, must stay out of the
  // listing, while maq00042.MP4 must be in it because case is ignored.
  for (const char* name : {"MAQ00007.mp4", "maq00042.MP4", "MAQ00013.mp4",
                           "MAQ00099.THM", "MAQ0001.mp4", "x.mp4"})
    write_file(std::string("v/") + name, "");
  mkdir("v/MAQ00500.mp4", 0755);              // a folder is not listed
  symlink("MAQ00007.mp4", "v/MAQ00300.mp4");  // a link to a file is
  symlink("missing", "v/MAQ00400.mp4");       // a dangling link is not

  // Order ignores case too: by byte value the lowercase maq00042.MP4 would come first here, ahead
  // of MAQ00300.mp4, and last in the ascending list.
  ASSERT_EQ(run("dir /B /O-N v\\MAQ?????.mp4 > out.txt"), 0);
  EXPECT_EQ(read_file("out.txt"),
            "MAQ00300.mp4\r\nmaq00042.MP4\r\nMAQ00013.mp4\r\nMAQ00007.mp4\r\n");
  ASSERT_EQ(run("dir /B v\\MAQ?????.mp4 > out.txt"), 0);
  EXPECT_EQ(read_file("out.txt"),
            "MAQ00007.mp4\r\nMAQ00013.mp4\r\nmaq00042.MP4\r\nMAQ00300.mp4\r\n");
}

TEST(StandIn, CreatesTheTargetEvenWhenNothingMatches) {
  ScratchFolder dir;
  write_file("out.txt", "stale listing that is longer than the new one\r\n");
  EXPECT_EQ(run("dir /B *.mp4 > out.txt"), 1);
  EXPECT_TRUE(exists("out.txt"));
  EXPECT_EQ(read_file("out.txt"), "");
  // A missing source folder counts as no match, status 1, and still leaves an empty target.
  EXPECT_EQ(run("dir /B /O-N no\\such\\folder\\*.mp4 > new.txt"), 1);
  EXPECT_EQ(read_file("new.txt"), "");
}

TEST(StandIn, ReplacesALongerListingWhole) {
  ScratchFolder dir;
  write_file("a.mp4", "");
  // These 28 bytes give way to 7, so a target that was not truncated would show a tail of old
  // names.
  write_file("out.txt", "MAQ00042.mp4\r\nMAQ00041.mp4\r\n");
  EXPECT_EQ(run("dir /B *.mp4 > out.txt"), 0);
  EXPECT_EQ(read_file("out.txt"), "a.mp4\r\n");
}

TEST(StandIn, LeavesOutNamesNoLineCanHold) {
  ScratchFolder dir;
  // A listing holds one name per line, so a CR or LF would split a name in two, and 0x1A is the
  // DOS end-of-text mark. Skipping such names doesn't change the status.
  for (const char* name : {"a\nb.mp4", "c\rd.mp4", "e\x1a.mp4", "ok.mp4"})
    write_file(name, "kept");
  EXPECT_EQ(run("dir /B *.mp4 > out.txt"), 0);
  EXPECT_EQ(read_file("out.txt"), "ok.mp4\r\n");
  EXPECT_EQ(read_file("a\nb.mp4"), "kept");
  EXPECT_EQ(read_file("c\rd.mp4"), "kept");
  EXPECT_EQ(read_file("e\x1a.mp4"), "kept");
}

TEST(StandIn, TargetThatCannotBeMadeIsAnError) {
  ScratchFolder dir;
  write_file("a.mp4", "");
  // Status 2 sets a failed target apart from 1, an empty match.
  EXPECT_EQ(run("dir /B *.mp4 > no\\such\\folder\\out.txt"), 2);
}

TEST(StandIn, WritesOnlyIntoARegularFile) {
  ScratchFolder dir;
  write_file("a.mp4", "");
  write_file("outside.txt", "precious");
  symlink("outside.txt", "link.txt");
  symlink("missing.txt", "dangling.txt");
  mkfifo("fifo.txt", 0644);  // no reader: an open would wait for ever
  mkdir("folder.txt", 0755);
  // link.txt is refused although it leads to a regular file: the name itself must be one.
  for (const char* target :
       {"link.txt", "dangling.txt", "fifo.txt", "folder.txt", "/dev/null"})
    EXPECT_EQ(run(std::string("dir /B *.mp4 > ") + target), 2) << target;
  EXPECT_EQ(read_file("outside.txt"), "precious");
  EXPECT_FALSE(exists("missing.txt"));
  struct stat st;
  // lstat looks at the link itself, so this also shows that it was not replaced by a file.
  EXPECT_EQ(lstat("link.txt", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(lstat("fifo.txt", &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

TEST(StandIn, DelRemovesOneFile) {
  ScratchFolder dir;
  write_file("file_list.txt", "x");
  write_file("other.txt", "x");
  EXPECT_EQ(run("del file_list.txt"), 0);
  EXPECT_FALSE(exists("file_list.txt"));
  EXPECT_TRUE(exists("other.txt"));
  EXPECT_NE(run("del file_list.txt"), 0);
  // other.txt would match the pattern, so its survival shows that none was expanded.
  EXPECT_NE(run("del *.txt"), 0);  // no wildcards: that is a name
  EXPECT_TRUE(exists("other.txt"));
}

TEST(StandIn, RunsNothingElse) {
  ScratchFolder dir;
  // The line with & begins with a valid dir command, yet is refused whole.
  for (const char* line : {"echo hi > out.txt", "touch pwned", "cmd /c dir",
                           "dir *.mp4 & touch pwned", "type nul > pwned"}) {
    EXPECT_EQ(run(line), 2) << line;
  }
  EXPECT_FALSE(exists("pwned"));
  EXPECT_FALSE(exists("out.txt"));
}
