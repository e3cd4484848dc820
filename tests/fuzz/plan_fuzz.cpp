// Fuzzes the reading of a plan left on the card: whatever its bytes, the
// reader takes only bare names, each clip's own THM name and real clip
// numbers, and what it takes is written back the same; a plan stopped
// anywhere before its end line is never taken for whole, damaged or
// someone else's file, and tells the entries whole before the cut; read
// piece by piece it reads as read at once. The first input byte picks
// what the rest is: a plan's bytes as found on a card (even), or entries
// for the writer (odd), whose plan is then read back, cut and changed.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "ascii_case.h"
#include "files.h"
#include "plan.h"

#define CHECK(x) \
  if (!(x))      \
  abort()

static bool bare(const char* name) {
  return strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == NULL;
}

static bool same_id(bool has_a, const FileId& a, bool has_b, const FileId& b) {
  if (has_a != has_b)
    return false;
  return !has_a || (a.volume == b.volume && a.file == b.file &&
                    a.size == b.size && a.mtime_ns == b.mtime_ns);
}

static std::string write_plan(const std::vector<Job>& entries) {
  PlanWriter writer;
  std::string out;
  plan_begin(&writer, "0123456789abcdef", 1, &out);
  for (const Job& e : entries)
    plan_add(&writer, e, &out);
  plan_end(&writer, &out);
  return out;
}

// `bytes` reads whole, as `entries`.
static void check_read_whole(std::string bytes,
                             const std::vector<Job>& entries) {
  std::vector<Job> back;
  CHECK(read_plan(&bytes, WINDOWS_NAMES, &back, NULL) == PLAN_WHOLE);
  CHECK(back.size() == entries.size());
  for (size_t i = 0; i < back.size(); i++) {
    const Job& a = entries[i];
    const Job& b = back[i];
    CHECK(a.number == b.number);
    CHECK(strcmp(a.name, b.name) == 0 && strcmp(a.thm, b.thm) == 0);
    CHECK(same_id(a.has_video_id, a.video_id, b.has_video_id, b.video_id));
    CHECK(same_id(a.has_thm_id, a.thm_id, b.has_thm_id, b.thm_id));
  }
}

// Pieces of the whole plan `bytes` (of `entries`) that stop before its
// end read as cut, and tell the entries whole before the cut, the same.
// Every piece of a short plan; of a long one, the piece of `len` bytes,
// so that each input stays quick.
static void check_cut(const std::string& bytes, const std::vector<Job>& entries,
                      size_t len) {
  std::string cut = bytes.substr(0, len);
  std::vector<Job> told;
  CHECK(read_plan(&cut, WINDOWS_NAMES, &told, NULL) == PLAN_CUT);
  CHECK(told.size() <= entries.size());
  for (size_t i = 0; i < told.size(); i++) {
    CHECK(told[i].number == entries[i].number);
    CHECK(strcmp(told[i].name, entries[i].name) == 0);
    CHECK(strcmp(told[i].thm, entries[i].thm) == 0);
  }
}

// Reads `bytes` as the run does, giving the reader `step` more bytes each
// time it asks for more: the same answer and entries as read at once.
static void check_pieces(const std::string& bytes, size_t step) {
  std::string copy = bytes;
  std::vector<Job> at_once;
  PlanReader whole;
  enum PlanRead read = read_plan(&copy, WINDOWS_NAMES, &at_once, &whole);
  PlanReader r;
  plan_read_start(&r, WINDOWS_NAMES);
  size_t at = 0, have = 0, entries = 0;
  for (;;) {
    size_t used = 0;
    Job entry;
    PlanSpans spans;
    bool last = have == bytes.size();
    enum PlanPart part = plan_read_part(&r, bytes.data() + at, have - at, last,
                                        &used, &entry, &spans);
    if (part == PART_DONE)
      break;
    if (part == PART_MORE) {
      have = have + step < bytes.size() ? have + step : bytes.size();
      continue;
    }
    // A damaged plan's entries are given before the damage is found; read
    // at once, none is kept.
    if (part == PART_ENTRY && (read == PLAN_WHOLE || read == PLAN_CUT)) {
      CHECK(entries < at_once.size());
      CHECK(entry.number == at_once[entries].number);
      CHECK(spans.name_len == strlen(at_once[entries].name));
      CHECK(memcmp(bytes.data() + at + spans.name, at_once[entries].name,
                   spans.name_len) == 0);
      entries++;
    }
    at += used;
  }
  CHECK(r.read == read);
  CHECK(entries == at_once.size());
  CHECK(r.cut_number == whole.cut_number && r.entries == whole.entries);
}

static void check_cuts(const std::string& bytes,
                       const std::vector<Job>& entries, size_t len) {
  if (bytes.size() > 128) {
    check_cut(bytes, entries, len % bytes.size());
    return;
  }
  for (size_t i = 0; i < bytes.size(); i++)
    check_cut(bytes, entries, i);
}

// Reads `n` bytes of the input as a number, or zero past its end.
static uint64_t take(const uint8_t** data, size_t* size, size_t n) {
  uint64_t v = 0;
  for (size_t i = 0; i < n && *size; i++, (*data)++, (*size)--)
    v = v << 8 | **data;
  return v;
}

// A name of up to 255 input bytes that a plan can hold: not empty, no
// zero, no '/', neither "." nor "..".
static std::string take_name(const uint8_t** data, size_t* size) {
  size_t len = (size_t)take(data, size, 1);
  std::string name;
  for (size_t i = 0; i < len && *size; i++) {
    char c = (char)take(data, size, 1);
    name += c == '\0' || c == '/' ? 'x' : c;
  }
  if (name.empty() || name == "." || name == "..")
    name += 'n';
  return name;
}

static void take_id(const uint8_t** data, size_t* size, FileId* id) {
  id->volume = take(data, size, 8);
  id->file = take(data, size, 8);
  id->size = (int64_t)(take(data, size, 8) & INT64_MAX);
  id->mtime_ns = (int64_t)take(data, size, 8);
}

// The plan the run would write for entries made from the input: read back
// whole and the same; cut anywhere, read as cut; with one byte of it
// changed, never read as whole.
static void check_written(const uint8_t* data, size_t size) {
  size_t flip_at = (size_t)take(&data, &size, 2);
  uint8_t flip = (uint8_t)take(&data, &size, 1);
  std::vector<std::string> names;
  std::vector<Job> entries;
  while (size && entries.size() < 64) {
    Job e = {};
    e.number = (int32_t)(1 + take(&data, &size, 4) % INT32_MAX);
    std::string name = take_name(&data, &size);
    // Its THM name: its own, an ASCII capital made small where the input
    // says.
    std::string thm = name;
    if (thm.size() >= 3)
      thm.replace(thm.size() - 3, 3, "THM");
    uint64_t flips = take(&data, &size, 8);
    for (size_t i = 0; i < thm.size() && i < 64; i++)
      if (flips >> i & 1)
        thm[i] = (char)ascii_lower((unsigned char)thm[i]);
    names.push_back(name);
    names.push_back(thm);
    unsigned ids = (unsigned)take(&data, &size, 1);
    e.has_video_id = ids & 1;
    e.has_thm_id = ids & 2;
    if (e.has_video_id)
      take_id(&data, &size, &e.video_id);
    if (e.has_thm_id)
      take_id(&data, &size, &e.thm_id);
    entries.push_back(e);
  }
  for (size_t i = 0; i < entries.size(); i++) {
    entries[i].name = names[2 * i].c_str();
    entries[i].thm = names[2 * i + 1].c_str();
  }
  std::string written = write_plan(entries);
  check_read_whole(written, entries);
  check_cuts(written, entries, flip_at);
  check_pieces(written, 1 + flip % 97);
  if (flip) {
    std::string changed = written;
    changed[flip_at % changed.size()] ^= (char)flip;
    std::vector<Job> got;
    CHECK(read_plan(&changed, WINDOWS_NAMES, &got, NULL) != PLAN_WHOLE);
  }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1)
    return 0;
  if (data[0] & 1) {
    check_written(data + 1, size - 1);
    return 0;
  }
  std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
  check_pieces(bytes, 1 + size % 61);
  std::vector<Job> entries;
  enum PlanRead read = read_plan(&bytes, WINDOWS_NAMES, &entries, NULL);
  if (read != PLAN_WHOLE && read != PLAN_CUT) {
    CHECK(entries.empty());
    return 0;
  }
  for (const Job& e : entries) {
    CHECK(e.number > 0);
    CHECK(e.name[0] != '\0');
    CHECK(bare(e.name) && bare(e.thm));
    std::string own = e.name;
    if (own.size() >= 3)
      own.replace(own.size() - 3, 3, "THM");
    CHECK(compare_folded(own.c_str(), e.thm) == 0);
  }
  // What was taken is written back as a plan that reads the same.
  std::string again = write_plan(entries);
  check_read_whole(again, entries);
  check_cuts(again, entries, size);
  return 0;
}
