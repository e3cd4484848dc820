#include <errno.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/stat.h>

#include "platform.h"
#include "test_util.h"

TEST(MoveFile, MovesIntoAnotherFolder) {
  ScratchFolder dir;
  mkdir("to", 0755);
  write_file("clip.mp4", "video");
  Error err;
  ASSERT_TRUE(move_file("clip.mp4", "to/MAQ00101.mp4", &err)) << err.text;
  EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_EQ(read_file("to/MAQ00101.mp4"), "video");
}

TEST(MoveFile, NeverReplacesAnExistingFile) {
  ScratchFolder dir;
  mkdir("to", 0755);
  write_file("clip.mp4", "new");
  write_file("to/MAQ00101.mp4", "old");
  Error err;
  EXPECT_FALSE(move_file("clip.mp4", "to/MAQ00101.mp4", &err));
  EXPECT_EQ(err.code, EEXIST);
  EXPECT_STREQ(err.text,
               "renameat2(clip.mp4, to/MAQ00101.mp4): File exists");
  EXPECT_EQ(read_file("clip.mp4"), "new");
  EXPECT_EQ(read_file("to/MAQ00101.mp4"), "old");
}

TEST(MoveFile, MissingSourceIsNotFound) {
  ScratchFolder dir;
  Error err;
  EXPECT_FALSE(move_file("clip.THM", "MAQ00101.THM", &err));
  EXPECT_EQ(err.code, OS_NOT_FOUND);
}

TEST(MoveFile, AnotherFileSystemFailsCleanly) {
  ScratchFolder dir;
  struct stat here, shm;
  if (stat(".", &here) != 0 || stat("/dev/shm", &shm) != 0 ||
      here.st_dev == shm.st_dev)
    GTEST_SKIP() << "/dev/shm is not another file system here";
  std::string to = "/dev/shm/clip-transfer-test-" + std::to_string(getpid());
  write_file("clip.mp4", "video");
  Error err;
  EXPECT_FALSE(move_file("clip.mp4", to.c_str(), &err));
  EXPECT_EQ(err.code, EXDEV);
  EXPECT_EQ(read_file("clip.mp4"), "video");
  EXPECT_FALSE(exists(to));
}

TEST(FindThmSource, TakesASingleCaseVariant) {
  ScratchFolder dir;
  write_file("lower.thm", "");
  write_file("two.thm", "");
  write_file("two.Thm", "");
  struct Case {
    const char* name;
    bool found;
    const char* result;
  } cases[] = {
      {"lower.THM", true, "lower.thm"},
      {"LOWER.THM", true, "lower.thm"},
      {"two.THM", false, "two.THM"},  // two candidates: none is taken
      {"none.THM", false, "none.THM"},
  };
  for (const Case& c : cases) {
    char name[64];
    snprintf(name, sizeof name, "%s", c.name);
    EXPECT_EQ(find_thm_source(name, sizeof name), c.found) << c.name;
    EXPECT_STREQ(name, c.result);
  }
}
