// The plan: what a run is about to do, written down before its first move
// so that the next run can finish what a kill left half-done. It holds
// the run's jobs (see Job) in the order they are done. Pure: bytes in, bytes
// out.
//
// The bytes: the header line
//   clip-transfer plan 2 <mark> <first>
// where <mark> is the run's temporary-name mark (TEMP_MARK_SIZE - 1 hex
// digits) and <first> the number of its first entry; one line an entry,
//   <number> <length>:<name> <length>:<THM name> <video id> <THM id>
// where an id is "-" (none recorded) or <volume>,<file>,<size>,<mtime>;
// then "end <entries> <checksum>", the checksum being the FNV-1a hash of
// every byte before that line, in 16 hex digits. Names are counted, not
// quoted, so that any bytes a name holds are kept as they are. A plan of
// version 1 has the header "clip-transfer plan 1" and no mark: its
// temporary files can't be told from the user's, so none is removed.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "clip_naming.h"
#include "files.h"

// Its name, beside the list file in the card's root: no clip, THM file or
// listing of the tool's is called that.
#define PLAN_FILE "clip-transfer.plan"

// The magic and format version; a plan of another version than these
// two is not read.
#define PLAN_MAGIC "clip-transfer plan "
#define PLAN_VERSION "2"
#define PLAN_VERSION_UNMARKED "1"

// One clip's job, decided once before the first move: the number its
// video is filed under, the names of the two files that move, and what
// each source was when the plan was made. The run writes its plan from
// its jobs and walks them; the next run reads them back.
struct Job {
  int32_t number;     // the clip number its video is filed under
  const char* name;   // the listed name, without its line end
  const char* thm;    // the THM file that moves along with it, in the case
                      // the card holds it
  bool has_video_id;  // `video_id` was recorded: a move onto another volume
  FileId video_id;
  bool has_thm_id;  // `thm_id` was recorded: the THM file was there then
  FileId thm_id;
};

// The most two zones' offsets from UTC differ by (zones run from -12 h
// to +14 h), and the step they all move in.
#define ZONE_SPAN_NS (INT64_C(26) * 3600 * 1000000000)
#define ZONE_STEP_NS (INT64_C(15) * 60 * 1000000000)
// Less than the coarsest time a card keeps (FAT's two seconds): a time
// read before it reached the medium (a FUSE driver's cached one, to the
// nanosecond) comes back rounded to what the medium holds.
#define TIME_ROUNDING_NS (INT64_C(2) * 1000000000)

// What a plan records of `id`, a source's identity now, on a card whose
// file numbers stay the same across mounts (`numbers_kept`) or not (FAT,
// exFAT: made up at each mount): never its volume, for a card comes back
// under another device number, and its file number only where it is
// kept; 0 otherwise, which as_recorded takes for any. The one place that
// decides what a plan may record.
inline FileId recorded_identity(const FileId& id, bool numbers_kept) {
  FileId recorded = id;
  recorded.volume = 0;
  if (!numbers_kept)
    recorded.file = 0;
  return recorded;
}

// True when `now` is the file `recorded` says, unchanged: its size and
// modification time, and its file number where one was recorded. Never
// its volume: a card comes back under another device number. The time
// may have moved by whole quarter hours, up to the span of the zones: a
// card read under another offset than the plan's run read it (FAT keeps
// local times; a mount's tz= or time_offset=, or another machine's zone,
// moves every time on it alike), the file system's own rounding kept, as
// the same stored time shifted, and rounded to what the medium keeps
// (less than TIME_ROUNDING_NS either way). The one place that decides how a
// recorded identity matches a file now, for the recovery; its answer only lets
// a source be compared with its filed copy, and a source goes only once the two
// matched byte for byte, so a clip taken for another by size and a shifted time
// loses nothing.
inline bool as_recorded(const FileId& now, const FileId& recorded) {
  if ((recorded.file != 0 && now.file != recorded.file) ||
      now.size != recorded.size)
    return false;
  // How far apart, in unsigned arithmetic, which can't overflow.
  uint64_t a = (uint64_t)now.mtime_ns, b = (uint64_t)recorded.mtime_ns;
  uint64_t apart = now.mtime_ns >= recorded.mtime_ns ? a - b : b - a;
  uint64_t off = apart % ZONE_STEP_NS;
  return apart < (uint64_t)(ZONE_SPAN_NS + TIME_ROUNDING_NS) &&
         (off < (uint64_t)TIME_ROUNDING_NS ||
          ZONE_STEP_NS - off < (uint64_t)TIME_ROUNDING_NS);
}

// Builds a plan a few entries at a time, so that a long one needs no more
// than a buffer's worth of memory: the caller writes `out` away and clears
// it whenever it likes.
struct PlanWriter {
  uint64_t sum;      // FNV-1a of every byte given out so far
  uint32_t entries;  // entries added so far
};

// Starts a plan whose run marks its temporary names with `mark` and whose
// first entry is numbered `first`: appends its header to `out`.
void plan_begin(PlanWriter* writer, const char* mark, int32_t first,
                std::string* out);

// Appends the line of `job` to `out`.
void plan_add(PlanWriter* writer, const Job& job, std::string* out);

// Appends the end line that makes the plan whole.
void plan_end(PlanWriter* writer, std::string* out);

enum PlanRead {
  PLAN_WHOLE,    // the tool's, of a version it reads, every entry there
  PLAN_CUT,      // the tool's, but it ends before its end line: cut while
                 // it was written, or by a repair of the card since; its
                 // whole entries are told, the rest is not
  PLAN_FOREIGN,  // it does not begin with PLAN_MAGIC: not the tool's
  PLAN_STALE,    // the tool's, in another version of the format
  PLAN_DAMAGED,  // the tool's, but a line is malformed, the count or the
                 // checksum is wrong, or bytes follow the end line
};

// The most bytes one entry's line can take, its blanks and line end
// included: names hold at most NAME_SIZE - 1 bytes, numbers at most 20
// digits and a sign.
enum {
  PLAN_ENTRY_MAX = 21 + 2 * (20 + 1 + (NAME_SIZE - 1) + 1) + 2 * (4 * 21 + 1)
};

// Reads a plan piece by piece, so that a file of any size costs no more
// memory than a piece: what it has read so far, and at the end what the
// plan is.
struct PlanReader {
  bool windows_names;  // names are read as Windows reads them
  int stage;           // header, entries, done
  uint64_t sum;        // FNV-1a of the bytes taken so far
  uint32_t entries;    // whole entries taken so far
  bool header_whole;   // the header line was taken
  bool marked;         // version 2: `mark` and `first` were recorded
  char mark[TEMP_MARK_SIZE];
  int32_t first;        // the first entry's number, when `marked`
  int32_t last_number;  // the last whole entry's number, 0 before one
  int32_t cut_number;   // PLAN_CUT: the number of the entry it cut,
                        // when that much of it is there; else 0
  // The names of the entry it cut, when both are whole and a plan's
  // (bare, the THM name its clip's); else "". `cut_ids`: its video's
  // identity was begun, so its run recorded identities.
  char cut_name[NAME_SIZE];
  char cut_thm[NAME_SIZE];
  bool cut_ids;
  enum PlanRead read;  // once PART_DONE: what the plan is
};

enum PlanPart {
  PART_MORE,    // give the bytes from `used` on again, with more after them
  PART_HEADER,  // `used` bytes were the header
  PART_ENTRY,   // `used` bytes were an entry, now in `entry`
  PART_DONE,    // `reader->read` says what the plan is
};

// Where an entry's names lie in the bytes it was read from.
struct PlanSpans {
  size_t name, name_len, thm, thm_len;
};

// Starts reading a plan whose names the system reads as Windows does when
// `windows_names` ('\\' and ':' then reach outside the card's root too).
void plan_read_start(PlanReader* reader, bool windows_names);

// Reads the next part of a plan from `bytes` (`len` of them, the plan's
// bytes from where the last part ended; `last` when the plan ends with
// them). `entry` gets the number and identities of an entry, its names
// only as `spans` into `bytes`, without their zeros. Once PART_DONE is
// returned, the reader is done. A caller that gives PLAN_ENTRY_MAX bytes
// or more whenever the plan holds them is never asked for more. An entry
// is given before the end line that vouches for it: act on entries only
// once a first reading has found the plan whole, or cut.
enum PlanPart plan_read_part(PlanReader* reader, const char* bytes, size_t len,
                             bool last, size_t* used, Job* entry,
                             PlanSpans* spans);

// Reads the plan that `bytes` holds whole, its names as plan_read_start says.
// `jobs` gets every whole entry in the order written, for PLAN_WHOLE and
// PLAN_CUT; their names point into `bytes`, whose separators after the names
// are overwritten with zeros, and stay valid while `bytes` is not changed. Only
// the volume, file, size and modification time of an identity are kept.
// Otherwise `jobs` is left empty. `reader` (may be NULL) gets what the reading
// found.
enum PlanRead read_plan(std::string* bytes, bool windows_names,
                        std::vector<Job>* jobs, PlanReader* reader);
