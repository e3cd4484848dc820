// move_file and the platform's file primitives beneath it, on whichever
// platform the tests run; #ifdef only where the two really differ.
#include <gtest/gtest.h>
#include <stdint.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "move_file.h"
#include "reasons.h"
#include "test_util.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

// How each platform's calls are named in their errors.
#ifdef _WIN32
static const char RENAME_CALL[] = "MoveFileEx";
static const char CREATE_CALL[] = "CreateFile";
#else
static const char RENAME_CALL[] = "renameat2";
static const char CREATE_CALL[] = "open";
#endif

// `a` and `b` joined as the platform's own paths are.
static std::string join(const std::string& a, const std::string& b) {
  return a + PATH_SEP + b;
}

static bool starts_with(const char* text, const std::string& prefix) {
  return std::string(text).compare(0, prefix.size(), prefix) == 0;
}

static bool move(const std::string& source, const std::string& destination,
                 Error* err) {
  MoveContext context{};
  return move_file(source.c_str(), destination.c_str(), MOVE_CLIP,
                   never_abandon, &context, err) == MOVE_DONE;
}

TEST(MoveFile, MovesIntoAnotherFolder) {
  ScratchFolder dir;
  fs::create_directory("to");
  write_file("clip.mp4", "video");
  Error err;
  ASSERT_TRUE(move("clip.mp4", join("to", "MAQ00101.mp4"), &err))
      << shown_error(err).text;
  EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_EQ(read_file(join("to", "MAQ00101.mp4")), "video");
}

TEST(MoveFile, NeverReplacesAnExistingFile) {
  ScratchFolder dir;
  fs::create_directory("to");
  std::string to = join("to", "MAQ00101.mp4");
  write_file("clip.mp4", "new");
  write_file(to, "old");
  Error err;
  EXPECT_FALSE(move("clip.mp4", to, &err));
  EXPECT_EQ(err.code, OS_EXISTS);
  std::string call = std::string(RENAME_CALL) + "(clip.mp4, " + to + "): ";
  EXPECT_TRUE(starts_with(shown_error(err).text, call))
      << shown_error(err).text;
#ifndef _WIN32
  EXPECT_STREQ(shown_error(err).text,
               "renameat2(clip.mp4, to/MAQ00101.mp4): File exists");
#endif
  EXPECT_EQ(read_file("clip.mp4"), "new");
  EXPECT_EQ(read_file(to), "old");
}

TEST(MoveFile, RefusesAFolder) {
  ScratchFolder dir;
  fs::create_directory("to");
  fs::create_directory("dir.mp4");
  write_file(join("dir.mp4", "x"), "inside");
  Error err;
  EXPECT_FALSE(move("dir.mp4", join("to", "MAQ00101.mp4"), &err));
  EXPECT_EQ(err.code, OS_INVALID);
  EXPECT_EQ(read_file(join("dir.mp4", "x")), "inside");
  EXPECT_FALSE(exists(join("to", "MAQ00101.mp4")));
}

TEST(MoveFile, MissingSourceIsNotFound) {
  ScratchFolder dir;
  Error err;
  EXPECT_FALSE(move("clip.THM", "MAQ00101.THM", &err));
  EXPECT_EQ(err.code, OS_NOT_FOUND);
}

// A fresh folder on another volume than the scratch folders, removed with
// the test; path() is empty where there is none. /dev/shm is a tmpfs;
// under Wine it is Z:\dev\shm.
class OtherVolume {
 public:
  OtherVolume() {
#ifdef _WIN32
    const char* candidate = "Z:\\dev\\shm";
#else
    const char* candidate = "/dev/shm";
#endif
    FileId here, there;
    Error err;
    if (!path_identity(".", &here, &err) ||
        !path_identity(candidate, &there, &err) || here.volume == there.volume)
      return;
    path_ = ScratchFolder::fresh_folder(candidate).string();
  }
  ~OtherVolume() {
    std::error_code ignored;
    if (!path_.empty())
      fs::remove_all(path_, ignored);
  }
  const std::string& path() const {
    return path_;
  }

 private:
  std::string path_;
};

#define NEED_OTHER_VOLUME(v) \
  if ((v).path().empty())    \
  GTEST_SKIP() << "no other volume here"

static std::string some_bytes(size_t n) {
  std::string s(n, '\0');
  uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245 + 12345;
    c = (char)(x >> 16);
  }
  return s;
}

TEST(MoveFile, AcrossVolumesCopiesContentAndTimes) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string video = some_bytes(3 * 1024 * 1024 + 17);  // several blocks
  write_file("clip.mp4", video, 0640);
  fs::file_time_type then =
      fs::last_write_time("clip.mp4") - std::chrono::hours(24 * 400);
  fs::last_write_time("clip.mp4", then);
  std::string to = join(other.path(), "MAQ00101.mp4");
  Error err;
  ASSERT_TRUE(move("clip.mp4", to, &err)) << shown_error(err).text;
  EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_TRUE(read_file(to) == video);
  EXPECT_FALSE(exists(to + ".part"));
  EXPECT_TRUE(fs::last_write_time(to) == then);
#ifndef _WIN32
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
#endif
}

TEST(MoveFile, AcrossVolumesAnEmptyClipStaysAFile) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  write_file("clip.mp4", "");
  std::string to = join(other.path(), "MAQ00101.mp4");
  Error err;
  ASSERT_TRUE(move("clip.mp4", to, &err)) << shown_error(err).text;
  EXPECT_TRUE(exists(to));
  EXPECT_EQ(read_file(to), "");
  EXPECT_FALSE(exists("clip.mp4"));
}

TEST(MoveFile, AcrossVolumesRefusalsLeaveEverythingAsItWas) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string to = join(other.path(), "MAQ00101.mp4");
  struct Case {
    const char* what;
    std::string existing;  // a file already there, with content "old"
    std::string call;      // how the error begins
  } cases[] = {
#ifdef _WIN32
      {"the destination exists", to, "MoveFileEx(clip.mp4, " + to + "): "},
#else
      {"the destination exists", to, "rename(clip.mp4, " + to + "): "},
#endif
  };
  for (const Case& c : cases) {
    write_file("clip.mp4", "new");
    write_file(c.existing, "old");
    Error err;
    EXPECT_FALSE(move("clip.mp4", to, &err)) << c.what;
    EXPECT_EQ(err.code, OS_EXISTS) << c.what;
    EXPECT_TRUE(starts_with(shown_error(err).text, c.call))
        << c.what << ": " << shown_error(err).text;
#ifndef _WIN32
    EXPECT_EQ(shown_error(err).text, c.call + "File exists") << c.what;
#endif
    EXPECT_EQ(read_file("clip.mp4"), "new") << c.what;
    EXPECT_EQ(read_file(c.existing), "old") << c.what;
    EXPECT_EQ(exists(to), c.existing == to) << c.what;
    EXPECT_EQ(exists(to + ".part"), c.existing != to) << c.what;
    fs::remove(c.existing);
  }
}

// True when the file system of `folder` makes files without a name.
static bool has_unnamed_files(const std::string& folder) {
  FileId like = {};
  like.mode = 0600;
  File file;
  Error err;
  if (create_unnamed(folder.c_str(), like, &file, &err) != DONE)
    return false;
  close_file(file, "unnamed", NULL);
  return true;
}

// Someone else's file under the temporary name is not ours to take. A copy
// into a file without a name never needs that name, and goes ahead.
TEST(MoveFile, AcrossVolumesATakenTemporaryNameIsLeftAlone) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string to = join(other.path(), "MAQ00101.mp4");
  write_file("clip.mp4", "new");
  write_file(to + ".part", "old");
  Error err;
  bool moved = move("clip.mp4", to, &err);
  EXPECT_EQ(read_file(to + ".part"), "old");
  if (has_unnamed_files(other.path())) {
    ASSERT_TRUE(moved) << shown_error(err).text;
    EXPECT_EQ(read_file(to), "new");
    EXPECT_FALSE(exists("clip.mp4"));
  } else {
    EXPECT_FALSE(moved);
    EXPECT_EQ(err.code, OS_EXISTS);
    std::string call = std::string(CREATE_CALL) + "(" + to + ".part): ";
    EXPECT_TRUE(starts_with(shown_error(err).text, call))
        << shown_error(err).text;
    EXPECT_EQ(read_file("clip.mp4"), "new");
    EXPECT_FALSE(exists(to));
  }
}

// What another program does to the source while it is being copied: run
// from the copy's progress report, after its first bytes.
enum Meddling { APPEND, REPLACE, REMOVE };

struct MeddleCase {
  Meddling what;
  bool copy_stays;     // the copy is filed at the destination
  const char* source;  // what the source name holds afterwards; NULL: none
  const char* reason;  // how the error ends
};

class SourceChangedDuringCopy : public testing::TestWithParam<MeddleCase> {};

TEST_P(SourceChangedDuringCopy, NothingIsLostAndTheReportSaysWhy) {
  const MeddleCase& c = GetParam();
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string video = some_bytes(3 * 1024 * 1024 + 17);
  write_file("clip.mp4", video);
  write_file("newer", "newer bytes");
  struct State {
    Meddling what;
    bool done, meddled, held_off;
  } state = {c.what, false, false, false};
  CopyProgress progress = {
      NULL,
      [](void* context, int64_t) {
        State* s = static_cast<State*>(context);
        if (s->done)
          return;
        s->done = true;
        std::error_code e;
        if (s->what == APPEND) {
#ifndef _WIN32
          // A writer's open waits while the source is held (without
          // O_NONBLOCK: for this very process, until the lease is taken
          // back); where there is no lease it writes.
          int fd = ::open("clip.mp4", O_WRONLY | O_APPEND | O_NONBLOCK);
          s->held_off = fd < 0 && errno == EWOULDBLOCK;
          if (fd >= 0)
            close(fd);
          if (fd < 0)
            return;
#endif
          std::ofstream f("clip.mp4", std::ios::app | std::ios::binary);
          s->meddled = (bool)(f << "more" << std::flush);
        } else if (s->what == REPLACE) {
          fs::rename("newer", "clip.mp4", e);
          s->meddled = !e;
        } else {
          s->meddled = fs::remove("clip.mp4", e);
        }
      },
      NULL, &state};
  MoveContext context{};
  context.progress = &progress;
  std::string to = join(other.path(), "MAQ00101.mp4");
  Error err;
  bool moved = move_file("clip.mp4", to.c_str(), MOVE_CLIP, never_abandon,
                         &context, &err) == MOVE_DONE;
  ASSERT_TRUE(state.done);
#ifdef _WIN32
  // The source is open without sharing writes or removal: nobody can
  // change it while it is copied.
  EXPECT_FALSE(state.meddled);
  EXPECT_TRUE(moved) << shown_error(err).text;
  EXPECT_TRUE(read_file(to) == video);
  return;
#endif
  if (state.held_off) {
    EXPECT_FALSE(moved);
    EXPECT_EQ(std::string(shown_error(err).text),
              "clip.mp4" + std::string(reason(R_BEING_WRITTEN) + 2));
    EXPECT_TRUE(read_file("clip.mp4") == video);
    EXPECT_FALSE(exists(to));
    EXPECT_FALSE(exists(to + ".part"));
    return;
  }
  ASSERT_TRUE(state.meddled);
  EXPECT_FALSE(moved);
  EXPECT_NE(std::string(shown_error(err).text).find(c.reason),
            std::string::npos)
      << shown_error(err).text;
  if (c.copy_stays)
    EXPECT_TRUE(read_file(to) == video);
  else
    EXPECT_FALSE(exists(to));
  if (c.source)
    EXPECT_EQ(read_file("clip.mp4"), c.source == std::string("video")
                                         ? video + "more"
                                         : std::string(c.source));
  else
    EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_FALSE(exists(to + ".part"));
}

static std::string meddling_name(
    const testing::TestParamInfo<MeddleCase>& info) {
  static const char* const names[] = {"Appended", "Replaced", "Removed"};
  return names[info.param.what];
}

INSTANTIATE_TEST_SUITE_P(
    Meddling, SourceChangedDuringCopy,
    testing::Values(
        MeddleCase{APPEND, false, "video",
                   "clip.mp4 はコピー中に書き換えられたため、そのまま残し、"
                   "コピーは削除しました"},
        MeddleCase{REPLACE, true, "newer bytes",
                   "clip.mp4 はコピー中に別のファイルに置き換えられたため、"
                   "元のファイルのコピーを "},
        MeddleCase{REMOVE, true, NULL,
                   "clip.mp4 はコピー中に消えたため、コピーを "}),
    meddling_name);

TEST(MoveFile, AcrossVolumesAnAbandonedCopyLeavesNothing) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string video = some_bytes(1024 * 1024);
  write_file("clip.mp4", video);
  MoveContext context{};
  std::string to = join(other.path(), "MAQ00101.mp4");
  Error err;
  EXPECT_EQ(move_file(
                "clip.mp4", to.c_str(), MOVE_CLIP, [] { return true; },
                &context, &err),
            MOVE_FAILED);
  EXPECT_EQ(err.code, OS_CANCELLED);
  EXPECT_TRUE(read_file("clip.mp4") == video);
  EXPECT_FALSE(exists(to));
  EXPECT_FALSE(exists(to + ".part"));
}

// A run that decided its moves stay on one volume recorded nothing that
// would tell a copy from its source: a move that meets another volume all
// the same copies nothing.
TEST(MoveFile, NoCopyRefusesAnotherVolumeAndLeavesNothing) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  write_file("clip.mp4", "video");
  MoveContext context{};
  context.no_copy = true;
  std::string to = join(other.path(), "MAQ00101.mp4");
  Error err;
  EXPECT_EQ(move_file("clip.mp4", to.c_str(), MOVE_CLIP, never_abandon,
                      &context, &err),
            MOVE_FAILED);
  EXPECT_EQ(err.code, OS_OTHER_VOLUME) << shown_error(err).text;
  EXPECT_EQ(read_file("clip.mp4"), "video");
  EXPECT_FALSE(exists(to));
  EXPECT_FALSE(exists(to + ".part"));
}

#ifndef _WIN32
// A move whose new entry can't be made durable: within one volume on a
// card without a journal the file already has its new name, and what the
// medium holds is unknown; onto another volume the copy goes again and
// the source stays, unknown to the medium only where no journal keeps
// the removal. The folder's sync fails through a handle that is no file.
TEST(MoveFile, AFailedSettleSaysWhetherTheMediumIsKnown) {
  struct Case {
    const char* what;
    bool across;
    bool no_journal;
    MoveOutcome outcome;
    bool renamed;  // the file has its new name, the source is gone
  } cases[] = {
      {"renamed without a journal", false, true, MOVE_UNSETTLED, true},
      {"copied, with a journal", true, false, MOVE_FAILED, false},
      {"copied, without a journal", true, true, MOVE_UNSETTLED, false},
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    OtherVolume other;
    if (c.across && other.path().empty())
      continue;  // no other volume here
    std::string folder = c.across ? other.path() : "to";
    if (!c.across)
      fs::create_directory(folder);
    write_file("clip.mp4", "video");
    HeldFolders folders{};
    folders.names[0] = folder;
    folders.handles[0] = -1;
    folders.count = 1;
    MoveContext context{};
    context.no_journal = c.no_journal;
    context.open_folders = &folders;
    std::string to = join(folder, "MAQ00101.mp4");
    Error err;
    EXPECT_EQ(move_file("clip.mp4", to.c_str(), MOVE_CLIP, never_abandon,
                        &context, &err),
              c.outcome)
        << c.what;
    EXPECT_TRUE(starts_with(shown_error(err).text, "fsync(" + folder + "): "))
        << c.what << ": " << shown_error(err).text;
    EXPECT_EQ(exists(to), c.renamed) << c.what;
    EXPECT_EQ(exists("clip.mp4"), !c.renamed) << c.what;
  }
}
#endif

// Within one volume a move is one step: nothing to give up.
TEST(MoveFile, WithinAVolumeAnInterruptChangesNothing) {
  ScratchFolder dir;
  write_file("clip.mp4", "video");
  MoveContext context{};
  Error err;
  ASSERT_EQ(move_file(
                "clip.mp4", "MAQ00101.mp4", MOVE_CLIP, [] { return true; },
                &context, &err),
            MOVE_DONE)
      << shown_error(err).text;
  EXPECT_EQ(read_file("MAQ00101.mp4"), "video");
}

TEST(MoveFile, AcrossVolumesOnlyRegularFilesAreCopied) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  write_file("target", "video");
  fs::create_directory("folder.mp4");
  std::vector<std::string> names = {"folder.mp4"};
#ifndef _WIN32
  ASSERT_EQ(symlink("target", "link.mp4"), 0);
  ASSERT_EQ(mkfifo("fifo.mp4", 0644), 0);
  names.push_back("link.mp4");
  names.push_back("fifo.mp4");
#endif
  for (const std::string& name : names) {
    std::string to = join(other.path(), "MAQ00101.mp4");
    Error err;
    EXPECT_FALSE(move(name, to, &err)) << name;
    EXPECT_TRUE(exists(name)) << name;
    EXPECT_FALSE(exists(to)) << name;
    EXPECT_FALSE(exists(to + ".part")) << name;
  }
  EXPECT_EQ(read_file("target"), "video");
}

// Another program's file open to write, as the test's own open stands
// for: POSIX, a descriptor; Windows, a handle that shares everything.
struct Writer {
  explicit Writer(const char* path) {
#ifdef _WIN32
    handle = CreateFileA(path, GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, 0, NULL);
    open = handle != INVALID_HANDLE_VALUE;
#else
    fd = ::open(path, O_WRONLY | O_APPEND);
    open = fd >= 0;
#endif
  }
  // Writes `bytes` at the file's end, wherever its name is now.
  bool write(const std::string& bytes) {
#ifdef _WIN32
    DWORD n = 0;
    return SetFilePointer(handle, 0, NULL, FILE_END) !=
               INVALID_SET_FILE_POINTER &&
           WriteFile(handle, bytes.data(), (DWORD)bytes.size(), &n, NULL) &&
           n == bytes.size();
#else
    return ::write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size();
#endif
  }
  ~Writer() {
#ifdef _WIN32
    if (open)
      CloseHandle(handle);
#else
    if (open)
      close(fd);
#endif
  }
  bool open;
#ifdef _WIN32
  HANDLE handle;
#else
  int fd;
#endif
};

// A file another program has open to write is not moved, within a volume
// or onto another, and is named in the reason.
TEST(MoveFile, AFileBeingWrittenIsNotMoved) {
  ScratchFolder dir;
  OtherVolume other;
  fs::create_directory("to");
  std::vector<std::string> folders = {"to"};
  if (!other.path().empty())
    folders.push_back(other.path());
  write_file("clip.mp4", "video so far");
  Writer writer("clip.mp4");
  ASSERT_TRUE(writer.open);
  for (const std::string& folder : folders) {
    std::string to = join(folder, "MAQ00101.mp4");
    Error err;
    EXPECT_FALSE(move("clip.mp4", to, &err)) << folder;
    EXPECT_EQ(std::string(shown_error(err).text),
              "clip.mp4" + std::string(reason(R_BEING_WRITTEN) + 2))
        << folder;
    EXPECT_EQ(read_file("clip.mp4"), "video so far");
    EXPECT_FALSE(exists(to)) << folder;
  }
}

// A file another program is writing is renamed on one volume with a
// journal, where the rename keeps it whole: the writer's later bytes land
// in the filed file. It is held off where its move may copy, or onto a
// card without a journal; a clip also where a rename keeps no writer
// (Windows).
TEST(MoveFile, AFileBeingWrittenIsHeldOffOnlyWhereARenameMayNotKeepIt) {
  struct Case {
    const char* what;
    bool no_copy, no_journal;
    bool moved;
  } cases[] = {
      {"one volume", true, false, true},
      {"moves that may copy", false, false, false},
      {"a card without a journal", true, true, false},
  };
  struct Role {
    MoveRole role;
    const char* name;
  } roles[] = {{MOVE_THM, "clip.THM"}, {MOVE_CLIP, "clip.mp4"}};
  for (const Role& r : roles) {
    for (const Case& c : cases) {
      ScratchFolder dir;
      fs::create_directory("to");
      write_file(r.name, "thumb");
      MoveContext context{};
      context.no_copy = c.no_copy;
      context.no_journal = c.no_journal;
      bool moved = c.moved && !(r.role == MOVE_CLIP && !RENAME_KEEPS_WRITERS);
      std::string to = join("to", "MAQ00101.x");
      Error err;
      {
        Writer writer(r.name);
        ASSERT_TRUE(writer.open) << c.what;
        EXPECT_EQ(move_file(r.name, to.c_str(), r.role, never_abandon, &context,
                            &err) == MOVE_DONE,
                  moved)
            << r.name << ", " << c.what << ": " << shown_error(err).text;
        ASSERT_TRUE(writer.write("nail")) << r.name << ", " << c.what;
      }
      if (moved) {
        EXPECT_FALSE(exists(r.name)) << r.name << ", " << c.what;
        EXPECT_EQ(read_file(to), "thumbnail") << r.name << ", " << c.what;
      } else {
        EXPECT_EQ(std::string(shown_error(err).text),
                  r.name + std::string(reason(R_BEING_WRITTEN) + 2))
            << r.name << ", " << c.what;
        EXPECT_EQ(read_file(r.name), "thumbnail") << r.name << ", " << c.what;
        EXPECT_FALSE(exists(to)) << r.name << ", " << c.what;
      }
    }
  }
}

#ifndef _WIN32
// A lease is refused for the file system only for a file of bytes: a
// pipe's refusal (EINVAL too) must not drop the hold of the files after
// it.
TEST(HoldSource, TellsARefusalOfTheFileSystemOnlyForAFile) {
  ScratchFolder dir;
  write_file("clip.mp4", "video");
  ASSERT_EQ(mkfifo("pipe.mp4", 0600), 0);
  struct Case {
    const char* name;
    bool held;
  } cases[] = {{"clip.mp4", true}, {"pipe.mp4", false}};
  for (const Case& c : cases) {
    File file;
    Error err;
    bool no_leases = true;
    Outcome held = hold_source(c.name, &file, &err, &no_leases);
    ASSERT_NE(held, FAILED) << c.name << ": " << shown_error(err).text;
    close_file(file, c.name, NULL);
    if (held == UNSUPPORTED && c.held)
      GTEST_SKIP() << "no lease here: " << shown_error(err).text;
    EXPECT_EQ(held == DONE, c.held) << c.name << ": " << shown_error(err).text;
    EXPECT_FALSE(no_leases) << c.name;
  }
}
#endif

// Once the moves have learnt that the card's file system refuses every
// lease, they ask for none: a file being written moves as it would had
// the lease been refused, unheld, and its writer writes on into the
// filed file.
TEST(MoveFile, NoLeaseIsAskedOfAFileSystemThatRefusesThem) {
  ScratchFolder dir;
  fs::create_directory("to");
  write_file("clip.mp4", "thumb");
  MoveContext context{};
  context.no_copy = true;
  context.no_journal = true;  // where a lease would be asked
  context.sources.no_leases = true;
  std::string to = join("to", "MAQ00101.mp4");
  Error err;
  {
    Writer writer("clip.mp4");
    ASSERT_TRUE(writer.open);
    MoveOutcome moved = move_file("clip.mp4", to.c_str(), MOVE_CLIP,
                                  never_abandon, &context, &err);
#ifdef _WIN32
    // Windows' hold is no lease: never refused, never skipped.
    EXPECT_EQ(moved, MOVE_FAILED) << shown_error(err).text;
    return;
#endif
    EXPECT_EQ(moved, MOVE_DONE) << shown_error(err).text;
    ASSERT_TRUE(writer.write("nail"));
  }
  EXPECT_FALSE(exists("clip.mp4"));
  EXPECT_EQ(read_file(to), "thumbnail");
  EXPECT_TRUE(context.sources.no_leases);
}

// Where the moves may copy, one that met another volume sends the later
// ones straight to the copy, which still moves each file whole; where
// the run said its moves stay on one volume, nothing learnt makes one
// copy.
TEST(MoveFile, AVolumeLearntOtherGoesStraightToTheCopy) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  struct Case {
    const char* what;
    bool no_copy, learnt, elsewhere;
    MoveOutcome outcome;
    bool copied, learns;
  } cases[] = {
      {"nothing learnt, one volume", false, false, false, MOVE_DONE, false,
       false},
      {"nothing learnt, another volume", false, false, true, MOVE_DONE, true,
       true},
      {"learnt, one volume after all", false, true, false, MOVE_DONE, true,
       true},
      {"learnt, moves that stay on one volume", true, true, true, MOVE_FAILED,
       false, true},
  };
  for (const Case& c : cases) {
    std::string folder = join(c.elsewhere ? other.path() : ".", "to");
    fs::create_directory(folder);
    std::string to = join(folder, "MAQ00101.mp4");
    write_file("clip.mp4", "video");
    FileId was, now;
    Error err;
    ASSERT_TRUE(path_identity("clip.mp4", &was, &err)) << shown_error(err).text;
    MoveContext context{};
    context.no_copy = c.no_copy;
    context.sources.other_volume = c.learnt;
    EXPECT_EQ(move_file("clip.mp4", to.c_str(), MOVE_CLIP, never_abandon,
                        &context, &err),
              c.outcome)
        << c.what << ": " << shown_error(err).text;
    EXPECT_EQ(context.sources.other_volume, c.learns) << c.what;
    if (c.outcome == MOVE_DONE) {
      EXPECT_FALSE(exists("clip.mp4")) << c.what;
      EXPECT_EQ(read_file(to), "video") << c.what;
      ASSERT_TRUE(path_identity(to.c_str(), &now, &err))
          << shown_error(err).text;
      EXPECT_EQ(!one_file(was, now), c.copied) << c.what;
    } else {
      EXPECT_EQ(err.code, OS_OTHER_VOLUME)
          << c.what << ": " << shown_error(err).text;
      EXPECT_EQ(read_file("clip.mp4"), "video") << c.what;
      EXPECT_FALSE(exists(to)) << c.what;
      fs::remove("clip.mp4");
    }
    fs::remove_all(folder);
  }
}

// While a source is held for its move, no one opens it to write.
TEST(HoldSource, HoldsWritersOff) {
  ScratchFolder dir;
  write_file("clip.mp4", "video");
  File file;
  Error err;
  Outcome held = hold_source("clip.mp4", &file, &err);
  ASSERT_NE(held, FAILED) << shown_error(err).text;
  if (held == UNSUPPORTED) {
    close_file(file, "clip.mp4", NULL);
    GTEST_SKIP() << "no lease here: " << shown_error(err).text;
  }
#ifdef _WIN32
  HANDLE h = CreateFileA("clip.mp4", GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, 0, NULL);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), (DWORD)ERROR_SHARING_VIOLATION);
  if (h != INVALID_HANDLE_VALUE)
    CloseHandle(h);
  EXPECT_TRUE(hold_kept(file));
#else
  // Without O_NONBLOCK the open would wait for the lease to go.
  int fd = ::open("clip.mp4", O_WRONLY | O_NONBLOCK);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(errno, EWOULDBLOCK);
  if (fd >= 0)
    close(fd);
  EXPECT_FALSE(hold_kept(file));  // the writer asked: its break is under way
#endif
  close_file(file, "clip.mp4", NULL);
  EXPECT_EQ(read_file("clip.mp4"), "video");
}

#ifndef _WIN32
// A symbolic link is never moved, whatever it leads to and wherever it
// would go.
TEST(MoveFile, ALinkIsNeverMoved) {
  ScratchFolder dir;
  OtherVolume other;
  fs::create_directory("to");
  write_file("target", "video");
  ASSERT_EQ(symlink("target", "link.mp4"), 0);
  std::vector<std::string> folders = {"to"};
  if (!other.path().empty())
    folders.push_back(other.path());
  for (const std::string& folder : folders) {
    std::string to = join(folder, "MAQ00101.mp4");
    for (bool known : {false, true}) {
      Error err;
      MoveContext context{};
      EXPECT_FALSE(known ? move_known_file("link.mp4", to.c_str(), MOVE_CLIP,
                                           never_abandon, &context,
                                           &err) == MOVE_DONE
                         : move("link.mp4", to, &err));
      EXPECT_EQ(std::string(shown_error(err).text),
                "link.mp4" + std::string(reason(R_LINK) + 2));
      EXPECT_FALSE(exists(to)) << folder;
      EXPECT_TRUE(fs::is_symlink("link.mp4"));
    }
  }
  EXPECT_EQ(read_file("target"), "video");
}
#endif

TEST(MoveFile, ReportsCopyProgressUpToTheWholeSize) {
  ScratchFolder dir;
  OtherVolume other;
  NEED_OTHER_VOLUME(other);
  std::string video = some_bytes(3 * 1024 * 1024 + 17);
  write_file("clip.mp4", video);
  struct Seen {
    int64_t last = 0;
    bool rising = true;
  } seen;
  CopyProgress progress = {NULL,
                           [](void* context, int64_t done) {
                             Seen* s = static_cast<Seen*>(context);
                             s->rising = s->rising && done > s->last;
                             s->last = done;
                           },
                           NULL, &seen};
  MoveContext context{};
  context.progress = &progress;
  Error err;
  std::string to = join(other.path(), "MAQ00101.mp4");
  ASSERT_EQ(move_file("clip.mp4", to.c_str(), MOVE_CLIP, never_abandon,
                      &context, &err),
            MOVE_DONE)
      << shown_error(err).text;
  EXPECT_TRUE(seen.rising);
  EXPECT_EQ(seen.last, (int64_t)video.size());
}

// The fallbacks a run takes once a file system has refused the steps
// before them: each still moves, and still never replaces anything.
TEST(MoveFile, LearntFallbacksStillNeverReplace) {
  struct Case {
    const char* what;
    FolderFacts facts;
    std::string refusal;  // the error for a destination that exists
  } cases[] = {
#ifdef _WIN32
      {"nothing learnt", {false, false, false}, "MoveFileEx(clip.mp4, "},
      {"no no-replace rename",
       {true, false, false},
       "CreateHardLink(clip.mp4, "},
      {"no links either", {true, true, true}, "MoveFileEx(clip.mp4, "},
#else
      {"nothing learnt", {false, false, false}, "renameat2(clip.mp4, "},
      {"no no-replace rename", {true, false, false}, "link(clip.mp4, "},
      {"no links either", {true, true, true}, "rename(clip.mp4, "},
#endif
  };
  for (const Case& c : cases) {
    ScratchFolder dir;
    fs::create_directory("to");
    MoveContext context{};
    context.facts = c.facts;
    std::string taken = join("to", "MAQ00101.mp4");
    std::string free = join("to", "MAQ00102.mp4");
    write_file(taken, "old");
    write_file("clip.mp4", "new");
    Error err;
    EXPECT_EQ(move_file("clip.mp4", taken.c_str(), MOVE_CLIP, never_abandon,
                        &context, &err),
              MOVE_FAILED)
        << c.what;
    EXPECT_EQ(err.code, OS_EXISTS) << c.what;
    EXPECT_TRUE(starts_with(shown_error(err).text, c.refusal + taken + "): "))
        << c.what << ": " << shown_error(err).text;
    EXPECT_EQ(read_file(taken), "old") << c.what;
    ASSERT_EQ(move_file("clip.mp4", free.c_str(), MOVE_CLIP, never_abandon,
                        &context, &err),
              MOVE_DONE)
        << c.what << ": " << shown_error(err).text;
    EXPECT_FALSE(exists("clip.mp4")) << c.what;
    EXPECT_EQ(read_file(free), "new") << c.what;
  }
}

#ifndef _WIN32
// The mount table's own word for each folder that is a mount point of its
// own: mount point -> type, the last mount on a point being the one seen.
static std::map<std::string, std::string> mount_points() {
  std::map<std::string, std::string> types;
  std::ifstream table("/proc/self/mountinfo");
  std::string line;
  while (std::getline(table, line)) {
    // "36 35 98:0 /root /mnt rw,noatime shared:1 - ext4 /dev/sda1 rw"
    std::istringstream fields(line);
    std::string id, parent, device, root, point, field;
    fields >> id >> parent >> device >> root >> point;
    while (fields >> field && field != "-") {
    }
    std::string type;
    if (!(fields >> type))
      continue;
    std::string unescaped;  // a blank is written "\040", and so on
    for (size_t i = 0; i < point.size(); i++) {
      if (point[i] == '\\' && i + 3 < point.size()) {
        unescaped += (char)std::stoi(point.substr(i + 1, 3), nullptr, 8);
        i += 3;
      } else {
        unescaped += point[i];
      }
    }
    types[unescaped] = type;
  }
  return types;
}

TEST(FileSystemType, NamesTheMountOfAFolder) {
  std::map<std::string, std::string> points = mount_points();
  if (points.empty())
    GTEST_SKIP() << "There is no mount table at /proc/self/mountinfo.";
  char type[64];
  int checked = 0;
  // Whatever this machine mounts where: a chroot may have /dev bound from
  // outside, with /dev/shm no mount of its own.
  for (const char* folder :
       {"/", "/proc", "/dev", "/dev/shm", "/sys", "/run", "/tmp"}) {
    auto point = points.find(folder);
    if (point == points.end() || point->second == "fuseblk")
      continue;
    ASSERT_TRUE(file_system_type(folder, type, sizeof type)) << folder;
    EXPECT_EQ(point->second, type) << folder;
    checked++;
  }
  EXPECT_GT(checked, 0);
  if (points.count("/proc") && points["/proc"] == "proc") {
    ASSERT_TRUE(file_system_type("/proc/self", type, sizeof type));
    EXPECT_STREQ(type, "proc");  // a folder inside a mount: the mount's
  }
  EXPECT_FALSE(file_system_type("/no/such/folder", type, sizeof type));
}
#endif

TEST(FileIdentity, TellsFilesApartAndSeesAChange) {
  ScratchFolder dir;
  write_file("a", "one");
  write_file("b", "one");
  FileId a, b, again;
  Error err;
  ASSERT_TRUE(path_identity("a", &a, &err)) << shown_error(err).text;
  ASSERT_TRUE(path_identity("b", &b, &err)) << shown_error(err).text;
  ASSERT_TRUE(path_identity("a", &again, &err)) << shown_error(err).text;
  EXPECT_TRUE(a.regular);
  EXPECT_EQ(a.size, 3);
  EXPECT_TRUE(same_file(a, again));
  EXPECT_FALSE(same_file(a, b));
  write_file("a", "longer");
  ASSERT_TRUE(path_identity("a", &again, &err)) << shown_error(err).text;
  EXPECT_FALSE(same_file(a, again));
  EXPECT_FALSE(path_identity("missing", &again, &err));
  EXPECT_EQ(err.code, OS_NOT_FOUND);
}

// What a listing tells of a name is never wrong; where the file system
// doesn't say (ENTRY_UNTOLD), path_kind is asked instead.
TEST(ListFolder, TellsFilesFromOtherNamesOrLeavesItUntold) {
  ScratchFolder dir;
  fs::create_directory("v");
  write_file(join("v", "a.mp4"), "");
  fs::create_directory(join("v", "dir.mp4"));
  struct Case {
    const char* name;
    std::vector<EntryKind> may_be;
  };
  std::vector<Case> cases = {
      {"a.mp4", {ENTRY_FILE, ENTRY_UNTOLD}},
      {"dir.mp4", {ENTRY_OTHER, ENTRY_UNTOLD}},
  };
#ifndef _WIN32
  ASSERT_EQ(mkfifo(join("v", "fifo.mp4").c_str(), 0644), 0);
  ASSERT_EQ(symlink("a.mp4", join("v", "link.mp4").c_str()), 0);
  cases.push_back({"fifo.mp4", {ENTRY_OTHER, ENTRY_UNTOLD}});
  cases.push_back({"link.mp4", {ENTRY_UNTOLD}});  // even to a file
#endif
  std::vector<std::pair<std::string, EntryKind>> listed;
  auto add = [](void* context, const char* name, EntryKind kind) {
    static_cast<std::vector<std::pair<std::string, EntryKind>>*>(context)
        ->push_back({name, kind});
    return true;
  };
  Error err;
  ASSERT_TRUE(list_folder("v", add, &listed, &err)) << shown_error(err).text;
  for (const Case& c : cases) {
    auto it = std::find_if(listed.begin(), listed.end(),
                           [&c](const std::pair<std::string, EntryKind>& e) {
                             return e.first == c.name;
                           });
    ASSERT_NE(it, listed.end()) << c.name;
    EXPECT_NE(std::find(c.may_be.begin(), c.may_be.end(), it->second),
              c.may_be.end())
        << c.name << " listed as " << it->second;
  }
}

TEST(ListFolder, GivesEveryNameAndFailsOnAMissingFolder) {
  ScratchFolder dir;
  fs::create_directory("v");
  write_file(join("v", "a.mp4"), "");
  write_file(join("v", "b.THM"), "");
  std::vector<std::string> names;
  Error err;
  auto add = [](void* context, const char* name, EntryKind) {
    static_cast<std::vector<std::string>*>(context)->push_back(name);
    return true;
  };
  ASSERT_TRUE(list_folder("v", add, &names, &err)) << shown_error(err).text;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{".", "..", "a.mp4", "b.THM"}));
  names.clear();
  EXPECT_FALSE(list_folder("missing", add, &names, &err));
  EXPECT_TRUE(names.empty());
  // A call that says stop ends the read there, and it counts as done.
  auto first_two = [](void* context, const char* name, EntryKind) {
    auto* got = static_cast<std::vector<std::string>*>(context);
    got->push_back(name);
    return got->size() < 2;
  };
  ASSERT_TRUE(list_folder("v", first_two, &names, &err))
      << shown_error(err).text;
  EXPECT_EQ(names.size(), 2u);
}

// Each owner of a ListedNames reads its own folder: a check in a second
// folder is never answered from the names of the first.
TEST(ListedNameUsable, EachOwnerReadsTheFolderItChecks) {
  Error err;
  {
    ScratchFolder first;
#ifdef _WIN32
    // In no ANSI code page: the listings write it as "??.mp4".
    std::ofstream(fs::path(L"\U0001F3AC.mp4")) << "emoji";
#endif
    ListedNames names{};
    EXPECT_TRUE(listed_name_usable("a.mp4", &names, &err))
        << shown_error(err).text;
#ifdef _WIN32
    EXPECT_FALSE(listed_name_usable("??.mp4", &names, &err));
    EXPECT_TRUE(starts_with(shown_error(err).text,
                            "??.mp4: このフォルダには、コードページ "))
        << shown_error(err).text;
#endif
    std::string path = join("sub", "a.mp4");
    EXPECT_FALSE(listed_name_usable(path.c_str(), &names, &err));
    EXPECT_EQ(std::string(shown_error(err).text),
              path + ": 「" + PATH_SEP +
                  "」を含むため、このフォルダにある名前ではありません");
  }
  ScratchFolder second;
  ListedNames names{};
  EXPECT_TRUE(listed_name_usable("??.mp4", &names, &err))
      << shown_error(err).text;
}

// Where a file's data begins tells two names of one chain of blocks from
// two files; a file with no byte has no block to share.
TEST(DataStart, OneFileUnderTwoNamesBeginsOnOneBlock) {
  ScratchFolder dir;
  write_file("a.mp4", some_bytes(10000));
  write_file("c.mp4", some_bytes(10000));
  write_file("empty.mp4", "");
  Error err;
  bool data_a = false, data_c = false;
  uint64_t start_a = 0, start_c = 0;
  Outcome a = data_start("a.mp4", &data_a, &start_a, &err);
  if (a == UNSUPPORTED)
    GTEST_SKIP() << "this file system can't say: " << shown_error(err).text;
  ASSERT_EQ(a, DONE) << shown_error(err).text;
  EXPECT_TRUE(data_a);
  ASSERT_EQ(data_start("c.mp4", &data_c, &start_c, &err), DONE)
      << shown_error(err).text;
  EXPECT_TRUE(data_c);
  EXPECT_NE(start_a, start_c);  // a copy of the same bytes is another file
  if (hard_link("a.mp4", "b.mp4", &err) == DONE) {
    bool data_b = false;
    uint64_t start_b = 0;
    ASSERT_EQ(data_start("b.mp4", &data_b, &start_b, &err), DONE)
        << shown_error(err).text;
    EXPECT_TRUE(data_b);
    EXPECT_EQ(start_b, start_a);
  }
  bool data_e = true;
  uint64_t start_e = 0;
  Outcome e = data_start("empty.mp4", &data_e, &start_e, &err);
  if (e == DONE) {
    EXPECT_FALSE(data_e);
  }
  // Nothing of the name, or a folder: no file to say it of.
  EXPECT_EQ(data_start("gone.mp4", &data_e, &start_e, &err), FAILED);
  EXPECT_EQ(err.code, OS_NOT_FOUND);
  fs::create_directory("dir.mp4");
  EXPECT_EQ(data_start("dir.mp4", &data_e, &start_e, &err), FAILED);
}
