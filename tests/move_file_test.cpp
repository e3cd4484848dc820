#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdint.h>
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
  EXPECT_STREQ(err.text, "renameat2(clip.mp4, to/MAQ00101.mp4): File exists");
  EXPECT_EQ(read_file("clip.mp4"), "new");
  EXPECT_EQ(read_file("to/MAQ00101.mp4"), "old");
}

TEST(MoveFile, MissingSourceIsNotFound) {
  ScratchFolder dir;
  Error err;
  EXPECT_FALSE(move_file("clip.THM", "MAQ00101.THM", &err));
  EXPECT_EQ(err.code, OS_NOT_FOUND);
}

// A fresh folder on another file system than the scratch folders, removed
// with the test; path() is empty where there is none.
class OtherVolume {
 public:
  OtherVolume() {
    struct stat here, shm;
    char tmpl[] = "/dev/shm/clip-transfer-test-XXXXXX";
    if (stat(".", &here) == 0 && stat("/dev/shm", &shm) == 0 &&
        here.st_dev != shm.st_dev && mkdtemp(tmpl))
      path_ = tmpl;
  }
  ~OtherVolume() {
    if (!path_.empty() && system(("rm -rf '" + path_ + "'").c_str()) != 0)
      abort();
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

#define NEED_OTHER_VOLUME(v) \
  if ((v).path().empty())    \
  GTEST_SKIP() << "/dev/shm is not another file system here"

static std::string some_bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = (char)(x >> 16);
  }
  return s;
}

TEST(MoveFile, AcrossVolumesCopiesContentModeAndTime) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string video = some_bytes(3 * 1024 * 1024 + 17);  // several blocks
  write_file("clip.mp4", video, 0640);
  struct timespec times[2] = {{1000000000, 0}, {1200000000, 500}};
  ASSERT_EQ(utimensat(AT_FDCWD, "clip.mp4", times, 0), 0);
  std::string to = other.path() + "/MAQ00101.mp4";
  Error err;
  ASSERT_TRUE(move_file("clip.mp4", to.c_str(), &err)) << err.text;
  EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_TRUE(read_file(to) == video);
  EXPECT_FALSE(exists(to + ".part"));
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1200000000);
  EXPECT_EQ(st.st_mtim.tv_nsec, 500);
}

TEST(MoveFile, AcrossVolumesAnEmptyClipStaysAFile) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  write_file("clip.mp4", "");
  std::string to = other.path() + "/MAQ00101.mp4";
  Error err;
  ASSERT_TRUE(move_file("clip.mp4", to.c_str(), &err)) << err.text;
  EXPECT_TRUE(exists(to));
  EXPECT_FALSE(exists("clip.mp4"));
}

TEST(MoveFile, AcrossVolumesRefusalsLeaveEverythingAsItWas) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string to = other.path() + "/MAQ00101.mp4";
  struct Case {
    const char* what;
    std::string existing;  // a file already there, with content "old"
    int code;
    std::string text;
  } cases[] = {
      {"the destination exists", to, EEXIST,
       "rename(clip.mp4, " + to + "): File exists"},
      // Someone else's file under the temporary name is not ours to take.
      {"the temporary name is taken", to + ".part", EEXIST,
       "open(" + to + ".part): File exists"},
  };
  for (const Case& c : cases) {
    write_file("clip.mp4", "new");
    write_file(c.existing, "old");
    Error err;
    EXPECT_FALSE(move_file("clip.mp4", to.c_str(), &err)) << c.what;
    EXPECT_EQ(err.code, c.code) << c.what;
    EXPECT_EQ(err.text, c.text) << c.what;
    EXPECT_EQ(read_file("clip.mp4"), "new") << c.what;
    EXPECT_EQ(read_file(c.existing), "old") << c.what;
    EXPECT_EQ(exists(to), c.existing == to) << c.what;
    EXPECT_EQ(exists(to + ".part"), c.existing != to) << c.what;
    unlink(c.existing.c_str());
  }
}

TEST(MoveFile, AcrossVolumesOnlyRegularFilesAreCopied) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  write_file("target", "video");
  ASSERT_EQ(symlink("target", "link.mp4"), 0);
  ASSERT_EQ(mkfifo("fifo.mp4", 0644), 0);
  for (const char* name : {"link.mp4", "fifo.mp4"}) {
    std::string to = other.path() + "/MAQ00101.mp4";
    Error err;
    EXPECT_FALSE(move_file(name, to.c_str(), &err)) << name;
    EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists(to)) << name;
    EXPECT_FALSE(exists(to + ".part")) << name;
  }
  EXPECT_EQ(read_file("target"), "video");
}

TEST(RemoveTempFiles, RemovesOnlyTheToolsTemporaryFiles) {
  ScratchFolder dir;
  mkdir("v", 0755);
  for (const char* name :
       {"MAQ00101.mp4.part", "MAQ00101.THM.part", "MAQ00101.mp4",
        "MAQ00102.THM", "notes.part", "maq00103.mp4.part"})
    write_file(std::string("v/") + name, name);
  remove_temp_files("v");
  EXPECT_FALSE(exists("v/MAQ00101.mp4.part"));
  EXPECT_FALSE(exists("v/MAQ00101.THM.part"));
  for (const char* name :
       {"MAQ00101.mp4", "MAQ00102.THM", "notes.part", "maq00103.mp4.part"})
    EXPECT_EQ(read_file(std::string("v/") + name), name);
  remove_temp_files("no such folder");  // nothing to do, no failure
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
