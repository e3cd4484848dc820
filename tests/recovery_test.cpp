#include <gtest/gtest.h>

#include "recovery.h"

#ifdef __linux__
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "clip_naming.h"
#include "plan.h"
#include "reasons.h"
#include "run_plan.h"
#include "test_util.h"
#endif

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

// Acting on each answer the way a card whose steps change nothing would
// (a driver's stale cache: every call says done, every look shows the
// card as it was) ends each entry: some step that changes the card is
// asked again for the same look, and recovery_repeats says so.
TEST(Recovery, AStepTheCardShowsUndoneIsCaughtBeforeItLoops) {
  const FileSeen videos[] = {FILED, LINKED, COPIED, COPIED_CUT};
  const FileSeen thms[] = {IN_ROOT, FILED, LINKED, COPIED, COPIED_CUT};
  for (const FileSeen& v : videos) {
    for (const FileSeen& t : thms) {
      EntrySeen card = {v, t, false, false};  // what every look shows
      enum Bytes video_bytes = BYTES_UNKNOWN, thm_bytes = BYTES_UNKNOWN;
      bool refile = false;
      RecoveryTrail trail{};
      bool caught = false;
      for (int steps = 0; !caught; steps++) {
        ASSERT_LT(steps, 12);
        EntrySeen seen = card;
        seen.video.bytes = video_bytes;
        seen.thm.bytes = thm_bytes;
        seen.refile = refile;
        enum RecoveryStep s = next_recovery_step(seen);
        unsigned changes = recovery_changes(s);
        if (s == RECOVER_NOTHING)
          break;  // nothing was to be done
        if (changes) {
          caught = recovery_repeats(&trail, s, seen);
          if (s == RECOVER_REMOVE_CUT_VIDEO)
            refile = true;
          if (changes & CHANGES_VIDEO)
            video_bytes = BYTES_UNKNOWN;
          if (changes & CHANGES_THM)
            thm_bytes = BYTES_UNKNOWN;
        } else if (s == RECOVER_COMPARE_VIDEO) {
          video_bytes = v.bytes == BYTES_UNKNOWN ? BYTES_SAME : v.bytes;
        } else if (s == RECOVER_COMPARE_THM) {
          thm_bytes = t.bytes == BYTES_UNKNOWN ? BYTES_SAME : t.bytes;
        } else {
          break;  // a report ends the entry
        }
      }
      bool half_done = next_recovery_step(card) != RECOVER_NOTHING;
      EXPECT_EQ(caught, half_done) << v.one_file << v.bytes << t.one_file;
    }
  }
}

#ifdef __linux__
// Makes each of `calls` answer `error` without doing anything, in this
// process from now on; 0 says it succeeded: a card driver whose cache
// shows what it was told and never reaches the medium. False when the
// system refuses the filter.
static bool calls_answer(const std::vector<long>& calls, int error) {
  std::vector<sock_filter> filter;
  filter.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                            (uint32_t)offsetof(struct seccomp_data, nr)));
  for (long nr : calls) {
    filter.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, (uint32_t)nr, 0, 1));
    filter.push_back(
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t)error));
  }
  filter.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  sock_fprog program = {(unsigned short)filter.size(), filter.data()};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Finishes the plan in the current folder in a child whose `calls` answer
// `error` (calls_answer), its console into "out.txt": 1 when the run may
// go on, 0 when it stops, -1 when the system refuses the filter.
static int finish_with_calls(const std::vector<long>& calls, int error) {
  fflush(stdout);
  int out = open("out.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (out < 0)
    return -1;
  pid_t child = fork();
  if (child == 0) {
    dup2(out, 1);
    if (!calls_answer(calls, error))
      _exit(3);
    Report report = {messages(false), false, 0, 0};
    MoveContext moves{};
    bool went_on = finish_left_plan(&report, &moves);
    fflush(stdout);
    _exit(went_on ? 0 : 1);
  }
  close(out);
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status))
    return -2;
  return WEXITSTATUS(status) == 3 ? -1 : WEXITSTATUS(status) == 0;
}

// A plan a killed run left for clip 101, "clip.mp4", with the identities
// of `video` and `thm` recorded where `ids`.
static void write_left_plan(bool ids = false, const char* video = "",
                            const char* thm = "") {
  char mark[TEMP_MARK_SIZE];
  temp_mark_of(0x1234, mark);
  std::string bytes;
  PlanWriter writer;
  plan_begin(&writer, mark, 101, &bytes);
  Job job = {101, "clip.mp4", "clip.THM", ids, {}, ids, {}};
  if (ids) {
    Error err;
    EXPECT_TRUE(path_identity(video, &job.video_id, &err))
        << shown_error(err).text;
    EXPECT_TRUE(path_identity(thm, &job.thm_id, &err)) << shown_error(err).text;
    job.video_id = recorded_identity(job.video_id, true);
    job.thm_id = recorded_identity(job.thm_id, true);
  }
  plan_add(&writer, job, &bytes);
  plan_end(&writer, &bytes);
  write_file(PLAN_FILE, bytes);
}

// Where every removal and rename says done and leaves the card as it was,
// the recovery of a half-done entry fails and keeps its plan, and never
// says the entry is finished: what it does next follows from a look at
// the card, not from what a step said.
TEST(RecoveryOnACard, AStepThatLeavesTheCardAsItWasFailsTheJob) {
  char folder[NAME_SIZE], video[NAME_SIZE], thm[NAME_SIZE];
  video_folder('/', folder, sizeof folder);
  video_path(101, '/', video, sizeof video);
  thm_path(101, '/', thm, sizeof thm);
  struct Case {
    const char* what;
    bool linked;  // the video is under both names, else filed
    const char* stuck_file;
  } cases[] = {
      {"the source name of a linked video stays", true, "clip.mp4"},
      {"the THM file stays in the root", false, "clip.THM"},
  };
  for (const Case& c : cases) {
    ScratchFolder card;
    fs::create_directories(folder);
    write_file("clip.mp4", "video bytes");
    if (c.linked)
      fs::create_hard_link("clip.mp4", video);
    else
      fs::rename("clip.mp4", video);
    write_file("clip.THM", "thm bytes");
    write_left_plan();
    int went_on =
        finish_with_calls({SYS_unlink, SYS_unlinkat, SYS_rename, SYS_renameat,
                           SYS_renameat2, SYS_link, SYS_linkat},
                          0);
    if (went_on == -1)
      GTEST_SKIP() << "the system refuses a seccomp filter";
    EXPECT_EQ(went_on, 0) << c.what << ": the run goes on";
    Error err;
    set_reason(&err, 0, R_UNCHANGED, c.stuck_file);
    char want[sizeof(ErrorText) * 2];
    snprintf(want, sizeof want, messages(false)->plan_failed,
             shown_error(err).text);
    EXPECT_EQ(read_file("out.txt"), want) << c.what;
    EXPECT_TRUE(fs::exists(PLAN_FILE)) << c.what;
    EXPECT_TRUE(fs::exists("clip.THM")) << c.what;
  }
}

// On a card whose root and video folder are one volume the recovery's
// moves copy nothing, as the run's don't, though the plan recorded
// identities (as on a card without a journal): a rename that meets
// another volume all the same fails, and the THM file stays in the root.
TEST(RecoveryOnACard, OnOneVolumeItsMovesCopyNothingAsTheRunsDo) {
  ScratchFolder card;
  char folder[NAME_SIZE], video[NAME_SIZE], thm[NAME_SIZE];
  video_folder('/', folder, sizeof folder);
  video_path(101, '/', video, sizeof video);
  thm_path(101, '/', thm, sizeof thm);
  fs::create_directories(folder);
  write_file("clip.mp4", "video bytes");
  write_file("clip.THM", "thm bytes");
  write_left_plan(true, "clip.mp4", "clip.THM");
  fs::rename("clip.mp4", video);  // killed before its THM file moved
  int went_on =
      finish_with_calls({SYS_rename, SYS_renameat, SYS_renameat2}, EXDEV);
  if (went_on == -1)
    GTEST_SKIP() << "the system refuses a seccomp filter";
  EXPECT_EQ(went_on, 0);
  EXPECT_TRUE(fs::exists("clip.THM"));
  EXPECT_FALSE(fs::exists(thm));
  EXPECT_TRUE(fs::exists(PLAN_FILE));
}
#endif
