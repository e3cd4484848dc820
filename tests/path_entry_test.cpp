#include <gtest/gtest.h>
#include <string.h>

#include "command_runner.h"

TEST(IsAbsoluteFolder, OnlyFoldersIndependentOfTheCurrentOne) {
  struct Case {
    const char* entry;
    bool posix;
    bool windows;
  } cases[] = {
      {"", false, false},
      {".", false, false},
      {"..", false, false},
      {"bin", false, false},
      {"./bin", false, false},
      {"/", true, false},  // Windows: the current drive's root
      {"/usr/bin", true, false},
      {"\\Windows", false, false},
      {"C:", false, false},  // the current folder of drive C
      {"C:bin", false, false},
      {"C:\\", false, true},
      {"c:/Windows", false, true},
      {"\\\\server\\share", false, true},
      {"//server/share", true, true},
      {"\\\\?\\C:\\bin", false, true},
  };
  for (const Case& c : cases) {
#ifdef _WIN32
    bool expected = c.windows;
#else
    bool expected = c.posix;
#endif
    EXPECT_EQ(is_absolute_folder(c.entry, strlen(c.entry)), expected)
        << c.entry;
  }
  // Only the entry's own bytes count, not what follows it in PATH.
  EXPECT_FALSE(is_absolute_folder("C:\\x", 2));
  EXPECT_FALSE(is_absolute_folder("/x", 0));
}
