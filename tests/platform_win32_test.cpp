// The Windows side of the platform layer, against Windows' own command
// interpreter (under Wine, Wine's cmd.exe).
#include <direct.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <windows.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "command_runner.h"
#include "platform.h"

namespace fs = std::filesystem;

// A fresh temporary folder, made the current folder for the test's life.
class ScratchFolder {
 public:
  ScratchFolder() {
    // The folder to return to has to be read before the change of folder, as nothing else
    // remembers it.
    old_ = fs::current_path();
    // The process id keeps test programs running side by side apart, and the counter keeps the
    // folders of one process apart: the first two in process 812 end in "-812-0" and "-812-1".
    path_ = fs::temp_directory_path() /
            ("clip-transfer-test-" + std::to_string(GetCurrentProcessId()) +
             "-" + std::to_string(counter_++));
    fs::create_directories(path_);
    fs::current_path(path_);
  }
  ~ScratchFolder() {
    // Windows refuses to remove a folder that is a process's current one, so the way back comes
    // before the removal. The error code keeps a failed removal from throwing out of the
    // destructor.
    fs::current_path(old_);
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }

 private:
  static int counter_;
  fs::path old_, path_;
};
int ScratchFolder::counter_ = 0;

static void write_file(const char* path, const std::string& bytes) {
  // Binary mode keeps a "\n" from growing into "\r\n". The stream is a temporary, so the file is
  // flushed and closed by the end of the statement and the code under test can open, move or
  // delete it.
  std::ofstream(path, std::ios::binary) << bytes;
}

static std::string read_file(const char* path) {
  // Text mode would fold "\r\n" into "\n" and hide the line ends that ListsAndDeletes compares. A
  // file that can't be opened reads as an empty string, not as an error.
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sets COMSPEC for a scope; nullptr unsets it.
class ScopedComspec {
 public:
  explicit ScopedComspec(const char* value) {
    // The pointer leads into the C runtime's environment, which _putenv_s may change, so the value
    // is copied into old_ before the variable is set.
    const char* old = getenv("COMSPEC");
    had_ = old != nullptr;
    if (had_)
      old_ = old;
    _putenv_s("COMSPEC", value ? value : "");
  }
  ~ScopedComspec() { _putenv_s("COMSPEC", had_ ? old_.c_str() : ""); }

 private:
  bool had_;
  std::string old_;
};

TEST(RunCommandWin32, ExitCodesCutTo16Bits) {
  struct Case {
    const char* line;
    int16_t status;
  } cases[] = {
      {"exit 0", 0},     {"exit 3", 3},          {"exit 65536", 0},
      {"exit 65539", 3}, {"exit 32768", -32768},
  };
  // The status is the low 16 bits of the exit code, read as signed: 65539 is 65536 + 3 and gives
  // 3, while 32768 sets just the top bit and gives -32768.
  for (const Case& c : cases) {
    Error err;
    EXPECT_EQ(run_command(c.line, &err), c.status) << c.line;
  }
}

TEST(RunCommandWin32, ComspecNamingNoFile) {
  ScopedComspec comspec("C:\\no\\such\\cmd.exe");
  Error err;
  // A COMSPEC that is set but wrong is an error of its own: no search along PATH steps in, and the
  // text names the value that was tried.
  EXPECT_EQ(run_command("exit 0", &err), -1);
  EXPECT_NE(strstr(err.text, "COMSPEC=C:\\no\\such\\cmd.exe"), nullptr)
      << err.text;
}

TEST(RunCommandWin32, FindsCmdExeAlongPathWithoutComspec) {
  ScopedComspec comspec(nullptr);
  Error err;
  EXPECT_EQ(run_command("exit 5", &err), 5);
}

TEST(RunCommandWin32, ListsAndDeletes) {
  ScratchFolder dir;
  // Created in reverse, so that the expected list shows an order by name and not by creation.
  write_file("b.mp4", "");
  write_file("a.mp4", "");
  Error err;
  EXPECT_EQ(run_command(LIST_NEW_CLIPS, &err), 0);
  // The exact comparison also shows that the list file doesn't list itself.
  EXPECT_EQ(read_file(LIST_FILE), "a.mp4\r\nb.mp4\r\n");
  EXPECT_EQ(run_command(DELETE_LIST_FILE, &err), 0);
  EXPECT_EQ(GetFileAttributesA(LIST_FILE), INVALID_FILE_ATTRIBUTES);
}

TEST(MoveFileWin32, NeverReplacesAnExistingFile) {
  ScratchFolder dir;
  CreateDirectoryA("to", NULL);
  write_file("clip.mp4", "new");
  write_file("to\\MAQ00101.mp4", "old");
  Error err;
  EXPECT_FALSE(move_file("clip.mp4", "to\\MAQ00101.mp4", &err));
  EXPECT_EQ(err.code, OS_EXISTS);
  // The two files differ in content, so these reads would show a replaced target as well as a lost
  // source.
  EXPECT_EQ(read_file("clip.mp4"), "new");
  EXPECT_EQ(read_file("to\\MAQ00101.mp4"), "old");

  // The refused source then moves to a free name, which shows that the refusal left it usable.
  EXPECT_TRUE(move_file("clip.mp4", "to\\MAQ00102.mp4", &err)) << err.text;
  EXPECT_EQ(read_file("to\\MAQ00102.mp4"), "new");
  EXPECT_FALSE(move_file("clip.THM", "to\\MAQ00102.THM", &err));
  EXPECT_EQ(err.code, OS_NOT_FOUND);
}

// A fresh folder on another volume than the scratch folders, removed with
// the test; empty where there is none. Under Wine, Z:\dev\shm is a tmpfs
// while the temporary folder is on the disk.
class OtherVolume {
 public:
  OtherVolume() {
    DWORD attributes = GetFileAttributesA("Z:\\dev\\shm");
    // The failure value has to be tested first: it has all bits set, so the directory bit alone
    // would pass for a missing path.
    if (attributes == INVALID_FILE_ATTRIBUTES ||
        !(attributes & FILE_ATTRIBUTE_DIRECTORY))
      return;
    path_ = "Z:\\dev\\shm\\clip-transfer-test-" +
            std::to_string(GetCurrentProcessId());
    fs::create_directories(path_);
  }
  ~OtherVolume() {
    std::error_code ignored;
    // An empty path means that the constructor made no folder, so there is none to remove.
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

TEST(MoveFileWin32, AcrossVolumesCopiesWholeAndRemovesTheSource) {
  ScratchFolder dir;
  OtherVolume other;
  if (other.path().empty())
    GTEST_SKIP() << "no other volume here";
  // The 17 bytes over 3 MiB make the last block a short one, so a copy that handles just full
  // blocks would lose the end.
  std::string video(3 * 1024 * 1024 + 17, 'v');  // several blocks
  for (size_t i = 0; i < video.size(); i += 4096)
    video[i] = (char)i;
  write_file("clip.mp4", video);
  std::string to = other.path() + "\\MAQ00101.mp4";
  Error err;
  ASSERT_TRUE(move_file("clip.mp4", to.c_str(), &err)) << err.text;
  EXPECT_FALSE(fs::exists("clip.mp4"));
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 3 MiB strings on a failure.
  EXPECT_TRUE(read_file(to.c_str()) == video);
  EXPECT_FALSE(fs::exists(to + ".part"));
}

TEST(MoveFileWin32, AcrossVolumesRefusalsLeaveEverythingAsItWas) {
  ScratchFolder dir;
  OtherVolume other;
  if (other.path().empty())
    GTEST_SKIP() << "no other volume here";
  std::string to = other.path() + "\\MAQ00101.mp4";
  // The first pass has the target name taken, the second the ".part" name beside it; either one
  // must stop the move.
  for (std::string existing : {to, to + ".part"}) {
    write_file("clip.mp4", "new");
    write_file(existing.c_str(), "old");
    Error err;
    EXPECT_FALSE(move_file("clip.mp4", to.c_str(), &err)) << existing;
    EXPECT_EQ(err.code, ERROR_ALREADY_EXISTS) << err.text;
    EXPECT_EQ(read_file("clip.mp4"), "new");
    EXPECT_EQ(read_file(existing.c_str()), "old");
    // True in the first pass, where the target is the old file, and false in the second, where a
    // refused move must not have created it.
    EXPECT_EQ(fs::exists(to), existing == to);
    // Without this the target of the first pass would still be there to cause the refusal in the
    // second.
    fs::remove(existing);
  }
}

TEST(RemoveTempFiles, RemovesOnlyTheToolsTemporaryFiles) {
  ScratchFolder dir;
  fs::create_directory("v");
  for (const char* name :
       {"MAQ00101.mp4.part", "MAQ00101.THM.part", "MAQ00101.mp4", "notes.part"})
    write_file((std::string("v\\") + name).c_str(), name);
  // Both halves of a name count: "MAQ00101.mp4" lacks the ".part" ending, and "notes.part" has the
  // ending but no clip name before it.
  remove_temp_files("v");
  EXPECT_FALSE(fs::exists("v\\MAQ00101.mp4.part"));
  EXPECT_FALSE(fs::exists("v\\MAQ00101.THM.part"));
  EXPECT_TRUE(fs::exists("v\\MAQ00101.mp4"));
  EXPECT_TRUE(fs::exists("v\\notes.part"));
}
