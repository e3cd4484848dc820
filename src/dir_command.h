// The command lines that the tool's own command interpreter understands:
// "dir [/B] [/O-N | /ON] [folder\]pattern [> file]" and "del file". Pure
// text; running them is cmd_main's job.
#pragma once

#include <stddef.h>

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

// Orders names as a user sees them: ignoring ASCII case, ties by bytes.
// Negative, zero or positive, like strcmp.
int compare_names(const char* a, const char* b);

// Sorts `names` by compare_names, from the last when `descending`.
void sort_names(std::vector<std::string>* names, bool descending);
