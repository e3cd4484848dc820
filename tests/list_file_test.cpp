#include <errno.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "clip_naming.h"
#include "list_file.h"
#include "test_util.h"

// Reads a whole stream with read_list_line; each result is the line, or a
// marker for a line that did not fit or a failed read.
static std::vector<std::string> read_all(FILE* f, size_t size = NAME_SIZE) {
  std::vector<std::string> out;
  std::vector<char> line(size);
  for (;;) {
    enum ListRead r = read_list_line(f, line.data(), size);
    if (r == LIST_END)
      break;
    if (r == LIST_FAILED) {
      out.push_back("<failed>");
      break;
    }
    if (r != LIST_LINE) {
      EXPECT_EQ(line[0], '\0');  // nothing of a spoilt line is left to take
    }
    out.push_back(r == LIST_TOO_LONG   ? "<too long>"
                  : r == LIST_NOT_NAME ? "<zero byte>"
                  : r == LIST_CUT      ? "<cut>"
                                       : line.data());
  }
  return out;
}

static std::vector<std::string> read_bytes(const std::string& bytes,
                                           size_t size = NAME_SIZE) {
  // A file of this test's own: Windows' tmpfile makes one in the drive's
  // root under a name from the process id, which two Wine prefixes give
  // out alike, so that tests run side by side in each took the same file.
  ScratchFolder dir;
  FILE* f = fopen("list", "w+b");
  if (!f) {
    ADD_FAILURE() << "can't make the list file";
    return {};
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  std::vector<std::string> lines = read_all(f, size);
  // Past the end, it stays at the end.
  std::vector<char> line(size);
  EXPECT_EQ(read_list_line(f, line.data(), size), LIST_END);
  fclose(f);
  return lines;
}

using Lines = std::vector<std::string>;

TEST(ReadListLine, TextRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  } cases[] = {
      {"CR LF", "a.mp4\r\nb.mp4\r\n", {"a.mp4\n", "b.mp4\n"}},
      {"LF", "a.mp4\nb.mp4\n", {"a.mp4\n", "b.mp4\n"}},
      {"every CR is dropped", "a\r.mp4\r\r\n", {"a.mp4\n"}},
      {"empty file", "", {}},
      // A listing's writer that failed (a full card) leaves a piece of a
      // name: "cl" of "clip.mp4" names some other file.
      {"no line end at the end", "a.mp4\r\ncl", {"a.mp4\n", "<cut>"}},
      {"a CR alone at the end", "a.mp4\r\n\r", {"a.mp4\n", "<cut>"}},
      {"a first line cut", "MAQ0", {"<cut>"}},
      {"Ctrl-Z ends the file",
       "a.mp4\r\n\x1a"
       "b.mp4\r\n",
       {"a.mp4\n"}},
      {"Ctrl-Z inside a line", "a.mp4\r\nb.m\x1ap4\r\n", {"a.mp4\n", "<cut>"}},
      {"empty lines", "\r\n\r\na\r\n", {"\n", "\n", "a\n"}},
      {"non-UTF-8 bytes pass", "\x83\x4e\xff.mp4\r\n", {"\x83\x4e\xff.mp4\n"}},
      // "ab" would name another file than the one listed.
      {"a zero byte spoils its line only",
       std::string("ab\0c\r\nd\r\n", 9),
       {"<zero byte>", "d\n"}},
      {"a zero byte in a last line",
       std::string("a\r\n\0\r\n", 6),
       {"a\n", "<zero byte>"}},
      {"a zero byte in a cut line",
       std::string("a\r\n\0", 4),
       {"a\n", "<cut>"}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_bytes(c.bytes), c.lines) << c.what;
}

TEST(ReadListLine, LongNamesComeBackWhole) {
  std::string name255(255, 'n');
  std::string name1000(1000, 'x');
  EXPECT_EQ(read_bytes(name255 + "\r\nb\r\n"), (Lines{name255 + "\n", "b\n"}));
  EXPECT_EQ(read_bytes(name1000 + "\r\n"), (Lines{name1000 + "\n"}));
}

TEST(ReadListLine, LineThatDoesNotFitIsSkippedWhole) {
  // A buffer of 8 holds 6 name bytes, the line end and the zero.
  EXPECT_EQ(read_bytes("abcdef\r\n", 8), (Lines{"abcdef\n"}));
  EXPECT_EQ(read_bytes("abcdefg\r\nxy\r\n", 8), (Lines{"<too long>", "xy\n"}));
  EXPECT_EQ(read_bytes("abcdefg\n", 8), (Lines{"<too long>"}));
  EXPECT_EQ(read_bytes("abcdefg", 8), (Lines{"<cut>"}));
  // The CR of a CR LF takes no room.
  EXPECT_EQ(read_bytes("abcdef\r\r\r\n", 8), (Lines{"abcdef\n"}));
}

#ifndef _WIN32
TEST(ReadListLine, ReadFailureIsReported) {
  // Reading a folder fails (EISDIR) where opening it succeeds.
  FILE* f = fopen(".", "rb");
  ASSERT_NE(f, nullptr);
  char line[NAME_SIZE];
  errno = 0;
  EXPECT_EQ(read_list_line(f, line, sizeof line), LIST_FAILED);
  EXPECT_EQ(errno, EISDIR);
  fclose(f);
}
#endif
