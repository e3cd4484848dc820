/*
 * Compares names byte by byte as unsigned values, with A-Z lowered; compare_names turns to strcmp
 * only where that finds no difference.
 */
#include "ascii_case.h"

#include <string.h>

int compare_folded(const char* a, const char* b) {
  const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
  const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
  for (;; x++, y++) {
    int d = ascii_lower(*x) - ascii_lower(*y);
    if (d != 0 || *x == '\0')
      return d;
  }
}

int compare_names(const char* a, const char* b) {
  int order = compare_folded(a, b);
  return order != 0 ? order : strcmp(a, b);
}
