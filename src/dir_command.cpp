/*
 * Turns a command line into a DirCommand, and matches and orders the names that a listing deals
 * with. parse_command cuts off the redirection first, splits the rest at blanks and goes by the
 * first word; there is no quoting, so a name with a blank in it can't be given. Matching and
 * sorting both fold letters through ascii_lower, so bytes outside A-Z count as they are. No state
 * is kept between calls.
 */
#include "dir_command.h"

#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "ascii_case.h"

// The sizes must agree first, which also keeps expected[i] inside its string.
static bool same_word(const std::string& word, const char* expected) {
  if (word.size() != strlen(expected))
    return false;
  for (size_t i = 0; i < word.size(); i++)
    if (ascii_lower((unsigned char)word[i]) !=
        ascii_lower((unsigned char)expected[i]))
      return false;
  return true;
}

// Runs of blanks, leading and trailing ones too, give no empty words; parse_command relies on that
// when it reads word[0].
static std::vector<std::string> split_words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
      i++;
    size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t')
      i++;
    if (i > start)
      words.push_back(text.substr(start, i - start));
  }
  return words;
}

static std::string with_slashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// When this returns false, `out` may already be partly filled, as after an unknown option, so it
// must not be used.
bool parse_command(const char* command, DirCommand* out, std::string* why) {
  std::string line = command;
  std::string target;
  bool redirected = false;
  // The first > splits the line even without blanks around it: `dir *.mp4>list` gives the target
  // "list". A second one, as in >>, is refused below.
  size_t arrow = line.find('>');
  if (arrow != std::string::npos) {
    redirected = true;
    std::vector<std::string> rest = split_words(line.substr(arrow + 1));
    if (rest.size() != 1 || rest[0].find('>') != std::string::npos) {
      *why = "one file must follow >";
      return false;
    }
    target = with_slashes(rest[0]);
    line.erase(arrow);
  }

  std::vector<std::string> words = split_words(line);
  if (words.empty()) {
    *why = "no command";
    return false;
  }
  if (same_word(words[0], "del")) {
    if (words.size() != 2 || redirected) {
      *why = "del takes one file";
      return false;
    }
    out->kind = DirCommand::DEL;
    out->descending = false;
    out->folder.clear();
    out->pattern.clear();
    out->target = with_slashes(words[1]);
    return true;
  }
  if (!same_word(words[0], "dir")) {
    *why = "unknown command: " + words[0];
    return false;
  }

  out->kind = DirCommand::DIR;
  out->descending = false;
  out->target = target;
  std::string path;
  bool have_path = false;
  for (size_t i = 1; i < words.size(); i++) {
    const std::string& word = words[i];
    if (word[0] == '/') {
      // Accepted without effect: ascending order is already the default.
      if (same_word(word, "/B") || same_word(word, "/ON")) {
      } else if (same_word(word, "/O-N")) {
        out->descending = true;
      } else {
        *why = "unknown option: " + word;
        return false;
      }
    } else if (have_path) {
      *why = "dir takes one pattern";
      return false;
    } else {
      path = with_slashes(word);
      have_path = true;
    }
  }
  if (!have_path) {
    *why = "dir needs a pattern";
    return false;
  }
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) {
    out->folder = ".";
    out->pattern = path;
  } else {
    // `MP_ROOT\100ANV01\*.mp4` gives the folder "MP_ROOT/100ANV01" and the pattern "*.mp4". For
    // `\*.mp4` the part before the slash is empty, so the root is named outright.
    out->folder = slash == 0 ? "/" : path.substr(0, slash);
    out->pattern = path.substr(slash + 1);
  }
  // A path that ends in a slash names a folder but no files.
  if (out->pattern.empty()) {
    *why = "dir needs a pattern";
    return false;
  }
  return true;
}

bool wildcard_match(const char* pattern, const char* name) {
  // Greedy with one backtrack point: the last * seen.
  const char* star = NULL;
  const char* resume = NULL;
  while (*name) {
    // Tested before the literal case, so that a * in the name itself can't use up the pattern's *
    // as an ordinary character.
    if (*pattern == '*') {
      star = pattern++;
      resume = name;
    } else if (*pattern &&
               (*pattern == '?' || ascii_lower((unsigned char)*pattern) ==
                                       ascii_lower((unsigned char)*name))) {
      pattern++;
      name++;
    } else if (star) {
      // The last * takes one more byte and the rest of the pattern is tried again. With "*ab" on
      // "aab", b fails against the second a, so * takes the first a and "ab" then matches. Earlier
      // stars need no retry, since the last one can take up whatever they would.
      pattern = star + 1;
      name = ++resume;
    } else {
      return false;
    }
  }
  // The name is used up; only stars can still match nothing.
  while (*pattern == '*')
    pattern++;
  return *pattern == '\0';
}

int compare_names(const char* a, const char* b) {
  int order = compare_folded(a, b);
  // The tie-break makes names that differ only in case unequal, so their order doesn't depend on
  // how they came in.
  return order != 0 ? order : strcmp(a, b);
}

// The first eight bytes of `name` folded as compare_folded folds them, as
// one number that orders as they do; a shorter name is padded with zeros,
// which sort first, as its end does.
static uint64_t folded_prefix(const std::string& name) {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; i++) {
    unsigned char c = i < name.size() ? (unsigned char)name[i] : 0;
    // The first byte ends up highest, so comparing numbers compares bytes from the left: "Ab"
    // becomes 0x6162000000000000.
    key = key << 8 | ascii_lower(c);
  }
  return key;
}

void sort_names(std::vector<std::string>* names, bool descending) {
  // Names of a folder often share a long start (MAQ00001.mp4, ...):
  // comparing eight folded bytes at once settles most pairs.
  struct Entry {
    uint64_t key;
    uint32_t index;
  };
  std::vector<Entry> entries(names->size());
  for (size_t i = 0; i < names->size(); i++)
    entries[i] = {folded_prefix((*names)[i]), (uint32_t)i};
  std::sort(entries.begin(), entries.end(),
            [names, descending](const Entry& a, const Entry& b) {
              // MAQ00001.mp4 and MAQ00002.mp4 already differ in their eighth byte; MAQ00001.mp4
              // and MAQ00001.THM have equal keys and need the full comparison.
              if (a.key != b.key)
                return descending ? a.key > b.key : a.key < b.key;
              int order = compare_names((*names)[a.index].c_str(),
                                        (*names)[b.index].c_str());
              // Strict in both directions, since std::sort needs equal elements to compare false.
              // Negating the ascending result would break that.
              return descending ? order > 0 : order < 0;
            });
  std::vector<std::string> sorted;
  sorted.reserve(names->size());
  // The strings are moved only now, because the comparisons above still read them through their
  // index. Each index occurs once, so no moved-out string is read.
  std::transform(
      entries.begin(), entries.end(), std::back_inserter(sorted),
      [names](const Entry& e) { return std::move((*names)[e.index]); });
  names->swap(sorted);
}
