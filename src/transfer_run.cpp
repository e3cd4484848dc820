#include "transfer_run.h"

#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "clip_naming.h"
#include "command_runner.h"
#include "messages.h"
#include "platform.h"

// Sets `err` to the reason a read of the list file gave no usable line:
// LIST_FAILED, LIST_TOO_LONG (a line too long to be any file's name) or
// LIST_NOT_NAME.
static void set_read_error(enum ListRead read, Error* err) {
  err->code = 0;
  if (read == LIST_FAILED)
    set_crt_error(err, "read(" LIST_FILE ")");
  else if (read == LIST_TOO_LONG)
    snprintf(err->text, sizeof err->text, "%s: line longer than %d bytes",
             LIST_FILE, NAME_SIZE - 2);
  else
    snprintf(err->text, sizeof err->text, "%s: line holds a zero byte",
             LIST_FILE);
}

// Reads the video folder's listing and sets `counter` to where this run's
// numbering starts. False with `err` set when the listing was written but
// can't be read, so that nothing may be numbered.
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
  enum ListRead read = read_list_line(list, line, sizeof line);
  bool usable = read == LIST_LINE || read == LIST_END;
  if (!usable)
    set_read_error(read, err);
  fclose(list);
  if (!usable)
    return false;
  *counter = block_start(parse_clip_number(line));
  return true;
}

// Moves one listed clip and its THM file to clip number `n`, and reports it.
static void transfer_clip(const Messages* text, const char* line, int32_t n) {
  char source[NAME_SIZE];
  char destination[NAME_SIZE];
  memset(source, 0, sizeof source);
  memset(destination, 0, sizeof destination);

  video_path(n, destination, sizeof destination);
  size_t len = strlen(line);
  memcpy(source, line, len - 1);  // without its line end
  Error err;
  bool moved = move_file(source, destination, &err);
  printf(text->clip, line, (int)n);
  if (!moved) {
    // Its THM file stays: under this number it would name no video.
    printf(text->video_failed, err.text);
    return;
  }

  memset(destination, 0, sizeof destination);
  thm_path(n, destination, sizeof destination);
  thm_source(source);
  if (move_file(source, destination, &err))
    return;
  // Only a THM file missing by its exact name is looked for in other cases.
  if (err.code == OS_NOT_FOUND && find_thm_source(source, sizeof source) &&
      move_file(source, destination, &err))
    return;
  if (err.code == OS_NOT_FOUND)
    printf("%s", text->thm_missing);
  else
    printf(text->thm_failed, err.text);
}

int transfer_run() {
  console_setup();
  const Messages* text = messages(console_uses_cp932());

  // What a killed run was copying is incomplete; its source is still whole.
  remove_temp_files(VIDEO_FOLDER);

  int32_t counter = 0;
  Error err;
  bool usable = find_counter(&counter, &err);
  if (usable && run_command(LIST_NEW_CLIPS, &err) == -1)
    usable = false;  // a stale list file must not be taken for this one
  FILE* list = usable ? open_list_file(&err) : NULL;
  if (!list) {
    printf(text->list_failed, err.text);
  } else {
    char line[NAME_SIZE];
    memset(line, 0, sizeof line);
    for (;;) {
      enum ListRead read = read_list_line(list, line, sizeof line);
      if (read == LIST_END)
        break;
      if (read != LIST_LINE) {
        set_read_error(read, &err);
        printf(text->list_failed, err.text);
        if (read == LIST_FAILED)
          break;
        continue;  // the next line may still name a clip
      }
      if (line[0] == '\n')
        continue;  // names no file
      counter++;
      transfer_clip(text, line, counter);
    }
    fclose(list);
  }

  run_command(DELETE_LIST_FILE, &err);
  printf("%s", text->done);
  fflush(stdout);
  console_wait_key();
  return 0;
}
