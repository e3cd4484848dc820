#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "thm_match.h"

// Indexes `folder`, matches `wanted` and checks the answer: its kind, and
// the name to take or the several names.
static void expect_match(const std::vector<const char*>& folder,
                         const ThmOwners* owners, const char* wanted,
                         ThmMatchKind kind,
                         const std::vector<std::string>& want) {
  ThmIndex index;
  for (const char* name : folder)
    thm_index_add(&index, name);
  thm_index_sort(&index);
  ThmMatch match = thm_match(index, wanted, owners);
  EXPECT_EQ(match.kind, kind) << wanted;
  std::vector<std::string> names;
  if (match.kind == THM_VARIANT)
    names.push_back(match.name);
  for (const char* name : match.names)
    names.push_back(name);
  EXPECT_EQ(names, want) << wanted;
}

TEST(ThmMatch, WhichNameToTakeOrWhyNone) {
  struct Case {
    std::vector<const char*> folder;
    const char* wanted;
    ThmMatchKind kind;
    std::vector<std::string> names;  // the one to take, or the several
  } cases[] = {
      {{"clip.mp4", "clip.thm"}, "clip.THM", THM_VARIANT, {"clip.thm"}},
      {{"CLIP.Thm"}, "clip.THM", THM_VARIANT, {"CLIP.Thm"}},
      {{"a.thm", "b.thm", "c.thm"}, "B.THM", THM_VARIANT, {"b.thm"}},
      // Taking one of several would be a guess.
      {{"two.thm", "two.Thm"}, "two.THM", THM_SEVERAL, {"two.Thm", "two.thm"}},
      {{"two.THM", "two.thm"}, "two.THM", THM_SEVERAL, {"two.THM", "two.thm"}},
      // The exact name alone is no other name to take.
      {{"clip.THM"}, "clip.THM", THM_NONE, {}},
      {{"other.thm", "clip.mp4"}, "clip.THM", THM_NONE, {}},
      {{}, "clip.THM", THM_NONE, {}},
      // Only THM names are kept, and only ASCII letters fold.
      {{"clip.THMx", "clip.mp4"}, "clip.THMx", THM_NONE, {}},
      {{"\xc3\xa9t\xc3\xa9.thm"}, "\xc3\x89T\xc3\x89.THM", THM_NONE, {}},
      {{"\xc3\xa9t\xc3\xa9.thm"},
       "\xc3\xa9T\xc3\xa9.THM",
       THM_VARIANT,
       {"\xc3\xa9t\xc3\xa9.thm"}},
      {{".thm", "x"}, ".THM", THM_VARIANT, {".thm"}},
  };
  for (const Case& c : cases)
    expect_match(c.folder, NULL, c.wanted, c.kind, c.names);
}

// The index keeps only THM names; a folder of other files costs nothing.
TEST(ThmMatch, IndexKeepsOnlyThmNames) {
  ThmIndex index;
  for (const char* name : {"a.mp4", "b.MP4", "c.thm", "d.THM", "e.txt", "thm"})
    thm_index_add(&index, name);
  EXPECT_EQ(index.order.size(), 2u);
  EXPECT_EQ(index.names, std::string("c.thm\0d.THM\0", 12));
}

// The clips of a run, as their exact THM names.
static bool owns(const void* context, const char* name) {
  const std::vector<std::string>* thms =
      static_cast<const std::vector<std::string>*>(context);
  for (const std::string& thm : *thms)
    if (thm == name)
      return true;
  return false;
}

TEST(ThmMatch, AnotherClipsOwnThmIsNeverTaken) {
  struct Case {
    std::vector<const char*> folder;
    std::vector<std::string> owned;  // other clips' exact THM names
    const char* wanted;
    ThmMatchKind kind;
    std::vector<std::string> names;
  } cases[] = {
      // X.mp4 and x.mp4: x.THM is x.mp4's.
      {{"x.THM"}, {"x.THM"}, "X.THM", THM_NONE, {}},
      // Of two variants, one owned: the other is taken.
      {{"b.THM", "b.thm"}, {"b.THM"}, "B.THM", THM_VARIANT, {"b.thm"}},
      {{"B.thm", "B.Thm"}, {"B.THM"}, "B.THM", THM_SEVERAL, {"B.Thm", "B.thm"}},
      // A clip's own exact name stays a candidate for itself.
      {{"two.THM", "two.thm"},
       {"two.THM"},
       "two.THM",
       THM_SEVERAL,
       {"two.THM", "two.thm"}},
      {{"c.THM", "C.THM"}, {"c.THM", "C.THM"}, "c.tHM", THM_NONE, {}},
  };
  for (const Case& c : cases) {
    ThmOwners owners = {owns, &c.owned};
    expect_match(c.folder, &owners, c.wanted, c.kind, c.names);
  }
}
