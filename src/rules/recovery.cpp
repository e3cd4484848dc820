#include "recovery.h"

// A file that is both in the root and filed: the steps that finish its
// move, or RECOVER_NOTHING when it is not a move of ours left half-done.
static enum RecoveryStep settle_copy(const FileSeen& f,
                                     enum RecoveryStep compare,
                                     enum RecoveryStep remove,
                                     enum RecoveryStep differs,
                                     enum RecoveryStep cut,
                                     enum RecoveryStep repair) {
  if (f.one_file)
    return remove;  // two names of one file: the source name goes
  // One chain under two names: removing either frees the blocks the
  // other still names, and the next write there destroys the clip.
  if (f.chain == CHAIN_SHARED)
    return repair;
  if (!f.as_recorded)
    return RECOVER_NOTHING;  // the source changed, or is another file
  if (f.bytes == BYTES_UNKNOWN)
    return compare;
  // The chains can't be shown: the same bytes, or a filed file holding
  // the source's first ones, may be one chain. An empty one holds none.
  if (f.chain == CHAIN_UNTOLD &&
      (f.bytes == BYTES_SAME || (f.bytes == BYTES_CUT && !f.filed_empty)))
    return repair;
  if (f.bytes == BYTES_CUT)
    return cut;
  return f.bytes == BYTES_SAME ? remove : differs;
}

enum RecoveryStep next_recovery_step(const EntrySeen& seen) {
  const FileSeen& video = seen.video;
  if (!video.filed) {
    if (seen.refile && video.source)
      return RECOVER_FILE_VIDEO;
    // A rename the cut left with neither entry on the medium.
    if (seen.torn_renames && video.was_there && !video.source && !seen.refile)
      return RECOVER_VIDEO_LOST;
    return RECOVER_NOTHING;  // never moved, or removed since: the listing
                             // takes what is still there
  }
  if (video.source)
    return settle_copy(video, RECOVER_COMPARE_VIDEO, RECOVER_REMOVE_VIDEO,
                       RECOVER_VIDEO_DIFFERS, RECOVER_REMOVE_CUT_VIDEO,
                       RECOVER_REPAIR_VIDEO);

  const FileSeen& thm = seen.thm;
  if (!thm.source) {
    if (seen.torn_renames && thm.was_there && !thm.filed)
      return RECOVER_THM_LOST;
    return RECOVER_NOTHING;  // moved along, or there was none
  }
  if (!thm.filed)
    return RECOVER_MOVE_THM;
  return settle_copy(thm, RECOVER_COMPARE_THM, RECOVER_REMOVE_THM,
                     RECOVER_THM_DIFFERS, RECOVER_REMOVE_CUT_THM,
                     RECOVER_REPAIR_THM);
}

unsigned recovery_changes(enum RecoveryStep step) {
  switch (step) {
    case RECOVER_REMOVE_VIDEO:
    case RECOVER_REMOVE_CUT_VIDEO:
      return CHANGES_VIDEO;
    case RECOVER_FILE_VIDEO:
      return CHANGES_VIDEO | CHANGES_THM;  // the THM file moves along
    case RECOVER_MOVE_THM:
    case RECOVER_REMOVE_THM:
    case RECOVER_REMOVE_CUT_THM:
      return CHANGES_THM;
    default:
      return 0;
  }
}

static bool same_look(const FileSeen& a, const FileSeen& b) {
  return a.source == b.source && a.filed == b.filed &&
         a.one_file == b.one_file && a.as_recorded == b.as_recorded &&
         a.bytes == b.bytes && a.chain == b.chain &&
         a.filed_empty == b.filed_empty && a.was_there == b.was_there;
}

bool recovery_repeats(RecoveryTrail* trail, enum RecoveryStep step,
                      const EntrySeen& seen) {
  const EntrySeen& was = trail->seen[step];
  if (trail->asked[step] && same_look(was.video, seen.video) &&
      same_look(was.thm, seen.thm) && was.refile == seen.refile &&
      was.torn_renames == seen.torn_renames)
    return true;
  trail->asked[step] = true;
  trail->seen[step] = seen;
  return false;
}
