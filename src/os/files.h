// The file system's small operations, each one call or a few, from which
// move_file builds its moves. Each names the system's call in its error,
// like "renameat2(a, b): File exists". Where the two systems differ, the
// contract says so.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

#include "platform.h"

// Folder separator of the platform's own paths.
extern const char PATH_SEP;

// True where a name may reach a file that its folder lists under another
// name: its 8.3 short name, or its name in another case (Windows). A file
// is then taken only under a name a whole read of its folder gave.
extern const bool NAMES_HAVE_ALIASES;

// True where '\\' and ':' reach outside a folder as '/' does, and a
// device's name opens the device in every folder (Windows).
extern const bool WINDOWS_NAMES;

// An open file: a descriptor on POSIX, a HANDLE on Windows.
typedef intptr_t File;

// What the system knows a file by. Two looks at one file that has not
// changed give the same volume, file, size and modification time.
struct FileId {
  uint64_t volume;   // st_dev; the volume's serial number
  uint64_t file;     // st_ino; the file index
  int64_t size;      // in bytes
  int64_t mtime_ns;  // last modification, in the system's own epoch
  bool regular;      // a file of bytes: no folder, link, device or pipe
  unsigned mode;     // POSIX permission bits; 0 on Windows
};

// True when `a` and `b` are one file, whatever has changed in it.
inline bool one_file(const FileId& a, const FileId& b) {
  return a.volume == b.volume && a.file == b.file;
}

// True when `a` and `b` are one file, unchanged between the two looks.
inline bool same_file(const FileId& a, const FileId& b) {
  return one_file(a, b) && a.size == b.size && a.mtime_ns == b.mtime_ns;
}

// Of a call that a file system may not offer at all.
enum Outcome {
  DONE,
  FAILED,       // `err` says why
  UNSUPPORTED,  // this file system (or kernel) lacks the call; `err` says so
};

// Renames `from` to `to` in one atomic step that never replaces an
// existing file (POSIX: renameat2 RENAME_NOREPLACE; Windows: MoveFileEx
// without MOVEFILE_REPLACE_EXISTING, never UNSUPPORTED). Between two
// volumes it fails with OS_OTHER_VOLUME and copies nothing. `durable`:
// on Windows the new entry is on the medium when this returns
// (MOVEFILE_WRITE_THROUGH, which stands in for sync_folder_of); POSIX
// ignores it.
Outcome rename_noreplace(const char* from, const char* to, bool durable,
                         Error* err);

// Makes `to` a second name of the file `from`; never replaces anything.
// UNSUPPORTED where the file system has no hard links (FAT, exFAT).
Outcome hard_link(const char* from, const char* to, Error* err);

// Renames `from` to `to`. May replace a file that has the name `to`
// (POSIX); only for file systems that offer neither call above, after
// name_taken has said the name is free.
bool rename_plain(const char* from, const char* to, Error* err);

// 1 when anything (a file, folder or link, dangling or not) has the name
// `path`; 0 when nothing has; -1 with `err` set when the system can't say.
int name_taken(const char* path, Error* err);

// Sets `err` as a rename of `source` onto the taken name `destination`
// fails: "rename(a, b): File exists" (Windows: MoveFileEx), OS_EXISTS.
void set_exists_error(Error* err, const char* source, const char* destination);

// When no file of the name `path` can be made in its folder now (a
// write-protected folder or medium), sets `err` to the system's reason
// and returns true; false, `err` as it was, when one can be, or something
// has the name. Nothing is left made (Windows makes one that goes as it
// is closed; POSIX asks access(2) of the folder).
bool why_not_creatable(const char* path, Error* err);

// True, with `err` set (code OS_READ_ONLY), when the file system that holds
// `folder` takes no writes at all: a read-only mount, a write-protected
// card. A folder that this user may not write into is not read-only:
// false then, as when the answer can't be had. POSIX: access(2) answers
// EROFS; Windows: the volume says it is read-only.
bool medium_read_only(const char* folder, Error* err);

// Removes the name `path`; a folder is not removed. `err` may be NULL
// where the failure can't be acted on.
bool remove_file(const char* path, Error* err);

// Opens `path` for reading without following a link and without waiting
// on a pipe or device that has the name.
bool open_source(const char* path, File* file, Error* err);

// Opens the file `path` to move it and, while it stays open, holds off
// any other program that would open it to write. POSIX: a read lease
// (fcntl F_SETLEASE F_RDLCK), granted only while no one has the file open
// to write; a later open to write then waits until the file is closed (up
// to fs.lease-break-time, after which the lease is taken back), and
// hold_kept tells that it came. Where the lease is refused for reasons
// other than a writer (EACCES or EPERM: another owner's file without
// CAP_LEASE; EINVAL: a file system without leases, as FUSE ones; ENOLCK)
// the file is opened unheld, so that such cards still move, as they did
// before the hold. Windows: opened without FILE_SHARE_WRITE, so that an
// open writer makes the open fail and a later one can't open it
// (FILE_SHARE_DELETE lets the file be renamed or removed meanwhile).
// DONE: open and held; UNSUPPORTED: open but unheld (`err` says why);
// FAILED with `err` set and nothing open: a link (not followed:
// OS_INVALID, R_LINK), a file another program has open to write
// (R_BEING_WRITTEN), nothing of that name (OS_NOT_FOUND, named by the
// open call). `no_leases` (may be NULL) is set true where the refusal
// holds for every file of that file system (POSIX: EINVAL for a file of
// bytes, as from FUSE), so that later files of it can be opened with
// open_unheld; false otherwise.
Outcome hold_source(const char* path, File* file, Error* err,
                    bool* no_leases = NULL);

// Opens `path` as hold_source does, without asking for a lease, on a file
// system whose refusal hold_source has told (`no_leases`): UNSUPPORTED,
// open and unheld, as that refusal would have left it, or FAILED as
// hold_source fails. Windows, where the hold is never refused: as
// hold_source.
Outcome open_unheld(const char* path, File* file, Error* err);

// True where a file that another program has open to write is renamed
// with it still open, so that the writer writes on into the renamed file
// (POSIX). False on Windows, where such a rename fails with a sharing
// violation that says nothing of a writer, unless the writer shares the
// file's removal: there the hold's open tells it.
extern const bool RENAME_KEEPS_WRITERS;

// True where a copy reads its source through the file that hold_source
// opened (POSIX: any descriptor reads the file's bytes, and a removal of
// its name leaves them to it). False on Windows, where that handle lets
// the file be renamed or removed (FILE_SHARE_DELETE): a copy opens the
// source again with open_source, so that nothing removes it while it is
// read.
extern const bool COPY_READS_HELD_FILE;

// For a file that hold_source holds: false once another program has asked
// to open it to write (a lease break under way), so that a move may still
// give up. Always true on Windows, whose share modes refuse such a
// program at once.
bool hold_kept(File file);

// Creates `path` anew for writing, with the permission bits of `like`
// (POSIX). An existing file of that name is never truncated or taken: the
// call fails with OS_EXISTS.
bool create_new(const char* path, const FileId& like, File* file, Error* err);

// Creates a file without a name in `folder` for writing, with the
// permission bits of `like`: until link_unnamed names it, nothing can
// reach it by a name, and it vanishes when it is closed or its process is
// killed. POSIX: O_TMPFILE (ext4, xfs, btrfs, tmpfs). UNSUPPORTED where
// the file system or kernel has no such files (FAT and exFAT answer
// EOPNOTSUPP), and always on Windows.
Outcome create_unnamed(const char* folder, const FileId& like, File* file,
                       Error* err);

// Gives the file that create_unnamed made the name `path`, in one step
// that never replaces anything (OS_EXISTS).
bool link_unnamed(File file, const char* path, Error* err);

// The identity of an open file (`path` names it in the error), and of
// whatever has the name `path`, not following a link.
bool file_identity(File file, const char* path, FileId* id, Error* err);
bool path_identity(const char* path, FileId* id, Error* err);

// Where the file `path` begins on its medium: `*holds_data` false for a
// file that holds no block (an empty one), else `*start`, the address of
// its first byte. Two names whose files begin at one address share one
// chain of blocks: on FAT or exFAT, a rename that a power cut left
// half-written, where the removal of either name frees the blocks of the
// other. POSIX: FIEMAP, else FIBMAP (which needs CAP_SYS_RAWIO); Windows:
// FSCTL_GET_RETRIEVAL_POINTERS. UNSUPPORTED where the file system or the
// process can't say (FUSE drivers, unprivileged FIBMAP, Wine); FAILED
// when the file can't be opened or is no file of bytes.
Outcome data_start(const char* path, bool* holds_data, uint64_t* start,
                   Error* err);

// 1 when a rename from the folder `a` into the folder `b` stays within
// what the system counts as one volume, so that rename_noreplace between
// them never fails with OS_OTHER_VOLUME: POSIX, one mount (a bind mount
// of the same file system is another one, as rename sees it); Windows,
// one volume. 0 when it doesn't; -1 with `err` set when either can't be
// looked at. A kernel that can't tell mounts apart (before Linux 5.8) is
// answered by the device alone.
int one_volume(const char* a, const char* b, Error* err);

// Told of a copy onto another volume: when it starts (the source's
// name), the bytes copied so far now and then, and when it has ended.
struct CopyProgress {
  void (*start)(void* context, const char* source);
  void (*report)(void* context, int64_t done);
  void (*stop)(void* context);
  void* context;
};

// Copies the rest of `in` into `out` from both files' positions; `source`
// and `temp` name them in the error. `progress` may be NULL. False with
// `err` set on the first failed read or write, or with OS_CANCELLED as
// soon as `stop` (may be NULL) returns true.
bool copy_bytes(File in, File out, const char* source, const char* temp,
                const CopyProgress* progress, bool (*stop)(), Error* err);

// Gives `to` the access and modification times of `from` (Windows: and
// its creation time). Best effort: a file system that keeps no times must
// not fail a move.
void copy_times(File from, File to);

// Writes all `len` bytes of `data` at the position of `file`; `path`
// names it in the error.
bool write_bytes(File file, const char* data, size_t len, const char* path,
                 Error* err);

// Reads up to `size` bytes from the position of `file` into `buffer` and
// sets `got` to how many; 0 at its end.
bool read_bytes(File file, char* buffer, size_t size, size_t* got,
                const char* path, Error* err);

// Makes the content of `file` durable on the medium. POSIX: through any
// descriptor of it, one that hold_source opened only to read included.
// Windows: only through a handle opened to write (FlushFileBuffers); see
// READ_FILES_SYNC.
bool sync_file(File file, const char* path, Error* err);

// True where sync_file makes durable a file that was opened only to read
// (POSIX: fsync); false where such a handle can't be flushed (Windows).
extern const bool READ_FILES_SYNC;

// Closes `file`. Some file systems report a failed write only here, so
// the result counts for a file that was written. `err` may be NULL.
bool close_file(File file, const char* path, Error* err);

// Makes the entry of `path` in its folder durable. File systems that
// can't sync a folder keep their entries by other means and succeed.
// Windows has no folder sync: it does nothing and succeeds, and the move
// into place is made durable by rename_noreplace instead.
bool sync_folder_of(const char* path, Error* err);

// The folders a run's moves sync, each opened once and held open until
// release_folders, so that a move costs no open and close of its folder.
// Zeroed ({}) for none held. A run's moves go between two folders: the
// card root and the video folder; a third is synced unheld.
struct HeldFolders {
  std::string names[2];  // as the path led to each, "." for the current one
  File handles[2];
  int count;
};

// sync_folder_of, through the folder of `path` as `held` holds it, opened
// there by the first call for it (POSIX; Windows holds nothing). Its
// errors read as sync_folder_of's. Race: a folder renamed, and another put
// in its place, during the run is not the one synced; paths in the
// current folder ("a.mp4") are never affected, as they lead through the
// folder itself, not its name.
bool sync_held_folder_of(const char* path, HeldFolders* held, Error* err);

// Closes the folders that `held` holds, and empties it.
void release_folders(HeldFolders* held);

// What a folder's listing tells of a name, without a look at the file.
enum EntryKind {
  ENTRY_FILE,    // a file of bytes
  ENTRY_OTHER,   // a folder, device, pipe or socket
  ENTRY_UNTOLD,  // a link, or the file system doesn't say: path_kind tells
};

// Calls `each` with every name in `folder`, "." and ".." included, in the
// system's order, and what the listing tells of it (Windows: a folder is
// ENTRY_OTHER, a reparse point ENTRY_UNTOLD, all else ENTRY_FILE), until
// `each` returns false: the read stops there. False with `err` set when
// the folder can't be read (a missing folder included); names given
// before a failure stay given. Windows: each name in the ANSI code page,
// as a read in that code page gives it (a character it can't write
// becomes its nearest one, or '?'), however long: 255 double-byte
// characters, more bytes than such a read holds, included.
bool list_folder(const char* folder,
                 bool (*each)(void* context, const char* name, EntryKind kind),
                 void* context, Error* err);

// Writes into `out` the type of the file system that holds `folder`, as
// the mount table names it ("ext4", "vfat", "exfat", "fuse.fusefat"). A
// FUSE block file system that names no subtype ("fuseblk") gets the type
// its boot sector shows, where the device may be read: "fuseblk.exfat",
// "fuseblk.vfat". False when the type can't be told. Windows: always
// false; its moves never need a fallback.
bool file_system_type(const char* folder, char* out, size_t size);

// What has the name `path`, not following a link.
enum PathKind {
  PATH_NOTHING,  // nothing has the name
  PATH_FILE,     // a file of bytes, or what it is can't be told: the name
                 // is then used as a file, and its use fails and says why
  PATH_LINK,     // a symbolic link, whatever it leads to (Windows: any
                 // reparse point)
  PATH_OTHER,    // a folder, device, pipe or socket
};
PathKind path_kind(const char* path);

// True when `path` names an existing file that is not a folder,
// following a link.
bool file_exists(const char* path);

// True when something has the name `path` that is neither a file of bytes
// nor a link to one: a folder, device, pipe or socket, a link to one of
// those or to nothing. False when nothing has the name, or it can't be
// told (the name is then used as a file, and its use fails and says why).
bool other_than_file(const char* path);

// What listed_as_itself has read of the current folder: on Windows, the
// bytes that its names which the code page can't write are listed as,
// each followed by a zero. Empty on POSIX.
struct ListedNames {
  bool read;  // the folder has been read
  std::string unwritable;
};

// True when byte `c` starts a double-byte character of the code page the
// system reads names in (Windows' ANSI code page); false on POSIX.
bool name_lead_byte(unsigned char c);

// True when `name`, a listed name, is no name in the current folder that
// the system's code page can't write and lists as these bytes ("ä.mp4" as
// "a.mp4", an emoji as "?"); always on POSIX. The folder is read once,
// into `names`, which the caller owns: value-initialized before the first
// call, kept for the calls on the same folder. When false, `code_page` is
// the code page (Windows' ANSI one).
bool listed_as_itself(const char* name, ListedNames* names,
                      unsigned* code_page);

// Opens `path` for reading as a binary stream, if it is a file of bytes
// and nothing else: a link is not followed, and a pipe or device of that
// name is neither read nor waited on. NULL with `*other` true when
// something else has the name; NULL with `*other` false and `err` set when
// it can't be opened (OS_NOT_FOUND: nothing has the name).
FILE* open_plain_stream(const char* path, bool* other, Error* err);
