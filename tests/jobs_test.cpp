#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clip_naming.h"
#include "files.h"
#include "jobs.h"
#include "list_file.h"
#include "test_util.h"

// Writes the list file of `names`, as the interpreter writes it.
static void list_as_interpreter(const std::vector<std::string>& names) {
  std::string bytes;
  for (const std::string& name : names)
    bytes += name + "\r\n";
  write_file(LIST_FILE, bytes);
}

static std::vector<std::string> job_names(const Jobs* jobs) {
  std::vector<std::string> names;
  char thm[NAME_SIZE];
  for (size_t i = 0; i < job_count(jobs); i++)
    names.push_back(job_at(jobs, i, thm).name);
  return names;
}

// The root is read once, after the listing: every listed clip is filed
// and each THM file moved, a folder listed as a clip stays out.
TEST(Jobs, TheRootsReadMissesNothingTheListingNames) {
  ScratchFolder dir;
  write_file("a.mp4", "a");
  write_file("a.THM", "a");
  fs::create_directory("d.mp4");
  write_file("b.mp4", "b");
  write_file("b.THM", "b");
  write_file("c.mp4", "c");
  list_as_interpreter({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
  Jobs jobs{};
  Error err;
  ASSERT_TRUE(make_jobs(&jobs, 0, false, true, &err)) << shown_error(err).text;
  EXPECT_EQ(job_names(&jobs),
            (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  // Each THM file is moved without a look, b's too; c has none, and its
  // move doesn't look for one.
  EXPECT_EQ(thm_known(&jobs, 0), THM_FILE);
  EXPECT_EQ(thm_known(&jobs, 1), THM_FILE);
  EXPECT_EQ(thm_known(&jobs, 2), THM_ABSENT);
}

// What the one read of the root tells of each clip's THM file. A name it
// didn't give is missing with no look, unless a file system that folds
// case could take another name for it (its own in another case, or any
// letter beyond ASCII: exFAT folds those too); then its move looks.
TEST(Jobs, AThmTheRootsReadDidntGiveIsMissingWithNoLook) {
  struct Case {
    const char* clip;
    const char* thm;  // the file written beside it; "" for none
    enum ThmKnown known;
  } cases[] = {
      {"a.mp4", "a.THM", THM_FILE},
      {"b.mp4", "", THM_ABSENT},
      {"c.mp4", "C.thm", THM_UNTOLD},
      {"d.mp4", "d.JPG", THM_ABSENT},
      {"\xc3\xa9t\xc3\xa9.mp4", "",
       NAMES_HAVE_ALIASES ? THM_ABSENT : THM_UNTOLD},
  };
  ScratchFolder dir;
  std::vector<std::string> names;
  for (const Case& c : cases) {
    write_file(c.clip, "v");
    if (c.thm[0])
      write_file(c.thm, "t");
    names.push_back(c.clip);
  }
  list_as_interpreter(names);
  Jobs jobs{};
  Error err;
  ASSERT_TRUE(make_jobs(&jobs, 0, false, true, &err)) << shown_error(err).text;
  ASSERT_EQ(job_names(&jobs), names);
  for (size_t i = 0; i < job_count(&jobs); i++)
    EXPECT_EQ(thm_known(&jobs, i), cases[i].known) << cases[i].clip;
}

// Where the moves may copy (no video folder here: another volume as far
// as the run can tell), each source's identity is recorded, its file
// number only where the card keeps it; a THM file the read didn't give
// has none.
TEST(Jobs, AFileNumberIsRecordedOnlyWhereTheCardKeepsIt) {
  ScratchFolder dir;
  write_file("a.mp4", "a");
  write_file("a.THM", "at");
  write_file("b.mp4", "b");
  list_as_interpreter({"a.mp4", "b.mp4"});
  FileId video, thm;
  Error err;
  ASSERT_TRUE(path_identity("a.mp4", &video, &err)) << shown_error(err).text;
  ASSERT_TRUE(path_identity("a.THM", &thm, &err)) << shown_error(err).text;
  for (bool kept : {true, false}) {
    Jobs jobs{};
    ASSERT_TRUE(make_jobs(&jobs, 0, true, kept, &err)) << shown_error(err).text;
    ASSERT_TRUE(jobs.across);
    char name[NAME_SIZE];
    Job a = job_at(&jobs, 0, name);
    look_up_identities(&jobs, 0, &a);
    ASSERT_TRUE(a.has_video_id && a.has_thm_id) << kept;
    EXPECT_EQ(a.video_id.volume, 0u);
    EXPECT_EQ(a.video_id.file, kept ? video.file : 0u) << kept;
    EXPECT_EQ(a.video_id.size, 1);
    EXPECT_EQ(a.thm_id.file, kept ? thm.file : 0u) << kept;
    EXPECT_EQ(a.thm_id.size, 2);
    Job b = job_at(&jobs, 1, name);
    look_up_identities(&jobs, 1, &b);
    EXPECT_TRUE(b.has_video_id);
    EXPECT_FALSE(b.has_thm_id);
  }
}

// A large root: a folder made after the clips, listed with them, stays
// out.
TEST(Jobs, ALargeRootIsReadAfterTheListing) {
  ScratchFolder dir;
  std::vector<std::string> names;
  for (int i = 0; i < 4200; i++) {
    names.push_back("clip" + std::to_string(100000 + i) + ".mp4");
    write_file(names.back(), "");
  }
  fs::create_directory("late.mp4");
  names.push_back("late.mp4");
  list_as_interpreter(names);
  Jobs jobs{};
  Error err;
  ASSERT_TRUE(make_jobs(&jobs, 0, false, true, &err)) << shown_error(err).text;
  EXPECT_EQ(job_count(&jobs), 4200u);  // the folder made since stays out
}
