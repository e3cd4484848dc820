/*
 * Copies each listed name or reason into a local buffer, cut to fit and masked there when the
 * report is for a terminal, before console_print formats it.
 */
#include "report.h"

#include <stdio.h>
#include <string.h>

#include "clip_naming.h"
#include "console.h"
#include "platform.h"
#include "terminal_text.h"

const char* shown(const Report* report, const char* text, char* out,
                  size_t size) {
  snprintf(out, size, "%s", text);
  if (report->terminal)
    mask_control_bytes(out);
  return out;
}

void report_text(const Report* report, const char* format, const char* text) {
  char out[ERROR_TEXT_SIZE];
  console_print(format, shown(report, text, out, sizeof out));
}

void report_clip(const Report* report, const char* name, int32_t number) {
  // The name as listed, with its line end, which masking would take.
  char line[NAME_SIZE + 1];
  // Writes at most NAME_SIZE - 1 bytes before its NUL, so the line end and new NUL fit exactly.
  shown(report, name, line, NAME_SIZE);
  size_t len = strlen(line);
  line[len] = '\n';
  line[len + 1] = '\0';
  char filed[NAME_SIZE];
  filed_name(number, ".mp4", filed, sizeof filed);
  console_print(report->msg->clip, line, filed);
}
