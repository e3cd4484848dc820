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

// Each name file_system_type may give, and what its kind says: FAT and
// exFAT lack links, a journal and stable file numbers alike; only FAT
// holds no file of 4 GiB.
TEST(FsKind, TypesOfFatAndExfat) {
  enum { NONE, FAT, EXFAT };
  struct Case {
    const char* type;
    int kind;
  } cases[] = {
      {"vfat", FAT},          {"msdos", FAT},        {"fuse.fusefat", FAT},
      {"fuse.vfat", FAT},     {"fuse.fat", FAT},     {"fuseblk.vfat", FAT},
      {"fuseblk.fat", FAT},   {"fuse.msdos", FAT},   {"fuseblk.fusefat", FAT},
      {"exfat", EXFAT},       {"fuse.exfat", EXFAT}, {"fuseblk.exfat", EXFAT},
      {"ext4", NONE},         {"tmpfs", NONE},       {"ntfs3", NONE},
      {"fuseblk", NONE},      {"fuse", NONE},        {"fuse.sshfs", NONE},
      {"fuseblk.ntfs", NONE}, {"VFAT", NONE},        {"", NONE},
      {"vfat.extra", NONE},   {nullptr, NONE},
  };
  for (const Case& c : cases) {
    FsKind kind = fs_kind(c.type);
    const char* name = c.type ? c.type : "NULL";
    bool fat_like = c.kind != NONE;
    EXPECT_EQ(kind.fat, c.kind == FAT) << name;
    EXPECT_EQ(kind.exfat, c.kind == EXFAT) << name;
    EXPECT_EQ(kind.no_hard_links, fat_like) << name;
    EXPECT_EQ(kind.no_journal, fat_like) << name;
    EXPECT_EQ(kind.no_stable_file_numbers, fat_like) << name;
    EXPECT_EQ(kind.max_file_size, c.kind == FAT ? ((int64_t)4 << 30) - 1 : 0)
        << name;
  }
}
