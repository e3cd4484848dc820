// An error keeps what failed and shows it with the system's words.
#include <gtest/gtest.h>
#include <string.h>

#include <string>

#include "platform.h"
#include "reasons.h"

// The system's words follow the call whole, however long its paths: the
// call is cut to leave them room.
TEST(ShownError, ACallKeepsRoomForTheSystemsWords) {
  Error err;
  set_call_error(&err, OS_EXISTS, "rename", "a", "b");
  std::string shown = shown_error(err).text;
  ASSERT_EQ(shown.substr(0, 14), "rename(a, b): ") << shown;
  std::string words = shown.substr(14);
  EXPECT_FALSE(words.empty());
  EXPECT_EQ(words.find_first_of("\r\n"), std::string::npos) << words;

  std::string path(1023, 'p');
  set_call_error(&err, OS_EXISTS, "rename", path.c_str(), path.c_str());
  std::string call = "rename(" + path + ", " + path + ")";
  EXPECT_EQ(
      std::string(shown_error(err).text),
      call.substr(0, ERROR_TEXT_SIZE - OS_REASON_ROOM - 1) + ": " + words);
}

// A reason is shown as it was filled, in the encoding chosen before it
// was, and cut at the size of a shown text.
TEST(ShownError, AReasonIsShownAsFilled) {
  Error err;
  set_reason(&err, 0, R_NOT_A_FILE, "x.mp4");
  EXPECT_STREQ(shown_error(err).text, "x.mp4: ファイルではありません");
  reasons_use_cp932(true);
  set_reason(&err, 0, R_NOT_A_FILE, "x.mp4");
  reasons_use_cp932(false);
  EXPECT_STREQ(
      shown_error(err).text,
      "x.mp4: \x83t\x83@\x83"
      "C\x83\x8b\x82\xc5\x82\xcd\x82\xa0\x82\xe8\x82\xdc\x82\xb9\x82\xf1");
  std::string path(3 * 1024, 'p');
  set_reason(&err, OS_EXISTS, R_NOT_A_FILE, path.c_str());
  EXPECT_EQ(std::string(shown_error(err).text),
            path.substr(0, ERROR_TEXT_SIZE - 1));
}
