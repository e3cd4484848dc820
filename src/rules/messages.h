// The tool's console texts, in the two encodings it may speak: its own
// code page 932 bytes, and the same texts in UTF-8. Pure data.
#pragma once

struct Messages {
  const char* clip;           // printf format: listed line, filed name
  const char* thm_missing;    // the clip had no THM file
  const char* done;           // end of the run; no line end follows
  const char* video_failed;   // printf format: the OS reason
  const char* thm_failed;     // printf format: the OS reason
  const char* list_failed;    // printf format: the OS reason
  const char* usage;          // --help: what the tool does, and how
  const char* progress;       // printf format: percent, MB/s, time left
  const char* foreign_list;   // file_list.txt is not the tool's; nothing moved
  const char* busy;           // another run is filing into the video folder
  const char* interrupted;    // an interrupt ended the run early
  const char* plan_finished;  // printf format: listed name, filed name
  const char* plan_differs;   // printf format: source, filed name
  const char* card_damaged;   // printf format: source, filed name: one file
                              // under both; the card needs a repair
  const char* plan_lost;      // printf format: source, filed name: the file
                              // is under neither; a repair may find it
  const char* plan_failed;    // printf format: the OS reason
  const char* plan_foreign;   // the plan is not the tool's; nothing moved
  const char* plan_unreadable;   // printf format: why the plan can't be read
  const char* plan_not_written;  // printf format: the OS reason
  const char* not_all_moved;  // printf format: videos and THM files not moved
  const char* medium_gone;    // printf format: the OS reason; the run stops
  const char* list_not_removed;  // printf format: why file_list.txt stayed
  const char* output_in_file;    // on standard error: the report went into
                                 // a file, and Enter ends the wait
  const char* card_read_only;    // printf format: the OS reason; nothing
                                 // moved, since the card takes no writes
  const char* no_video_folder;   // nothing to file, and no video folder:
                                 // the run was not in a card's root
};

const Messages* messages(bool cp932);
