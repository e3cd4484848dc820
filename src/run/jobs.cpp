#include "jobs.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "clip_naming.h"
#include "list_file.h"
#include "reasons.h"

// What the one read of the card's root found of a listed clip, while the
// jobs are made: bits of one byte a clip.
enum {
  FOUND = 1,         // listed as a file, or looked at
  FOUND_OTHER = 2,   // a folder, device, pipe or socket, or a link to one
                     // of those or to nothing; or a Mac's metadata file
  THM_FOUND = 4,     // its exact THM name, as FOUND
  THM_OTHER = 8,     // its exact THM name, as FOUND_OTHER
  THM_UNKNOWN = 16,  // its exact THM name, of a kind the folder didn't tell
  FOUND_ALIAS = 32,  // not given by the read, yet its name reaches a file
  LINKED = 64,       // a symbolic link, whatever it leads to
};

// The read of the root under way: the jobs, and the bits above for each
// of their clips.
struct RootRead {
  Jobs* jobs;
  std::vector<uint8_t>* found;
};

// list_folder's call for each name of the card's root: marks each listed
// clip it is, or is the exact THM name of, and keeps each other THM name
// for the THM index.
static bool read_root_entry(void* context, const char* name, EntryKind kind) {
  RootRead* read = static_cast<RootRead*>(context);
  Jobs* jobs = read->jobs;
  bool other = kind == ENTRY_OTHER;
  if (is_video_name(name)) {
    if (kind == ENTRY_UNTOLD)
      return true;  // looked at later, and only if it is listed
    mark_listed(&jobs->clips, name, other ? FOUND | FOUND_OTHER : FOUND,
                read->found);
    return true;
  }
  uint8_t bits = kind == ENTRY_UNTOLD ? THM_UNKNOWN
                 : other              ? THM_FOUND | THM_OTHER
                                      : THM_FOUND;
  // A THM name in another case, or an unlisted clip's: none that a clip
  // takes by its exact name, which thm_match leaves out anyway.
  if (!mark_thm_owners(&jobs->clips, name, bits, read->found))
    thm_index_add(&jobs->thm_names, name);
  return true;
}

static bool clip_owns(const void* context, const char* name) {
  return has_own_thm(static_cast<const Listing*>(context), name);
}

static bool all_ascii(const char* name) {
  for (const char* p = name; *p; p++)
    if ((unsigned char)*p >= 0x80)
      return false;
  return true;
}

// Decides the THM file of clip `i`, whose exact THM name is `thm`, from
// what the read of the root found (`found`, read whole when `read`).
static enum ThmKnown decide_thm(Jobs* jobs, size_t i, const char* thm,
                                uint8_t found, bool read) {
  if ((found & (THM_FOUND | THM_OTHER)) == THM_FOUND)
    return THM_FILE;
  if (found & (THM_OTHER | THM_UNKNOWN))
    return THM_UNTOLD;  // something has the name; its move looks at it
  if (!read)
    return THM_UNTOLD;
  ThmOwners owners = {clip_owns, &jobs->clips};
  ThmMatch match = thm_match(jobs->thm_names, thm, &owners);
  if (match.kind == THM_SEVERAL)
    return THM_AMBIGUOUS;
  if (match.kind == THM_VARIANT) {
    jobs->variants.push_back(
        {(uint32_t)i, (uint32_t)jobs->variant_names.size()});
    jobs->variant_names.append(match.name, strlen(match.name) + 1);
    return THM_UNTOLD;
  }
  // Whatever answers to the name now is another file: "____~XAV.THM" is
  // the short name of "花火大会.THM", and in a folder that folds case
  // "x.THM" reaches "X.THM", which is X.mp4's own.
  if (NAMES_HAVE_ALIASES)
    return THM_ABSENT;
  // Surely absent only when no name in the folder could be it for a file
  // system that folds case: not one in another ASCII case, even another
  // clip's, nor any letter beyond ASCII (exFAT folds those too). Its move
  // would only find nothing: it is missing without a look. One the user
  // puts there after the read stays in the root, beside nothing of its
  // clip's, and loses nothing; the run says it missed it.
  if (all_ascii(thm) && thm_match(jobs->thm_names, thm, NULL).kind == THM_NONE)
    return THM_ABSENT;
  return THM_UNTOLD;
}

// True when `name` is the metadata file that macOS writes beside each
// file it copies onto a card: "._" and the name, holding an AppleDouble
// header. Only names beginning with "._" are opened, for 4 bytes.
static bool is_apple_double(const char* name) {
  static const char MAGIC[4] = {0x00, 0x05, 0x16, 0x07};
  if (strncmp(name, "._", 2) != 0)
    return false;
  File file;
  Error ignored;
  if (!open_source(name, &file, &ignored))
    return false;  // its move fails, and says why
  char head[sizeof MAGIC];
  size_t have = 0, got = 1;
  while (
      have < sizeof head && got > 0 &&
      read_bytes(file, head + have, sizeof head - have, &got, name, &ignored))
    have += got;
  close_file(file, name, NULL);
  return have == sizeof head && memcmp(head, MAGIC, sizeof MAGIC) == 0;
}

// Reads the card's root once into `found` (one byte of bits a clip) and
// the THM index. False when the root can't be read whole.
static bool read_root(Jobs* jobs, std::vector<uint8_t>* found) {
  found->assign(job_count(jobs), 0);
  RootRead read = {jobs, found};
  Error ignored;
  return list_folder(".", read_root_entry, &read, &ignored);
}

// Looks one by one at each listed name the read of the root didn't tell
// (`read`: it was read whole), and opens each that may be a Mac's
// metadata file (is_apple_double).
static void look_at_untold(const Listing* clips, bool read,
                           std::vector<uint8_t>* found) {
  Error ignored;
  for (size_t i = 0; i < found->size(); i++) {
    uint8_t& bits = (*found)[i];
    const char* name = listed_name(clips, i);
    if (!(bits & FOUND)) {
      bits |= FOUND;
      PathKind kind = path_kind(name);
      if (kind == PATH_LINK)
        bits |= LINKED;
      else if (kind == PATH_OTHER)
        bits |= FOUND_OTHER;
      else if (read && NAMES_HAVE_ALIASES && name_taken(name, &ignored) == 1)
        bits |= FOUND_ALIAS;
    }
    if (!(bits & (FOUND_OTHER | LINKED)) && is_apple_double(name))
      bits |= FOUND_OTHER;
  }
}

// Leaves out of the clips, and out of `found`, each name that is no clip:
// a symbolic link is kept in `links` to be reported; a left-out name's THM
// name is no longer a clip's own, and goes into the THM index.
static void leave_out_others(Jobs* jobs, std::vector<uint8_t>* found) {
  Listing* clips = &jobs->clips;
  char thm[NAME_SIZE];
  uint32_t left_out = 0;
  for (size_t i = 0; i < found->size(); i++) {
    uint8_t bits = (*found)[i];
    if (!(bits & (FOUND_OTHER | LINKED)))
      continue;
    const char* name = listed_name(clips, i);
    if (bits & LINKED) {
      jobs->links.push_back(
          {(uint32_t)i - left_out, (uint32_t)jobs->link_names.size()});
      jobs->link_names.append(name, strlen(name) + 1);
    }
    left_out++;
    if (bits & (THM_FOUND | THM_UNKNOWN)) {
      thm_name_of(name, thm);
      thm_index_add(&jobs->thm_names, thm);
    }
  }
  keep_listed(clips, found, FOUND_OTHER | LINKED);
}

// Decides each clip's THM file (Jobs::thms), and notes the clips whose
// listed name reaches another file.
static void decide_thms(Jobs* jobs, const std::vector<uint8_t>& found,
                        bool read) {
  thm_index_sort(&jobs->thm_names);
  size_t n = job_count(jobs);
  jobs->thms.assign(n, THM_UNTOLD);
  char thm[NAME_SIZE];
  for (size_t i = 0; i < n; i++) {
    if (found[i] & FOUND_ALIAS)
      jobs->aliases.push_back((uint32_t)i);
    thm_name_of(listed_name(&jobs->clips, i), thm);
    jobs->thms[i] = (uint8_t)decide_thm(jobs, i, thm, found[i], read);
  }
}

// Leaves out of the clips each listed name that is no clip: a folder,
// device, pipe or socket (Windows: a folder); a Mac's metadata file
// (is_apple_double); or a symbolic link, which is kept in `links` to be
// reported. A name the folder lists as none of these is kept, and so is a
// name of nothing (a clip gone since the listing fails to move, and is
// reported), and a name the read didn't give that reaches another file
// (Jobs::aliases: refused, and reported). The root is read once for all of
// them, after the listing; only the names it can't tell are looked at one
// by one. The same read decides each THM file (decide_thms).
static void decide_clips(Jobs* jobs) {
  std::vector<uint8_t> found;
  bool read = read_root(jobs, &found);
  look_at_untold(&jobs->clips, read, &found);
  leave_out_others(jobs, &found);
  decide_thms(jobs, found, read);
}

// Onto another volume each move copies: the plan records what each
// source is, so that a copy left in place can be told from a clip the
// user put there since; onto a card without a journal too.
static void decide_volume(Jobs* jobs, bool no_journal, bool numbers_kept) {
  jobs->across = moves_may_copy();
  jobs->records_ids = jobs->across || no_journal;
  jobs->numbers_kept = numbers_kept;
}

// A THM file THM_ABSENT is not looked for: it gets no identity, as when a
// look finds nothing, and no move. Should a killed run's next run find one
// put there since, filed nowhere, it moves it as any THM file; found both
// in the root and filed, the two can't be taken for one file and both stay
// (recovery.h: not as recorded); its source is never removed on a guess.
void look_up_identities(const Jobs* jobs, size_t i, Job* job) {
  job->has_video_id = false;
  job->has_thm_id = false;
  if (!jobs->records_ids)
    return;
  Error ignored;
  FileId id;
  if (path_identity(job->name, &id, &ignored) && id.regular) {
    job->has_video_id = true;
    job->video_id = recorded_identity(id, jobs->numbers_kept);
  }
  enum ThmKnown known = thm_known(jobs, i);
  if (known != THM_AMBIGUOUS && known != THM_ABSENT &&
      path_identity(job->thm, &id, &ignored) && id.regular) {
    job->has_thm_id = true;
    job->thm_id = recorded_identity(id, jobs->numbers_kept);
  }
}

bool moves_may_copy() {
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  Error ignored;
  return one_volume(".", folder, &ignored) != 1;
}

// (Windows lists "clip.mp4x" under "*.mp4" by its short name, and folders.)
bool make_jobs(Jobs* jobs, int32_t after, bool no_journal, bool numbers_kept,
               Error* err) {
  jobs->after = after;
  FILE* list = open_list_file(err);
  if (!list)
    return false;
  // Its length first, so that the names are not copied as they grow.
  long end = fseek(list, 0, SEEK_END) == 0 ? ftell(list) : -1;
  rewind(list);
  enum ListRead result = read_listing(list, is_video_name, &jobs->clips,
                                      end > 0 ? (size_t)end : 0);
  fclose(list);
  if (result != LIST_END) {
    set_list_read_error(result, err);
    return false;
  }
  if (job_count(jobs) == 0)
    return true;
  decide_clips(jobs);
  decide_volume(jobs, no_journal, numbers_kept);
  return true;
}

Job job_at(const Jobs* jobs, size_t i, char* thm) {
  Job job = {};
  job.number = jobs->after + 1 + (int32_t)i;
  job.name = listed_name(&jobs->clips, i);
  auto v = std::lower_bound(jobs->variants.begin(), jobs->variants.end(),
                            (uint32_t)i,
                            [](const std::pair<uint32_t, uint32_t>& a,
                               uint32_t b) { return a.first < b; });
  if (v != jobs->variants.end() && v->first == i) {
    job.thm = jobs->variant_names.data() + v->second;
  } else {
    thm_name_of(job.name, thm);
    job.thm = thm;
  }
  return job;
}

bool names_another_file(const Jobs* jobs, size_t i) {
  return std::binary_search(jobs->aliases.begin(), jobs->aliases.end(),
                            (uint32_t)i);
}

void set_ambiguous_error(const Jobs* jobs, const char* thm, Error* err) {
  ThmOwners owners = {clip_owns, &jobs->clips};
  ThmMatch match = thm_match(jobs->thm_names, thm, &owners);
  // Taking one would be a guess; the user is told which there are.
  // Not OS_NOT_FOUND: they are there.
  set_reason(err, OS_EXISTS, R_SEVERAL_CASES, thm);
  size_t n = strlen(err->what);
  for (size_t i = 0; i < match.names.size() && n < sizeof err->what; i++)
    n += (size_t)snprintf(err->what + n, sizeof err->what - n, "%s %s",
                          i ? "," : "", match.names[i]);
}
