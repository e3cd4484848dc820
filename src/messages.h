// The tool's console texts, in the two encodings it may speak: the code
// page 932 bytes of the original tool, and the same texts in UTF-8.
#pragma once

struct Messages {
  const char* clip;            // printf format: listed line, clip number
  const char* thm_missing;     // the clip had no THM file
  const char* done;            // end of the run; no line end follows
  const char* video_failed;    // printf format: the OS reason
  const char* thm_failed;      // printf format: the OS reason
  const char* list_failed;     // printf format: the OS reason
  const char* not_found;       // the listing matched nothing
  const char* skipped_name;    // printf format: a name no line can hold
  const char* command_failed;  // printf format: the reason
  const char* usage;           // --help: what the tool does, and how
};

const Messages* messages(bool cp932);
