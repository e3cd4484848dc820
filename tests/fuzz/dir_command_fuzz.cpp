// Fuzzes the stand-in interpreter's command-line parser, its wildcard
// matcher (against a plain recursive one) and its name order (the sort
// against compare_names).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ascii_case.h"
#include "dir_command.h"

#define CHECK(x) \
  if (!(x))      \
  abort()

static char fold(char c) {
  return c >= 'a' && c <= 'z' ? (char)(c - 'a' + 'A') : c;
}

// The textbook matcher: a table of which pattern prefix matches which
// name prefix. Slow, but plainly right.
static bool reference_match(const std::string& p, const std::string& n) {
  std::vector<std::vector<bool>> m(p.size() + 1,
                                   std::vector<bool>(n.size() + 1, false));
  m[0][0] = true;
  for (size_t i = 1; i <= p.size(); i++) {
    for (size_t j = 0; j <= n.size(); j++) {
      if (p[i - 1] == '*')
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      else
        m[i][j] = j > 0 && m[i - 1][j - 1] &&
                  (p[i - 1] == '?' || fold(p[i - 1]) == fold(n[j - 1]));
    }
  }
  return m[p.size()][n.size()];
}

static int sign(int x) {
  return (x > 0) - (x < 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  text = text.c_str();  // a command line ends at its first zero

  DirCommand command;
  std::string why;
  if (parse_command(text.c_str(), &command, &why)) {
    CHECK(why.empty());
    if (command.kind == DirCommand::DIR) {
      CHECK(!command.folder.empty());
      CHECK(!command.pattern.empty());
    } else {
      CHECK(!command.target.empty());
    }
  } else {
    CHECK(!why.empty());
  }

  // Pattern and name: the text split at its first line end.
  size_t cut = text.find('\n');
  std::string pattern = text.substr(0, cut);
  std::string name = cut == std::string::npos ? "" : text.substr(cut + 1);
  bool matched = wildcard_match(pattern.c_str(), name.c_str());
  if (pattern.size() <= 64 && name.size() <= 64)
    CHECK(matched == reference_match(pattern, name));

  int ab = compare_names(pattern.c_str(), name.c_str());
  CHECK(sign(ab) == -sign(compare_names(name.c_str(), pattern.c_str())));
  CHECK((ab == 0) == (pattern == name));
  CHECK(compare_names(name.c_str(), name.c_str()) == 0);

  // The sort: the text's lines as names, in both directions.
  std::vector<std::string> lines;
  for (size_t start = 0; start <= text.size();) {
    size_t end = std::min(text.find('\n', start), text.size());
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  NameList list;
  for (const std::string& line : lines)
    CHECK(add_name(&list, line.c_str(), line.size()));
  for (bool descending : {false, true}) {
    std::vector<uint32_t> order = name_order(list, descending);
    CHECK(order.size() == lines.size());
    for (size_t i = 1; i < order.size(); i++) {
      int step =
          compare_names(name_at(list, order[i - 1]), name_at(list, order[i]));
      CHECK(descending ? step >= 0 : step <= 0);
    }
    std::vector<bool> seen(order.size(), false);
    for (uint32_t i : order) {
      CHECK(i < seen.size() && !seen[i]);
      seen[i] = true;
    }
  }
  return 0;
}
