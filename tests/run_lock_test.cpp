// The hold on a video folder: one holder at a time, whatever path leads
// to the folder, and never outliving its process.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "run_lock.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

// A fresh folder `v` in a temporary folder of the test's own.
class RunLockTest : public testing::Test {
 protected:
  void SetUp() override {
    const testing::TestInfo* info =
        testing::UnitTest::GetInstance()->current_test_info();
    top_ = fs::temp_directory_path() /
           ("clip-transfer-lock-" + std::string(info->name()) + "-" +
            std::to_string(pid()));
    // A test program killed earlier may have left a folder under the same process id, and its
    // contents would upset the tests that look at what the folder holds.
    fs::remove_all(top_);
    fs::create_directories(top_ / "v");
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(top_, ignored);
  }
  static long pid() {
#ifdef _WIN32
    return (long)GetCurrentProcessId();
#else
    return (long)getpid();
#endif
  }
  std::string at(const char* name) const {
    return (top_ / name).string();
  }

  fs::path top_;
};

TEST_F(RunLockTest, OneHolderAtATime) {
  Error err;
  // Both holds are asked for within one process, so the exclusion has to work between two RunLocks
  // and not just between processes.
  RunLock first, second;
  ASSERT_EQ(lock_folder(at("v").c_str(), &first, &err), LOCK_HELD)
      << shown_error(err).text;
  EXPECT_EQ(lock_folder(at("v").c_str(), &second, &err), LOCK_BUSY);
  unlock_folder(&first);
  // The RunLock that was refused is used again here: a busy answer leaves it fit for another try.
  ASSERT_EQ(lock_folder(at("v").c_str(), &second, &err), LOCK_HELD)
      << shown_error(err).text;
  unlock_folder(&second);
}

TEST_F(RunLockTest, AnotherPathToTheFolderIsExcludedToo) {
  fs::create_directories(top_ / "w");
  // The path goes through "w" and back out, ending in "v/.", so a hold that compared path strings
  // would miss it. "w" has to exist for the system to resolve the "..".
  std::string detour = (top_ / "w" / ".." / "v" / ".").string();
  Error err;
  RunLock held, other;
  ASSERT_EQ(lock_folder(at("v").c_str(), &held, &err), LOCK_HELD)
      << shown_error(err).text;
  EXPECT_EQ(lock_folder(detour.c_str(), &other, &err), LOCK_BUSY);
#ifndef _WIN32
  // Left out on Windows, where creating a symbolic link may need a privilege.
  fs::create_directory_symlink(top_ / "v", top_ / "link");
  EXPECT_EQ(lock_folder(at("link").c_str(), &other, &err), LOCK_BUSY);
#endif
  unlock_folder(&held);
}

TEST_F(RunLockTest, MissingFolderIsSaidSo) {
  Error err;
  RunLock lock;
  EXPECT_EQ(lock_folder(at("missing").c_str(), &lock, &err), LOCK_NO_FOLDER);
  // A handle of -1 marks a RunLock that holds nothing.
  EXPECT_EQ(lock.handle, -1);
}

#ifdef _WIN32
TEST_F(RunLockTest, HoldingFileGoesWithItsHandle) {
  fs::path file = top_ / "v" / RUN_LOCK_NAME;
  Error err;
  RunLock lock;
  ASSERT_EQ(lock_folder(at("v").c_str(), &lock, &err), LOCK_HELD)
      << shown_error(err).text;
  unlock_folder(&lock);
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RunLockTest, FileLeftByAPowerCutIsTakenOver) {
  fs::path file = top_ / "v" / RUN_LOCK_NAME;
  {
    // An empty file that no process has open stands for the leftover: the file's mere presence
    // must not count as a hold.
    FILE* f = fopen(file.string().c_str(), "wb");
    ASSERT_TRUE(f);
    fclose(f);
  }
  Error err;
  RunLock lock;
  ASSERT_EQ(lock_folder(at("v").c_str(), &lock, &err), LOCK_HELD)
      << shown_error(err).text;
  unlock_folder(&lock);
  EXPECT_FALSE(fs::exists(file));
}
#else
TEST_F(RunLockTest, KilledHolderLeavesNothingHeld) {
  // The child reports through this pipe once it has tried for the hold, so the parent can't get to
  // the folder first.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Error err;
    RunLock lock;
    char held = lock_folder(at("v").c_str(), &lock, &err) == LOCK_HELD;
    if (write(ready[1], &held, 1) != 1)
      _exit(1);
    // Keeps the child alive, and with it the hold, until the parent kills it.
    pause();
    _exit(0);
  }
  // With the parent's copy of the write end closed, a child that dies before writing ends the read
  // with 0 bytes instead of leaving it waiting forever.
  close(ready[1]);
  char held = 0;
  ASSERT_EQ(read(ready[0], &held, 1), 1);
  close(ready[0]);
  ASSERT_TRUE(held);
  Error err;
  RunLock lock;
  EXPECT_EQ(lock_folder(at("v").c_str(), &lock, &err), LOCK_BUSY);
  // SIGKILL can't be caught, so no unlocking code runs in the child. Waiting for its end matters
  // too: until then its descriptors may still be open and the folder busy.
  kill(child, SIGKILL);
  waitpid(child, NULL, 0);
  EXPECT_EQ(lock_folder(at("v").c_str(), &lock, &err), LOCK_HELD)
      << shown_error(err).text;
  unlock_folder(&lock);
  // Nothing was left in the folder to hold it.
  EXPECT_TRUE(fs::is_empty(top_ / "v"));
}

TEST_F(RunLockTest, ProgramsStartedDoNotKeepTheHold) {
  Error err;
  RunLock lock;
  ASSERT_EQ(lock_folder(at("v").c_str(), &lock, &err), LOCK_HELD)
      << shown_error(err).text;
  // "ls" lists its own open descriptors, which it inherits through the shell. grep exits with 0 if
  // one of them leads to the folder, so any other status means that the hold was not passed on.
  std::string probe = "ls -l /proc/self/fd/ | grep -q -- '" + at("v") + "$'";
  EXPECT_NE(system(probe.c_str()), 0);
  unlock_folder(&lock);
}
#endif
