// What a run does with each entry of a plan that a killed run left: it
// finishes what that run left half-done, and touches nothing else, since
// the user may have changed the card in between. Pure: the run looks at
// the card, asks, acts, and asks again until the answer is
// RECOVER_NOTHING or a report.
#pragma once

enum Bytes {
  BYTES_UNKNOWN,  // not compared yet
  BYTES_SAME,
  BYTES_CUT,  // the filed file holds the source's first bytes and no more:
              // empty, or a copy cut short, as a power cut leaves one
  BYTES_DIFFERENT,
};

// Whether a source and its filed name, two files, begin on one block:
// one chain of blocks under two names.
enum Chain {
  CHAIN_APART,   // shown apart, or not asked: a card with a journal, or
                 // moves that copy
  CHAIN_SHARED,  // shown to begin on one block: the file system's damage
  CHAIN_UNTOLD,  // asked, and the file system can't show it
};

// What a look at the card shows of one file of an entry: the video, or
// its THM; `bytes` is no look's but kept from a compare (see EntrySeen).
struct FileSeen {
  bool source;       // the recorded name names a file in the card's root
  bool filed;        // a file has the name the entry's number gives it
  bool one_file;     // `source` and `filed` are the same file: a link that a
                     // killed move made and had not yet removed
  bool as_recorded;  // the source has the identity the plan recorded for it
  enum Bytes bytes;  // the two files compared whole, once asked for
  enum Chain chain;  // where `source` and `filed` are two files
  bool filed_empty;  // the filed file holds no byte, so no block
  bool was_there;    // the plan recorded an identity: the source was there
                     // when the plan was made
};

// What the run sees of an entry: a look at its four names, made afresh
// after every step, and what no look can give: the compares (until a
// step changes the files they concern) and `refile`.
struct EntrySeen {
  FileSeen video;
  FileSeen thm;
  bool refile;  // a cut-short video was removed: its source is to be filed
                // under the entry's number again
  // The moves were renames on a card without a journal: a power cut may
  // have left one half-written, the file under both names (one chain,
  // which removing either name frees) or under neither (its blocks
  // owned by no name, until a repair gives them one).
  bool torn_renames;
};

enum RecoveryStep {
  RECOVER_NOTHING,           // finished, never begun, or changed since
  RECOVER_COMPARE_VIDEO,     // compare the two videos whole, then ask again
  RECOVER_REMOVE_VIDEO,      // the filed video is the clip: remove its source
  RECOVER_VIDEO_DIFFERS,     // the two videos differ: leave both and report
  RECOVER_REMOVE_CUT_VIDEO,  // the filed video is cut short: remove it, and
                             // set `refile`
  RECOVER_FILE_VIDEO,        // file the video and its THM under the number
  RECOVER_MOVE_THM,        // the video is filed: move its THM under the number
  RECOVER_COMPARE_THM,     // compare the two THM files whole, then ask again
  RECOVER_REMOVE_THM,      // the filed THM is the one: remove its source
  RECOVER_THM_DIFFERS,     // the two THM files differ: leave both and report
  RECOVER_REMOVE_CUT_THM,  // the filed THM is cut short: remove it, then
                           // move its source
  RECOVER_REPAIR_VIDEO,    // the video is one chain under both names, or
                           // may be: remove neither, report that the card
                           // needs a repair, and stop the run, plan kept
  RECOVER_VIDEO_LOST,      // the video is under neither name: report where
                           // a repair may put it, and drop the entry
  RECOVER_REPAIR_THM,      // as RECOVER_REPAIR_VIDEO, for the THM
  RECOVER_THM_LOST,        // as RECOVER_VIDEO_LOST, for the THM
  RECOVER_STEP_COUNT
};

// The next thing to do for an entry the run sees as `seen`. The video
// comes first; its THM file only once the video is filed and its source
// gone. A source and a filed file that are not one file are taken for a
// copy in place only when the source is as recorded, and then only after
// comparing bytes; a copy cut short is the run's own, and is made again.
// Two files on one chain are never settled by removing a name; nor are
// two that may be (the chains untold) with the same bytes, or a filed one
// that holds the source's first bytes: a repair tells them apart.
enum RecoveryStep next_recovery_step(const EntrySeen& seen);

// The files of an entry that a step changes on the card; 0 for a step
// that only reads or reports. Their compares no longer hold after it.
enum { CHANGES_VIDEO = 1, CHANGES_THM = 2 };
unsigned recovery_changes(enum RecoveryStep step);

// What one entry's steps have seen so far: for each step that changes
// the card, the look it was last asked for.
struct RecoveryTrail {
  bool asked[RECOVER_STEP_COUNT];
  EntrySeen seen[RECOVER_STEP_COUNT];
};

// True when `step`, which changes the card, was asked before for a look
// the same as `seen`: it said it was done and the card shows it undone
// (a driver's stale cache, or the user putting the file back), and asking
// it again would loop. Notes the look otherwise. Since a step follows
// from what is seen alone, and there are only so many looks, a run of
// steps that never ends asks one twice for the same look: this ends it.
bool recovery_repeats(RecoveryTrail* trail, enum RecoveryStep step,
                      const EntrySeen& seen);
