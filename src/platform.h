// Everything the tool needs of the operating system. One implementation
// per platform (platform-posix.cpp, platform-win32.cpp); nothing else in
// the tool calls the OS directly.
#pragma once

#include <stddef.h>

// A failed OS call: the system's error code and a reason that names the
// call and its arguments, like "rename(a, b): File exists".
enum { ERROR_TEXT_SIZE = 2 * 1024 + 512 };
struct Error {
  int code;
  char text[ERROR_TEXT_SIZE];
};

// Error codes the tool tells apart, in the platform's own numbering.
extern const int OS_NOT_FOUND;  // the name does not exist
extern const int OS_EXISTS;     // the destination already exists

// Fills `err` with `code` and "<what>: <the system's reason for code>".
void set_error(Error* err, int code, const char* what);

// Like set_error, for a C library call that has just failed.
void set_crt_error(Error* err, const char* what);

// Sets up the console: the user's locale, and standard output unbuffered
// on a console or buffered in 512-byte blocks otherwise.
void console_setup();

// True when the tool's texts must go out as code page 932 bytes; false
// when the console expects UTF-8.
bool console_uses_cp932();

// Reads one character from standard input; returns at once at its end.
void console_wait_key();

// Moves file `source` to `destination` without ever replacing an existing
// file. Onto another volume it copies into `destination` TEMP_SUFFIX, makes
// the copy durable, moves it into place and removes `source` last. False
// with `err` set when nothing was moved: `source` is then as it was, and
// neither `destination` nor a temporary file was left behind by this call.
bool move_file(const char* source, const char* destination, Error* err);

// Removes the temporary files of moves that a killed run left in `folder`
// (names for which is_temp_name is true); nothing else. Best effort.
void remove_temp_files(const char* folder);

// `name` is a THM file name in the current folder that names no file.
// Where exactly one file's name differs from it only in ASCII case, `name`
// is changed to that one and the result is true. The folder is read at
// most once per run.
bool find_thm_source(char* name, size_t size);

// True when `path` names an existing file that is not a folder.
bool file_exists(const char* path);

// Separator of the folders in PATH.
extern const char PATH_LIST_SEP;

// Writes into `out` the path of the command interpreter that ships with
// this tool; false when the platform has its own and none ships.
bool own_interpreter(char* out, size_t size);

// Runs `program` with the arguments "/c" and `command` in the tool's
// console, environment and folder, and waits for it to end. Returns its
// exit code, or -1 with `err` set when it could not be started.
int spawn_and_wait(const char* program, const char* command, Error* err);
