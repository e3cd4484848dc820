#include <gtest/gtest.h>
#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "files.h"
#include "plan.h"

#define MARK "0123456789abcdef"
#define HEADER PLAN_MAGIC PLAN_VERSION " " MARK " 101\n"

// Two entries onto the same volume, one onto another with both ids, and
// names holding what a plain line or field format would trip over.
// `ends` (may be NULL) gets where each entry's line ends.
static std::string sample_plan(std::vector<size_t>* ends = NULL) {
  const Job entries[] = {
      {101, "a.mp4", "a.THM", false, {}, false, {}},
      {102,
       "b c\r 12 x - end.mp4",
       "b c\r 12 x - end.THM",
       false,
       {},
       false,
       {}},
      {100001,
       "\x93\xae\x89\xe6.MP4",
       "\x93\xae\x89\xe6.THM",
       true,
       {2049, 18446744073709551615ULL, 614402, -1500000000, true, 0},
       true,
       {2049, 7, 0, 1766000000123456789, true, 0}},
      {2147483647,
       "z.mp4",
       "z.thm",
       true,
       {1, 2, 3, INT64_MIN, true, 0},
       false,
       {}},
  };
  PlanWriter writer;
  std::string out;
  plan_begin(&writer, MARK, 101, &out);
  for (const Job& e : entries) {
    plan_add(&writer, e, &out);
    if (ends)
      ends->push_back(out.size());
  }
  plan_end(&writer, &out);
  return out;
}

static bool same_id(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.file == b.file && a.size == b.size &&
         a.mtime_ns == b.mtime_ns;
}

TEST(Plan, WholeReadsBackEveryEntry) {
  std::string bytes = sample_plan();
  std::vector<Job> got;
  PlanReader reader;
  ASSERT_EQ(read_plan(&bytes, WINDOWS_NAMES, &got, &reader), PLAN_WHOLE);
  EXPECT_TRUE(reader.marked);
  EXPECT_STREQ(reader.mark, MARK);
  EXPECT_EQ(reader.first, 101);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].number, 101);
  EXPECT_STREQ(got[0].name, "a.mp4");
  EXPECT_STREQ(got[0].thm, "a.THM");
  EXPECT_FALSE(got[0].has_video_id);
  EXPECT_FALSE(got[0].has_thm_id);
  EXPECT_STREQ(got[1].name, "b c\r 12 x - end.mp4");
  EXPECT_STREQ(got[1].thm, "b c\r 12 x - end.THM");
  EXPECT_EQ(got[2].number, 100001);
  EXPECT_STREQ(got[2].name, "\x93\xae\x89\xe6.MP4");
  ASSERT_TRUE(got[2].has_video_id);
  EXPECT_TRUE(same_id(got[2].video_id, {2049, 18446744073709551615ULL, 614402,
                                        -1500000000, true, 0}));
  ASSERT_TRUE(got[2].has_thm_id);
  EXPECT_TRUE(
      same_id(got[2].thm_id, {2049, 7, 0, 1766000000123456789, true, 0}));
  EXPECT_EQ(got[3].number, 2147483647);
  ASSERT_TRUE(got[3].has_video_id);
  EXPECT_TRUE(same_id(got[3].video_id, {1, 2, 3, INT64_MIN, true, 0}));
  EXPECT_FALSE(got[3].has_thm_id);
}

TEST(Plan, EmptyPlanIsWhole) {
  PlanWriter writer;
  std::string bytes;
  plan_begin(&writer, MARK, 101, &bytes);
  plan_end(&writer, &bytes);
  EXPECT_EQ(bytes, HEADER "end 0 94f34da47b37fc2c\n");
  std::vector<Job> got;
  EXPECT_EQ(read_plan(&bytes, WINDOWS_NAMES, &got, NULL), PLAN_WHOLE);
  EXPECT_TRUE(got.empty());
}

TEST(Plan, WrittenInPiecesAsWhole) {
  // The caller may write the buffer away between entries.
  PlanWriter writer;
  std::string piece, all;
  plan_begin(&writer, MARK, 7, &piece);
  all += piece;
  piece.clear();
  plan_add(&writer, {7, "x.mp4", "x.THM", false, {}, false, {}}, &piece);
  all += piece;
  piece.clear();
  plan_end(&writer, &piece);
  all += piece;
  std::vector<Job> got;
  ASSERT_EQ(read_plan(&all, WINDOWS_NAMES, &got, NULL), PLAN_WHOLE);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].name, "x.mp4");
}

// Cut anywhere, a plan is cut, and tells exactly the entries that are
// whole before the cut, and the number of the one it cut once that
// number is whole.
TEST(Plan, EveryCutTellsItsWholeEntries) {
  std::vector<size_t> ends;
  const std::string whole = sample_plan(&ends);
  std::vector<Job> all;
  std::string copy = whole;
  ASSERT_EQ(read_plan(&copy, WINDOWS_NAMES, &all, NULL), PLAN_WHOLE);
  const std::string header = HEADER;
  for (size_t len = 0; len < whole.size(); len++) {
    std::string bytes = whole.substr(0, len);
    std::vector<Job> got;
    PlanReader reader;
    ASSERT_EQ(read_plan(&bytes, WINDOWS_NAMES, &got, &reader), PLAN_CUT) << len;
    size_t told = 0;
    while (told < ends.size() && ends[told] <= len)
      told++;
    ASSERT_EQ(got.size(), told) << len;
    for (size_t i = 0; i < told; i++) {
      EXPECT_EQ(got[i].number, all[i].number) << len;
      EXPECT_STREQ(got[i].name, all[i].name) << len;
      EXPECT_STREQ(got[i].thm, all[i].thm) << len;
    }
    EXPECT_EQ(reader.header_whole, len >= header.size()) << len;
    EXPECT_EQ(reader.last_number, told ? all[told - 1].number : 0) << len;
    // The cut entry's number, once it and the blank after it are there.
    size_t start = told ? ends[told - 1] : header.size();
    std::string number = told < all.size()
                             ? std::to_string(all[told].number) + " "
                             : std::string();
    bool number_whole = told < all.size() && len >= start + number.size();
    EXPECT_EQ(reader.cut_number, number_whole ? all[told].number : 0) << len;
    // Its names, once both and the blank after them are there; whether
    // its run recorded identities, once the first of them begins.
    std::string names;
    if (told < all.size())
      names = number + std::to_string(strlen(all[told].name)) + ":" +
              all[told].name + " " + std::to_string(strlen(all[told].thm)) +
              ":" + all[told].thm + " ";
    bool names_whole = told < all.size() && len >= start + names.size();
    EXPECT_STREQ(reader.cut_name, names_whole ? all[told].name : "") << len;
    EXPECT_STREQ(reader.cut_thm, names_whole ? all[told].thm : "") << len;
    EXPECT_EQ(reader.cut_ids, names_whole && len > start + names.size() &&
                                  all[told].has_video_id)
        << len;
  }
}

// The line a run of an earlier version wrote: read, without a mark.
TEST(Plan, UnmarkedVersionIsRead) {
  std::string bytes = PLAN_MAGIC PLAN_VERSION_UNMARKED
      "\n101 5:a.mp4 5:a.THM - -\nend 1 1f7519a094d98c3d\n";
  std::vector<Job> got;
  PlanReader reader;
  ASSERT_EQ(read_plan(&bytes, WINDOWS_NAMES, &got, &reader), PLAN_WHOLE);
  EXPECT_FALSE(reader.marked);
  EXPECT_STREQ(reader.mark, "");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_STREQ(got[0].thm, "a.THM");
}

// A plan names only its clip's own THM file, in any case: never another
// file for the run to move.
TEST(Plan, ThmIsItsClipsThm) {
  struct Case {
    const char* entry;
    enum PlanRead read;
  } cases[] = {
      {"101 5:a.mp4 5:a.THM - -\n", PLAN_CUT},
      {"101 5:a.mp4 5:a.thm - -\n", PLAN_CUT},
      {"101 5:a.MP4 5:A.Thm - -\n", PLAN_CUT},
      {"101 5:x.mp4 9:notes.txt - -\n", PLAN_DAMAGED},
      {"101 5:x.mp4 5:y.THM - -\n", PLAN_DAMAGED},
      {"101 5:x.mp4 5:x.mp4 - -\n", PLAN_DAMAGED},
      {"101 5:x.mp4 0: - -\n", PLAN_DAMAGED},
      {"101 5:x.mp4 6:x.THMx - -\n", PLAN_DAMAGED},
      {"101 5:x.mp4 7:x.X.THM - -\n", PLAN_DAMAGED},
      // Case beyond ASCII is not folded: another name.
      {"101 6:\xc3\xa9.mp4 6:\xc3\x89.THM - -\n", PLAN_DAMAGED},
  };
  for (const Case& c : cases) {
    std::string bytes = std::string(HEADER) + c.entry;
    std::vector<Job> got;
    EXPECT_EQ(read_plan(&bytes, WINDOWS_NAMES, &got, NULL), c.read) << c.entry;
    EXPECT_EQ(got.size(), c.read == PLAN_CUT ? 1u : 0u) << c.entry;
  }
}

TEST(Plan, ForeignStaleAndDamaged) {
  const std::string whole = sample_plan();
  const std::string header = HEADER;
  const std::string body = whole.substr(header.size());
  const std::string zero_in_name =
      header + std::string("101 5:a\0mp4 5:a.THM - -\n", 24);
  struct Case {
    std::string bytes;
    enum PlanRead read;
  } cases[] = {
      {"a.mp4\r\nb.mp4\r\n", PLAN_FOREIGN},
      {"Clip-transfer plan 1\n", PLAN_FOREIGN},
      {std::string("\0", 1), PLAN_FOREIGN},
      {PLAN_MAGIC "3\n" + body, PLAN_STALE},
      {PLAN_MAGIC "3 " MARK " 101\n" + body, PLAN_STALE},
      {PLAN_MAGIC "0\n" + body, PLAN_STALE},
      {PLAN_MAGIC "10\n" + body, PLAN_STALE},
      {PLAN_MAGIC "\n" + body, PLAN_STALE},
      {whole + "x", PLAN_DAMAGED},    // after the end line
      {whole + whole, PLAN_DAMAGED},  // written twice
      {header + "101 5:a.mp4 5:a.THM - -\nend 2 0000000000000000\n",
       PLAN_DAMAGED},  // count
      {header + "101 5:a.mp4 5:a.THM - -\nend 1 0000000000000000\n",
       PLAN_DAMAGED},  // checksum
      {header + "101 5:a.mp4 5:a.THM - x\n", PLAN_DAMAGED},
      {header + "101 6:a.mp4 5:a.THM - -\n", PLAN_DAMAGED},  // length
      {header + "101 5:a.mp4 5:a.THM -\n", PLAN_DAMAGED},
      {header + "0 5:a.mp4 5:a.THM - -\n", PLAN_DAMAGED},  // no clip 0
      {header + "2147483648 5:a.mp4 5:a.THM - -\n", PLAN_DAMAGED},
      {header + "-1 5:a.mp4 5:a.THM - -\n", PLAN_DAMAGED},
      {header + "101 0: 5:a.THM - -\n", PLAN_DAMAGED},
      {zero_in_name, PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 1,2,3 -\n", PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 1,2,-3,4 -\n", PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 1,2,3,4,5 -\n", PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 18446744073709551616,2,3,4 -\n",
       PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 1,2,3,9223372036854775808 -\n",
       PLAN_DAMAGED},
      {header + "101 5:a.mp4 5:a.THM 1,2,3,-9223372036854775809 -\n",
       PLAN_DAMAGED},
      {header + std::string(40, '\0'), PLAN_DAMAGED},  // a lost write
      // Names of files outside the card's root.
      {header + "101 10:../x/a.mp4 5:a.THM - -\n", PLAN_DAMAGED},
      {header + "101 10:/tmp/a.mp4 5:a.THM - -\n", PLAN_DAMAGED},
      {header + "101 5:a.mp4 2:.. - -\n", PLAN_DAMAGED},
      {header + "101 1:. 5:a.THM - -\n", PLAN_DAMAGED},
      {header + "END 0 4d25fbe638a79ef7\n", PLAN_DAMAGED},
      // A header without its mark, or with another kind of mark.
      {PLAN_MAGIC PLAN_VERSION "\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " 101\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " 0123456789ABCDEF 101\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " 0123456789abcde 101\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " 0123456789abcdef0 101\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " " MARK " 0\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION " " MARK " -1\n" + body, PLAN_DAMAGED},
      {PLAN_MAGIC PLAN_VERSION_UNMARKED " " MARK " 101\n" + body, PLAN_STALE},
      // A name longer than any the tool files.
      {header + "101 1024:" + std::string(1020, 'a') +
           ".mp4 1024:" + std::string(1020, 'a') + ".THM - -\n",
       PLAN_DAMAGED},
      // Digits without end: never a number of a plan.
      {header + std::string(100, '0') + "101 5:a.mp4 5:a.THM - -\n",
       PLAN_DAMAGED},
      {header + "end 0 4D25FBE638A79EF7\n", PLAN_DAMAGED},
  };
  for (Case& c : cases) {
    std::vector<Job> got;
    EXPECT_EQ(read_plan(&c.bytes, WINDOWS_NAMES, &got, NULL), c.read)
        << c.bytes;
    EXPECT_TRUE(got.empty()) << c.bytes;
  }
}

TEST(Plan, OneFlippedByteIsNeverWhole) {
  const std::string whole = sample_plan();
  for (size_t i = 0; i < whole.size(); i++) {
    std::string bytes = whole;
    bytes[i] ^= 0x01;
    std::vector<Job> got;
    EXPECT_NE(read_plan(&bytes, WINDOWS_NAMES, &got, NULL), PLAN_WHOLE) << i;
  }
}

// A card read under another zone's offset moves every time on it by the
// offsets' difference, and a time read before it reached the medium comes
// back rounded to what the medium keeps; nothing else counts as the
// recorded file.
TEST(AsRecorded, TimesMovedByAZoneOnly) {
  const int64_t s = 1000000000;  // a second in nanoseconds
  const int64_t t = 1798248890 * s;
  const FileId recorded = {9, 0, 3045, t, true, 0};
  struct Case {
    const char* what;
    int64_t size, mtime_ns;
    uint64_t file;
    bool as_recorded;
  } cases[] = {
      {"unchanged", 3045, t, 0, true},
      {"read nine hours east", 3045, t - 9 * 3600 * s, 0, true},
      {"read nine hours west", 3045, t + 9 * 3600 * s, 0, true},
      {"an hour of summer time", 3045, t + 3600 * s, 0, true},
      {"a zone of 5:45", 3045, t + (5 * 3600 + 45 * 60) * s, 0, true},
      {"from -12 h to +14 h", 3045, t + 26 * 3600 * s, 0, true},
      {"from +14 h to -12 h", 3045, t - 26 * 3600 * s, 0, true},
      {"beyond any two zones", 3045, t + (26 * 3600 + 15 * 60) * s, 0, false},
      {"a day later", 3045, t + 27 * 3600 * s, 0, false},
      {"rounded to what FAT keeps", 3045, t - s - s / 2, 0, true},
      {"rounded, nine hours east", 3045, t - 9 * 3600 * s + s, 0, true},
      {"rounded, from +14 h to -12 h", 3045, t - 26 * 3600 * s - s, 0, true},
      {"two seconds later, as FAT counts", 3045, t + 2 * s, 0, false},
      {"two seconds earlier, an hour off", 3045, t + 3600 * s - 2 * s, 0,
       false},
      {"a minute later", 3045, t + 60 * s, 0, false},
      {"an hour and a nanosecond, rounding", 3045, t + 3600 * s + 1, 0, true},
      {"an hour and two seconds", 3045, t + 3600 * s + 2 * s, 0, false},
      {"written to since", 3046, t, 0, false},
      {"another size an hour off", 3046, t + 3600 * s, 0, false},
      {"the far past", 3045, INT64_MIN, 0, false},
      {"the far future", 3045, INT64_MAX, 0, false},
  };
  for (const Case& c : cases) {
    FileId now = {1, c.file, c.size, c.mtime_ns, true, 0};
    EXPECT_EQ(as_recorded(now, recorded), c.as_recorded) << c.what;
  }
  // A file number, where one was recorded, must match as well.
  const FileId numbered = {9, 77, 3045, t, true, 0};
  EXPECT_TRUE(as_recorded({1, 77, 3045, t + 3600 * s, true, 0}, numbered));
  EXPECT_FALSE(as_recorded({1, 78, 3045, t, true, 0}, numbered));
  // Near the ends of the range, nothing wraps into a match.
  const FileId oldest = {9, 0, 1, INT64_MIN, true, 0};
  EXPECT_FALSE(as_recorded({1, 0, 1, INT64_MAX, true, 0}, oldest));
  EXPECT_TRUE(as_recorded({1, 0, 1, INT64_MIN + 3600 * s, true, 0}, oldest));
}
