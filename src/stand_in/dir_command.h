// The command lines that the tool's own command interpreter understands:
// "dir [/B] [/O-N | /ON] [folder\]pattern [> file]" and "del file". Pure
// text; running them is cmd_main's job.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

struct DirCommand {
  enum { DIR, DEL } kind;
  bool descending;      // dir: /O-N
  std::string folder;   // dir: where to list ("." when none is given)
  std::string pattern;  // dir: the names to list
  std::string target;   // dir: the redirection target, empty for none;
                        // del: the file to remove
};

// Parses one command line. False with a reason in `why` when it is not one
// of the two commands above. Folders may be separated by \ or /.
bool parse_command(const char* command, DirCommand* out, std::string* why);

// True when `name` matches `pattern`, in which * stands for any run of
// characters and ? for exactly one; ASCII letters match either case.
bool wildcard_match(const char* pattern, const char* name);

// Names one after another in one buffer, each ended by its '\0': a
// folder's worth of names without an allocation for each. The buffer
// grows by realloc, which moves a large one's pages rather than copying
// its bytes into new ones.
struct NameList {
  std::unique_ptr<char, void (*)(void*)> bytes{NULL, free};
  size_t room = 0;             // the buffer's size
  size_t end = 0;              // the names fill its first `end` bytes
  std::vector<size_t> starts;  // where each name begins
};

// Appends `name`, `length` bytes followed by its '\0'. False, with the
// list as it was, when there is no memory for it or the list holds
// UINT32_MAX names already.
bool add_name(NameList* names, const char* name, size_t length);

// The i-th name of `names`, and its length.
inline const char* name_at(const NameList& names, size_t i) {
  return names.bytes.get() + names.starts[i];
}
inline size_t name_length(const NameList& names, size_t i) {
  size_t next = i + 1 < names.starts.size() ? names.starts[i + 1] : names.end;
  return next - names.starts[i] - 1;
}

// The indexes of `names` in the order of compare_names (ascii_case.h),
// from the last when `descending`.
std::vector<uint32_t> name_order(const NameList& names, bool descending);
