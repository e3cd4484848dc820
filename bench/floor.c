/* The floor of a filing run: only the work that can't be avoided. Lists
 * the video folder for the highest clip and the current folder for new
 * ones, sorts them, and files each clip and its THM file with one
 * no-replace rename each, printing a line per clip. No error handling
 * beyond what keeps it honest; it exists only to be timed. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

static int by_name(const void* a, const void* b) {
  return strcasecmp(*(char* const*)a, *(char* const*)b);
}

static int ends_with(const char* name, const char* ext) {
  size_t n = strlen(name), e = strlen(ext);
  return n >= e && strcasecmp(name + n - e, ext) == 0;
}

int main(void) {
  int highest = -1;
  DIR* video = opendir("MP_ROOT/100ANV01");
  if (video) {
    struct dirent* e;
    while ((e = readdir(video)))
      if (strlen(e->d_name) == 12 && strncasecmp(e->d_name, "MAQ", 3) == 0 &&
          ends_with(e->d_name, ".mp4")) {
        int n = atoi(e->d_name + 3);
        if (n > highest)
          highest = n;
      }
    closedir(video);
  }
  int counter = highest < 0 ? 0 : highest / 100 * 100 + 100;

  size_t count = 0, cap = 1024;
  char** names = malloc(cap * sizeof *names);
  DIR* here = opendir(".");
  struct dirent* e;
  while ((e = readdir(here)))
    if (e->d_type == DT_REG && ends_with(e->d_name, ".mp4")) {
      if (count == cap)
        names = realloc(names, (cap *= 2) * sizeof *names);
      names[count++] = strdup(e->d_name);
    }
  closedir(here);
  qsort(names, count, sizeof *names, by_name);

  char to[64];
  for (size_t i = 0; i < count; i++) {
    counter++;
    snprintf(to, sizeof to, "MP_ROOT/100ANV01/MAQ%05d.mp4", counter);
    renameat2(AT_FDCWD, names[i], AT_FDCWD, to, RENAME_NOREPLACE);
    printf("%s\n -> MAQ%05d.mp4\n", names[i], counter);
    memcpy(names[i] + strlen(names[i]) - 3, "THM", 3);
    snprintf(to, sizeof to, "MP_ROOT/100ANV01/MAQ%05d.THM", counter);
    renameat2(AT_FDCWD, names[i], AT_FDCWD, to, RENAME_NOREPLACE);
  }
  return 0;
}
