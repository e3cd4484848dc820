#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

const char PATH_SEP = '/';
const bool NAMES_HAVE_ALIASES = false;
const bool WINDOWS_NAMES = false;

Outcome rename_noreplace(const char* from, const char* to, bool, Error* err) {
  if (renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE) == 0)
    return DONE;
  int code = errno;
  set_call_error(err, code, "renameat2", from, to);
  // FUSE card file systems and NFS answer EINVAL; old kernels ENOSYS.
  if (code == EINVAL || code == ENOSYS || code == ENOTSUP)
    return UNSUPPORTED;
  return FAILED;
}

Outcome hard_link(const char* from, const char* to, Error* err) {
  if (link(from, to) == 0)
    return DONE;
  int code = errno;
  set_call_error(err, code, "link", from, to);
  // How a file system says it has no hard links, as opposed to refusing
  // this particular link.
  if (code == EPERM || code == EOPNOTSUPP || code == ENOTSUP || code == ENOSYS)
    return UNSUPPORTED;
  return FAILED;
}

bool rename_plain(const char* from, const char* to, Error* err) {
  if (rename(from, to) == 0)
    return true;
  set_call_error(err, errno, "rename", from, to);
  return false;
}

int name_taken(const char* path, Error* err) {
  struct stat st;
  if (lstat(path, &st) == 0)
    return 1;
  if (errno == ENOENT)
    return 0;
  set_call_error(err, errno, "lstat", path, NULL);
  return -1;
}

void set_exists_error(Error* err, const char* source, const char* destination) {
  set_call_error(err, EEXIST, "rename", source, destination);
}

bool why_not_creatable(const char* path, Error* err) {
  struct stat st;
  if (lstat(path, &st) == 0)
    return false;
  char folder[PATH_MAX];
  const char* slash = strrchr(path, '/');
  int n =
      slash ? snprintf(folder, sizeof folder, "%.*s", (int)(slash - path), path)
            : snprintf(folder, sizeof folder, ".");
  if (n < 0 || (size_t)n >= sizeof folder || n == 0)
    return false;
  if (faccessat(AT_FDCWD, folder, W_OK | X_OK, AT_EACCESS) == 0)
    return false;
  set_call_error(err, errno, "access", folder, NULL);
  return true;
}

bool medium_read_only(const char* folder, Error* err) {
  if (faccessat(AT_FDCWD, folder, W_OK, AT_EACCESS) == 0 || errno != EROFS)
    return false;
  set_call_error(err, EROFS, "access", folder, NULL);
  return true;
}

bool remove_file(const char* path, Error* err) {
  if (unlink(path) == 0)
    return true;
  if (err)
    set_call_error(err, errno, "unlink", path, NULL);
  return false;
}

bool open_source(const char* path, File* file, Error* err) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    set_call_error(err, errno, "open", path, NULL);
    return false;
  }
  *file = fd;
  return true;
}

const bool RENAME_KEEPS_WRITERS = true;
const bool COPY_READS_HELD_FILE = true;

// Opens `path` to move it: not following a link, not waiting on a pipe.
static bool open_to_move(const char* path, int* fd, Error* err) {
  *fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (*fd >= 0)
    return true;
  if (errno == ELOOP)
    set_fault(err, OS_INVALID, FAULT_LINK, path);
  else
    set_call_error(err, errno, "open", path, NULL);
  return false;
}

Outcome open_unheld(const char* path, File* file, Error* err) {
  int fd;
  if (!open_to_move(path, &fd, err))
    return FAILED;
  *file = fd;
  return UNSUPPORTED;
}

Outcome hold_source(const char* path, File* file, Error* err, bool* no_leases) {
  // A lease break signals its holder, by default with SIGIO, which would
  // end the tool: hold_kept asks instead.
  static bool sigio_ignored = false;
  if (!sigio_ignored) {
    signal(SIGIO, SIG_IGN);
    sigio_ignored = true;
  }
  if (no_leases)
    *no_leases = false;
  int fd;
  if (!open_to_move(path, &fd, err))
    return FAILED;
  *file = fd;
  if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0)
    return DONE;
  int code = errno;
  // EINVAL is also the answer for a pipe or device: only for a file of
  // bytes is it the file system's.
  struct stat st;
  if (no_leases && code == EINVAL && fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
    *no_leases = true;
  if (code == EAGAIN) {
    set_fault(err, code, FAULT_BEING_WRITTEN, path);
    close(fd);
    return FAILED;
  }
  // Refused for another reason (see the contract): unheld. Refusing the
  // move would refuse every clip of a card whose driver has no leases,
  // and an unheld move is no worse than before: a copy still fails when
  // the file changes while it is read, and a rename keeps it whole.
  set_call_error(err, code, "fcntl", path, "F_SETLEASE");
  return UNSUPPORTED;
}

bool hold_kept(File file) {
  // A break under way shows the lease it is breaking to: F_UNLCK.
  return fcntl((int)file, F_GETLEASE) == F_RDLCK;
}

bool create_new(const char* path, const FileId& like, File* file, Error* err) {
  int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like.mode);
  if (fd < 0) {
    set_call_error(err, errno, "open", path, NULL);
    return false;
  }
  *file = fd;
  return true;
}

Outcome create_unnamed(const char* folder, const FileId& like, File* file,
                       Error* err) {
  // Named later through /proc, the only way an unprivileged process has.
  // Asked once a process: /proc is there for the whole run or not at all.
  static int proc_fd_errno = -1;  // -1: not asked yet; 0: usable
  if (proc_fd_errno < 0)
    proc_fd_errno = access("/proc/self/fd", X_OK) == 0 ? 0 : errno;
  if (proc_fd_errno != 0) {
    set_call_error(err, proc_fd_errno, "access", "/proc/self/fd", NULL);
    return UNSUPPORTED;
  }
  int fd = open(folder, O_TMPFILE | O_WRONLY | O_CLOEXEC, like.mode);
  if (fd >= 0) {
    *file = fd;
    return DONE;
  }
  int code = errno;
  set_call_error(err, code, "open", folder, "O_TMPFILE");
  // EISDIR: a kernel without O_TMPFILE takes it for a folder opened to
  // write.
  if (code == EOPNOTSUPP || code == ENOTSUP || code == EISDIR || code == EINVAL)
    return UNSUPPORTED;
  return FAILED;
}

bool link_unnamed(File file, const char* path, Error* err) {
  char self[64];
  snprintf(self, sizeof self, "/proc/self/fd/%d", (int)file);
  if (linkat(AT_FDCWD, self, AT_FDCWD, path, AT_SYMLINK_FOLLOW) == 0)
    return true;
  set_call_error(err, errno, "linkat", self, path);
  return false;
}

static void fill_id(const struct stat& st, FileId* id) {
  id->volume = (uint64_t)st.st_dev;
  id->file = (uint64_t)st.st_ino;
  id->size = (int64_t)st.st_size;
  // Past 2262 nanoseconds since 1970 overflow 64 bits: they wrap, which
  // still tells one time from another as an identity needs.
  id->mtime_ns = (int64_t)((uint64_t)st.st_mtim.tv_sec * 1000000000u +
                           (uint64_t)st.st_mtim.tv_nsec);
  id->regular = S_ISREG(st.st_mode);
  id->mode = (unsigned)(st.st_mode & 0777);
}

bool file_identity(File file, const char* path, FileId* id, Error* err) {
  struct stat st;
  if (fstat((int)file, &st) != 0) {
    set_call_error(err, errno, "fstat", path, NULL);
    return false;
  }
  fill_id(st, id);
  return true;
}

// True for the answers of an ioctl that the file system or the process
// lacks, as opposed to a failure of the medium.
static bool ioctl_lacking(int code) {
  return code == EOPNOTSUPP || code == ENOTTY || code == EINVAL ||
         code == EPERM || code == ENOSYS || code == EBADR;
}

// FIBMAP's answer for the first block of `fd`, in bytes: its blocks are
// FIGETBSZ's size (`block_size` where that can't be asked).
static Outcome first_block(int fd, const char* path, uint64_t block_size,
                           uint64_t* start, Error* err) {
  int size = 0;
  if (ioctl(fd, FIGETBSZ, &size) == 0 && size > 0)
    block_size = (uint64_t)size;
  int block = 0;
  if (ioctl(fd, FIBMAP, &block) != 0) {
    int code = errno;
    set_call_error(err, code, "ioctl", path, "FIBMAP");
    return ioctl_lacking(code) ? UNSUPPORTED : FAILED;
  }
  // 0: a hole, or a driver that maps nothing (FUSE without a device).
  if (block == 0) {
    set_call_error(err, EOPNOTSUPP, "ioctl", path, "FIBMAP");
    return UNSUPPORTED;
  }
  *start = (uint64_t)(unsigned)block * block_size;
  return DONE;
}

Outcome data_start(const char* path, bool* holds_data, uint64_t* start,
                   Error* err) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    set_call_error(err, errno, "open", path, NULL);
    return FAILED;
  }
  struct stat st;
  Outcome result = FAILED;
  if (fstat(fd, &st) != 0) {
    set_call_error(err, errno, "fstat", path, NULL);
  } else if (!S_ISREG(st.st_mode)) {
    set_fault(err, OS_INVALID, FAULT_NOT_REGULAR, path);
  } else if (st.st_size == 0) {
    *holds_data = false;
    result = DONE;
  } else {
    // One extent is all that is asked; FIEMAP_FLAG_SYNC writes out what
    // the cache holds first, so that its blocks have their places.
    // Room for the header and its one extent.
    uint64_t room[(sizeof(struct fiemap) + sizeof(struct fiemap_extent)) /
                  sizeof(uint64_t)] = {};
    struct fiemap* map = reinterpret_cast<struct fiemap*>(room);
    map->fm_length = FIEMAP_MAX_OFFSET;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = 1;
    const struct fiemap_extent& first = map->fm_extents[0];
    if (ioctl(fd, FS_IOC_FIEMAP, map) != 0) {
      int code = errno;
      set_call_error(err, code, "ioctl", path, "FS_IOC_FIEMAP");
      result = ioctl_lacking(code)
                   ? first_block(fd, path, (uint64_t)st.st_blksize, start, err)
                   : FAILED;
      *holds_data = true;
    } else if (map->fm_mapped_extents == 0 ||
               (first.fe_flags &
                (FIEMAP_EXTENT_UNKNOWN | FIEMAP_EXTENT_DELALLOC)) ||
               first.fe_logical != 0) {
      // Bytes without a place, or a hole first: nothing to tell by.
      set_call_error(err, EOPNOTSUPP, "ioctl", path, "FS_IOC_FIEMAP");
      result = UNSUPPORTED;
    } else {
      *holds_data = true;
      *start = first.fe_physical;
      result = DONE;
    }
  }
  close(fd);
  return result;
}

bool path_identity(const char* path, FileId* id, Error* err) {
  struct stat st;
  if (lstat(path, &st) != 0) {
    set_call_error(err, errno, "lstat", path, NULL);
    return false;
  }
  fill_id(st, id);
  return true;
}

int one_volume(const char* a, const char* b, Error* err) {
  struct statx sa, sb;
  if (statx(AT_FDCWD, a, 0, STATX_MNT_ID, &sa) != 0) {
    set_call_error(err, errno, "statx", a, NULL);
    return -1;
  }
  if (statx(AT_FDCWD, b, 0, STATX_MNT_ID, &sb) != 0) {
    set_call_error(err, errno, "statx", b, NULL);
    return -1;
  }
  if ((sa.stx_mask & sb.stx_mask & STATX_MNT_ID) != 0)
    return sa.stx_mnt_id == sb.stx_mnt_id;
  // Mounts untold: a bind mount counts as the same volume here, and a
  // move that meets another mount all the same copies nothing (the run
  // decided no copy), so it fails and says why.
  return sa.stx_dev_major == sb.stx_dev_major &&
         sa.stx_dev_minor == sb.stx_dev_minor;
}

// Errors by which sendfile says it can't copy between these two files at
// all, so that plain reads and writes must.
static bool no_sendfile(int code) {
  return code == EINVAL || code == ENOSYS || code == EOPNOTSUPP ||
         code == ENOTSUP;
}

// Fails `err` with OS_CANCELLED when `stop` says so.
static bool stopped(bool (*stop)(), const char* source, const char* temp,
                    Error* err) {
  if (!stop || !stop())
    return false;
  set_call_error(err, ECANCELED, "copy", source, temp);
  return true;
}

bool copy_bytes(File in_file, File out_file, const char* source,
                const char* temp, const CopyProgress* progress, bool (*stop)(),
                Error* err) {
  int in = (int)in_file;
  int out = (int)out_file;
  int64_t done = 0;
  // In the kernel, across any two file systems; the offsets move with it.
  // A progress report or a stop wants smaller steps than the largest one;
  // a signal ends a step early too.
  size_t step = progress || stop ? (size_t)16 << 20 : (size_t)1 << 30;
  for (;;) {
    if (stopped(stop, source, temp, err))
      return false;
    ssize_t n = sendfile(out, in, NULL, step);
    if (n == 0)
      return true;
    if (n > 0) {
      done += n;
      if (progress)
        progress->report(progress->context, done);
      continue;
    }
    if (errno == EINTR)
      continue;
    if (no_sendfile(errno))
      break;
    set_call_error(err, errno, "sendfile", source, temp);
    return false;
  }

  static char buffer[1 << 20];
  for (;;) {
    if (stopped(stop, source, temp, err))
      return false;
    ssize_t got = read(in, buffer, sizeof buffer);
    if (got == 0)
      return true;
    if (got < 0) {
      if (errno == EINTR)
        continue;
      set_call_error(err, errno, "read", source, NULL);
      return false;
    }
    for (ssize_t written = 0; written < got;) {
      ssize_t n = write(out, buffer + written, (size_t)(got - written));
      if (n < 0 && errno == EINTR)
        continue;
      if (n <= 0) {
        set_call_error(err, n < 0 ? errno : EIO, "write", temp, NULL);
        return false;
      }
      written += n;
    }
    done += got;
    if (progress)
      progress->report(progress->context, done);
  }
}

void copy_times(File from, File to) {
  struct stat st;
  if (fstat((int)from, &st) != 0)
    return;
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  futimens((int)to, times);
}

bool write_bytes(File file, const char* data, size_t len, const char* path,
                 Error* err) {
  for (size_t written = 0; written < len;) {
    ssize_t n = write((int)file, data + written, len - written);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0) {
      set_call_error(err, n < 0 ? errno : EIO, "write", path, NULL);
      return false;
    }
    written += (size_t)n;
  }
  return true;
}

bool read_bytes(File file, char* buffer, size_t size, size_t* got,
                const char* path, Error* err) {
  for (;;) {
    ssize_t n = read((int)file, buffer, size);
    if (n >= 0) {
      *got = (size_t)n;
      return true;
    }
    if (errno != EINTR) {
      set_call_error(err, errno, "read", path, NULL);
      return false;
    }
  }
}

bool sync_file(File file, const char* path, Error* err) {
  if (fsync((int)file) == 0)
    return true;
  set_call_error(err, errno, "fsync", path, NULL);
  return false;
}

bool close_file(File file, const char* path, Error* err) {
  if (close((int)file) == 0)
    return true;
  if (err)
    set_call_error(err, errno, "close", path, NULL);
  return false;
}

const bool READ_FILES_SYNC = true;

// Writes into `folder` (PATH_MAX bytes) the folder that `path` lies in.
static void folder_of_path(const char* path, char* folder) {
  snprintf(folder, PATH_MAX, "%s", path);
  char* slash = strrchr(folder, '/');
  if (!slash)
    snprintf(folder, PATH_MAX, ".");
  else if (slash == folder)
    slash[1] = '\0';
  else
    *slash = '\0';
}

// Opens `folder` to sync it; -1 with `err` set when it can't be.
static int open_folder(const char* folder, Error* err) {
  int fd = open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    set_call_error(err, errno, "open", folder, NULL);
  return fd;
}

// Syncs the folder open as `fd`, named `folder` in the error.
static bool sync_folder(int fd, const char* folder, Error* err) {
  // EINVAL: a file system that can't sync a folder.
  bool synced = fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP ||
                errno == EOPNOTSUPP;
  if (!synced)
    set_call_error(err, errno, "fsync", folder, NULL);
  return synced;
}

bool sync_folder_of(const char* path, Error* err) {
  char folder[PATH_MAX];
  folder_of_path(path, folder);
  int fd = open_folder(folder, err);
  if (fd < 0)
    return false;
  bool synced = sync_folder(fd, folder, err);
  close(fd);
  return synced;
}

bool sync_held_folder_of(const char* path, HeldFolders* held, Error* err) {
  char folder[PATH_MAX];
  folder_of_path(path, folder);
  for (int i = 0; i < held->count; i++)
    if (held->names[i] == folder)
      return sync_folder((int)held->handles[i], folder, err);
  const int room = (int)(sizeof held->handles / sizeof held->handles[0]);
  if (held->count == room)
    return sync_folder_of(path, err);
  int fd = open_folder(folder, err);
  if (fd < 0)
    return false;
  held->names[held->count] = folder;
  held->handles[held->count++] = fd;
  return sync_folder(fd, folder, err);
}

void release_folders(HeldFolders* held) {
  for (int i = 0; i < held->count; i++) {
    close((int)held->handles[i]);
    held->names[i].clear();
  }
  held->count = 0;
}

static EntryKind entry_kind(unsigned char type) {
  switch (type) {
    case DT_REG:
      return ENTRY_FILE;
    case DT_DIR:
    case DT_CHR:
    case DT_BLK:
    case DT_FIFO:
    case DT_SOCK:
      return ENTRY_OTHER;
    default:
      return ENTRY_UNTOLD;  // DT_LNK, DT_UNKNOWN
  }
}

bool list_folder(const char* folder,
                 bool (*each)(void* context, const char* name, EntryKind kind),
                 void* context, Error* err) {
  DIR* dir = opendir(folder);
  if (!dir) {
    set_call_error(err, errno, "opendir", folder, NULL);
    return false;
  }
  errno = 0;
  while (struct dirent* entry = readdir(dir)) {
    if (!each(context, entry->d_name, entry_kind(entry->d_type)))
      break;
    errno = 0;
  }
  bool ok = errno == 0;
  if (!ok)
    set_call_error(err, errno, "readdir", folder, NULL);
  closedir(dir);
  return ok;
}

// Undoes the mount table's octal escapes ("\\040" for a blank) in place.
static void unescape_mount_field(char* field) {
  char* to = field;
  for (const char* from = field; *from;) {
    if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' &&
        from[2] <= '7' && from[3] >= '0' && from[3] <= '7') {
      *to++ =
          (char)((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
      from += 4;
    } else {
      *to++ = *from++;
    }
  }
  *to = '\0';
}

// The file system in a block device's boot sector: "exfat", "vfat", or
// NULL when it is neither or can't be read.
static const char* boot_sector_type(const char* device) {
  int fd = open(device, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0)
    return NULL;
  unsigned char sector[512];
  ssize_t got = pread(fd, sector, sizeof sector, 0);
  close(fd);
  if (got != (ssize_t)sizeof sector || sector[510] != 0x55 ||
      sector[511] != 0xAA)
    return NULL;
  if (memcmp(sector + 3, "EXFAT   ", 8) == 0)
    return "exfat";
  if (memcmp(sector + 54, "FAT12   ", 8) == 0 ||
      memcmp(sector + 54, "FAT16   ", 8) == 0 ||
      memcmp(sector + 82, "FAT32   ", 8) == 0)
    return "vfat";
  return NULL;
}

bool file_system_type(const char* folder, char* out, size_t size) {
  struct stat st;
  if (stat(folder, &st) != 0)
    return false;
  FILE* table = fopen("/proc/self/mountinfo", "re");
  if (!table)
    return false;
  // "36 35 98:0 /root /mnt rw,noatime shared:1 - ext4 /dev/sda1 rw": the
  // device numbers are the third field, the type and source follow " - ".
  char line[4096];
  bool found = false;
  while (!found && fgets(line, sizeof line, table)) {
    char* dash = strstr(line, " - ");
    const char* field = line;
    for (int i = 0; i < 2 && field; i++) {
      field = strchr(field, ' ');
      if (field)
        field++;
    }
    if (!dash || !field)
      continue;
    char* end;
    unsigned long major = strtoul(field, &end, 10);
    if (*end != ':')
      continue;
    unsigned long minor = strtoul(end + 1, &end, 10);
    if (*end != ' ' || makedev(major, minor) != st.st_dev)
      continue;
    char type[256], source[1024];
    if (sscanf(dash + 3, "%255s %1023s", type, source) != 2)
      continue;
    unescape_mount_field(source);
    const char* inside = strcmp(type, "fuseblk") == 0 && source[0] == '/'
                             ? boot_sector_type(source)
                             : NULL;
    int n = inside ? snprintf(out, size, "%s.%s", type, inside)
                   : snprintf(out, size, "%s", type);
    found = n > 0 && (size_t)n < size;
  }
  fclose(table);
  return found;
}

PathKind path_kind(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0)
    return errno == ENOENT || errno == ENOTDIR ? PATH_NOTHING : PATH_FILE;
  if (S_ISREG(st.st_mode))
    return PATH_FILE;
  return S_ISLNK(st.st_mode) ? PATH_LINK : PATH_OTHER;
}

bool file_exists(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && !S_ISDIR(st.st_mode);
}

bool other_than_file(const char* path) {
  struct stat st;
  if (lstat(path, &st) != 0 || S_ISREG(st.st_mode))
    return false;
  if (!S_ISLNK(st.st_mode))
    return true;
  return stat(path, &st) != 0 || !S_ISREG(st.st_mode);
}

FILE* open_plain_stream(const char* path, bool* other, Error* err) {
  *other = false;
  // Looked at before it is opened: opening a device may act on it.
  struct stat st;
  if (lstat(path, &st) != 0) {
    set_call_error(err, errno, "lstat", path, NULL);
    return NULL;
  }
  if (!S_ISREG(st.st_mode)) {
    *other = true;
    return NULL;
  }
  // Something else may have taken the name since: the flags and the second
  // look make sure that only a file of bytes is ever read.
  int fd =
      open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *other = errno == ELOOP;
    set_call_error(err, errno, "open", path, NULL);
    return NULL;
  }
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    *other = true;
    close(fd);
    return NULL;
  }
  FILE* stream = fdopen(fd, "rb");
  if (!stream) {
    set_call_error(err, errno, "fdopen", path, NULL);
    close(fd);
  }
  return stream;
}

bool name_lead_byte(unsigned char) {
  return false;  // names are bytes, '/' never part of a character
}

bool listed_as_itself(const char*, ListedNames*, unsigned*) {
  return true;  // every name that a folder holds is listed as itself
}
