#include <gtest/gtest.h>

#include <string>

#include "cmd_messages.h"
#include "command_line.h"
#include "messages.h"
#include "reasons.h"

#ifndef _WIN32
#include <iconv.h>
#endif

static std::string hex(const char* s) {
  std::string out;
  for (const unsigned char* p = (const unsigned char*)s; *p; p++) {
    char byte[4];
    snprintf(byte, sizeof byte, "%s%02X", out.empty() ? "" : " ", *p);
    out += byte;
  }
  return out;
}

// The tool's own code page 932 bytes of the three texts every run shows,
// and of the one that reports a clip finished after a kill.
TEST(Messages, OwnCp932Bytes) {
  const Messages* m = messages(true);
  char shown[256];
  snprintf(shown, sizeof shown, m->clip, "a.mp4\n", "MAQ00101.mp4");
  EXPECT_EQ(hex(shown),
            "61 2E 6D 70 34 0A 81 40 81 CB 81 40 4D 41 51 30 30 31 30 31 2E "
            "6D 70 34 0A");
  EXPECT_EQ(hex(m->thm_missing),
            "54 48 4D 83 74 83 40 83 43 83 8B 82 CD 91 B6 8D DD 82 B5 82 DC "
            "82 B9 82 F1 82 C5 82 B5 82 BD 81 42 0A 0A");
  EXPECT_EQ(hex(m->done),
            "0A 8F 88 97 9D 82 AA 8A AE 97 B9 82 B5 82 DC 82 B5 82 BD 81 42");
  // A clip that a killed run left half-done, finished by this one.
  snprintf(shown, sizeof shown, m->plan_finished, "a.mp4", "MAQ100001.mp4");
  EXPECT_EQ(hex(shown),
            "91 4F 89 F1 92 86 92 66 82 B3 82 EA 82 BD 83 4E 83 8A 83 62 83 76 "
            "82 F0 8E 64 8F E3 82 B0 82 DC 82 B5 82 BD 3A 20 61 2E 6D 70 34 81 "
            "40 81 CB 81 40 4D 41 51 31 30 30 30 30 31 2E 6D 70 34 0A");
}

// The texts of a run that files nothing: another run holds the video
// folder, or an interrupt came.
TEST(Messages, BusyAndInterruptedCp932Bytes) {
  const Messages* m = messages(true);
  EXPECT_EQ(hex(m->busy),
            "95 CA 82 CC 63 6C 69 70 2D 74 72 61 6E 73 66 65 72 82 AA 82 B1 "
            "82 CC 93 AE 89 E6 83 74 83 48 83 8B 83 5F 82 C9 88 DA 93 AE 92 "
            "86 82 CC 82 BD 82 DF 81 41 89 BD 82 E0 88 DA 93 AE 82 B5 82 DC "
            "82 B9 82 F1 82 C5 82 B5 82 BD 81 42 0A");
  EXPECT_EQ(hex(m->interrupted),
            "92 86 92 66 82 B5 82 DC 82 B5 82 BD 81 42 0A");
}

// A text with a character whose second byte is a backslash (表, 95 5C)
// and one whose second byte is a hex digit (、, 81 41): each byte as
// written, none taken as the start or the end of an escape.
TEST(Messages, NotAllMovedCp932Bytes) {
  EXPECT_EQ(hex(messages(true)->not_all_moved),
            "88 DA 93 AE 82 C5 82 AB 82 C8 82 A9 82 C1 82 BD 83 74 83 40 83 43 "
            "83 8B 82 AA 82 A0 82 E8 82 DC 82 B7 3A 20 93 AE 89 E6 20 25 64 81 "
            "41 54 48 4D 20 25 64 81 69 8F E3 82 CC 95 5C 8E A6 82 F0 8A 6D 94 "
            "46 82 B5 82 C4 82 AD 82 BE 82 B3 82 A2 81 6A 0A");
}

#ifndef _WIN32
// Each text of `cp932` is its text of `utf8` converted by the C library:
// the tables the build made hold the very bytes of the conversion, each
// escape and string break in its place.
static void expect_same_texts(const void* cp932, const void* utf8,
                              size_t size) {
  const char* const* a = static_cast<const char* const*>(cp932);
  const char* const* b = static_cast<const char* const*>(utf8);
  iconv_t cd = iconv_open("CP932", "UTF-8");
  ASSERT_NE(cd, (iconv_t)-1);
  for (size_t i = 0; i < size / sizeof(const char*); i++) {
    std::string in = b[i];
    char out[1024];
    char* inp = &in[0];
    size_t inleft = in.size();
    char* outp = out;
    size_t outleft = sizeof out;
    ASSERT_NE(iconv(cd, &inp, &inleft, &outp, &outleft), (size_t)-1) << i;
    EXPECT_EQ(std::string(out, outp - out), std::string(a[i])) << "text " << i;
  }
  iconv_close(cd);
}

TEST(Messages, Cp932AndUtf8Agree) {
  expect_same_texts(messages(true), messages(false), sizeof(Messages));
  expect_same_texts(cmd_messages(true), cmd_messages(false),
                    sizeof(CmdMessages));
  const char* cp932[REASON_COUNT];
  const char* utf8[REASON_COUNT];
  for (int i = 0; i < REASON_COUNT; i++) {
    reasons_use_cp932(true);
    cp932[i] = reason((enum ReasonId)i);
    reasons_use_cp932(false);
    utf8[i] = reason((enum ReasonId)i);
  }
  expect_same_texts(cp932, utf8, sizeof cp932);
  const char* bad_argument[] = {bad_argument_format(true)};
  const char* bad_argument_utf8[] = {bad_argument_format(false)};
  expect_same_texts(bad_argument, bad_argument_utf8, sizeof bad_argument);
}
#endif
