#include <gtest/gtest.h>
#include <string.h>

#include "clip_naming.h"

// A name of the video folder's listing counts only as the listing's
// pattern gives it: five digits.
TEST(ListedClipNumber, FiveDigitsAfterThePrefix) {
  struct Case {
    const char* name;
    int32_t number;
  } cases[] = {
      {"MAQ00042.mp4", 42},
      {"MAQ12345.MP4", 12345},
      {"maq00000.mp4", 0},
      {"MAQ99999.mp4", 99999},
      {"MAQ12A45.mp4", -1},  // a letter among the digits
      {"MAQABCDE.mp4", -1},  // no digit
      {"XYZ00077.mp4", -1},  // another prefix
      {"MAQ123456.mp4", -1},
      {"MAQ000042.mp4", -1},
      {"MAQ00042.mp4x", -1},
      {"MAQ7", -1},  // ends early
      {"MAQ", -1},
      {"MA", -1},
      {"", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(listed_clip_number(c.name), c.number) << c.name;
}

TEST(ListedClipNumber, ZeroFilledBufferIsNoClip) {
  char line[NAME_SIZE];
  memset(line, 0, sizeof line);
  EXPECT_EQ(listed_clip_number(line), -1);
}

// Five digits up to 99 999, more past it; every name written is read
// back as its number, and the listing's five-digit pattern names it
// exactly up to there.
TEST(FiledName, FiveDigitsThenAsManyAsTheNumberNeeds) {
  struct Case {
    int32_t n;
    const char *video, *thm;
  } cases[] = {
      {0, "MAQ00000.mp4", "MAQ00000.THM"},
      {1, "MAQ00001.mp4", "MAQ00001.THM"},
      {12401, "MAQ12401.mp4", "MAQ12401.THM"},
      {99999, "MAQ99999.mp4", "MAQ99999.THM"},
      {100001, "MAQ100001.mp4", "MAQ100001.THM"},
      {999999999, "MAQ999999999.mp4", "MAQ999999999.THM"},
  };
  for (const Case& c : cases) {
    char out[NAME_SIZE];
    filed_name(c.n, ".mp4", out, sizeof out);
    EXPECT_STREQ(out, c.video);
    EXPECT_EQ(clip_number_of(out), c.n) << out;
    EXPECT_EQ(listed_clip_number(out), c.n <= LISTED_NUMBER_MOST ? c.n : -1)
        << out;
    filed_name(c.n, ".THM", out, sizeof out);
    EXPECT_STREQ(out, c.thm);
    EXPECT_EQ(clip_number_of(out), -1) << out;
    EXPECT_EQ(filed_number_of(out), c.n) << out;
  }
}

TEST(ClipNumberOf, FiveToNineDigitsOfAFiledName) {
  struct Case {
    const char* name;
    int32_t number;
  } cases[] = {
      {"MAQ00042.mp4", 42},
      {"maq99999.MP4", 99999},
      {"MAQ100001.mp4", 100001},
      {"MAQ999999999.mp4", 999999999},
      {"MAQ00000.mp4", 0},
      {"MAQ1234.mp4", -1},
      {"MAQ0000000001.mp4", -1},
      {"MAQ00042.THM", -1},
      {"MAQ00042.mp4.part", -1},
      {"MAQ12A45.mp4", -1},
      {"XYZ00042.mp4", -1},
      {"MAQ", -1},
      {"", -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(clip_number_of(c.name), c.number) << c.name;
    // A THM file's name gives its clip's number, and only it.
    EXPECT_EQ(filed_number_of(c.name),
              strcmp(c.name, "MAQ00042.THM") == 0 ? 42 : c.number)
        << c.name;
  }
  EXPECT_EQ(filed_number_of("maq100001.thm"), 100001);
  EXPECT_EQ(filed_number_of("MAQ00042.THM.part"), -1);
}

TEST(BlockStart, ContinuesInTheNextFullHundred) {
  struct Case {
    int32_t highest, start;
  } cases[] = {{0, 100},   {42, 100},      {99, 100},      {100, 200},
               {199, 200}, {12345, 12400}, {99999, 100000}};
  for (const Case& c : cases)
    EXPECT_EQ(block_start(c.highest), c.start) << c.highest;
}

TEST(Paths, VideoAndThmNames) {
  struct Case {
    int32_t n;
    char sep;
    const char *video, *thm;
  } cases[] = {
      {1, '/', "MP_ROOT/100ANV01/MAQ00001.mp4",
       "MP_ROOT/100ANV01/MAQ00001.THM"},
      {101, '\\', "MP_ROOT\\100ANV01\\MAQ00101.mp4",
       "MP_ROOT\\100ANV01\\MAQ00101.THM"},
      {99999, '/', "MP_ROOT/100ANV01/MAQ99999.mp4",
       "MP_ROOT/100ANV01/MAQ99999.THM"},
      {100001, '\\', "MP_ROOT\\100ANV01\\MAQ100001.mp4",
       "MP_ROOT\\100ANV01\\MAQ100001.THM"},
  };
  for (const Case& c : cases) {
    char out[NAME_SIZE];
    video_path(c.n, c.sep, out, sizeof out);
    EXPECT_STREQ(out, c.video);
    thm_path(c.n, c.sep, out, sizeof out);
    EXPECT_STREQ(out, c.thm);
  }
  char folder[NAME_SIZE];
  video_folder('\\', folder, sizeof folder);
  EXPECT_STREQ(folder, "MP_ROOT\\100ANV01");
}

// A temporary name carries its run's mark, which no name of a user's
// carries by chance; only the mark's own form is taken for one.
TEST(TempNames, CarryTheRunsMark) {
  char mark[TEMP_MARK_SIZE];
  temp_mark_of(0x0123456789abcdefULL, mark);
  EXPECT_STREQ(mark, "0123456789abcdef");
  temp_mark_of(0, mark);
  EXPECT_STREQ(mark, "0000000000000000");
  char path[64];
  ASSERT_TRUE(
      temp_path("V/MAQ00101.mp4", "0123456789abcdef", path, sizeof path));
  EXPECT_STREQ(path, "V/MAQ00101.mp4.0123456789abcdef.part");
  ASSERT_TRUE(temp_path("V/MAQ00101.THM", "", path, sizeof path));
  EXPECT_STREQ(path, "V/MAQ00101.THM.part");
  EXPECT_FALSE(temp_path("V/MAQ00101.mp4", "0123456789abcdef", path, 36));
  struct Case {
    const char* text;
    bool mark;
  } cases[] = {
      {"0123456789abcdef", true},
      {"ffffffffffffffff", true},
      {"0123456789ABCDEF", false},
      {"0123456789abcde", false},
      {"0123456789abcdef0", false},
      {"0123456789abcdeg", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_temp_mark(c.text, strlen(c.text)), c.mark) << c.text;
}

TEST(ThmSource, ReplacesTheLastThreeCharacters) {
  struct Case {
    const char *name, *thm;
  } cases[] = {
      {"clip.mp4", "clip.THM"},
      {"CLIP.MP4", "CLIP.THM"},
      {"a b&c.mp4", "a b&c.THM"},
      {"x.mp4.mp4", "x.mp4.THM"},
      {"ab", "ab"},  // too short to have an extension: left alone
  };
  for (const Case& c : cases) {
    char name[NAME_SIZE];
    snprintf(name, sizeof name, "%s", c.name);
    thm_source(name);
    EXPECT_STREQ(name, c.thm);
  }
}

// A THM name belongs to a clip exactly when that clip's THM name is it:
// the two rules are one, each way round.
TEST(ThmOf, ATHMNameIsItsClipsOwnOnly) {
  struct Case {
    const char *thm, *clip;
    bool own;
  } cases[] = {
      {"x.THM", "x.mp4", true},
      {"x.THM", "x.MP4", true},
      {"x.THM", "X.mp4", false},
      {"x.thm", "x.mp4", false},
      {"x.THM", "x.mp4x", false},
      {"x.THM", "xx.mp4", false},
      {".THM", ".mp4", true},
      {"THM", "mp4", false},
      {"x.mp4.THM", "x.mp4.mp4", true},
      {"花火.THM", "花火.mp4", true},
      {"", "", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_thm_of(c.thm, c.clip), c.own) << c.thm << " " << c.clip;
    if (!is_video_name(c.clip))
      continue;
    char thm[NAME_SIZE];
    thm_name_of(c.clip, thm);
    EXPECT_EQ(strcmp(thm, c.thm) == 0, c.own) << c.thm << " " << c.clip;
  }
  EXPECT_EQ(thm_stem_length("x.THM"), 2u);
  EXPECT_EQ(thm_stem_length("x.thm"), 0u);
  // Any case names a THM file, which may stand for a clip's own.
  EXPECT_TRUE(is_thm_name("x.thm"));
  EXPECT_TRUE(is_thm_name("x.Thm"));
  EXPECT_FALSE(is_thm_name("xTHM"));
  EXPECT_FALSE(is_thm_name("x.THM.part"));
}

// Code page 932's lead bytes.
static bool cp932_lead(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}

TEST(PathSyntax, BareNamesOnlyAndDoubleByteSecondBytesAreNoSeparators) {
  struct Case {
    const char* name;
    bool windows;
    int at;  // where the first path byte is; -1 for none
  } cases[] = {
      {"clip.mp4", true, -1},
      {"\x83\x5c.mp4", true, -1},            // ソ.mp4
      {"\x95\x5c\x8e\xa6.mp4", true, -1},    // 表示.mp4
      {"\x94\x5c\\x.mp4", true, 2},          // 能, then a real separator
      {"\\tmp\\disk\\victim.mp4", true, 0},  // ¥tmp¥disk¥victim.mp4
      {"x\\..\\..\\escape.mp4", true, 1},    // x¥..¥..¥escape.mp4
      {"a/b.mp4", true, 1},
      {"C:clip.mp4", true, 1},
      {"clip.mp4:stream", true, 8},
      {"back\\slash.mp4", false, -1},  // a name like any on POSIX
      {"a:b.mp4", false, -1},
      {"a/b.mp4", false, 1},
      {"\x83", true, -1},  // a lead byte at the end
  };
  for (const Case& c : cases) {
    const char* p = path_syntax_in(c.name, c.windows, cp932_lead);
    EXPECT_EQ(p ? (int)(p - c.name) : -1, c.at) << c.name;
  }
  // Read as single bytes, ソ's second byte is a separator.
  EXPECT_NE(path_syntax_in("\x83\x5c.mp4", true, NULL), nullptr);
}

TEST(DeviceName, TheStemBeforeTheFirstDotInAnyCase) {
  struct Case {
    const char* name;
    bool device;
  } cases[] = {
      {"CON.mp4", true},     {"con", true},          {"Aux.x.mp4", true},
      {"nul .mp4", true},    {"COM9.mp4", true},     {"lpt1.mp4", true},
      {"CONIN$.mp4", true},  {"conout$.mp4", true},  {"CONOUT$ .x.mp4", true},
      {"ConIn$", true},      {"COM0.mp4", false},    {"CONIN.mp4", false},
      {"CONOUT.mp4", false}, {"CONIN$$.mp4", false}, {"xCONIN$.mp4", false},
      {"CONS.mp4", false},   {"CO.mp4", false},      {"console.mp4", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_device_name(c.name), c.device) << c.name;
}
