/*
 * Holds the console texts as constant tables, one per encoding, and hands out the one the caller's
 * flag picks. The texts are matched to the fields of Messages by position alone, so a new one must
 * go at the same place in both. As neighbouring literals join, a lost comma would merge two texts,
 * shift the later ones and leave the last field null, and it would still compile. PLAN_FILE is
 * pasted in from plan.h, so these texts follow a change of that name.
 */
#include "messages.h"

#include "plan.h"

// The English line of the usage text, the same in both encodings.
#define USAGE_ENGLISH                                                       \
  "In a card's root: files its .mp4 clips into MP_ROOT/100ANV01; no other " \
  "options.\n"

// Each text once, in UTF-8; the build makes the code page 932 table
// CP932 from this one (cmake/cp932-table.cmake).
static const Messages UTF8 = {
    "%s　⇒　%s\n",
    "THMファイルは存在しませんでした。\n\n",
    "\n処理が完了しました。",
    "動画ファイルを移動できませんでした: %s\n",
    "THMファイルを移動できませんでした: %s\n\n",
    "ファイル一覧を読み込めませんでした: %s\n",
    "使い方: clip-transfer\n"
    "カードのルートフォルダで実行すると、そこにある .mp4 のクリップをすべて\n"
    "MP_ROOT/100ANV01 に MAQ##### の名前で移動し、同じ名前の .THM ファイルも\n"
    "一緒に移動します。番号は動画フォルダで最も大きい番号の次の百番台から続きま"
    "す\n"
    "（MAQ00042 の次は "
    "MAQ00101）。必ずカードのルートフォルダで実行してください。\n"
    "引数は --help（-h）と --version "
    "だけです。ほかの引数では何も移動しません。\n" USAGE_ENGLISH,
    "  %3d%%  %5.1f MB/s  残り %s",
    "file_list.txtはこのツールが作ったものではないため、"
    "何も移動しませんでした。\n",
    "別のclip-"
    "transferがこの動画フォルダに移動中のため、何も移動しませんでした。"
    "\n",
    "中断しました。\n",
    "前回中断されたクリップを仕上げました: %s　⇒　%s\n",
    "前回中断されたコピーが元のファイルと一致しないため、両方を残しました: "
    "%s　⇒　%s\n",
    "カードの修復が必要です。前回の中断で、1つのファイルが2つの名前に残って"
    "います: %s　⇒　%s\n"
    "Windowsでは chkdsk /f、Linuxでは fsck.vfat -a か fsck.exfat -y "
    "でカードを修復してから、もう一度実行してください。"
    "何も移動しませんでした。\n",
    "前回中断されたファイルがどちらの名前にもありません: %s　⇒　%s\n"
    "カードを修復すると、その中身が FOUND.000 か FSCK0000.REC "
    "に入ることがあります。\n",
    "前回中断されたクリップを仕上げられませんでした: %s\n",
    PLAN_FILE
    "はこのツールが作ったものではないため、何も移動しませんでした。\n",
    PLAN_FILE "を読み込めないため、何も移動しませんでした: %s\n",
    "移動の計画を書き込めないため、何も移動しませんでした: %s\n",
    "移動できなかったファイルがあります: 動画 %d、THM %d"
    "（上の表示を確認してください）\n",
    "カードに書き込めなくなったため、残りのクリップは移動しませんでした: %s\n",
    "file_list.txtを削除できませんでした: %s\n",
    "報告は出力先のファイルに書き込みました。Enterキーを押すと終了します。\n",
    "カードに書き込めないため、何も移動しませんでした: %s\n",
    "動画フォルダMP_ROOT/100ANV01がありません。"
    "カードのルートフォルダで実行してください。\n",
};

#include "messages-cp932.inc"

// The pointer is to a table that lasts as long as the program: callers neither free it nor need to
// copy its texts.
const Messages* messages(bool cp932) {
  return cp932 ? &CP932 : &UTF8;
}
