// Names and numbers of the media tree: where clips live, what they are
// called, and where a run's numbering starts. Pure text and arithmetic.
#pragma once

#include <stddef.h>
#include <stdint.h>

// The video folder: "100ANV01" in "MP_ROOT". Paths join the two with the
// platform's separator, which each routine below is given as `sep`.
#define MEDIA_ROOT "MP_ROOT"
#define VIDEO_SUBFOLDER "100ANV01"

// Size of every name buffer the run keeps (listed line, source, destination).
// Large enough for any single file name of the card file systems, in any of
// the encodings a listing may hold, plus its line end and terminating zero.
enum { NAME_SIZE = 1024 };

// Where a run's counter starts when the highest clip in use is `highest`:
// the next full hundred, so the first new clip is that hundred plus one.
int32_t block_start(int32_t highest);

// How the tool names a filed clip: "MAQ", its number, ".mp4" (its THM
// file ".THM"). A number has five digits, zeros in front, up to 99 999,
// and as many as it needs past that ("MAQ100001.mp4" follows
// "MAQ99999.mp4"), nine at most.
#define CLIP_PREFIX "MAQ"
enum { CLIP_DIGITS = 5, CLIP_DIGITS_MOST = 9 };

// The highest number CLIP_DIGITS digits write: the listing of the video
// folder, whose pattern has that many, names no clip past it.
enum { LISTED_NUMBER_MOST = 99999 };

// Writes the name clip `n` is filed under into `out`: CLIP_PREFIX, `n` as
// above, and `extension` (".mp4" or ".THM").
void filed_name(int32_t n, const char* extension, char* out, size_t size);

// The number of a clip's name in the video folder as the tool may have
// filed it: CLIP_PREFIX, CLIP_DIGITS to CLIP_DIGITS_MOST digits, ".mp4",
// ASCII case ignored ("MAQ000042.mp4" too, as 42); -1 for any other name.
int32_t clip_number_of(const char* name);

// clip_number_of for a clip's name or its THM file's ("MAQ00042.THM").
int32_t filed_number_of(const char* name);

// The same for a name the listing of the video folder gives: only one of
// exactly CLIP_DIGITS digits is a clip of it. ("MAQ9 (old).mp4" matches
// the listing's "MAQ?????.mp4" on Windows through its short name.)
int32_t listed_clip_number(const char* name);

// Writes the video folder's path, MEDIA_ROOT `sep` VIDEO_SUBFOLDER, into
// `out`.
void video_folder(char sep, char* out, size_t size);

// Writes the video folder's path, `sep` and clip `n`'s filed name (resp.
// its THM file's) into `out`.
void video_path(int32_t n, char sep, char* out, size_t size);
void thm_path(int32_t n, char sep, char* out, size_t size);

// Suffix of the temporary file a move to another volume copies into, beside
// its final name, after the mark of its run: "MAQ00101.mp4.<mark>.part".
// The listing's pattern never takes it for a clip. The run's plan records
// the mark, so that the next run removes only temporary files of that run:
// a user's "MAQ00101.mp4.part" carries no mark, and stays.
#define TEMP_SUFFIX ".part"

// Bytes of a run's mark with its zero: 16 lower-case hex digits.
enum { TEMP_MARK_SIZE = 17 };

// Writes the mark of `value` into `mark`.
void temp_mark_of(uint64_t value, char* mark);

// True when the `len` bytes at `text` are a mark as temp_mark_of writes it.
bool is_temp_mark(const char* text, size_t len);

// Writes the temporary name of `destination` for the run marked `mark`
// into `out`: `destination`, '.', `mark`, TEMP_SUFFIX; without a mark
// (""), `destination` TEMP_SUFFIX. False when it doesn't fit.
bool temp_path(const char* destination, const char* mark, char* out,
               size_t size);

// A clip's THM file is named after it: its last three characters become
// "THM" ("a.mp4" has "a.THM", never "a.thm"). Turns `name` into that, in
// place; names shorter than three are left alone.
void thm_source(char* name);

// Writes the THM name of the clip `clip` into `thm` (NAME_SIZE bytes).
void thm_name_of(const char* clip, char* thm);

// The bytes a clip shares with `thm` when `thm` is its THM name: all but
// the last three; 0 when `thm` is no clip's THM name.
size_t thm_stem_length(const char* thm);

// True when `thm` is the THM name of `clip`, a clip being a video name
// (is_video_name): "x.THM" is that of "x.mp4" and "x.MP4", never of
// "X.mp4"; "x.thm" is nobody's.
bool is_thm_of(const char* thm, const char* clip);

// True when `name` ends in ".THM", ASCII case ignored: a THM file's name,
// a clip's own or one in another case that may stand for it.
bool is_thm_name(const char* name);

// True when `name` ends in ".mp4", ASCII case ignored: the only listed
// names that can be clips. (Windows lists "clip.mp4x" under "*.mp4" through
// its short name.)
bool is_video_name(const char* name);

// The first byte of `name` that would make the system read more than a
// bare name of the current folder, or NULL when there is none: a '/', and
// with `windows` a '\\' or a ':' too. A byte for which `lead_byte` (may be
// NULL) is true starts a double-byte character, whose second byte is part
// of it whatever its value: 0x5C is the second byte of code page 932's
// "ソ", "表" and "能".
const char* path_syntax_in(const char* name, bool windows,
                           bool (*lead_byte)(unsigned char));

// True when Windows takes `name` for a device whatever its extension: CON,
// PRN, AUX, NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ or CONOUT$, in any
// case, before its first dot and the blanks before it ("lpt1.mp4",
// "CON .x.mp4", "conin$.mp4").
bool is_device_name(const char* name);
