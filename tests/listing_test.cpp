#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <string>
#include <vector>

#include "clip_naming.h"
#include "list_file.h"
#include "listing.h"
#include "terminal_text.h"
#include "test_util.h"

// The bytes are in a file of the test's own, never in tmpfile's: see
// read_bytes in list_file_test.cpp.
static enum ListingKind check_bytes(const std::string& bytes) {
  ScratchFolder dir;
  FILE* f = fopen("list", "w+b");
  if (!f) {
    ADD_FAILURE() << "can't make the list file";
    return LISTING_UNREADABLE;
  }
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  enum ListingKind kind = check_listing(f);
  fclose(f);
  return kind;
}

TEST(CheckListing, OnlyWholeVideoLinesEndingInCrLf) {
  struct Case {
    const char* why;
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
      // A power cut in the middle of a listing's write leaves clusters
      // never written, read back as zeros: the run's own remains.
      {"zero byte", std::string("a\0.mp4\r\n", 8), LISTING_OURS},
      {"zeros only", std::string(28, '\0'), LISTING_OURS},
      {"zeros after clips", "a.mp4\r\n" + std::string(5, '\0'), LISTING_OURS},
      {"zeros after a note", "note\r\n" + std::string(5, '\0'), LISTING_OURS},
      {"zeros after the end-of-file mark",
       "a.mp4\r\n\x1a" + std::string(3, '\0'), LISTING_OURS},
      {"zero in a long line",
       std::string(NAME_SIZE, 'a') + std::string(1, '\0'), LISTING_OURS},
      {"end-of-file mark", "a.mp4\r\n\x1a", LISTING_FOREIGN},
      {"binary", "\x89PNG\r\n\x1a\n", LISTING_FOREIGN},
      {"longest name read", std::string(NAME_SIZE - 6, 'a') + ".mp4\r\n",
       LISTING_OURS},
      {"a byte longer than any name read",
       std::string(NAME_SIZE - 5, 'a') + ".mp4\r\n", LISTING_FOREIGN},
  };
  for (const Case& c : cases)
    EXPECT_EQ(check_bytes(c.bytes), c.kind) << c.why;
}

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

TEST(ListedClipNumber, MaqFiveDigitsMp4) {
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
    EXPECT_EQ(listed_clip_number(c.name) >= 0, c.clip) << c.name;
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
    mask_control_bytes(&text[0]);
    EXPECT_EQ(text, c.out) << c.in;
  }
}

static bool keep_videos(const char* name) {
  return is_video_name(name);
}

// The kept names as listed, or a marker for a listing that can't be used.
static std::vector<std::string> listing_of(const std::string& bytes,
                                           Listing* listing) {
  ScratchFolder dir;
  FILE* f = fopen("list", "w+b");
  if (!f)
    return {"<can't make the list file>"};
  fwrite(bytes.data(), 1, bytes.size(), f);
  rewind(f);
  enum ListRead read = read_listing(f, keep_videos, listing, bytes.size());
  fclose(f);
  if (read == LIST_CUT)
    return {"<cut>"};
  std::vector<std::string> names;
  for (size_t i = 0; i < listing->starts.size(); i++)
    names.push_back(listed_name(listing, i));
  return names;
}

TEST(ReadListing, KeepsWantedNamesOfAWholeListing) {
  using Names = std::vector<std::string>;
  struct Case {
    const char* why;
    std::string bytes;
    Names names;
    size_t skipped;
  } cases[] = {
      {"empty", "", {}, 0},
      {"as listed, without line ends",
       "b.mp4\r\nA.MP4\r\na.mp4\r\n",
       {"b.mp4", "A.MP4", "a.mp4"},
       0},
      {"only video names",
       "clip.mp4x\r\nnotes.txt\r\n\r\nc.mp4\r\n",
       {"c.mp4"},
       0},
      {"spoilt lines are counted, the rest kept",
       std::string("a\0.mp4\r\n", 8) + std::string(2000, 'x') +
           ".mp4\r\nb.mp4\r\n",
       {"b.mp4"},
       2},
      // A full card: "cl" of the last name would be filed as a clip.
      {"cut", "a.mp4\r\nb.mp4\r\ncl", {"<cut>"}, 0},
      {"cut at its first line", "MAQ", {"<cut>"}, 0},
  };
  for (const Case& c : cases) {
    Listing listing;
    EXPECT_EQ(listing_of(c.bytes, &listing), c.names) << c.why;
    if (c.names != Names{"<cut>"}) {
      EXPECT_EQ(listing.skipped.size(), c.skipped) << c.why;
    }
  }
}

TEST(HasOwnThm, OnlyTheExactThmOfAListedVideo) {
  Listing listing;
  listing_of("X.mp4\r\nx.mp4\r\nB.MP4\r\nlong name.Mp4\r\nab.mp4\r\n",
             &listing);
  struct Case {
    const char* thm;
    bool owned;
  } cases[] = {
      {"x.THM", true},  // x.mp4's, so X.mp4 must not take it
      {"X.THM", true},
      {"B.THM", true},
      {"long name.THM", true},
      {"x.thm", false},  // a case variant of two clips' THMs, nobody's own
      {"X.Thm", false},
      {"b.THM", false},
      {"a.THM", false},  // "ab.mp4" shares only a part of its name
      {"abc.THM", false},
      {"y.THM", false},
      {"THM", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(has_own_thm(&listing, c.thm), c.owned) << c.thm;
}

using Places = std::vector<size_t>;

// The places, in order, that mark_thm_owners (with `thm`) or mark_listed
// marks for `name`.
static Places places_of(const Listing* listing, const char* name, bool thm) {
  std::vector<uint8_t> marks(listing->starts.size(), 0);
  if (thm)
    mark_thm_owners(listing, name, 4, &marks);
  else
    mark_listed(listing, name, 4, &marks);
  Places places;
  for (size_t i = 0; i < marks.size(); i++)
    if (marks[i] == 4)
      places.push_back(i);
  return places;
}

// Keeps the names at the places for which `keep` is true, through
// keep_listed, and checks that the marks follow their names.
static void keep_where(Listing* listing, bool (*keep)(size_t i)) {
  std::vector<uint8_t> marks;
  for (size_t i = 0; i < listing->starts.size(); i++)
    marks.push_back((uint8_t)((keep(i) ? 0 : 1) | (i << 1)));
  std::vector<uint8_t> kept;
  for (uint8_t m : marks)
    if (!(m & 1))
      kept.push_back(m);
  keep_listed(listing, &marks, 1);
  EXPECT_EQ(marks, kept);
}

struct PlacesCase {
  const char* name;
  bool thm;
  Places places;
};

TEST(EachListed, GivesThePlacesOfANameAndOfAThmsOwners) {
  Listing listing;
  listing_of("b.mp4\r\nx.MP4\r\na.mp4\r\nx.mp4\r\na.mp4\r\nab.mp4\r\n",
             &listing);
  const PlacesCase cases[] = {
      {"a.mp4", false, {2, 4}},  // listed twice
      {"b.mp4", false, {0}},    {"x.mp4", false, {3}}, {"a.mp4x", false, {}},
      {"a.mp", false, {}},      {"X.mp4", false, {}},  {"x.THM", true, {1, 3}},
      {"a.THM", true, {2, 4}},  // not ab.mp4's
      {"x.thm", true, {}},      {"c.THM", true, {}},
  };
  for (const PlacesCase& c : cases)
    EXPECT_EQ(places_of(&listing, c.name, c.thm), c.places) << c.name;
}

// A listing in byte order keeps no second, sorted copy of its starts; the
// lookups must give the same answers from the first.
TEST(EachListed, ListingInByteOrderIsLookedUpAsWell) {
  Listing listing;
  listing_of("X.mp4\r\na.mp4\r\na.mp4\r\nab.mp4\r\nx.MP4\r\nx.mp4\r\n",
             &listing);
  EXPECT_TRUE(listing.sorted.empty());
  const PlacesCase cases[] = {
      {"a.mp4", false, {1, 2}}, {"X.mp4", false, {0}}, {"ab.mp4", false, {3}},
      {"x.THM", true, {4, 5}},  {"X.THM", true, {0}},  {"a.THM", true, {1, 2}},
      {"b.THM", true, {}},      {"x.thm", true, {}},   {"y.mp4", false, {}},
  };
  for (const PlacesCase& c : cases)
    EXPECT_EQ(places_of(&listing, c.name, c.thm), c.places) << c.name;
  keep_where(&listing, [](size_t i) { return i != 2 && i != 4; });
  EXPECT_TRUE(has_own_thm(&listing, "a.THM"));
  EXPECT_EQ(places_of(&listing, "x.THM", true), Places{3});
}

TEST(KeepListed, LeavesOutNamesEverywhereTheyAreLookedUp) {
  Listing listing;
  listing_of("b.mp4\r\nx.mp4\r\na.mp4\r\nc.mp4\r\n", &listing);
  // Leaves out x.mp4 and c.mp4.
  keep_where(&listing, [](size_t i) { return i % 2 == 0; });
  ASSERT_EQ(listing.starts.size(), 2u);
  EXPECT_STREQ(listed_name(&listing, 0), "b.mp4");
  EXPECT_STREQ(listed_name(&listing, 1), "a.mp4");
  EXPECT_FALSE(has_own_thm(&listing, "x.THM"));
  EXPECT_FALSE(has_own_thm(&listing, "c.THM"));
  EXPECT_TRUE(has_own_thm(&listing, "a.THM"));
  EXPECT_EQ(places_of(&listing, "a.mp4", false), Places{1});
}

// The places of `name` in `listing` (or of its THM's owners, with `thm`)
// found the long way: each listed name compared with it.
static Places places_by_hand(const Listing* listing, const std::string& name,
                             bool thm) {
  Places places;
  for (size_t i = 0; i < listing->starts.size(); i++) {
    std::string listed = listed_name(listing, i);
    bool hit = listed == name;
    if (thm) {
      std::string own = listed;
      thm_source(&own[0]);
      hit = name.size() >= 3 && name.compare(name.size() - 3, 3, "THM") == 0 &&
            own == name;
    }
    if (hit)
      places.push_back(i);
  }
  return places;
}

// Large listings are looked up by a search of their names in byte order:
// every name, its THM, its neighbours in byte order and names in no
// listing must be found as a walk through all the names finds them,
// before and after names are left out, in byte order or not.
TEST(EachListed, LargeListingsAreLookedUpAsEveryNameIsCompared) {
  struct Case {
    const char* why;
    std::vector<std::string> names;
  } cases[] = {
      {"numbered, in byte order", {}},
      {"numbered, shuffled", {}},
      {"a long shared start, cases mixed", {}},
      {"names that begin other names, and bytes beyond ASCII", {}},
  };
  for (int i = 0; i < 300; i++) {
    char name[32];
    snprintf(name, sizeof name, "clip%06d.mp4", i * 7);
    cases[0].names.push_back(name);
    cases[1].names.push_back(name);
    snprintf(name, sizeof name, "20241225_%06d%s.%s", i * 13 % 997,
             i % 3 ? "" : "A", i % 4 ? "mp4" : "MP4");
    cases[2].names.push_back(name);
    std::string stem(1 + i % 9, (char)('a' + i % 3));
    cases[3].names.push_back(stem + ".mp4");
    cases[3].names.push_back(stem + (i % 2 ? "\xe3\x81\x82" : "\x7f") +
                             std::to_string(i) + ".mp4");
  }
  std::reverse(cases[1].names.begin(), cases[1].names.end());
  std::swap(cases[1].names[5], cases[1].names[200]);
  for (Case& c : cases) {
    std::string bytes;
    for (const std::string& name : c.names)
      bytes += name + "\r\n";
    Listing listing;
    listing_of(bytes, &listing);
    ASSERT_EQ(listing.starts.size(), c.names.size()) << c.why;
    for (int pass = 0; pass < 2; pass++) {
      std::vector<std::string> queries = {"a.mp4", "zzz.mp4", "clip.mp4",
                                          "0.mp4", "",        "THM"};
      for (size_t i = 0; i < listing.starts.size(); i++) {
        std::string name = listed_name(&listing, i);
        std::string thm = name;
        thm_source(&thm[0]);
        std::string lower = name;
        for (char& ch : lower)
          ch = (char)tolower((unsigned char)ch);
        queries.insert(queries.end(),
                       {name, thm, lower, name + "x", name.substr(0, 5),
                        name.substr(0, name.size() - 1)});
      }
      for (const std::string& q : queries) {
        EXPECT_EQ(places_of(&listing, q.c_str(), false),
                  places_by_hand(&listing, q, false))
            << c.why << ": " << q;
        EXPECT_EQ(places_of(&listing, q.c_str(), true),
                  places_by_hand(&listing, q, true))
            << c.why << ": " << q << " (THM)";
      }
      // Then every third name is left out, and the rest looked up again.
      keep_where(&listing, [](size_t i) { return i % 3 != 1; });
    }
  }
}
