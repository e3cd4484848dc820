// The plan: what a run is about to do, written down before its first move
// so that the next run can finish what a kill left half-done. It holds
// the run's jobs (see Job) in the order they are done. Pure: bytes in, bytes
// out.
//
// The bytes: the header line PLAN_HEADER; one line an entry,
//   <number> <length>:<name> <length>:<THM name> <video id> <THM id>
// where an id is "-" (none recorded) or <volume>,<file>,<size>,<mtime>;
// then "end <entries> <checksum>", the checksum being the FNV-1a hash of
// every byte before that line, in 16 hex digits. Names are counted, not
// quoted, so that any bytes a name holds are kept as they are.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "files.h"

// Its name, beside the list file in the card's root: no clip, THM file or
// listing of the tool's is called that.
#define PLAN_FILE "clip-transfer.plan"

// The magic and format version; a plan of another version is not read.
#define PLAN_MAGIC "clip-transfer plan "
#define PLAN_VERSION "1"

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

// True when `now` is the file `recorded` says, unchanged: its size and
// modification time, and its file number where one was recorded. Never
// its volume: a card comes back under another device number. The time
// may have moved by whole quarter hours, up to the span of the zones: a
// card read under another offset than the plan's run read it (FAT keeps
// local times; a mount's tz= or time_offset=, or another machine's zone,
// moves every time on it alike), the file system's own rounding kept, as
// the same stored time shifted. The one place that decides it, for the
// recovery; its answer only lets a source be compared with its filed copy,
// and a source goes only once the two matched byte for byte, so a clip
// taken for another by size and a shifted time loses nothing.
inline bool as_recorded(const FileId& now, const FileId& recorded) {
  if ((recorded.file != 0 && now.file != recorded.file) ||
      now.size != recorded.size)
    return false;
  // How far apart, in unsigned arithmetic, which can't overflow.
  uint64_t a = (uint64_t)now.mtime_ns, b = (uint64_t)recorded.mtime_ns;
  uint64_t apart = now.mtime_ns >= recorded.mtime_ns ? a - b : b - a;
  return apart <= (uint64_t)ZONE_SPAN_NS && apart % ZONE_STEP_NS == 0;
}

// Builds a plan a few entries at a time, so that a long one needs no more
// than a buffer's worth of memory: the caller writes `out` away and clears
// it whenever it likes.
struct PlanWriter {
  uint64_t sum;      // FNV-1a of every byte given out so far
  uint32_t entries;  // entries added so far
};

// Starts a plan: appends its header to `out`.
void plan_begin(PlanWriter* writer, std::string* out);

// Appends the line of `job` to `out`.
void plan_add(PlanWriter* writer, const Job& job, std::string* out);

// Appends the end line that makes the plan whole.
void plan_end(PlanWriter* writer, std::string* out);

enum PlanRead {
  PLAN_WHOLE,    // the tool's, of this version, every entry there
  PLAN_CUT,      // the tool's, but it ends before its end line: the run
                 // that wrote it was stopped before the plan was durable,
                 // so before its first move
  PLAN_FOREIGN,  // it does not begin with PLAN_MAGIC: not the tool's
  PLAN_STALE,    // the tool's, in another version of the format
  PLAN_DAMAGED,  // the tool's, but a line is malformed, the count or the
                 // checksum is wrong, or bytes follow the end line
};

// Reads the plan held in `bytes`. For PLAN_WHOLE, `jobs` gets every job
// in the order written; their names point into `bytes`, whose separators
// after the names are overwritten with zeros, and stay valid while
// `bytes` is not changed. Only the volume, file, size and modification
// time of an identity are kept. Otherwise `jobs` is left empty.
enum PlanRead read_plan(std::string* bytes, std::vector<Job>* jobs);
