/*
 * Checks the parsing of dir and del lines, the matching of names against wildcards, and the
 * storing and ordering of names. Parsing and matching run through tables of inputs and expected
 * answers. For the order, compare_names is the yardstick: its own signs are pinned by a table, and
 * the index-based sort of name_order must then agree with a plain std::sort that calls it. The
 * helpers ordered and by_compare_names turn both results into string vectors, so that whole orders
 * can be compared at once.
 */
#include <gtest/gtest.h>

#include "dir_command.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ascii_case.h"

// Backslashes come out as '/', and the last one splits folder from pattern: \top\*.mp4 gives
// "/top" and "*.mp4". With no folder before the pattern the folder is ".", and for \x.mp4 it is
// the root "/". A del line puts the file to delete in target and leaves folder and pattern empty;
// a dir line without '>' leaves target empty.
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
    // A fresh command for each row, so that fields a line does not set show their defaults and not
    // the values of the row before.
    DirCommand cmd;
    std::string why;
    // Fatal, since the fields of a refused line say nothing; the reason is printed to show why the
    // parser balked.
    ASSERT_TRUE(parse_command(c.line, &cmd, &why)) << c.line << ": " << why;
    EXPECT_EQ(cmd.kind, c.kind) << c.line;
    EXPECT_EQ(cmd.descending, c.descending) << c.line;
    EXPECT_EQ(cmd.folder, c.folder) << c.line;
    EXPECT_EQ(cmd.pattern, c.pattern) << c.line;
    EXPECT_EQ(cmd.target, c.target) << c.line;
  }
}

// A dir line needs exactly one pattern, so a bare "dir", a folder ending in a backslash and two
// patterns all fail. A switch such as /S is refused and not skipped, as is appending with >>. The
// command word must match whole: "dirx" is not dir.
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
    // A refusal must come with a reason, as the caller has nothing else to report.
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
      // Long fixed runs: a ? among them, a * between two, a byte off at
      // either end.
      {"MAQ?????.mp4", "MAQ00042.mp5", false},
      {"MAQ?????.mp4", "MAQ00042xmp4", false},
      {"MAQ?????.mp4", "NAQ00042.mp4", false},
      {"clip long name?.mp4", "CLIP LONG NAME7.MP4", true},
      {"clip long name?.mp4", "clip long name7.mp44", false},
      {"clip long name?.mp4", "clip long naMe7.mp3", false},
      {"0123456789abcdef", "0123456789ABCDEF", true},
      {"0123456789abcdef", "0123456789abcdeF0", false},
      {"0123456789abcdef", "0123456789abcdee", false},
      {"long start*long end.mp4", "LONG START, then LONG END.mp4", true},
      {"long start*long end.mp4", "long startlong end.mp4", true},
      {"long start*long end.mp4", "long start long end.mp", false},
      {"long start*long end.mp4", "long star long end.mp4", false},
      {"ab*ba", "aba", false},  // start and end may not overlap
      {"ab*ba", "abba", true},
      {"*", "anything at all", true},
      {"x*", "x", true},
      {"*x", "", false},
      // Folding stops at the letters: '@' and '[' are no 'A' and 'Z', nor
      // 0xc1 and 0xda 'A' and 'Z' with the top bit, in short and long names.
      {"@[", "`{", false},
      {"@@@@@@@@[", "````````{", false},
      {"\xc1\xda", "\xe1\xfa", false},
      {"\xc1\xc1\xc1\xc1\xc1\xc1\xc1\xda", "\xe1\xe1\xe1\xe1\xe1\xe1\xe1\xfa",
       false},
      {"\xc3\xa9.mp4", "\xc3\xa9.MP4", true},
      {"*\xff", "\xff\xff", true},
      {"\xc3\xa9t\xc3\xa9 ?.mp4", "\xc3\xa9T\xc3\xa9 1.mp4", true},
      {"AZAZAZAZ", "azazazaz", true},
      {"azazazaz", "AZAZAZAZ", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match)
        << c.pattern << " ~ " << c.name;
  }
}

static NameList name_list(const std::vector<std::string>& names) {
  NameList list;
  // EXPECT and not ASSERT: gtest's fatal checks return without a value, which a function that
  // returns a list cannot do.
  for (const std::string& name : names)
    EXPECT_TRUE(add_name(&list, name.c_str(), name.size()));
  return list;
}

// `names` in name_order's order.
static std::vector<std::string> ordered(const std::vector<std::string>& names,
                                        bool descending) {
  NameList list = name_list(names);
  std::vector<std::string> out;
  // name_order gives indexes into the list and leaves the list itself as it was, so each name is
  // fetched by its index.
  for (uint32_t i : name_order(list, descending))
    out.push_back(name_at(list, i));
  return out;
}

// `names` sorted by compare_names itself.
static std::vector<std::string> by_compare_names(std::vector<std::string> names,
                                                 bool descending) {
  std::sort(names.begin(), names.end(),
            [descending](const std::string& a, const std::string& b) {
              int order = compare_names(a.c_str(), b.c_str());
              // Both directions use a strict comparison, as std::sort requires; >= would call a
              // name less than itself. Ties need no care, because compare_names gives 0 only for
              // names with the same bytes.
              return descending ? order > 0 : order < 0;
            });
  return names;
}

// Lengths count bytes, not characters: the last name is three bytes of one character plus ".mp4",
// so 7. The empty name keeps an entry of its own, and the names after it must not shift.
TEST(NameList, HoldsEachNameWithItsLength) {
  NameList list = name_list({"MAQ00001.mp4", "", "a", "\xe5\x8b\x95.mp4"});
  // Fatal, because the lines below read entries 0 to 3.
  ASSERT_EQ(list.starts.size(), 4u);
  EXPECT_STREQ(name_at(list, 0), "MAQ00001.mp4");
  EXPECT_EQ(name_length(list, 0), 12u);
  EXPECT_STREQ(name_at(list, 1), "");
  EXPECT_EQ(name_length(list, 1), 0u);
  EXPECT_STREQ(name_at(list, 2), "a");
  EXPECT_EQ(name_length(list, 2), 1u);
  EXPECT_STREQ(name_at(list, 3), "\xe5\x8b\x95.mp4");
  EXPECT_EQ(name_length(list, 3), 7u);
}

// The sort must order exactly as compare_names does, also where names
// share their first eight bytes, are shorter than that, or differ only
// in case.
TEST(NameOrder, OrdersAsCompareNamesInBothDirections) {
  // Five of these names begin with MAQ00001 once case is folded, so their order hangs on later
  // bytes or on the tie-break. MAQ0000.mp4 has its '.' as the eighth byte and goes before them,
  // since '.' is less than '1'. The numbers in the clip names are compared as text: 10 goes before
  // 2.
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
  for (bool descending : {false, true})
    EXPECT_EQ(ordered(names, descending), by_compare_names(names, descending))
        << (descending ? "descending" : "ascending");
}

// Sets that each put one part of the sort to the test: the first eight
// bytes as a number, the bytes all names share, the runs of names equal
// in those bytes, and the ends of short names.
TEST(NameOrder, TrickySetsInBothDirections) {
  struct Case {
    const char* what;
    std::vector<std::string> names;
    std::vector<std::string> ascending;  // as compare_names orders them
  } cases[] = {
      {"no names", {}, {}},
      {"one name", {"MAQ00001.mp4"}, {"MAQ00001.mp4"}},
      {"mixed case",
       {"b.mp4", "C.mp4", "a.MP4", "B.mp4"},
       {"a.MP4", "B.mp4", "b.mp4", "C.mp4"}},
      {"equal but for case",
       {"maq00001.mp4", "MAQ00001.MP4", "Maq00001.mp4", "MAQ00001.mp4"},
       {"MAQ00001.MP4", "MAQ00001.mp4", "Maq00001.mp4", "maq00001.mp4"}},
      {"equal but for case past the eighth byte",
       {"holiday_X.mp4", "holiday_x.mp4", "HOLIDAY_x.mp4"},
       {"HOLIDAY_x.mp4", "holiday_X.mp4", "holiday_x.mp4"}},
      {"the same first eight bytes",
       {"clip long 10.mp4", "CLIP LONG 9.mp4", "clip long 2.mp4",
        "Clip Long.mp4", "clip lon"},
       {"clip lon", "clip long 10.mp4", "clip long 2.mp4", "CLIP LONG 9.mp4",
        "Clip Long.mp4"}},
      {"shorter names first",
       {"abc", "a", "ab", "ABCDEFGHI", "abcdefgh", "abcdefg"},
       {"a", "ab", "abc", "abcdefg", "abcdefgh", "ABCDEFGHI"}},
      {"six and seven bytes, with names after them in the buffer",
       {"abcdeF", "zzzzzzzz", "abcdef", "aaaaaaaa", "abcdefG", "0", "abcdefg",
        "zz"},
       {"0", "aaaaaaaa", "abcdeF", "abcdef", "abcdefG", "abcdefg", "zz",
        "zzzzzzzz"}},
      {"a name's end against a byte past 0x7f",
       {"a\x80", "a", "A\xff", "a\x7f"},
       {"a", "a\x7f", "a\x80", "A\xff"}},
      {"bytes past 0x7f do not fold",
       {"\xc3\xa9", "\xc3\x89", "z", "Z", "\xff", "\x80"},
       {"Z", "z", "\x80", "\xc3\x89", "\xc3\xa9", "\xff"}},
      {"folded first: _ before every letter, though after A-Z in bytes",
       {"a", "_", "B", "Z_", "Za"},
       {"_", "a", "B", "Z_", "Za"}},
      {"one byte apart at each of the eight",
       {"10000000", "01000000", "00100000", "00010000", "00001000", "00000100",
        "00000010", "00000001", "00000000"},
       {"00000000", "00000001", "00000010", "00000100", "00001000", "00010000",
        "00100000", "01000000", "10000000"}},
      {"numbered clips out of order",
       {"MAQ00042.mp4", "MAQ00100.mp4", "maq00007.MP4", "MAQ10000.mp4",
        "MAQ00043.mp4"},
       {"maq00007.MP4", "MAQ00042.mp4", "MAQ00043.mp4", "MAQ00100.mp4",
        "MAQ10000.mp4"}},
  };
  for (const Case& c : cases) {
    // The table's own order is compare_names's, so it checks itself too.
    ASSERT_EQ(by_compare_names(c.names, false), c.ascending) << c.what;
    // Descending is the exact reverse, names equal but for case included: a.MP4, B.mp4, b.mp4,
    // C.mp4 turns into C.mp4, b.mp4, B.mp4, a.MP4. This holds because different names never tie.
    std::vector<std::string> descending(c.ascending.rbegin(),
                                        c.ascending.rend());
    // The expected order is written out and not just computed, so a mistake shared by the sort and
    // compare_names would still show.
    EXPECT_EQ(ordered(c.names, false), c.ascending) << c.what;
    EXPECT_EQ(ordered(c.names, true), descending) << c.what;
  }
}

// Case is ignored first, and only names equal that way are told apart by their raw bytes, where
// capitals come first. A name that is the start of another goes before it. Bytes count as
// unsigned: 0xff is above 'z', though as a signed char it would be -1 and sort below.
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
    // Only the sign of the result has a meaning, so it is brought down to -1, 0 or 1 before
    // comparing: an order of 7 gives 1 - 0 = 1.
    EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.a << " vs " << c.b;
  }
}
