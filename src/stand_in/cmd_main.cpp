// clip-transfer-cmd: the command interpreter the tool uses where the
// system has none of its own. It runs exactly the listing and clean-up
// commands that dir_command.h describes, starts no program, and gives no
// character of a file name any meaning.
//
// Usage: clip-transfer-cmd /c <command line>
// Exit status: 0 on success; 1 when a listing found nothing; 2 otherwise.
//
// A POSIX program of its own: it calls the system directly and links only
// dir_command and the pure rules beneath it, and the console helper;
// nothing of the tool's moves or its starting of programs.

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "cmd_messages.h"
#include "console.h"
#include "dir_command.h"
#include "terminal_text.h"

// The texts in the user's encoding. The locale is taken only once
// something is to be said: most runs say nothing, and loading it is a
// good part of a start.
static const CmdMessages* say() {
  static const CmdMessages* texts = NULL;
  if (!texts) {
    console_use_locale();
    texts = cmd_messages(console_uses_cp932());
  }
  return texts;
}

static int fail(const std::string& why) {
  fprintf(stderr, say()->command_failed, why.c_str());
  return 2;
}

static int fail_errno(const char* call, const std::string& name) {
  int code = errno;
  say();  // the system's reason in the user's language too
  return fail(std::string(call) + "(" + name + "): " + strerror(code));
}

// True when a name can't stand on a line of its own in a list file.
static bool unlistable(const char* name) {
  return strpbrk(name, "\r\n\x1a") != NULL;
}

static bool is_listed_file(DIR* dir, const struct dirent* entry) {
  if (entry->d_type == DT_REG)
    return true;
  if (entry->d_type != DT_LNK && entry->d_type != DT_UNKNOWN)
    return false;
  struct stat st;  // follows a link: a link to a file counts as a file
  return fstatat(dirfd(dir), entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode);
}

static bool write_all(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      return false;
    done += (size_t)n;
  }
  return true;
}

// Fills `names` with the files of `cmd.folder` that match `cmd.pattern`,
// in the folder's order; a name no line can hold is left out and named
// on standard error. A missing folder lists nothing. Returns 0, or the
// exit status of a failure.
static int list_matching(const DirCommand& cmd, NameList* names) {
  DIR* dir = opendir(cmd.folder.c_str());
  if (!dir && errno != ENOENT && errno != ENOTDIR)
    return fail_errno("opendir", cmd.folder);
  if (dir) {
    errno = 0;
    while (struct dirent* entry = readdir(dir)) {
      size_t length = strlen(entry->d_name);
      if (wildcard_match(cmd.pattern.c_str(), entry->d_name) &&
          is_listed_file(dir, entry)) {
        if (unlistable(entry->d_name))
          fprintf(stderr, say()->skipped_name,
                  escape_control_bytes(entry->d_name).c_str());
        else if (!add_name(names, entry->d_name, length)) {
          closedir(dir);
          errno = ENOMEM;
          return fail_errno("readdir", cmd.folder);
        }
      }
      errno = 0;
    }
    if (errno != 0)
      return fail_errno("readdir", cmd.folder);
    closedir(dir);
  }
  return 0;
}

// Writes `names` in `order`, one a line with CR LF, to the already open
// `out` in one write, and closes it unless it is standard output.
// Returns 0, or the exit status of a failure.
static int write_listing(int out, const std::string& target,
                         const NameList& names,
                         const std::vector<uint32_t>& order) {
  // Each name's '\0' becomes CR LF: one byte more a name.
  size_t size = names.end + order.size();
  std::unique_ptr<char[]> listing(new char[size]);
  char* at = listing.get();
  for (uint32_t i : order) {
    size_t length = name_length(names, i);
    memcpy(at, name_at(names, i), length);
    at += length;
    *at++ = '\r';
    *at++ = '\n';
  }
  const std::string& shown_target = target.empty() ? "stdout" : target;
  if (!write_all(out, listing.get(), size))
    return fail_errno("write", shown_target);
  // Some FUSE file systems ignore O_TRUNC; no old content may survive
  // behind a shorter listing.
  struct stat st;
  if (out != STDOUT_FILENO && fstat(out, &st) == 0 &&
      st.st_size > (off_t)size && ftruncate(out, (off_t)size) != 0)
    return fail_errno("ftruncate", shown_target);
  if (out != STDOUT_FILENO && close(out) != 0)
    return fail_errno("close", shown_target);
  return 0;
}

// Opens the redirection target for writing, made anew or emptied, only as
// a regular file: never through a link, and never a pipe, device or folder
// of that name, which could make the open wait or act. Returns the
// descriptor, or -1 after saying why.
static int open_target(const std::string& target) {
  const std::string not_regular = "open(" + target + "): not a regular file";
  struct stat st;
  if (lstat(target.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
    fail(not_regular);
    return -1;
  }
  // The flags and the second look hold when the name changes in between.
  int out = open(target.c_str(),
                 O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK |
                     O_NOCTTY | O_CLOEXEC,
                 0666);
  if (out < 0) {
    fail_errno("open", target);
    return -1;
  }
  if (fstat(out, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(out);
    fail(not_regular);
    return -1;
  }
  return out;
}

static int run_dir(const DirCommand& cmd) {
  // The target exists before the listing runs, even if nothing matches.
  int out = STDOUT_FILENO;
  if (!cmd.target.empty()) {
    out = open_target(cmd.target);
    if (out < 0)
      return 2;
  }
  NameList names;
  int status = list_matching(cmd, &names);
  if (status == 0)
    status = write_listing(out, cmd.target, names,
                           name_order(names, cmd.descending));
  if (status != 0)
    return status;
  if (names.starts.empty()) {
    fputs(say()->not_found, stderr);
    return 1;
  }
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3 || (strcmp(argv[1], "/c") != 0 && strcmp(argv[1], "/C") != 0))
    return fail("usage: clip-transfer-cmd /c <command line>");
  std::string line = argv[2];
  for (int i = 3; i < argc; i++)
    line += std::string(" ") + argv[i];

  DirCommand cmd;
  std::string why;
  if (!parse_command(line.c_str(), &cmd, &why))
    return fail(why);
  if (cmd.kind == DirCommand::DEL) {
    if (unlink(cmd.target.c_str()) != 0)
      return fail_errno("unlink", cmd.target);
    return 0;
  }
  return run_dir(cmd);
}
