#include "cmd_messages.h"

// Each text once, in UTF-8, as in messages.cpp.
static const CmdMessages UTF8 = {
    "ファイルが見つかりません\n",
    "一覧に書けない名前を除きました: %s\n",
    "コマンドを実行できませんでした: %s\n",
};

#include "cmd_messages-cp932.inc"

const CmdMessages* cmd_messages(bool cp932) {
  return cp932 ? &CP932 : &UTF8;
}
