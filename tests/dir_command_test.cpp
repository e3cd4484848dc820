#include <gtest/gtest.h>

#include "dir_command.h"

#include <algorithm>
#include <string>
#include <vector>

TEST(ParseCommand, TheToolsCommandLines) {
  struct Case {
    const char* line;
    int kind;
    bool descending;
    const char *folder, *pattern, *target;
  } cases[] = {
      {"dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > file_list.txt",
       DirCommand::DIR, true, "MP_ROOT/100ANV01", "MAQ?????.mp4",
       "file_list.txt"},
      {"dir /B *.mp4 > file_list.txt", DirCommand::DIR, false, ".", "*.mp4",
       "file_list.txt"},
      {"DIR /b /on a/b/*.mp4>out.txt", DirCommand::DIR, false, "a/b", "*.mp4",
       "out.txt"},
      {"dir /o-n \\top\\*.mp4", DirCommand::DIR, true, "/top", "*.mp4", ""},
      {"dir \\x.mp4", DirCommand::DIR, false, "/", "x.mp4", ""},
      {"del file_list.txt", DirCommand::DEL, false, "", "", "file_list.txt"},
      {"  del   sub\\file_list.txt  ", DirCommand::DEL, false, "", "",
       "sub/file_list.txt"},
  };
  for (const Case& c : cases) {
    DirCommand cmd;
    std::string why;
    ASSERT_TRUE(parse_command(c.line, &cmd, &why)) << c.line << ": " << why;
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    EXPECT_EQ(cmd.descending, c.descending) << c.line;
    EXPECT_EQ(cmd.folder, c.folder) << c.line;
    EXPECT_EQ(cmd.pattern, c.pattern) << c.line;
    EXPECT_EQ(cmd.target, c.target) << c.line;
  }
}

TEST(ParseCommand, AnythingElseIsRefused) {
  const char* lines[] = {
      "",
      "   ",
      "echo hi",
      "copy a b",
      "dir",
      "dir /B",
      "dir /B > out.txt",
      "dir /S *.mp4",
      "dir a.mp4 b.mp4",
      "dir *.mp4 >",
      "dir *.mp4 >> out.txt",
      "dir *.mp4 > a b",
      "dir folder\\",
      "del",
      "del a b",
      "del a > b",
      "dirx *.mp4",
  };
  for (const char* line : lines) {
    DirCommand cmd;
    std::string why;
    EXPECT_FALSE(parse_command(line, &cmd, &why)) << line;
    EXPECT_FALSE(why.empty()) << line;
  }
}

TEST(WildcardMatch, StarQuestionMarkAndCase) {
  struct Case {
    const char *pattern, *name;
    bool match;
  } cases[] = {
      {"*.mp4", "clip.mp4", true},
      {"*.mp4", "CLIP.MP4", true},
      {"*.mp4", ".mp4", true},
      {"*.mp4", "clip.mp4.part", false},
      {"*.mp4", "clip.mp", false},
      {"*.mp4", "a.mp4.mp4", true},
      {"*.mp4", "clip.mp4x", false},
      {"*.mp4", "\xe5\x8b\x95\xe7\x94\xbb.mp4", true},
      {"MAQ?????.mp4", "MAQ00042.mp4", true},
      {"MAQ?????.mp4", "maq12345.MP4", true},
      {"MAQ?????.mp4", "MAQ0042.mp4", false},
      {"MAQ?????.mp4", "MAQ100001.mp4", false},
      {"MAQ?????.mp4", "MAQ00042.THM", false},
      {"*", "", true},
      {"?", "", false},
      {"a*b*c", "aXXbYYc", true},
      {"a*b*c", "aXXbYYcZ", false},
      {"**x", "abx", true},
      // Only ASCII letters fold; other bytes must be equal.
      {"\xc3\xa9.mp4", "\xc3\x89.mp4", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match)
        << c.pattern << " ~ " << c.name;
}

// The sort must order exactly as compare_names does, also where names
// share their first eight bytes, are shorter than that, or differ only
// in case.
TEST(SortNames, OrdersAsCompareNamesInBothDirections) {
  std::vector<std::string> names = {
      "MAQ00002.mp4",
      "maq00001.MP4",
      "MAQ00001.mp4",
      "maq00001.mp4",
      "MAQ0000.mp4",
      "b",
      "B",
      "a",
      "ab",
      "_x",
      "\xff",
      "\x81\x40.mp4",
      "MAQ00001.mp",
      "MAQ00001.mp4x",
      "clip long name 2.mp4",
      "clip long name 10.mp4",
      "CLIP LONG NAME 2.mp4",
  };
  for (bool descending : {false, true}) {
    std::vector<std::string> want = names;
    std::sort(want.begin(), want.end(),
              [descending](const std::string& a, const std::string& b) {
                int order = compare_names(a.c_str(), b.c_str());
                return descending ? order > 0 : order < 0;
              });
    std::vector<std::string> got = names;
    sort_names(&got, descending);
    EXPECT_EQ(got, want) << (descending ? "descending" : "ascending");
  }
}

TEST(CompareNames, IgnoresCaseThenBytes) {
  struct Case {
    const char *a, *b;
    int sign;
  } cases[] = {
      {"a.mp4", "b.mp4", -1},
      {"B.mp4", "a.mp4", 1},
      {"A.mp4", "a.mp4", -1},  // a tie broken by bytes
      {"a.mp4", "a.mp4", 0},
      {"MAQ00042.mp4", "maq00100.MP4", -1},
      {"clip", "clip2", -1},
      {"_", "a", -1},  // folded to lower case first: '_' < 'a'
      {"\xff", "z", 1},
  };
  for (const Case& c : cases) {
    int order = compare_names(c.a, c.b);
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
  }
}
