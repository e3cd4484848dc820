/*
 * Checks how a file's bytes are judged as a listing, how names are told to be videos or clips, and
 * how control bytes are masked. Each table pairs an input with the expected result and is walked
 * by one loop, whose failure text names the case. Listing cases go through a real stream, as
 * check_listing takes a FILE*.
 */
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>

#include "clip_naming.h"
#include "listing_check.h"
#include "terminal_text.h"

static enum ListingKind check_bytes(const std::string& bytes) {
  // tmpfile opens in binary update mode, so CR and LF arrive as written, and fclose deletes the
  // file.
  FILE* f = tmpfile();
  fwrite(bytes.data(), 1, bytes.size(), f);
  // C requires a reposition between writing and reading one stream; without it the read would also
  // start past the bytes.
  rewind(f);
  enum ListingKind kind = check_listing(f);
  fclose(f);
  return kind;
}

TEST(CheckListing, OnlyWholeVideoLinesEndingInCrLf) {
  struct Case {
    const char* why;
    // A std::string with a given length can carry a zero byte: the 8 bytes of "a\0.mp4\r\n" would
    // shrink to "a" as a plain literal.
    std::string bytes;
    enum ListingKind kind;
  } cases[] = {
      {"empty", "", LISTING_OURS},
      {"one clip", "a.mp4\r\n", LISTING_OURS},
      {"clips in any case", "MAQ00042.mp4\r\nB.MP4\r\n.Mp4\r\n", LISTING_OURS},
      {"names with blanks and bytes", "a b\xe3\x81\x82.mp4\r\n", LISTING_OURS},
      {"a user's notes", "buy milk\r\n", LISTING_FOREIGN},
      {"a note after clips", "a.mp4\r\nb.mp4\r\nnote\r\n", LISTING_FOREIGN},
      {"LF alone", "a.mp4\n", LISTING_FOREIGN},
      {"CR alone", "a.mp4\r", LISTING_FOREIGN},
      {"CR inside", "a\rb.mp4\r\n", LISTING_FOREIGN},
      {"cut last line", "a.mp4\r\nb.mp", LISTING_FOREIGN},
      {"no line end", "a.mp4", LISTING_FOREIGN},
      {"empty line", "\r\n", LISTING_FOREIGN},
      {"too short", "mp4\r\n", LISTING_FOREIGN},
      {"other extension", "a.mp4x\r\n", LISTING_FOREIGN},
      {"zero byte", std::string("a\0.mp4\r\n", 8), LISTING_FOREIGN},
      {"end-of-file mark", "a.mp4\r\n\x1a", LISTING_FOREIGN},
      {"binary", "\x89PNG\r\n\x1a\n", LISTING_FOREIGN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_bytes(c.bytes), c.kind) << c.why;
}

// An empty file counts as LISTING_OURS, so a failed read must not pass for an early end of file.
TEST(CheckListing, AFailedReadIsNotTakenForEither) {
  FILE* f = fopen(".", "rb");  // a folder: every read fails
  if (!f)
    GTEST_SKIP() << "this system opens no folder as a stream";
  EXPECT_EQ(check_listing(f), LISTING_UNREADABLE);
  fclose(f);
}

TEST(IsVideoName, EndsInMp4IgnoringAsciiCase) {
  struct Case {
    const char* name;
    bool video;
  } cases[] = {
      {"a.mp4", true},  {"A.MP4", true},   {".mP4", true},
      {"mp4", false},   {"a.mp4x", false}, {"a.mp4 ", false},
      {"a_mp4", false}, {"", false},       {"a.m\xef\xbd\x90\x34", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_video_name(c.name), c.video) << c.name;
}

// "-0042" and " 0042" are five characters that a number parser would accept, yet only digits
// count.
TEST(IsClipName, MaqFiveDigitsMp4) {
  struct Case {
    const char* name;
    bool clip;
  } cases[] = {
      {"MAQ00042.mp4", true},
      {"maq99999.MP4", true},
      {"MAQ00000.mp4", true},
      {"MAQ9 (old).mp4", false},
      {"MAQ0004.mp4", false},
      {"MAQ000042.mp4", false},
      {"MAQ0004a.mp4", false},
      {"MAQ00042.mp4x", false},
      {"MAQ00042.THM", false},
      {"XYZ00042.mp4", false},
      {"MAQ-0042.mp4", false},
      {"MAQ 0042.mp4", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(is_clip_name(c.name), c.clip) << c.name;
}

TEST(MaskControlBytes, OnlyControlBytesBecomeQuestionMarks) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"a.mp4", "a.mp4"},
      {"\x1b[2Ka.mp4", "?[2Ka.mp4"},
      {"bell\a\x7f.mp4", "bell??.mp4"},
      {"\t\r\n\x1f ", "???? "},
      // Other bytes stay, whole characters of UTF-8 or code page 932.
      {"\xe3\x81\x82\x81\x40\x83\x7e~", "\xe3\x81\x82\x81\x40\x83\x7e~"},
      {"\x80\xff", "\x80\xff"},
      {"", ""},
  };
  for (const Case& c : cases) {
    std::string text = c.in;
    // Masks in place, hence the copy; for "" the pointer is to the terminating zero.
    mask_control_bytes(&text[0]);
    EXPECT_EQ(text, c.out) << c.in;
  }
}
