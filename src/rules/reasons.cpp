/*
 * Fills an Error with a formatted reason: an id picks a printf format from one of two parallel
 * tables, a single flag says which table, and the caller's arguments are printed into err->what.
 * Both tables are indexed by ReasonId directly, so an entry added or moved without the enum makes
 * ids print another text, with arguments that may not fit its conversions. Text already written
 * keeps its encoding when the flag changes.
 */
#include "reasons.h"

#include <stdarg.h>
#include <stdio.h>

// Each text once, in UTF-8, in the order of ReasonId; the build makes the
// code page 932 table CP932 from this one (cmake/cp932-table.cmake).
// Each text is one entry, its literal split over lines.
// NOLINTBEGIN(bugprone-suspicious-missing-comma)
static const char* const UTF8[] = {
    "%s: 終了コード 0x%X",
    "%s: 「%c」を含むため、このフォルダにある名前ではありません",
    "%s: このフォルダには、コードページ %u "
    "で書けないためにこの名前で一覧に出る名前があります。名前を変えてください",
    "%s: 別のファイルの短い名前（8.3形式）で、この名前のファイルはありません",
    "%s: デバイスの名前のため、ファイルとして開けません",
    "%s: 大文字と小文字だけが違う名前が複数あります:",
    "%s: %d バイトを超える行があります",
    "%s: 一覧が行の途中で終わっています",
    "%s: ゼロのバイトを含む行があります",
    "%s: 通常のファイルではありません",
    "%s: ファイルではありません",
    "%s はコピー中に書き換えられたため、そのまま残し、コピーは削除しました",
    "%s: %lld バイトしか書き込まれませんでした（元は %lld バイト）",
    "%s: 一時ファイルが別のファイルに置き換えられました",
    "%s はコピー中に消えたため、コピーを %s として残しました",
    "%s はコピー中に別のファイルに置き換えられたため、元のファイルのコピーを "
    "%s として、新しいファイルを %s として残しました",
    "%s: 別の版のツールが書いたものです",
    "%s: 壊れています",
    "%s: 別のプログラムが書き込み中のため、移動しませんでした",
    "%s: シンボリックリンクは移動しません",
    "%s: FATのフォルダには4 GiB以上のファイルを置けません",
    "%s: 移動または削除は済んだと報告されましたが、カードではそのままです",
};
// NOLINTEND(bugprone-suspicious-missing-comma)

#include "reasons-cp932.inc"

static bool use_cp932 = false;

void reasons_use_cp932(bool cp932) {
  use_cp932 = cp932;
}

const char* reason(enum ReasonId id) {
  return use_cp932 ? CP932[id] : UTF8[id];
}

// NOLINTNEXTLINE(cert-dcl50-cpp): printf-style, as the reasons are
void set_reason(Error* err, int code, int id, ...) {
  err->code = code;
  err->kind = ERROR_REASON;
  va_list args;
  va_start(args, id);
  vsnprintf(err->what, sizeof err->what, reason((enum ReasonId)id), args);
  va_end(args);
}

void set_fault(Error* err, int code, enum OsFault fault, const char* path) {
  // Indexed by the value of `fault`, so the entries must stay in the order of OsFault; each of
  // these formats takes one string, the path.
  static const enum ReasonId REASON_OF[] = {R_LINK, R_BEING_WRITTEN,
                                            R_NOT_REGULAR};
  set_reason(err, code, REASON_OF[fault], path);
}

// NOLINTNEXTLINE(cert-dcl50-cpp)
void set_call_reason(Error* err, int code, int id, const char* call,
                     const char* a, const char* b, ...) {
  err->code = code;
  err->kind = ERROR_REASON;
  int n = snprintf(err->what, sizeof err->what, "%s(%s, %s)", call, a, b);
  // A call text that fills the buffer stays there cut short, with no reason after it; past this
  // check, n is the offset of its terminating zero.
  if (n < 0 || (size_t)n >= sizeof err->what)
    return;
  va_list args;
  va_start(args, b);
  // The + 2 skips the leading "%s", whose place the call has taken, so the first variable argument
  // meets the format's second conversion. "move(a, b)" gives n = 10, and ": ..." is written from
  // byte 10.
  vsnprintf(err->what + n, sizeof err->what - (size_t)n,
            reason((enum ReasonId)id) + 2, args);
  va_end(args);
}
