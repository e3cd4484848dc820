// The run's jobs, made once before the plan is written, from the listing
// of new clips and one read of the card's root: which listed names are
// clips, the number each is filed under, which THM file moves with it
// (its own name, or the one file that differs from it only in case), and,
// when the moves copy onto another volume, what each source is. The plan
// is written from them and the moves walk them; nothing decides these
// again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <utility>
#include <vector>

#include "files.h"
#include "listing.h"
#include "plan.h"
#include "thm_match.h"

// What the run knows of a job's THM file before it moves it.
enum ThmKnown {
  THM_FILE,       // the folder lists it as a file: moved without a look
  THM_UNTOLD,     // there or not, a file or not: its move looks
  THM_AMBIGUOUS,  // several names differ from its own only in case, and
                  // taking one would be a guess
  THM_ABSENT,     // a whole read of the root gave no name for it: none
                  // that a file system folding case could take for it
                  // either, or its name would reach only another file
                  // (NAMES_HAVE_ALIASES). Missing, with no look; a THM
                  // file put there since the read stays where it is
};

struct Jobs {
  Listing clips;              // the clips, in the order listed
  int32_t after;              // the number before the first job's
  std::vector<uint8_t> thms;  // for each clip, its ThmKnown
  ThmIndex thm_names;         // the root's THM names that no clip owns exactly
  // The THM files found in another case: (clip, start in `variant_names`),
  // in the order of the clips.
  std::vector<std::pair<uint32_t, uint32_t>> variants;
  std::string variant_names;
  // The clips whose listed name the read of the root didn't give, though
  // something answers to it: another file, through its short name
  // (NAMES_HAVE_ALIASES). In order; none of them moves.
  std::vector<uint32_t> aliases;
  // The listed names that are symbolic links, no clips but reported:
  // (the job they come before, or the job count after the last job; start
  // in `link_names`), in the order listed.
  std::vector<std::pair<uint32_t, uint32_t>> links;
  std::string link_names;
  bool across;  // the moves copy onto another volume
  // When the moves copy, or file onto a card without a journal (where a
  // power cut can leave a filed entry empty beside its source), the plan
  // records the video's and the THM file's identity of each clip
  // (look_up_identities), so that the next run can tell a copy or a
  // cut-short entry from its source. Never a device number (a card comes
  // back in another slot), nor a file number where the card keeps none
  // across mounts (`numbers_kept` false: FAT, exFAT). Looked up as the
  // plan is written, and kept nowhere else: many clips cost no memory for
  // them.
  bool records_ids;
  bool numbers_kept;
};

// Whether the moves from the card's root into the video folder may copy
// onto another volume: unless a look shows the two on one volume. The one
// place this is decided, for the run and for the recovery of a plan a
// killed run left, which each look at the card themselves. A folder that
// can't be looked at counts as another volume: recording costs a look a
// file, and a wrong "one volume" would cost a clip.
bool moves_may_copy();

// Reads the listing of new clips from the list file into `jobs`, numbered
// from `after` + 1 in the order listed, and reads the card's root once
// for what each listed name is; `no_journal` says that the video folder's
// file system has no journal, `numbers_kept` that the root's keeps its
// file numbers across mounts (recorded_identity: true where unknown).
// False with `err` set when the listing can't be used whole.
bool make_jobs(Jobs* jobs, int32_t after, bool no_journal, bool numbers_kept,
               Error* err);

inline size_t job_count(const Jobs* jobs) {
  return jobs->clips.starts.size();
}

// Job `i`, without identities; its THM name is written into `thm`
// (NAME_SIZE bytes) when it is not the variant's own.
Job job_at(const Jobs* jobs, size_t i, char* thm);

// Sets in `job`, job `i` as job_at gave it, the identities its plan
// records (Jobs::records_ids; else none), from a look at the card now at
// each of its files that is there: none for a THM file that is
// THM_ABSENT, nor for one taking which would be a guess.
void look_up_identities(const Jobs* jobs, size_t i, Job* job);

// What job `i`'s THM file is known as.
inline enum ThmKnown thm_known(const Jobs* jobs, size_t i) {
  return (enum ThmKnown)jobs->thms[i];
}

// True when job `i`'s listed name reaches another file than the one
// listed (see Jobs::aliases).
bool names_another_file(const Jobs* jobs, size_t i);

// For a job whose THM is THM_AMBIGUOUS: sets `err` to say which names
// there are.
void set_ambiguous_error(const Jobs* jobs, const char* thm, Error* err);
