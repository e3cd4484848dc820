/* The floor of a filing run: only the work that can't be avoided. Lists
 * the video folder for the highest clip and the current folder for new
 * ones, sorts them, and files each clip and its THM file with one
 * no-replace rename each, printing a line per clip. Where the file system
 * has no no-replace rename (renameat2 answers EINVAL, as FUSE does), it
 * does the least a no-replace move can do there from then on: lstat, then
 * rename. Any other failure than a missing THM file ends it with status 1,
 * so that it can't be fast by doing nothing. It exists only to be timed.
 *
 * With --sync it is the floor of a card without a journal: each file is
 * opened before its rename and, once renamed, synced, then its new folder,
 * then the folder it left, both held open for the whole run: the least a
 * move that must survive a power cut can do there. */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

static int by_name(const void* a, const void* b) {
  return strcasecmp(*(char* const*)a, *(char* const*)b);
}

static int ends_with(const char* name, const char* ext) {
  size_t n = strlen(name), e = strlen(ext);
  return n >= e && strcasecmp(name + n - e, ext) == 0;
}

/* A regular file; file systems that don't say in the entry are asked. */
static int is_file(const struct dirent* e) {
  struct stat st;
  if (e->d_type != DT_UNKNOWN)
    return e->d_type == DT_REG;
  return lstat(e->d_name, &st) == 0 && S_ISREG(st.st_mode);
}

static int checked_rename; /* renameat2 has no RENAME_NOREPLACE here */
static int sync_moves;     /* --sync */
static int video_fd, root_fd;

static void sync_or_exit(int fd, const char* what) {
  if (fsync(fd) != 0) {
    perror(what);
    exit(1);
  }
}

static int move_plain(const char* from, const char* to);

/* Moves `from` to `to` without replacing; 0, or -1 when `from` is
 * missing. Exits on anything else. */
static int move(const char* from, const char* to) {
  if (!sync_moves)
    return move_plain(from, to);
  int fd = open(from, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT)
      return -1;
    perror(from);
    exit(1);
  }
  int moved = move_plain(from, to);
  if (moved == 0) {
    sync_or_exit(fd, to);
    sync_or_exit(video_fd, "MP_ROOT/100ANV01");
    sync_or_exit(root_fd, ".");
  }
  close(fd);
  return moved;
}

static int move_plain(const char* from, const char* to) {
  if (!checked_rename) {
    if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
      return 0;
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
      goto failed;
    checked_rename = 1;
  }
  struct stat st;
  if (lstat(to, &st) == 0) {
    errno = EEXIST;
    goto failed;
  }
  if (errno == ENOENT && rename(from, to) == 0)
    return 0;
failed:
  if (errno == ENOENT)
    return -1;
  perror(to);
  exit(1);
}

int main(int argc, char** argv) {
  sync_moves = argc > 1 && strcmp(argv[1], "--sync") == 0;
  if (sync_moves) {
    video_fd = open("MP_ROOT/100ANV01", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    root_fd = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (video_fd < 0 || root_fd < 0) {
      perror("open");
      return 1;
    }
  }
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
    if (ends_with(e->d_name, ".mp4") && is_file(e)) {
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
    if (move(names[i], to) != 0) {
      perror(names[i]);
      return 1;
    }
    printf("%s\n -> MAQ%05d.mp4\n", names[i], counter);
    memcpy(names[i] + strlen(names[i]) - 3, "THM", 3);
    snprintf(to, sizeof to, "MP_ROOT/100ANV01/MAQ%05d.THM", counter);
    move(names[i], to); /* a clip may have no THM file */
  }
  return 0;
}
