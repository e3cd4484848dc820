#include <gtest/gtest.h>

#include <string>

#include "progress.h"
#include "terminal_text.h"

static const char* TAIL = "  %3d%%  %5.1f MB/s  left %s";

static std::string line(const char* name, int64_t done, int64_t total,
                        double seconds, size_t width, bool cp932 = false) {
  char out[256];
  size_t len = format_progress(out, sizeof out, name, done, total, seconds,
                               width, TAIL, cp932);
  EXPECT_EQ(len, strlen(out));
  return std::string(out, len);
}

TEST(FormatProgress, NamePercentRateAndTimeLeft) {
  // 30 of 100 MB in 3 s: 10 MB/s, 7 s to go.
  EXPECT_EQ(line("a.mp4", 30000000, 100000000, 3.0, 80),
            "a.mp4   30%   10.0 MB/s  left 0:07");
  // An hour and more to go; a copy not yet timed has no time left.
  EXPECT_EQ(line("b.mp4", 1000000, 4000000000, 1.0, 80),
            "b.mp4    0%    1.0 MB/s  left 1:06:39");
  EXPECT_EQ(line("c.mp4", 0, 10, 0.0, 80),
            "c.mp4    0%    0.0 MB/s  left --:--");
  // A source that grew during its copy never shows more than 100%.
  EXPECT_EQ(line("d.mp4", 200, 100, 1.0, 80),
            "d.mp4  100%    0.0 MB/s  left 0:00");
}

TEST(FormatProgress, FitsTheWidthWithoutEverWrapping) {
  std::string name(300, 'x');
  for (size_t width : {20u, 40u, 80u, 200u}) {
    std::string got = line((name + ".mp4").c_str(), 1, 2, 1.0, width);
    EXPECT_LT(got.size(), width) << width;
    if (!got.empty()) {
      EXPECT_NE(got.find("...   50%"), std::string::npos) << got;
    }
  }
  // Narrower than the tail alone: no line at all.
  EXPECT_EQ(line("a.mp4", 1, 2, 1.0, 10), "");
  EXPECT_EQ(line("a.mp4", 1, 2, 1.0, 0), "");
}

TEST(FormatProgress, CutsOnWholeCharacters) {
  // 花火花火.mp4 in UTF-8 (3 bytes a character) and in code page 932 (2).
  const char* utf8 = "\xe8\x8a\xb1\xe7\x81\xab\xe8\x8a\xb1\xe7\x81\xab.mp4";
  const char* sjis = "\x89\xd4\x89\xce\x89\xd4\x89\xce.mp4";
  size_t tail = line("", 1, 2, 1.0, 80).size();
  for (size_t room = 3; room < 12; room++) {
    std::string u = line(utf8, 1, 2, 1.0, tail + room + 1);
    std::string kept = u.substr(0, u.size() - tail);
    ASSERT_GE(kept.size(), 3u);
    kept.resize(kept.size() - 3);  // the "..."
    EXPECT_EQ(kept.size() % 3, 0u) << room << ": " << u;
    std::string s = line(sjis, 1, 2, 1.0, tail + room + 1, true);
    kept = s.substr(0, s.size() - tail);
    kept.resize(kept.size() - 3);
    EXPECT_EQ(kept.size() % 2, 0u) << room << ": " << s;
  }
  // A half-width katakana is one byte of code page 932.
  EXPECT_EQ(
      line("\xb1\xb2\xb3\xb4\xb5\xb6", 1, 2, 1.0, tail + 6, true).substr(0, 5),
      "\xb1\xb2...");
}

TEST(FormatProgress, ControlBytesInTheNameShowAsQuestionMarks) {
  EXPECT_EQ(line("a\x1b[2K\tb\x7f.mp4", 1, 2, 1.0, 80).substr(0, 11),
            "a?[2K?b?.mp");
}

// The bytes a terminal takes as orders, at the edges of their ranges: a
// name masked for the run's report, and escaped for the stand-in's.
TEST(TerminalText, ControlBytesMaskedOrEscaped) {
  struct Case {
    const char* text;
    const char* masked;
    const char* escaped;
  } cases[] = {
      {"", "", ""},
      {"MAQ00001.mp4", "MAQ00001.mp4", "MAQ00001.mp4"},
      {"\x01"
       "a\x1f",
       "?a?", "\\x01a\\x1f"},
      {" ~\x7f", " ~?", " ~\\x7f"},
      {"\x80\xff\xe5\x8b\x95", "\x80\xff\xe5\x8b\x95", "\x80\xff\xe5\x8b\x95"},
      {"bad\nname\r.mp4", "bad?name?.mp4", "bad\\x0aname\\x0d.mp4"},
      {"\x1b[2K\t", "?[2K?", "\\x1b[2K\\x09"},
  };
  for (const Case& c : cases) {
    std::string masked = c.text;
    mask_control_bytes(&masked[0]);
    EXPECT_EQ(masked, c.masked) << c.escaped;
    EXPECT_EQ(escape_control_bytes(c.text), c.escaped);
  }
}
