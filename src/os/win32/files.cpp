#include "files.h"

#include <stdio.h>
#include <string.h>
#include <windows.h>

const char PATH_SEP = '\\';
const bool NAMES_HAVE_ALIASES = true;
const bool WINDOWS_NAMES = true;

// The one code for "already exists", as OS_EXISTS says.
static DWORD exists_as_one(DWORD code) {
  return code == ERROR_FILE_EXISTS ? ERROR_ALREADY_EXISTS : code;
}

static HANDLE handle_of(File file) {
  return reinterpret_cast<HANDLE>(file);
}

Outcome rename_noreplace(const char* from, const char* to, bool durable,
                         Error* err) {
  // Without MOVEFILE_REPLACE_EXISTING an existing file is never replaced,
  // and without MOVEFILE_COPY_ALLOWED a move to another volume fails
  // (ERROR_NOT_SAME_DEVICE) instead of leaving a partial copy behind.
  if (MoveFileExA(from, to, durable ? MOVEFILE_WRITE_THROUGH : 0))
    return DONE;
  set_call_error(err, (int)exists_as_one(GetLastError()), "MoveFileEx", from,
                 to);
  return FAILED;
}

Outcome hard_link(const char* from, const char* to, Error* err) {
  if (CreateHardLinkA(to, from, NULL))
    return DONE;
  DWORD code = exists_as_one(GetLastError());
  set_call_error(err, (int)code, "CreateHardLink", from, to);
  if (code == ERROR_INVALID_FUNCTION || code == ERROR_NOT_SUPPORTED)
    return UNSUPPORTED;
  return FAILED;
}

bool rename_plain(const char* from, const char* to, Error* err) {
  if (MoveFileExA(from, to, 0))
    return true;
  set_call_error(err, (int)exists_as_one(GetLastError()), "MoveFileEx", from,
                 to);
  return false;
}

int name_taken(const char* path, Error* err) {
  if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES)
    return 1;
  DWORD code = GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND)
    return 0;
  set_call_error(err, (int)code, "GetFileAttributes", path, NULL);
  return -1;
}

void set_exists_error(Error* err, const char* source, const char* destination) {
  set_call_error(err, ERROR_ALREADY_EXISTS, "MoveFileEx", source, destination);
}

bool why_not_creatable(const char* path, Error* err) {
  HANDLE h =
      CreateFileA(path, GENERIC_WRITE | DELETE, 0, NULL, CREATE_NEW,
                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, NULL);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    return false;
  }
  DWORD code = exists_as_one(GetLastError());
  if (code == ERROR_ALREADY_EXISTS)
    return false;
  set_call_error(err, (int)code, "CreateFile", path, NULL);
  return true;
}

bool medium_read_only(const char* folder, Error* err) {
  // Asked of a handle: asking by the volume's root path makes Wine read the
  // device for its label, and say so on standard error where it can't.
  HANDLE h = CreateFileA(folder, 0,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, NULL);
  if (h == INVALID_HANDLE_VALUE)
    return false;
  DWORD flags = 0;
  BOOL known =
      GetVolumeInformationByHandleW(h, NULL, 0, NULL, NULL, &flags, NULL, 0);
  CloseHandle(h);
  if (!known || !(flags & FILE_READ_ONLY_VOLUME))
    return false;
  set_call_error(err, ERROR_WRITE_PROTECT, "GetVolumeInformationByHandle",
                 folder, NULL);
  return true;
}

bool remove_file(const char* path, Error* err) {
  if (DeleteFileA(path))
    return true;
  if (err)
    set_call_error(err, (int)GetLastError(), "DeleteFile", path, NULL);
  return false;
}

bool open_source(const char* path, File* file, Error* err) {
  // A link is opened as itself, so that file_identity can refuse it.
  HANDLE h = CreateFileA(
      path, GENERIC_READ, FILE_SHARE_READ, NULL, OPEN_EXISTING,
      FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    set_call_error(err, (int)GetLastError(), "CreateFile", path, NULL);
    return false;
  }
  *file = reinterpret_cast<File>(h);
  return true;
}

const bool RENAME_KEEPS_WRITERS = false;
const bool COPY_READS_HELD_FILE = false;

Outcome hold_source(const char* path, File* file, Error* err, bool* no_leases) {
  if (no_leases)
    *no_leases = false;
  // Without FILE_SHARE_WRITE: an open writer makes this fail, and no one
  // opens the file to write while this handle lasts. FILE_SHARE_DELETE:
  // the move itself renames or removes it meanwhile.
  HANDLE h =
      CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    DWORD code = GetLastError();
    if (code == ERROR_SHARING_VIOLATION)
      set_fault(err, (int)code, FAULT_BEING_WRITTEN, path);
    else
      set_call_error(err, (int)code, "CreateFile", path, NULL);
    return FAILED;
  }
  *file = reinterpret_cast<File>(h);
  return DONE;
}

Outcome open_unheld(const char* path, File* file, Error* err) {
  return hold_source(path, file, err, NULL);
}

bool hold_kept(File) {
  return true;  // see the contract
}

bool create_new(const char* path, const FileId&, File* file, Error* err) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    set_call_error(err, (int)exists_as_one(GetLastError()), "CreateFile", path,
                   NULL);
    return false;
  }
  *file = reinterpret_cast<File>(h);
  return true;
}

Outcome create_unnamed(const char* folder, const FileId&, File*, Error* err) {
  set_call_error(err, ERROR_NOT_SUPPORTED, "CreateFile", folder, NULL);
  return UNSUPPORTED;  // Windows has no file without a name
}

bool link_unnamed(File, const char* path, Error* err) {
  set_call_error(err, ERROR_NOT_SUPPORTED, "CreateHardLink", path, NULL);
  return false;
}

static bool fill_id(HANDLE h, const char* path, FileId* id, Error* err) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    set_call_error(err, (int)GetLastError(), "GetFileInformationByHandle", path,
                   NULL);
    return false;
  }
  id->volume = info.dwVolumeSerialNumber;
  id->file = (uint64_t)info.nFileIndexHigh << 32 | info.nFileIndexLow;
  id->size = (int64_t)((uint64_t)info.nFileSizeHigh << 32 | info.nFileSizeLow);
  // In nanoseconds from 1601, past what 64 bits hold since 1893: the
  // count wraps, in unsigned arithmetic, alike for every look.
  id->mtime_ns =
      (int64_t)(((uint64_t)info.ftLastWriteTime.dwHighDateTime << 32 |
                 info.ftLastWriteTime.dwLowDateTime) *
                100);
  id->regular = !(info.dwFileAttributes &
                  (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) &&
                GetFileType(h) == FILE_TYPE_DISK;
  id->mode = 0;
  return true;
}

bool file_identity(File file, const char* path, FileId* id, Error* err) {
  return fill_id(handle_of(file), path, id, err);
}

bool path_identity(const char* path, FileId* id, Error* err) {
  // No access asked: only the file's information, folders too.
  HANDLE h = CreateFileA(
      path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
      NULL);
  if (h == INVALID_HANDLE_VALUE) {
    set_call_error(err, (int)GetLastError(), "CreateFile", path, NULL);
    return false;
  }
  bool ok = fill_id(h, path, id, err);
  CloseHandle(h);
  return ok;
}

Outcome data_start(const char* path, bool* holds_data, uint64_t* start,
                   Error* err) {
  HANDLE h =
      CreateFileA(path, FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL,
                  OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, NULL);
  if (h == INVALID_HANDLE_VALUE) {
    set_call_error(err, (int)GetLastError(), "CreateFile", path, NULL);
    return FAILED;
  }
  STARTING_VCN_INPUT_BUFFER from = {};
  RETRIEVAL_POINTERS_BUFFER first = {};
  DWORD got = 0;
  Outcome result = DONE;
  // The first extent alone: a buffer that holds one says ERROR_MORE_DATA
  // for a file of more.
  BOOL ok = DeviceIoControl(h, FSCTL_GET_RETRIEVAL_POINTERS, &from, sizeof from,
                            &first, sizeof first, &got, NULL);
  DWORD code = ok ? 0 : GetLastError();
  if (code == ERROR_HANDLE_EOF) {
    *holds_data = false;  // an empty file has no clusters
  } else if ((code == 0 || code == ERROR_MORE_DATA) && first.ExtentCount > 0 &&
             first.StartingVcn.QuadPart == 0 &&
             first.Extents[0].Lcn.QuadPart >= 0) {
    *holds_data = true;
    *start = (uint64_t)first.Extents[0].Lcn.QuadPart;
  } else {
    // Not offered (Wine, a network drive), or a first extent without a
    // place (compressed or sparse): nothing to tell by.
    set_call_error(err, code ? (int)code : ERROR_NOT_SUPPORTED,
                   "DeviceIoControl", path, "FSCTL_GET_RETRIEVAL_POINTERS");
    result = UNSUPPORTED;
  }
  CloseHandle(h);
  return result;
}

int one_volume(const char* a, const char* b, Error* err) {
  FileId ia, ib;
  if (!path_identity(a, &ia, err) || !path_identity(b, &ib, err))
    return -1;
  return ia.volume == ib.volume;
}

bool copy_bytes(File in_file, File out_file, const char* source,
                const char* temp, const CopyProgress* progress, bool (*stop)(),
                Error* err) {
  HANDLE in = handle_of(in_file);
  HANDLE out = handle_of(out_file);
  static char buffer[1 << 20];
  int64_t done = 0;
  for (;;) {
    if (stop && stop()) {
      set_call_error(err, ERROR_CANCELLED, "copy", source, temp);
      return false;
    }
    DWORD got = 0;
    if (!ReadFile(in, buffer, sizeof buffer, &got, NULL)) {
      set_call_error(err, (int)GetLastError(), "ReadFile", source, NULL);
      return false;
    }
    if (got == 0)
      return true;
    for (DWORD written = 0; written < got;) {
      DWORD n = 0;
      if (!WriteFile(out, buffer + written, got - written, &n, NULL) ||
          n == 0) {
        DWORD code = GetLastError();
        set_call_error(err, code ? (int)code : ERROR_WRITE_FAULT, "WriteFile",
                       temp, NULL);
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
  FILETIME created, accessed, written;
  if (GetFileTime(handle_of(from), &created, &accessed, &written))
    SetFileTime(handle_of(to), &created, &accessed, &written);
}

bool write_bytes(File file, const char* data, size_t len, const char* path,
                 Error* err) {
  for (size_t written = 0; written < len;) {
    size_t left = len - written;
    DWORD step = left > (1u << 30) ? (1u << 30) : (DWORD)left;
    DWORD n = 0;
    if (!WriteFile(handle_of(file), data + written, step, &n, NULL) || n == 0) {
      DWORD code = GetLastError();
      set_call_error(err, code ? (int)code : ERROR_WRITE_FAULT, "WriteFile",
                     path, NULL);
      return false;
    }
    written += n;
  }
  return true;
}

bool read_bytes(File file, char* buffer, size_t size, size_t* got,
                const char* path, Error* err) {
  DWORD step = size > (1u << 30) ? (1u << 30) : (DWORD)size;
  DWORD n = 0;
  if (!ReadFile(handle_of(file), buffer, step, &n, NULL)) {
    set_call_error(err, (int)GetLastError(), "ReadFile", path, NULL);
    return false;
  }
  *got = n;
  return true;
}

bool sync_file(File file, const char* path, Error* err) {
  if (FlushFileBuffers(handle_of(file)))
    return true;
  set_call_error(err, (int)GetLastError(), "FlushFileBuffers", path, NULL);
  return false;
}

bool close_file(File file, const char* path, Error* err) {
  if (CloseHandle(handle_of(file)))
    return true;
  if (err)
    set_call_error(err, (int)GetLastError(), "CloseHandle", path, NULL);
  return false;
}

bool sync_folder_of(const char*, Error*) {
  return true;  // no folder sync here; see the contract
}

const bool READ_FILES_SYNC = false;

bool sync_held_folder_of(const char*, HeldFolders*, Error*) {
  return true;  // as sync_folder_of: nothing is held
}

void release_folders(HeldFolders* held) {
  held->count = 0;
}

bool list_folder(const char* folder,
                 bool (*each)(void* context, const char* name, EntryKind kind),
                 void* context, Error* err) {
  // Read in UTF-16: the ANSI read holds a name in 260 bytes, and a long
  // name of double-byte characters (255 of them on exFAT) doesn't fit, so
  // the read would leave it out and its clip would pass for an alias.
  int wide_len = MultiByteToWideChar(CP_ACP, 0, folder, -1, NULL, 0);
  if (wide_len <= 0) {
    set_call_error(err, (int)GetLastError(), "FindFirstFile", folder, NULL);
    return false;
  }
  std::wstring pattern((size_t)wide_len - 1, L'\0');
  MultiByteToWideChar(CP_ACP, 0, folder, -1, &pattern[0], wide_len);
  pattern += L"\\*";
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(pattern.c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) {
    set_call_error(err, (int)GetLastError(), "FindFirstFile", folder, NULL);
    return false;
  }
  // A name holds at most MAX_PATH - 1 UTF-16 units, each at most 3 bytes
  // in any code page (a pair of them 4).
  char name[3 * MAX_PATH + 1];
  DWORD code = ERROR_NO_MORE_FILES;
  const char* call = "FindNextFile";
  for (;;) {
    // As the ANSI read gives it: a character the code page can't write
    // becomes its nearest one, or '?'.
    if (WideCharToMultiByte(CP_ACP, 0, found.cFileName, -1, name, sizeof name,
                            NULL, NULL) <= 0) {
      code = GetLastError();
      call = "WideCharToMultiByte";
      break;
    }
    DWORD attributes = found.dwFileAttributes;
    if (!each(context, name,
              (attributes & FILE_ATTRIBUTE_REPARSE_POINT) ? ENTRY_UNTOLD
              : (attributes & FILE_ATTRIBUTE_DIRECTORY)   ? ENTRY_OTHER
                                                          : ENTRY_FILE))
      break;
    if (!FindNextFileW(find, &found)) {
      code = GetLastError();
      break;
    }
  }
  FindClose(find);
  if (code != ERROR_NO_MORE_FILES) {
    set_call_error(err, (int)code, call, folder, NULL);
    return false;
  }
  return true;
}

bool file_system_type(const char*, char*, size_t) {
  return false;  // see the contract
}

PathKind path_kind(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
               ? PATH_NOTHING
               : PATH_FILE;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return PATH_LINK;
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? PATH_OTHER : PATH_FILE;
}

bool file_exists(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool other_than_file(const char* path) {
  DWORD attributes = GetFileAttributesA(path);
  return attributes != INVALID_FILE_ATTRIBUTES &&
         (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

FILE* open_plain_stream(const char* path, bool* other, Error* err) {
  *other = false;
  DWORD attributes = GetFileAttributesA(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD code = GetLastError();
    if (code == ERROR_PATH_NOT_FOUND)
      code = ERROR_FILE_NOT_FOUND;  // as OS_NOT_FOUND says
    set_call_error(err, (int)code, "GetFileAttributes", path, NULL);
    return NULL;
  }
  // A folder, or a link of any kind.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
    *other = true;
    return NULL;
  }
  FILE* stream = fopen(path, "rb");
  if (!stream) {
    char what[ERROR_TEXT_SIZE / 2];
    snprintf(what, sizeof what, "open(%s)", path);
    set_crt_error(err, what);
  }
  return stream;
}

bool name_lead_byte(unsigned char c) {
  return IsDBCSLeadByteEx(CP_ACP, c) != 0;
}

// Adds to `names` the bytes that the names of the current folder which
// code page `cp` can't write are listed as (the nearest characters, or
// '?'), each followed by a zero.
static void add_unwritable_names(std::string* names, UINT cp) {
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW(L"*", &found);
  if (find == INVALID_HANDLE_VALUE)
    return;
  do {
    char bytes[4 * MAX_PATH];
    BOOL lost = FALSE;
    int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, found.cFileName, -1,
                                bytes, sizeof bytes, NULL, &lost);
    if (n > 0 && !lost)
      continue;  // written exactly: it names itself
    n = WideCharToMultiByte(cp, 0, found.cFileName, -1, bytes, sizeof bytes,
                            NULL, NULL);
    if (n > 0)
      names->append(bytes, (size_t)n);  // n counts the zero
  } while (FindNextFileW(find, &found));
  FindClose(find);
}

static bool has_name(const std::string& names, const char* name) {
  for (size_t at = 0; at < names.size(); at += strlen(names.c_str() + at) + 1)
    if (strcmp(names.c_str() + at, name) == 0)
      return true;
  return false;
}

bool listed_as_itself(const char* name, ListedNames* names,
                      unsigned* code_page) {
  // The listing is written in the console's code page, the move reads the
  // name in the ANSI one; on a Japanese Windows both are 932.
  if (!names->read) {
    names->read = true;
    add_unwritable_names(&names->unwritable, CP_ACP);
    UINT console = GetConsoleOutputCP();
    if (console != 0 && console != GetACP())
      add_unwritable_names(&names->unwritable, console);
  }
  if (!has_name(names->unwritable, name))
    return true;
  *code_page = GetACP();
  return false;
}
