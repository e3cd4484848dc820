#include "plan.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "ascii_case.h"

static const uint64_t FNV_OFFSET = 14695981039346656037ULL;
static const uint64_t FNV_PRIME = 1099511628211ULL;

static uint64_t fnv1a(uint64_t sum, const char* bytes, size_t len) {
  for (size_t i = 0; i < len; i++) {
    sum ^= (unsigned char)bytes[i];
    sum *= FNV_PRIME;
  }
  return sum;
}

// Adds what `out` holds from `from` on to the writer's checksum.
static void count_from(PlanWriter* writer, const std::string& out,
                       size_t from) {
  writer->sum = fnv1a(writer->sum, out.data() + from, out.size() - from);
}

static void append_decimal(uint64_t value, std::string* out) {
  char digits[24];
  out->append(digits,
              (size_t)snprintf(digits, sizeof digits, "%" PRIu64, value));
}

static void append_signed(int64_t value, std::string* out) {
  char digits[24];
  out->append(digits,
              (size_t)snprintf(digits, sizeof digits, "%" PRId64, value));
}

static void append_counted(const char* name, std::string* out) {
  size_t len = strlen(name);
  append_decimal(len, out);
  out->push_back(':');
  out->append(name, len);
}

static void append_id(bool has, const FileId& id, std::string* out) {
  if (!has) {
    out->push_back('-');
    return;
  }
  append_decimal(id.volume, out);
  out->push_back(',');
  append_decimal(id.file, out);
  out->push_back(',');
  append_signed(id.size, out);
  out->push_back(',');
  append_signed(id.mtime_ns, out);
}

void plan_begin(PlanWriter* writer, const char* mark, int32_t first,
                std::string* out) {
  writer->sum = FNV_OFFSET;
  writer->entries = 0;
  size_t from = out->size();
  out->append(PLAN_MAGIC PLAN_VERSION " ");
  out->append(mark);
  out->push_back(' ');
  append_signed(first, out);
  out->push_back('\n');
  count_from(writer, *out, from);
}

void plan_add(PlanWriter* writer, const Job& job, std::string* out) {
  size_t from = out->size();
  append_signed(job.number, out);
  out->push_back(' ');
  append_counted(job.name, out);
  out->push_back(' ');
  append_counted(job.thm, out);
  out->push_back(' ');
  append_id(job.has_video_id, job.video_id, out);
  out->push_back(' ');
  append_id(job.has_thm_id, job.thm_id, out);
  out->push_back('\n');
  count_from(writer, *out, from);
  writer->entries++;
}

void plan_end(PlanWriter* writer, std::string* out) {
  char line[64];
  snprintf(line, sizeof line, "end %" PRIu32 " %016" PRIx64 "\n",
           writer->entries, writer->sum);
  out->append(line);
}

// Reading. Each step either takes what it expects, finds the bytes end
// first (the plan is cut there), or finds a byte that no plan of ours
// holds there (it is damaged).
enum Step { TAKEN, ENDED, WRONG };

struct Cursor {
  const char* p;
  const char* end;
};

static enum Step take_char(Cursor* c, char want) {
  if (c->p == c->end)
    return ENDED;
  if (*c->p != want)
    return WRONG;
  c->p++;
  return TAKEN;
}

// Decimal digits up to the first other byte, at most `max` and at most
// 20 of them; at least one. A leading '-' only when `negative_ok`.
static enum Step take_number(Cursor* c, bool negative_ok, uint64_t max,
                             bool* negative, uint64_t* value) {
  *negative = false;
  if (negative_ok && c->p != c->end && *c->p == '-') {
    *negative = true;
    c->p++;
  }
  uint64_t v = 0;
  int digits = 0;
  while (c->p != c->end && *c->p >= '0' && *c->p <= '9') {
    unsigned d = (unsigned)(*c->p - '0');
    if (v > (max - d) / 10 || ++digits > 20)
      return WRONG;
    v = v * 10 + d;
    c->p++;
  }
  if (c->p == c->end)
    return ENDED;  // the number itself may go on in the whole plan
  if (digits == 0)
    return WRONG;
  *value = v;
  return TAKEN;
}

static enum Step take_unsigned(Cursor* c, uint64_t max, uint64_t* value) {
  bool negative;
  return take_number(c, false, max, &negative, value);
}

static enum Step take_signed(Cursor* c, int64_t* value) {
  bool negative;
  uint64_t v = 0;
  // INT64_MIN too: its magnitude is one more than INT64_MAX.
  enum Step s = take_number(c, true, (uint64_t)INT64_MAX + 1, &negative, &v);
  if (s == TAKEN && !negative && v > (uint64_t)INT64_MAX)
    return WRONG;
  if (s == TAKEN)
    *value = negative ? (int64_t)(0 - v) : (int64_t)v;
  return s;
}

// <length>:<bytes>, none of them a zero. `start` is where the bytes begin.
static enum Step take_counted(Cursor* c, size_t* start, size_t* len,
                              const char* base) {
  uint64_t n = 0;
  enum Step s = take_unsigned(c, NAME_SIZE - 1, &n);
  if (s != TAKEN)
    return s;
  if ((s = take_char(c, ':')) != TAKEN)
    return s;
  if ((uint64_t)(c->end - c->p) < n)
    return ENDED;
  if (memchr(c->p, '\0', (size_t)n))
    return WRONG;
  *start = (size_t)(c->p - base);
  *len = (size_t)n;
  c->p += n;
  return TAKEN;
}

// "-", or <volume>,<file>,<size>,<mtime>.
static enum Step take_id(Cursor* c, bool* has, FileId* id) {
  if (c->p == c->end)
    return ENDED;
  if (*c->p == '-') {
    c->p++;
    *has = false;
    return TAKEN;
  }
  *has = true;
  uint64_t size = 0;
  enum Step s;
  if ((s = take_unsigned(c, UINT64_MAX, &id->volume)) != TAKEN ||
      (s = take_char(c, ',')) != TAKEN ||
      (s = take_unsigned(c, UINT64_MAX, &id->file)) != TAKEN ||
      (s = take_char(c, ',')) != TAKEN ||
      (s = take_unsigned(c, (uint64_t)INT64_MAX, &size)) != TAKEN ||
      (s = take_char(c, ',')) != TAKEN ||
      (s = take_signed(c, &id->mtime_ns)) != TAKEN)
    return s;
  id->size = (int64_t)size;
  return TAKEN;
}

// True when the `len` bytes at `name` are a bare name in the card's root:
// no folder part (with `windows_names`, '\\' and ':' part one too), and
// neither "." nor "..". A plan is outside input; it must never name a file
// elsewhere.
static bool is_bare_name(const char* name, size_t len, bool windows_names) {
  if ((len == 1 && name[0] == '.') ||
      (len == 2 && name[0] == '.' && name[1] == '.'))
    return false;
  const char* separators = windows_names ? "/\\:" : "/";
  for (size_t i = 0; i < len; i++)
    if (strchr(separators, name[i]))
      return false;
  return true;
}

// True when the `thm_len` bytes at `thm` are the THM name of the clip
// named by the `name_len` bytes at `name`: its own (thm_source), in any
// ASCII case (compare_folded), as the run takes its THM file.
static bool clips_thm(const char* name, size_t name_len, const char* thm,
                      size_t thm_len) {
  char own[NAME_SIZE], given[NAME_SIZE];
  if (name_len != thm_len || name_len >= NAME_SIZE)
    return false;
  memcpy(own, name, name_len);
  own[name_len] = '\0';
  thm_source(own);
  memcpy(given, thm, thm_len);
  given[thm_len] = '\0';
  return compare_folded(own, given) == 0;
}

// How much of an entry that ends cut was there.
struct Told {
  int32_t number;  // its number, once whole; else 0
  bool names;      // its name and THM name are whole, in `spans`
  bool ids;        // its video's identity was begun: its run recorded ids
};

// One entry; `told` says how much of it is whole when it is cut.
static enum Step take_entry(Cursor* c, const char* base, bool windows_names,
                            Job* entry, PlanSpans* spans, Told* told) {
  uint64_t number = 0;
  enum Step s;
  if ((s = take_unsigned(c, INT32_MAX, &number)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN)
    return s;
  if (number == 0)
    return WRONG;  // no run files clip 0
  told->number = (int32_t)number;
  if ((s = take_counted(c, &spans->name, &spans->name_len, base)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_counted(c, &spans->thm, &spans->thm_len, base)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN)
    return s;
  // No clip without a name, no name of a file outside the card's root,
  // and a THM name that is its clip's: a plan can't make the run move
  // another file.
  told->names =
      spans->name_len > 0 &&
      is_bare_name(base + spans->name, spans->name_len, windows_names) &&
      is_bare_name(base + spans->thm, spans->thm_len, windows_names) &&
      clips_thm(base + spans->name, spans->name_len, base + spans->thm,
                spans->thm_len);
  if (!told->names)
    return WRONG;
  told->ids = c->p != c->end && *c->p != '-';
  if ((s = take_id(c, &entry->has_video_id, &entry->video_id)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_id(c, &entry->has_thm_id, &entry->thm_id)) != TAKEN ||
      (s = take_char(c, '\n')) != TAKEN)
    return s;
  entry->number = (int32_t)number;
  return TAKEN;
}

// The end line: "end <entries> <16 hex digits>\n". PLAN_WHOLE when it
// is there and agrees with the plan before it; ENDED as PLAN_CUT.
static enum PlanRead read_end(Cursor* c, uint32_t entries, uint64_t sum) {
  static const char word[] = "end ";
  for (const char* w = word; *w; w++) {
    enum Step s = take_char(c, *w);
    if (s != TAKEN)
      return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
  }
  uint64_t count = 0;
  enum Step s = take_unsigned(c, UINT32_MAX, &count);
  if (s == TAKEN)
    s = take_char(c, ' ');
  if (s != TAKEN)
    return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
  uint64_t written = 0;
  for (int i = 0; i < 16; i++) {
    if (c->p == c->end)
      return PLAN_CUT;
    char h = *c->p++;
    int d = h >= '0' && h <= '9'   ? h - '0'
            : h >= 'a' && h <= 'f' ? h - 'a' + 10
                                   : -1;
    if (d < 0)
      return PLAN_DAMAGED;
    written = written << 4 | (uint64_t)d;
  }
  s = take_char(c, '\n');
  if (s != TAKEN)
    return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
  if (count != entries || written != sum)
    return PLAN_DAMAGED;
  return PLAN_WHOLE;
}

// The header line, from its magic on. PLAN_WHOLE when it is taken.
static enum PlanRead read_header(Cursor* c, PlanReader* r) {
  size_t magic = sizeof PLAN_MAGIC - 1;
  size_t have = (size_t)(c->end - c->p);
  if (memcmp(c->p, PLAN_MAGIC, have < magic ? have : magic) != 0)
    return PLAN_FOREIGN;
  if (have < magic)
    return PLAN_CUT;
  c->p += magic;
  // The version: up to the first blank or line end, within a few bytes.
  const char* v = c->p;
  while (c->p != c->end && *c->p != ' ' && *c->p != '\n' && c->p - v < 16)
    c->p++;
  if (c->p == c->end)
    return PLAN_CUT;
  size_t len = (size_t)(c->p - v);
  if (len == 1 && *v == PLAN_VERSION_UNMARKED[0]) {
    if (*c->p != '\n')
      return PLAN_STALE;
    c->p++;
    r->marked = false;
    return PLAN_WHOLE;
  }
  if (len != 1 || *v != PLAN_VERSION[0])
    return PLAN_STALE;
  enum Step s = take_char(c, ' ');
  if (s != TAKEN)
    return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
  const char* mark = c->p;
  while (c->p != c->end && *c->p != ' ' && c->p - mark < TEMP_MARK_SIZE)
    c->p++;
  if (c->p == c->end)
    return PLAN_CUT;
  if (!is_temp_mark(mark, (size_t)(c->p - mark)))
    return PLAN_DAMAGED;
  c->p++;
  uint64_t first = 0;
  s = take_unsigned(c, INT32_MAX, &first);
  if (s == TAKEN)
    s = take_char(c, '\n');
  if (s != TAKEN)
    return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
  if (first == 0)
    return PLAN_DAMAGED;
  memcpy(r->mark, mark, TEMP_MARK_SIZE - 1);
  r->mark[TEMP_MARK_SIZE - 1] = '\0';
  r->first = (int32_t)first;
  r->marked = true;
  return PLAN_WHOLE;
}

enum { STAGE_HEADER, STAGE_ENTRIES, STAGE_DONE };

void plan_read_start(PlanReader* reader, bool windows_names) {
  *reader = PlanReader{};
  reader->windows_names = windows_names;
  reader->stage = STAGE_HEADER;
  reader->sum = FNV_OFFSET;
}

static enum PlanPart done(PlanReader* r, enum PlanRead read) {
  r->stage = STAGE_DONE;
  r->read = read;
  return PART_DONE;
}

enum PlanPart plan_read_part(PlanReader* r, const char* bytes, size_t len,
                             bool last, size_t* used, Job* entry,
                             PlanSpans* spans) {
  *used = 0;
  if (r->stage == STAGE_DONE)
    return PART_DONE;
  Cursor c = {bytes, bytes + len};
  if (r->stage == STAGE_HEADER) {
    enum PlanRead read = read_header(&c, r);
    if (read == PLAN_CUT && !last)
      return PART_MORE;
    if (read != PLAN_WHOLE)
      return done(r, read);
    *used = (size_t)(c.p - bytes);
    r->sum = fnv1a(r->sum, bytes, *used);
    r->header_whole = true;
    r->stage = STAGE_ENTRIES;
    return PART_HEADER;
  }
  if (c.p != c.end && *c.p == 'e') {
    enum PlanRead read = read_end(&c, r->entries, r->sum);
    if (read == PLAN_CUT && !last)
      return PART_MORE;
    if (read == PLAN_WHOLE && c.p != c.end)
      read = PLAN_DAMAGED;  // bytes after the end line
    if (read == PLAN_WHOLE && !last)
      return PART_MORE;  // whole only if nothing follows
    return done(r, read);
  }
  if (c.p == c.end && last)
    return done(r, PLAN_CUT);
  *entry = Job{};
  *spans = PlanSpans{};
  Told told = {0, false, false};
  enum Step s = take_entry(&c, bytes, r->windows_names, entry, spans, &told);
  if (s == ENDED && !last)
    return PART_MORE;
  if (s == ENDED) {
    r->cut_number = told.number;
    if (told.names) {
      memcpy(r->cut_name, bytes + spans->name, spans->name_len);
      r->cut_name[spans->name_len] = '\0';
      memcpy(r->cut_thm, bytes + spans->thm, spans->thm_len);
      r->cut_thm[spans->thm_len] = '\0';
      r->cut_ids = told.ids;
    }
    return done(r, PLAN_CUT);
  }
  if (s == WRONG)
    return done(r, PLAN_DAMAGED);
  *used = (size_t)(c.p - bytes);
  r->sum = fnv1a(r->sum, bytes, *used);
  r->entries++;
  r->last_number = entry->number;
  return PART_ENTRY;
}

enum PlanRead read_plan(std::string* bytes, bool windows_names,
                        std::vector<Job>* jobs, PlanReader* reader) {
  jobs->clear();
  PlanReader own = {};
  PlanReader* r = reader ? reader : &own;
  plan_read_start(r, windows_names);
  std::vector<PlanSpans> spans;
  size_t at = 0;
  for (;;) {
    size_t used = 0;
    Job entry;
    PlanSpans where;
    enum PlanPart part = plan_read_part(
        r, bytes->data() + at, bytes->size() - at, true, &used, &entry, &where);
    if (part == PART_DONE)
      break;
    if (part == PART_ENTRY) {
      where.name += at;
      where.thm += at;
      jobs->push_back(entry);
      spans.push_back(where);
    }
    at += used;
  }
  if (r->read != PLAN_WHOLE && r->read != PLAN_CUT) {
    jobs->clear();
    return r->read;
  }
  // Each name is followed by a separator: it becomes the name's zero.
  char* text = &(*bytes)[0];
  for (size_t i = 0; i < spans.size(); i++) {
    text[spans[i].name + spans[i].name_len] = '\0';
    text[spans[i].thm + spans[i].thm_len] = '\0';
    (*jobs)[i].name = text + spans[i].name;
    (*jobs)[i].thm = text + spans[i].thm;
  }
  return r->read;
}
