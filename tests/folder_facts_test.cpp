#include <gtest/gtest.h>

#include <vector>

#include "folder_facts.h"

// Which step the next move into a folder tries, after the answers so far.
TEST(MovePlan, LaterMovesSkipWhatTheFileSystemLacks) {
  struct Answer {
    MoveStep step;  // answered UNSUPPORTED
    const char* type;
  };
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    MoveStep next;
  } cases[] = {
      {"nothing learnt yet", {}, STEP_NOREPLACE_RENAME},
      {"no renameat2 flag (FUSE, NFS)",
       {{STEP_NOREPLACE_RENAME, "fuse.sshfs"}},
       STEP_HARD_LINK},
      {"exFAT through FUSE",
       {{STEP_NOREPLACE_RENAME, "fuseblk.exfat"},
        {STEP_HARD_LINK, "fuseblk.exfat"}},
       STEP_CHECKED_RENAME},
      {"FAT through FUSE",
       {{STEP_NOREPLACE_RENAME, "fuse.fusefat"},
        {STEP_HARD_LINK, "fuse.fusefat"}},
       STEP_CHECKED_RENAME},
      {"kernel vfat",
       {{STEP_NOREPLACE_RENAME, "vfat"}, {STEP_HARD_LINK, "vfat"}},
       STEP_CHECKED_RENAME},
      // EPERM from link may concern one file alone: links stay tried.
      {"a refused link on a file system that has links",
       {{STEP_NOREPLACE_RENAME, "fuse.sshfs"}, {STEP_HARD_LINK, "fuse.sshfs"}},
       STEP_HARD_LINK},
      {"a refused link where the type can't be told",
       {{STEP_NOREPLACE_RENAME, ""}, {STEP_HARD_LINK, ""}},
       STEP_HARD_LINK},
      {"a FUSE block device of unknown content",
       {{STEP_NOREPLACE_RENAME, "fuseblk"}, {STEP_HARD_LINK, "fuseblk"}},
       STEP_HARD_LINK},
      // renameat2 is only skipped once it has said so itself.
      {"links lacking, renameat2 not yet refused",
       {{STEP_HARD_LINK, "exfat"}},
       STEP_NOREPLACE_RENAME},
      // The checked rename is the last step; nothing learns it away.
      {"the checked rename refused",
       {{STEP_NOREPLACE_RENAME, "exfat"},
        {STEP_HARD_LINK, "exfat"},
        {STEP_CHECKED_RENAME, "exfat"}},
       STEP_CHECKED_RENAME},
  };
  for (const Case& c : cases) {
    FolderFacts facts = {};
    for (const Answer& a : c.answers)
      learn_unsupported(&facts, a.step, a.type);
    EXPECT_EQ(first_step(facts), c.next) << c.what;
  }
}

// The mount table is read once a folder, at its first refused link.
TEST(MovePlan, TheTypeIsLookedAtOnce) {
  FolderFacts facts = {};
  EXPECT_FALSE(wants_fs_type(facts, STEP_NOREPLACE_RENAME));
  learn_unsupported(&facts, STEP_NOREPLACE_RENAME, "");
  EXPECT_TRUE(wants_fs_type(facts, STEP_HARD_LINK));
  learn_unsupported(&facts, STEP_HARD_LINK, "fuse.sshfs");
  EXPECT_FALSE(wants_fs_type(facts, STEP_HARD_LINK));
  learn_unsupported(&facts, STEP_HARD_LINK, "vfat");  // not looked at again
  EXPECT_EQ(first_step(facts), STEP_HARD_LINK);
}

TEST(MovePlan, TypesKnownToHaveNoHardLinks) {
  struct Case {
    const char* type;
    bool lacks;
  } cases[] = {
      {"vfat", true},         {"msdos", true},
      {"exfat", true},        {"fuseblk.exfat", true},
      {"fuse.exfat", true},   {"fuse.fusefat", true},
      {"fuseblk.vfat", true}, {"ext4", false},
      {"tmpfs", false},       {"ntfs3", false},
      {"fuseblk", false},     {"fuse", false},
      {"fuse.sshfs", false},  {"fuseblk.ntfs", false},
      {"VFAT", false},        {"", false},
      {"vfat.extra", false},  {nullptr, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(type_lacks_links(c.type), c.lacks) << (c.type ? c.type : "NULL");
}

TEST(MovePlan, TypesOfFat) {
  for (const char* type : {"vfat", "msdos", "fuse.fusefat", "fuseblk.vfat"})
    EXPECT_TRUE(type_is_fat(type)) << type;
  for (const char* type :
       {"exfat", "fuse.exfat", "fuseblk.exfat", "ext4", "fuseblk", "VFAT", ""})
    EXPECT_FALSE(type_is_fat(type)) << type;
  EXPECT_FALSE(type_is_fat(nullptr));
}
