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

// The root is read while the interpreter lists it: what changes in
// between is taken as a read after the listing would take it. A clip and
// a THM file put there since are filed and moved; a folder the read saw
// stays out.
TEST(Jobs, ARootReadAheadOfTheListingMissesNothingTheListingNames) {
  ScratchFolder dir;
  write_file("a.mp4", "a");
  write_file("a.THM", "a");
  fs::create_directory("d.mp4");
  RootAhead ahead{};
  read_root_ahead(&ahead);
  EXPECT_EQ(ahead.whole, !NAMES_HAVE_ALIASES);
  write_file("b.mp4", "b");
  write_file("b.THM", "b");
  write_file("c.mp4", "c");
  list_as_interpreter({"a.mp4", "b.mp4", "c.mp4", "d.mp4"});
  Jobs jobs{};
  Error err;
  ASSERT_TRUE(make_jobs(&jobs, 0, false, &ahead, &err)) << err.text;
  EXPECT_EQ(job_names(&jobs),
            (std::vector<std::string>{"a.mp4", "b.mp4", "c.mp4"}));
  // Each THM file is tried by its move, b's too.
  for (size_t i = 0; i < job_count(&jobs); i++)
    EXPECT_NE(thm_known(&jobs, i), THM_AMBIGUOUS) << i;
  if (!NAMES_HAVE_ALIASES) {
    for (size_t i = 0; i < job_count(&jobs); i++)
      EXPECT_EQ(thm_known(&jobs, i), THM_FILE) << i;
  }
}

// A root too large to keep ahead is read after the listing, and the read
// ahead keeps nothing of it.
TEST(Jobs, ALargeRootIsReadAfterTheListing) {
  ScratchFolder dir;
  std::vector<std::string> names;
  for (int i = 0; i < 4200; i++) {
    names.push_back("clip" + std::to_string(100000 + i) + ".mp4");
    write_file(names.back(), "");
  }
  RootAhead ahead{};
  read_root_ahead(&ahead);
  EXPECT_FALSE(ahead.whole);
  EXPECT_TRUE(ahead.entries.empty());
  EXPECT_LT(ahead.names.capacity(), 1024u);
  fs::create_directory("late.mp4");
  names.push_back("late.mp4");
  list_as_interpreter(names);
  Jobs jobs{};
  Error err;
  ASSERT_TRUE(make_jobs(&jobs, 0, false, &ahead, &err)) << err.text;
  EXPECT_EQ(job_count(&jobs), 4200u);  // the folder made since stays out
}
