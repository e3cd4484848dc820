#include <gtest/gtest.h>

#include "recovery.h"

// One file of an entry, written as what the card holds of it.
static const FileSeen NONE = {false,         false,       false, false,
                              BYTES_UNKNOWN, CHAIN_APART, false, false};
static const FileSeen IN_ROOT = {true,          false,       false, false,
                                 BYTES_UNKNOWN, CHAIN_APART, false, false};
static const FileSeen FILED = {false,         true,        false, false,
                               BYTES_UNKNOWN, CHAIN_APART, false, false};
// In the root and filed: as a killed link left it, as a copy onto another
// volume left it (before and after comparing), or as the user left it.
static const FileSeen LINKED = {true,          true,        true,  false,
                                BYTES_UNKNOWN, CHAIN_APART, false, false};
static const FileSeen COPIED = {true,          true,        false, true,
                                BYTES_UNKNOWN, CHAIN_APART, false, false};
static const FileSeen COPIED_SAME = {true,       true,        false, true,
                                     BYTES_SAME, CHAIN_APART, false, false};
static const FileSeen COPIED_DIFFERENT = {
    true, true, false, true, BYTES_DIFFERENT, CHAIN_APART, false, false};
static const FileSeen COPIED_CUT = {true,      true,        false, true,
                                    BYTES_CUT, CHAIN_APART, false, false};
static const FileSeen CHANGED = {true,          true,        false, false,
                                 BYTES_UNKNOWN, CHAIN_APART, false, false};
static const FileSeen CHANGED_CUT = {true,      true,        false, false,
                                     BYTES_CUT, CHAIN_APART, false, false};
static const FileSeen CHANGED_SAME = {true,       true,        false, false,
                                      BYTES_SAME, CHAIN_APART, false, false};

TEST(Recovery, WhatTheCardHoldsAgainstWhatIsDone) {
  struct Case {
    const char* what;
    FileSeen video, thm;
    enum RecoveryStep step;
  } cases[] = {
      // Killed before the video moved: the listing files it anew.
      {"nothing moved", IN_ROOT, IN_ROOT, RECOVER_NOTHING},
      {"nothing moved, no THM", IN_ROOT, NONE, RECOVER_NOTHING},
      // Killed between the video and its THM.
      {"video filed, THM in the root", FILED, IN_ROOT, RECOVER_MOVE_THM},
      {"video filed, no THM", FILED, NONE, RECOVER_NOTHING},
      {"both filed", FILED, FILED, RECOVER_NOTHING},
      // Killed between a link and the unlink of its source.
      {"video linked", LINKED, IN_ROOT, RECOVER_REMOVE_VIDEO},
      {"THM linked", FILED, LINKED, RECOVER_REMOVE_THM},
      // Killed with a copy in place on the other volume.
      {"video copied", COPIED, IN_ROOT, RECOVER_COMPARE_VIDEO},
      {"video copied, same bytes", COPIED_SAME, IN_ROOT, RECOVER_REMOVE_VIDEO},
      {"video copied, other bytes", COPIED_DIFFERENT, IN_ROOT,
       RECOVER_VIDEO_DIFFERS},
      {"THM copied", FILED, COPIED, RECOVER_COMPARE_THM},
      {"THM copied, same bytes", FILED, COPIED_SAME, RECOVER_REMOVE_THM},
      {"THM copied, other bytes", FILED, COPIED_DIFFERENT, RECOVER_THM_DIFFERS},
      // A power cut left a copy empty or cut short: the run's own.
      {"video cut short", COPIED_CUT, IN_ROOT, RECOVER_REMOVE_CUT_VIDEO},
      {"THM cut short", FILED, COPIED_CUT, RECOVER_REMOVE_CUT_THM},
      {"video cut short, source changed", CHANGED_CUT, IN_ROOT,
       RECOVER_NOTHING},
      // Changed since: a source that is not as recorded, or none recorded
      // (a move on one volume leaves no copy to compare), is never taken
      // for a copy, not even with the same bytes.
      {"video source changed", CHANGED, IN_ROOT, RECOVER_NOTHING},
      {"video source changed, same bytes", CHANGED_SAME, IN_ROOT,
       RECOVER_NOTHING},
      {"THM source changed", FILED, CHANGED, RECOVER_NOTHING},
      {"THM source changed, same bytes", FILED, CHANGED_SAME, RECOVER_NOTHING},
      // Removed since, by the user.
      {"video gone", NONE, IN_ROOT, RECOVER_NOTHING},
      {"video gone, THM filed", NONE, FILED, RECOVER_NOTHING},
      // The THM waits for its video.
      {"video in the root, THM filed", IN_ROOT, FILED, RECOVER_NOTHING},
      {"video copied, THM filed", COPIED, FILED, RECOVER_COMPARE_VIDEO},
      {"video differs, THM in the root", COPIED_DIFFERENT, IN_ROOT,
       RECOVER_VIDEO_DIFFERS},
  };
  for (const Case& c : cases)
    EXPECT_EQ(next_recovery_step({c.video, c.thm, false, false}), c.step)
        << c.what;
  // Once a cut-short video is gone, its source is filed under the number.
  EXPECT_EQ(next_recovery_step({IN_ROOT, IN_ROOT, true, false}),
            RECOVER_FILE_VIDEO);
  EXPECT_EQ(next_recovery_step({NONE, IN_ROOT, true, false}), RECOVER_NOTHING);
}

// Acting on each answer the way the run does reaches RECOVER_NOTHING, and
// from every half-done state leaves the video filed and its THM beside it.
TEST(Recovery, EveryHalfDoneEntryEndsFiledWithItsThm) {
  const FileSeen videos[] = {FILED, LINKED, COPIED, COPIED_CUT};
  const FileSeen thms[] = {IN_ROOT, FILED, LINKED, COPIED, COPIED_CUT};
  for (const FileSeen& v : videos) {
    for (const FileSeen& t : thms) {
      EntrySeen held = {v, t, false, false};
      int steps = 0;
      for (enum RecoveryStep s;
           (s = next_recovery_step(held)) != RECOVER_NOTHING; steps++) {
        ASSERT_LT(steps, 6);
        if (s == RECOVER_COMPARE_VIDEO)
          held.video.bytes = BYTES_SAME;
        else if (s == RECOVER_REMOVE_VIDEO)
          held.video = FILED;
        else if (s == RECOVER_REMOVE_CUT_VIDEO) {
          held.video = IN_ROOT;
          held.refile = true;
        } else if (s == RECOVER_FILE_VIDEO) {
          held.video = FILED;
          held.thm = t.source ? FILED : t;
        } else if (s == RECOVER_REMOVE_CUT_THM)
          held.thm = IN_ROOT;
        else if (s == RECOVER_MOVE_THM || s == RECOVER_REMOVE_THM)
          held.thm = FILED;
        else if (s == RECOVER_COMPARE_THM)
          held.thm.bytes = BYTES_SAME;
        else
          FAIL() << "a report for files that are the same";
      }
      EXPECT_FALSE(held.video.source);
      EXPECT_TRUE(held.video.filed);
      EXPECT_FALSE(held.thm.source);
      EXPECT_TRUE(held.thm.filed);
    }
  }
}

// A file of an entry on a card without a journal, whose moves rename: a
// cut may leave one chain under both names, or the file under neither.
static FileSeen pair(enum Chain chain, enum Bytes bytes, bool recorded = true,
                     bool filed_empty = false) {
  return {true, true, false, recorded, bytes, chain, filed_empty, true};
}
static const FileSeen LOST = {false,         false,       false, false,
                              BYTES_UNKNOWN, CHAIN_APART, false, true};
static const FileSeen RECORDED_IN_ROOT = {
    true, false, false, true, BYTES_UNKNOWN, CHAIN_APART, false, true};
static const FileSeen RECORDED_FILED = {
    false, true, false, false, BYTES_UNKNOWN, CHAIN_APART, false, true};

TEST(Recovery, TornRenamesRemoveNoNameOfAChainAndReportLostFiles) {
  struct Case {
    const char* what;
    FileSeen video, thm;
    bool torn_renames;
    enum RecoveryStep step;
  } cases[] = {
      // One chain under both names: removing either frees the other's.
      {"video on one chain", pair(CHAIN_SHARED, BYTES_UNKNOWN),
       RECORDED_IN_ROOT, true, RECOVER_REPAIR_VIDEO},
      {"video on one chain, compared", pair(CHAIN_SHARED, BYTES_SAME),
       RECORDED_IN_ROOT, true, RECOVER_REPAIR_VIDEO},
      {"video on one chain, its time moved otherwise",
       pair(CHAIN_SHARED, BYTES_UNKNOWN, false), RECORDED_IN_ROOT, true,
       RECOVER_REPAIR_VIDEO},
      {"THM on one chain", RECORDED_FILED, pair(CHAIN_SHARED, BYTES_UNKNOWN),
       true, RECOVER_REPAIR_THM},
      // Shown apart: two files, settled as any.
      {"video apart", pair(CHAIN_APART, BYTES_UNKNOWN), RECORDED_IN_ROOT, true,
       RECOVER_COMPARE_VIDEO},
      {"video apart, same bytes", pair(CHAIN_APART, BYTES_SAME),
       RECORDED_IN_ROOT, true, RECOVER_REMOVE_VIDEO},
      {"video apart, cut short", pair(CHAIN_APART, BYTES_CUT), RECORDED_IN_ROOT,
       true, RECOVER_REMOVE_CUT_VIDEO},
      // Untold (a FUSE driver): what could be one chain is left whole.
      {"video untold", pair(CHAIN_UNTOLD, BYTES_UNKNOWN), RECORDED_IN_ROOT,
       true, RECOVER_COMPARE_VIDEO},
      {"video untold, same bytes", pair(CHAIN_UNTOLD, BYTES_SAME),
       RECORDED_IN_ROOT, true, RECOVER_REPAIR_VIDEO},
      {"video untold, the source's first bytes", pair(CHAIN_UNTOLD, BYTES_CUT),
       RECORDED_IN_ROOT, true, RECOVER_REPAIR_VIDEO},
      {"video untold, filed empty", pair(CHAIN_UNTOLD, BYTES_CUT, true, true),
       RECORDED_IN_ROOT, true, RECOVER_REMOVE_CUT_VIDEO},
      {"video untold, other bytes", pair(CHAIN_UNTOLD, BYTES_DIFFERENT),
       RECORDED_IN_ROOT, true, RECOVER_VIDEO_DIFFERS},
      {"video untold, changed since", pair(CHAIN_UNTOLD, BYTES_UNKNOWN, false),
       RECORDED_IN_ROOT, true, RECOVER_NOTHING},
      {"THM untold, same bytes", RECORDED_FILED, pair(CHAIN_UNTOLD, BYTES_SAME),
       true, RECOVER_REPAIR_THM},
      // Under neither name: reported, where the moves rename on such a card.
      {"video under neither name", LOST, RECORDED_IN_ROOT, true,
       RECOVER_VIDEO_LOST},
      {"THM under neither name", RECORDED_FILED, LOST, true, RECOVER_THM_LOST},
      {"video gone, moves that copy", LOST, RECORDED_IN_ROOT, false,
       RECOVER_NOTHING},
      {"THM gone, moves that copy", RECORDED_FILED, LOST, false,
       RECOVER_NOTHING},
      {"no THM recorded", RECORDED_FILED, NONE, true, RECOVER_NOTHING},
      {"no video recorded", NONE, NONE, true, RECOVER_NOTHING},
      {"both filed", RECORDED_FILED, RECORDED_FILED, true, RECOVER_NOTHING},
      {"nothing moved", RECORDED_IN_ROOT, RECORDED_IN_ROOT, true,
       RECOVER_NOTHING},
  };
  for (const Case& c : cases)
    EXPECT_EQ(next_recovery_step({c.video, c.thm, false, c.torn_renames}),
              c.step)
        << c.what;
  // A cut-short video removed is filed again, not reported lost.
  EXPECT_EQ(
      next_recovery_step({RECORDED_IN_ROOT, RECORDED_IN_ROOT, true, true}),
      RECOVER_FILE_VIDEO);
}
