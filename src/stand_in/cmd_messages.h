// The texts of clip-transfer-cmd, on its standard error, in the two
// encodings it may speak: its own code page 932 bytes, and the same texts
// in UTF-8. Pure data.
#pragma once

struct CmdMessages {
  const char* not_found;       // the listing matched nothing
  const char* skipped_name;    // printf format: a name no line can hold
  const char* command_failed;  // printf format: the reason
};

const CmdMessages* cmd_messages(bool cp932);
