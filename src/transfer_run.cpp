#include "transfer_run.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include <chrono>
#include <vector>

#include "clip_naming.h"
#include "command_runner.h"
#include "console.h"
#include "interrupt.h"
#include "listing.h"
#include "messages.h"
#include "move_file.h"
#include "progress.h"
#include "run_lock.h"
#include "run_plan.h"
#include "terminal_text.h"
#include "thm_match.h"

typedef std::chrono::steady_clock Clock;

// The progress line of the move under way; only on a terminal.
struct Progress {
  const char* tail;  // the line's printf format after the name
  bool cp932;
  const char* name;  // the file being moved
  int64_t total;     // its size; -1 until looked up
  Clock::time_point start, shown_at;
  size_t shown;  // bytes of the line on the screen; 0 for none
};

// What one run keeps beside its counter.
struct Run {
  const Messages* msg;
  bool terminal;  // names are shown with their control bytes masked
  MoveContext moves;
  Listing clips;  // the listing of new clips, read whole
  // For each clip of `clips`, in the order listed, what the one look at
  // the folder found of it and of its THM file (LOOK_ bits).
  std::vector<uint8_t> looks;
  // The current folder's THM names that no listed clip takes by its exact
  // name, from the same look.
  ThmIndex thm_names;
  bool folder_read;          // that look read the folder whole
  ListedNames listed_names;  // what the check of listed names read
  Progress progress;
  CopyProgress copy_progress;  // the moves' hook into `progress`
};

// A copy is shown once it has run this long, and then redrawn at most
// this often.
static constexpr Clock::duration PROGRESS_AFTER = std::chrono::seconds(1);
static constexpr Clock::duration PROGRESS_EVERY =
    std::chrono::milliseconds(250);

enum { PROGRESS_SIZE = 512 };

// Writes "\r", `line` and blanks over the rest of the line on the screen,
// and puts the cursor back at the start of the line when `line` is empty.
static void draw_progress(Progress* p, const char* line, size_t len) {
  char out[2 * PROGRESS_SIZE + 2];
  size_t at = 0;
  out[at++] = '\r';
  memcpy(out + at, line, len);
  at += len;
  for (size_t i = len; i < p->shown; i++)
    out[at++] = ' ';
  if (len == 0)
    out[at++] = '\r';
  console_write(stdout, out, at);
  fflush(stdout);
  p->shown = len > p->shown ? len : p->shown;
}

// Blanks out the progress line, so that the screen reads as if it never
// was, with the cursor at the start of its line.
static void erase_progress(Progress* p) {
  if (p->shown == 0)
    return;
  draw_progress(p, "", 0);
  p->shown = 0;
}

// CopyProgress's report: `done` bytes of the copy of p->name are written.
static void report_progress(void* context, int64_t done) {
  Progress* p = static_cast<Progress*>(context);
  Clock::time_point now = Clock::now();
  if (now - p->start <= PROGRESS_AFTER ||
      (p->shown && now - p->shown_at < PROGRESS_EVERY))
    return;
  if (p->total < 0) {
    FileId id;
    Error ignored;
    p->total = path_identity(p->name, &id, &ignored) ? id.size : 0;
  }
  char line[PROGRESS_SIZE];
  double seconds = std::chrono::duration<double>(now - p->start).count();
  size_t len = format_progress(line, sizeof line, p->name, done, p->total,
                               seconds, console_width(), p->tail, p->cp932);
  if (len == 0) {
    erase_progress(p);  // a terminal too narrow for it now
    return;
  }
  draw_progress(p, line, len);
  p->shown_at = now;
}

// move_file (move_known_file when `looked`: the look at the folder stands
// for move_file's own), with the progress line of a long copy shown while it
// runs and gone before anything else is printed.
static bool move_shown(Run* run, const char* source, const char* destination,
                       bool looked, Error* err) {
  Progress* p = &run->progress;
  p->name = source;
  p->total = -1;
  p->start = Clock::now();
  p->shown = 0;
  bool moved = looked ? move_known_file(source, destination, &run->moves, err)
                      : move_file(source, destination, &run->moves, err);
  erase_progress(p);
  return moved;
}

// Prints `format` with `text`, a reason or a name, as the console may show
// it: exactly as it is into a file or pipe, with control bytes masked on a
// terminal. `text` may be changed.
static void print_with(const Run* run, const char* format, char* text) {
  if (run->terminal)
    mask_control_bytes(text);
  console_print(format, text);
}

// Sets `err` to the reason a read of the list file gave no usable line:
// LIST_FAILED, LIST_TOO_LONG (a line too long to be any file's name),
// LIST_NOT_NAME or LIST_CUT.
static void set_read_error(enum ListRead result, Error* err) {
  err->code = 0;
  if (result == LIST_FAILED)
    set_crt_error(err, "read(" LIST_FILE ")");
  else if (result == LIST_TOO_LONG)
    snprintf(err->text, sizeof err->text, "%s: line longer than %d bytes",
             LIST_FILE, NAME_SIZE - 2);
  else if (result == LIST_CUT)
    snprintf(err->text, sizeof err->text, "%s: the listing ends inside a line",
             LIST_FILE);
  else
    snprintf(err->text, sizeof err->text, "%s: line holds a zero byte",
             LIST_FILE);
}

// Reads the video folder's listing and sets `counter` to where this run's
// numbering starts: after the first listed name that is a clip's, the
// highest. False with `err` set when the listing was written but can't be
// read, so that nothing may be numbered.
static bool find_counter(int32_t* counter, Error* err) {
  if (run_command(LIST_VIDEO_FOLDER, err) != 0) {
    *counter = 0;  // no clip in the video folder, or no folder at all
    return true;
  }
  FILE* list = open_list_file(err);
  if (!list)
    return false;
  char line[NAME_SIZE];
  memset(line, 0, sizeof line);
  enum ListRead result;
  for (;;) {
    result = read_list_line(list, line, sizeof line);
    if (result == LIST_END || result == LIST_CUT || result == LIST_FAILED)
      break;
    if (result != LIST_LINE)
      continue;  // names no clip either
    line[strlen(line) - 1] = '\0';
    // "MAQ9 (old).mp4" is listed through its short name on Windows.
    if (is_clip_name(line))
      break;
  }
  bool usable = result == LIST_LINE || result == LIST_END;
  if (!usable)
    set_read_error(result, err);
  fclose(list);
  if (!usable)
    return false;
  *counter = block_start(result == LIST_LINE ? parse_clip_number(line) : 0);
  return true;
}

// What the look at the folder found of a listed clip.
enum {
  LOOK_SEEN = 1,         // listed as a file, or a link to one
  LOOK_OTHER = 2,        // listed as a folder, device, pipe, socket or a link
                         // to one of those or to nothing
  LOOK_THM_SEEN = 4,     // its exact THM name, as LOOK_SEEN
  LOOK_THM_OTHER = 8,    // its exact THM name, as LOOK_OTHER
  LOOK_THM_UNTOLD = 16,  // its exact THM name, of a kind the folder didn't
                         // tell
};

struct FolderLook {
  Run* run;
  uint8_t found;  // LOOK_SEEN or LOOK_OTHER, or their THM bits
};

static void note_look(void* context, size_t i) {
  FolderLook* look = static_cast<FolderLook*>(context);
  look->run->looks[i] |= look->found;
}

// list_folder's call for each name of the current folder: notes what it
// is beside each listed clip it is, or is the exact THM name of, and keeps
// each other THM name for the THM index.
static void look_at_entry(void* context, const char* name, EntryKind kind) {
  FolderLook* look = static_cast<FolderLook*>(context);
  Run* run = look->run;
  bool other = kind == ENTRY_OTHER;
  if (is_video_name(name)) {
    if (kind == ENTRY_UNTOLD)
      return;  // looked at later, and only if it is listed
    look->found = other ? LOOK_SEEN | LOOK_OTHER : LOOK_SEEN;
    each_listed(&run->clips, name, note_look, look);
    return;
  }
  if (!has_own_thm(&run->clips, name)) {
    // A THM name in another case, or an unlisted clip's: none that a clip
    // takes by its exact name, which thm_match leaves out anyway.
    if (!NAMES_IGNORE_CASE)
      thm_index_add(&run->thm_names, name);
    return;
  }
  if (kind == ENTRY_UNTOLD)
    look->found = LOOK_THM_UNTOLD;  // its move looks at it
  else
    look->found = other ? LOOK_THM_SEEN | LOOK_THM_OTHER : LOOK_THM_SEEN;
  each_thm_owner(&run->clips, name, note_look, look);
}

struct KeptLooks {
  Run* run;
  size_t kept;
};

// keep_listed's question: keeps clip `i` unless it is no file, and its
// look beside it.
static bool keep_clip(void* context, size_t i) {
  KeptLooks* k = static_cast<KeptLooks*>(context);
  std::vector<uint8_t>& looks = k->run->looks;
  if (looks[i] & LOOK_OTHER)
    return false;
  looks[k->kept++] = looks[i];
  return true;
}

// Leaves out of the listing of new clips each listed name that is no clip:
// a folder, device, pipe or socket (Windows: a folder), or a link to one of
// those or to nothing. A name the folder lists as none of these is kept,
// and so is a name of nothing (a clip gone since the listing fails to
// move, and is reported). The folder is read once for all of them; only
// the names it can't tell, or doesn't hold, are looked at one by one.
// The same read gives the THM index (find_thm_variant).
static void leave_out_non_files(Run* run) {
  if (run->clips.starts.empty())
    return;
  run->looks.assign(run->clips.starts.size(), 0);
  FolderLook look = {run, 0};
  Error ignored;
  run->folder_read = list_folder(".", look_at_entry, &look, &ignored);
  char thm[NAME_SIZE];
  for (size_t i = 0; i < run->looks.size(); i++) {
    uint8_t& found = run->looks[i];
    if (!(found & LOOK_SEEN)) {
      found |= LOOK_SEEN;
      if (other_than_file(listed_name(&run->clips, i)))
        found |= LOOK_OTHER;
    }
    // A left-out clip's THM name is no longer its own.
    if ((found & LOOK_OTHER) && (found & (LOOK_THM_SEEN | LOOK_THM_UNTOLD)) &&
        !NAMES_IGNORE_CASE) {
      snprintf(thm, sizeof thm, "%s", listed_name(&run->clips, i));
      thm_source(thm);
      thm_index_add(&run->thm_names, thm);
    }
  }
  KeptLooks kept = {run, 0};
  keep_listed(&run->clips, keep_clip, &kept);
  run->looks.resize(kept.kept);
  thm_index_sort(&run->thm_names);
}

// Reads the listing of new clips into `run->clips`, .mp4 names that are
// files or nothing only. False with `err` set when it can't be used whole.
// (Windows lists "clip.mp4x" under "*.mp4" by its short name, and folders.)
static bool read_new_clips(Run* run, Error* err) {
  FILE* list = open_list_file(err);
  if (!list)
    return false;
  // Its length first, so that the names are not copied as they grow.
  long end = fseek(list, 0, SEEK_END) == 0 ? ftell(list) : -1;
  rewind(list);
  enum ListRead result =
      read_listing(list, is_video_name, &run->clips, end > 0 ? (size_t)end : 0);
  fclose(list);
  if (result != LIST_END) {
    set_read_error(result, err);
    return false;
  }
  leave_out_non_files(run);
  return true;
}

static bool clip_owns(const void* context, const char* name) {
  return has_own_thm(static_cast<const Listing*>(context), name);
}

// `name` is a THM name that names no file. Changes it to the one file
// whose name differs from it only in ASCII case and that is no other
// listed clip's own THM, and returns true. False when there is none, and
// also with `err` set when there are several. The names are those of
// the folder when the run looked at it, before the first move.
static bool find_thm_variant(Run* run, char* name, size_t size, Error* err) {
  if (NAMES_IGNORE_CASE)
    return false;  // the file system has looked in every case already
  ThmOwners owners = {clip_owns, &run->clips};
  ThmMatch match = thm_match(run->thm_names, name, &owners);
  if (match.kind == THM_SEVERAL) {
    // Taking one would be a guess; the user is told which there are.
    int n = snprintf(err->text, sizeof err->text,
                     "%s: several names differ from it only in case:", name);
    for (size_t i = 0; i < match.names.size(); i++)
      if (n >= 0 && (size_t)n < sizeof err->text)
        n += snprintf(err->text + n, sizeof err->text - n, "%s %s",
                      i ? "," : "", match.names[i]);
    err->code = OS_EXISTS;  // not OS_NOT_FOUND: they are there
    return false;
  }
  if (match.kind != THM_VARIANT || strlen(match.name) >= size)
    return false;
  snprintf(name, size, "%s", match.name);
  return true;
}

// True when the look at the folder, read whole, found nothing that the
// THM name `thm` of a clip whose LOOK_ bits are `look` could name: not the
// name, nor one in another case that a file system ignoring case would
// take for it. Only ASCII names, since such a system may fold other
// letters too (exFAT does); never on a system that ignores case, where
// the look keeps no other-case names.
static bool thm_surely_absent(const Run* run, const char* thm, uint8_t look) {
  if (NAMES_IGNORE_CASE || !run->folder_read ||
      (look & (LOOK_THM_SEEN | LOOK_THM_OTHER | LOOK_THM_UNTOLD)))
    return false;
  for (const char* p = thm; *p; p++)
    if ((unsigned char)*p >= 0x80)
      return false;
  return thm_match(run->thm_names, thm, NULL).kind == THM_NONE;
}

// Moves the THM file of the clip whose video, listed as `source`, was just
// filed as number `n`, and reports a failure. Both buffers hold NAME_SIZE
// bytes. `look` is the clip's LOOK_ bits.
static void transfer_thm(Run* run, char* source, char* destination, int32_t n,
                         uint8_t look) {
  Error err;
  memset(destination, 0, NAME_SIZE);
  thm_path(n, PATH_SEP, destination, NAME_SIZE);
  thm_source(source);
  // A file then, or nothing: the look at the folder stands for another.
  // Race: a folder or device given the name since is moved too, as
  // after move_file's own look.
  bool looked = (look & (LOOK_THM_SEEN | LOOK_THM_OTHER)) == LOOK_THM_SEEN ||
                thm_surely_absent(run, source, look);
  if (move_shown(run, source, destination, looked, &err))
    return;
  // Only a THM file missing by its exact name is looked for in other cases.
  if (err.code == OS_NOT_FOUND &&
      find_thm_variant(run, source, NAME_SIZE, &err) &&
      move_shown(run, source, destination, false, &err))
    return;
  if (err.code == OS_NOT_FOUND)
    console_print("%s", run->msg->thm_missing);
  else
    print_with(run, run->msg->thm_failed, err.text);
}

// Moves listed clip `i` and its THM file to clip number `n`, and reports
// it.
static void transfer_clip(Run* run, size_t i, int32_t n) {
  const char* name = listed_name(&run->clips, i);
  char source[NAME_SIZE];
  char destination[NAME_SIZE];
  memset(source, 0, sizeof source);
  memset(destination, 0, sizeof destination);

  video_path(n, PATH_SEP, destination, sizeof destination);
  snprintf(source, sizeof source, "%s", name);
  Error err;
  bool moved = listed_name_usable(source, &run->listed_names, &err) &&
               move_shown(run, source, destination, true, &err);
  if (!moved && err.code == OS_CANCELLED)
    return;                  // given up for an interrupt: the clip is as it was
  char line[NAME_SIZE + 1];  // the name as listed, with its line end
  snprintf(line, sizeof line, "%s\n", name);
  if (run->terminal)
    mask_control_bytes(line);  // its line end too, put back below
  line[strlen(line) - 1] = '\n';
  console_print(run->msg->clip, line, (int)n);
  if (!moved) {
    // Its THM file stays: under this number it would name no video.
    print_with(run, run->msg->video_failed, err.text);
    return;
  }

  // The THM follows its video even after an interrupt: a pair is never
  // parted.
  bool (*abandon)() = run->moves.abandon;
  run->moves.abandon = NULL;
  transfer_thm(run, source, destination, n, run->looks[i]);
  run->moves.abandon = abandon;
}

// Files every clip of the listing of new clips, from `counter` on, if that
// listing succeeds and can be read whole; otherwise nothing. With `planned`
// (the run holds the video folder), what it is about to do is on the
// medium before its first move, and the plan goes when it is done.
static void transfer_clips(Run* run, int32_t counter, bool planned) {
  Error err;
  int16_t status = run_command(LIST_NEW_CLIPS, &err);
  if (interrupted())
    return;  // the listing may have been cut short with it
  if (status == -1) {
    print_with(run, run->msg->list_failed, err.text);
    return;
  }
  // The interpreter has said why on this console; "no match" needs no word.
  if (status != 0)
    return;
  if (!read_new_clips(run, &err)) {
    print_with(run, run->msg->list_failed, err.text);
    return;
  }
  for (enum ListRead skipped : run->clips.skipped) {
    set_read_error(skipped, &err);
    print_with(run, run->msg->list_failed, err.text);
  }
  size_t count = run->clips.starts.size();
  if (count == 0)
    return;
  if (planned) {
    RunPlan plan;
    bool written = plan_open(&plan, &err);
    for (size_t i = 0; written && i < count; i++)
      plan_clip(&plan, counter + 1 + (int32_t)i, listed_name(&run->clips, i));
    if (!written || !plan_commit(&plan, &err)) {
      print_with(run, run->msg->plan_not_written, err.text);
      return;
    }
  }
  // After an interrupt nothing more is filed; the clip under way has
  // finished with its THM file, or was given up whole.
  for (size_t i = 0; i < count && !interrupted(); i++) {
    counter++;
    transfer_clip(run, i, counter);
  }
  if (planned)
    plan_remove();
}

// Shows the completion message and waits for Enter, unless an interrupt
// comes (or came) first.
static void finish(const Run& run) {
  console_print("%s", run.msg->done);
  fflush(stdout);
  interrupt_ends_process();
  if (!interrupted())
    console_wait_key();
}

int transfer_run() {
  interrupt_setup();
  console_setup();
  bool cp932 = console_uses_cp932();
  Run run{};
  run.msg = messages(cp932);
  run.terminal = console_is_terminal();
  if (run.terminal) {
    run.progress.tail = run.msg->progress;
    run.progress.cp932 = cp932;
    run.copy_progress = {report_progress, &run.progress};
    run.moves.progress = &run.copy_progress;
  }
  run.moves.abandon = interrupted;

  // One run at a time per video folder, whatever path led to it. Another
  // run's list file and temporary files are left as they are.
  char folder[NAME_SIZE];
  video_folder(PATH_SEP, folder, sizeof folder);
  RunLock lock;
  Error err;
  LockState held = lock_folder(folder, &lock, &err);
  if (held == LOCK_BUSY) {
    console_print("%s", run.msg->busy);
    finish(run);
    return 0;
  }
  // Where the system gives no hold (LOCK_FAILED) the run goes on as runs
  // did before there was one. Race: a second run may then file into the
  // same folder at the same time.

  // What a killed run was copying is incomplete; its source is still whole.
  // Only under the hold: without it, these may be another run's copies.
  if (held == LOCK_HELD)
    remove_temp_files(folder);

  // A file_list.txt that this tool did not write is the user's: it is
  // never written, and nothing is moved.
  enum ListFileState before = look_at_list_file(&err);
  if (before == LIST_FILE_FOREIGN) {
    console_print("%s", run.msg->foreign_list);
  } else if (before == LIST_FILE_UNKNOWN) {
    print_with(&run, run.msg->list_failed, err.text);
  } else if (held != LOCK_HELD ||
             finish_left_plan(run.msg, run.terminal, &run.moves)) {
    // Under the hold, what a killed run left half-done is finished before
    // anything new is listed; a plan that isn't readable, or isn't ours,
    // stops the run. Without it, the plan may be another run's under way:
    // it is neither read nor written.
    int32_t counter = 0;
    bool found = find_counter(&counter, &err);
    // An interrupt may have cut the listing short: nothing is filed then.
    if (found && !interrupted())
      transfer_clips(&run, counter, held == LOCK_HELD);
    else if (!found && !interrupted())
      print_with(&run, run.msg->list_failed, err.text);
    run_command(DELETE_LIST_FILE, &err);
    // A hang-up or Ctrl-C reaches the interpreter too, and may have ended
    // it before it removed the list; one started now removes it.
    if (interrupted() && file_exists(LIST_FILE))
      run_command(DELETE_LIST_FILE, &err);
  }

  // Let a run started while this one waits for Enter go ahead.
  unlock_folder(&lock);
  if (interrupted()) {
    console_print("%s", run.msg->interrupted);
    fflush(stdout);
    return 0;
  }
  finish(run);
  return 0;
}
