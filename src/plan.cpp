#include "plan.h"

#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#define PLAN_HEADER PLAN_MAGIC PLAN_VERSION "\n"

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

// `value` in decimal, without a formatter: a plan has a few numbers a
// clip, and a large card many clips.
static void append_decimal(uint64_t value, std::string* out) {
  char digits[20];
  size_t n = 0;
  do {
    digits[n++] = (char)('0' + value % 10);
    value /= 10;
  } while (value);
  while (n)
    out->push_back(digits[--n]);
}

static void append_signed(int64_t value, std::string* out) {
  if (value < 0) {
    out->push_back('-');
    append_decimal(0 - (uint64_t)value, out);
  } else {
    append_decimal((uint64_t)value, out);
  }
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

void plan_begin(PlanWriter* writer, std::string* out) {
  writer->sum = FNV_OFFSET;
  writer->entries = 0;
  size_t from = out->size();
  out->append(PLAN_HEADER);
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

// Decimal digits up to the first other byte, at most `max`; at least one.
// A leading '-' only when `negative_ok`.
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
    if (v > (max - d) / 10)
      return WRONG;
    v = v * 10 + d;
    digits++;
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
  enum Step s = take_unsigned(c, UINT32_MAX, &n);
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
// no folder part, and neither "." nor "..". A plan is outside input; it
// must never name a file elsewhere.
static bool bare_name(const char* name, size_t len) {
  if ((len == 1 && name[0] == '.') ||
      (len == 2 && name[0] == '.' && name[1] == '.'))
    return false;
#ifdef _WIN32
  const char* separators = "/\\:";
#else
  const char* separators = "/";
#endif
  for (size_t i = 0; i < len; i++)
    if (strchr(separators, name[i]))
      return false;
  return true;
}

// Where the names of an entry lie in the bytes, until they are cut out.
struct Spans {
  size_t name, name_len, thm, thm_len;
};

static enum Step take_entry(Cursor* c, const char* base, Job* entry,
                            Spans* spans) {
  uint64_t number = 0;
  enum Step s;
  if ((s = take_unsigned(c, INT32_MAX, &number)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_counted(c, &spans->name, &spans->name_len, base)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_counted(c, &spans->thm, &spans->thm_len, base)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_id(c, &entry->has_video_id, &entry->video_id)) != TAKEN ||
      (s = take_char(c, ' ')) != TAKEN ||
      (s = take_id(c, &entry->has_thm_id, &entry->thm_id)) != TAKEN ||
      (s = take_char(c, '\n')) != TAKEN)
    return s;
  if (number == 0 || spans->name_len == 0)
    return WRONG;  // no run files clip 0 or a clip without a name
  if (!bare_name(base + spans->name, spans->name_len) ||
      !bare_name(base + spans->thm, spans->thm_len))
    return WRONG;
  entry->number = (int32_t)number;
  return TAKEN;
}

// The end line: "end <entries> <16 hex digits>\n", and nothing after.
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
  if (c->p != c->end || count != entries || written != sum)
    return PLAN_DAMAGED;
  return PLAN_WHOLE;
}

enum PlanRead read_plan(std::string* bytes, std::vector<Job>* jobs) {
  jobs->clear();
  const char* base = bytes->data();
  Cursor c = {base, base + bytes->size()};

  size_t magic = sizeof PLAN_MAGIC - 1;
  size_t have = bytes->size() < magic ? bytes->size() : magic;
  if (memcmp(base, PLAN_MAGIC, have) != 0)
    return PLAN_FOREIGN;
  if (have < magic)
    return PLAN_CUT;
  c.p += magic;
  const char* line_end =
      static_cast<const char*>(memchr(c.p, '\n', (size_t)(c.end - c.p)));
  if (!line_end)
    return PLAN_CUT;
  if ((size_t)(line_end - c.p) != sizeof PLAN_VERSION - 1 ||
      memcmp(c.p, PLAN_VERSION, sizeof PLAN_VERSION - 1) != 0)
    return PLAN_STALE;
  c.p = line_end + 1;

  std::vector<Spans> spans;
  for (;;) {
    if (c.p != c.end && *c.p == 'e') {
      uint64_t sum = fnv1a(FNV_OFFSET, base, (size_t)(c.p - base));
      enum PlanRead read = read_end(&c, (uint32_t)jobs->size(), sum);
      if (read != PLAN_WHOLE) {
        jobs->clear();
        return read;
      }
      break;
    }
    Job entry = {};
    Spans at = {};
    enum Step s = take_entry(&c, base, &entry, &at);
    if (s != TAKEN) {
      jobs->clear();
      return s == ENDED ? PLAN_CUT : PLAN_DAMAGED;
    }
    jobs->push_back(entry);
    spans.push_back(at);
  }

  // Each name is followed by a separator: it becomes the name's zero.
  char* text = &(*bytes)[0];
  for (size_t i = 0; i < spans.size(); i++) {
    text[spans[i].name + spans[i].name_len] = '\0';
    text[spans[i].thm + spans[i].thm_len] = '\0';
    (*jobs)[i].name = text + spans[i].name;
    (*jobs)[i].thm = text + spans[i].thm;
  }
  return PLAN_WHOLE;
}
