#!/usr/bin/env python3
"""What the console shows, not the bytes: runs the Windows build under Wine
in a terminal (a tmux pane), reads the screen as the user would see it, and
compares it with the report wanted, line by line. Also shows that Wine's
own console speaks the code page given: 932, or another one (437), where
the tool's texts must read right all the same.

Usage: screen_test.py --tool PATH --wine WINE [--locale LOCALE]
       [--codepage N]

Exits 77 (skipped) where tmux is missing.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

from harness import Report, Skip, need_terminal

DONE = "処理が完了しました。"


class Pane:
    """One tmux pane on a server of its own, running `command` in `cwd`."""

    def __init__(self, command, cwd, env):
        self.socket = "clip-transfer-screen-%d-%d" % (os.getpid(),
                                                      time.monotonic_ns())
        self.env = env
        self.tmux(["new-session", "-d", "-x", "100", "-y", "40", "-c", cwd,
                   subprocess.list2cmdline(command)])

    def tmux(self, args, **kw):
        return subprocess.run(["tmux", "-u", "-f", "/dev/null", "-L",
                               self.socket] + args, env=self.env,
                              capture_output=True, check=True, **kw)

    def screen(self):
        """The pane's lines, trailing blanks and empty lines at the end
        dropped; None once the program has ended."""
        try:
            out = self.tmux(["capture-pane", "-p", "-J"]).stdout
        except subprocess.CalledProcessError:
            return None
        lines = [l.rstrip() for l in out.decode("utf-8").split("\n")]
        while lines and not lines[-1]:
            lines.pop()
        return lines

    def wait_for(self, text, seconds=60):
        """The screen once a line of it ends in `text`; the last one seen
        when that never happens."""
        deadline = time.monotonic() + seconds
        lines = []
        while time.monotonic() < deadline:
            seen = self.screen()
            if seen is None:
                break
            lines = seen
            if any(l.endswith(text) for l in lines):
                break
            time.sleep(0.1)
        return lines

    def ended(self, seconds=30):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.screen() is None:
                return True
            time.sleep(0.1)
        return False

    def close(self):
        subprocess.run(["tmux", "-L", self.socket, "kill-server"],
                       env=self.env, capture_output=True)


def show(lines):
    return "".join("\n    | " + l for l in lines)


def wine_env(locale):
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    if locale:
        env["LC_ALL"] = locale
    return env


def codepage_case(wine, locale, codepage):
    folder = tempfile.mkdtemp(prefix="screen-")
    pane = Pane([wine, "cmd", "/c", "chcp & pause"], folder, wine_env(locale))
    try:
        lines = pane.wait_for(": %s" % codepage)
        if not any(l.endswith(": %s" % codepage) for l in lines):
            return ["chcp does not show %s:%s" % (codepage, show(lines))]
        print("    the console of cmd /c chcp:" + show(lines))
        return []
    finally:
        pane.close()
        shutil.rmtree(folder, ignore_errors=True)


# The card: names with a second byte 0x5C in code page 932 (ソ, 表), one
# clip without its THM file, and a clip already in the video folder. A
# console of another code page can't list such names: there, plain ones.
CLIPS_932 = {"花火.mp4": True, "ソ表示.mp4": False, "b.MP4": True}
CLIPS_ASCII = {"fireworks.mp4": True, "clip 2.mp4": False, "b.MP4": True}


def report_case(tool, wine, locale, codepage):
    CLIPS = CLIPS_932 if codepage in (None, "932") else CLIPS_ASCII
    folder = tempfile.mkdtemp(prefix="screen-card-")
    video = os.path.join(folder, "MP_ROOT", "100ANV01")
    os.makedirs(video)
    with open(os.path.join(video, "MAQ00042.mp4"), "wb") as f:
        f.write(b"old")
    for name, has_thm in CLIPS.items():
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
        if has_thm:
            with open(os.path.join(folder, name[:-3] + "THM"), "w") as f:
                f.write(name)
    pane = Pane([wine, tool], folder, wine_env(locale))
    try:
        lines = pane.wait_for(DONE)
        print("    the console of the run:" + show(lines))
        # The listing's order is the file system's: read it from the files.
        order = {}
        for n in range(101, 101 + len(CLIPS)):
            path = os.path.join(video, "MAQ%05d.mp4" % n)
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    order[n] = f.read()
        if sorted(order.values()) != sorted(CLIPS):
            return ["not every clip was filed: %r%s" % (order, show(lines))]
        want = []
        for n in sorted(order):
            want += [order[n], "　⇒　MAQ%05d.mp4" % n]
            if not CLIPS[order[n]]:
                want += ["THMファイルは存在しませんでした。", ""]
        want += ["", DONE]
        errors = []
        if lines != want:
            errors.append("the screen differs:%s\n  want:%s"
                          % (show(lines), show(want)))
        pane.tmux(["send-keys", "Enter"])
        if not pane.ended():
            errors.append("the tool did not end after Enter")
        return errors
    finally:
        pane.close()
        shutil.rmtree(folder, ignore_errors=True)


# The usage text, as a lone /? shows it.
USAGE = ["使い方: clip-transfer",
         "カードのルートフォルダで実行すると、そこにある .mp4 のクリップをすべて",
         "MP_ROOT/100ANV01 に MAQ##### の名前で移動し、同じ名前の .THM ファイルも",
         "一緒に移動します。番号は動画フォルダで最も大きい番号の次の百番台から続きます",
         "（MAQ00042 の次は MAQ00101）。必ずカードのルートフォルダで実行してください。",
         "引数は --help（-h）と --version だけです。ほかの引数では何も移動しません。",
         "In a card's root: files its .mp4 clips into MP_ROOT/100ANV01; "
         "no other options."]
REFUSED = ["引数「--dry-run」は使えないため、何も移動しませんでした。"] + USAGE


def usage_case(tool, wine, locale, arg, want):
    """`arg` alone in the console: `want` as written (the usage on standard
    output for /?, the refusal and the usage on standard error for an
    argument the tool doesn't take), and nothing moved. cmd's pause keeps
    the pane open once the tool has ended."""
    folder = tempfile.mkdtemp(prefix="screen-card-")
    with open(os.path.join(folder, "a.mp4"), "w") as f:
        f.write("a")
    os.makedirs(os.path.join(folder, "MP_ROOT", "100ANV01"))
    windows_path = "Z:" + tool.replace("/", "\\")
    pane = Pane([wine, "cmd", "/c", windows_path + " " + arg + " & pause"],
                folder, wine_env(locale))
    try:
        lines = pane.wait_for(want[-1])
        print("    the console of clip-transfer %s:" % arg + show(lines))
        errors = []
        if lines[:len(want)] != want:
            errors.append("the screen differs:%s\n  want:%s"
                          % (show(lines), show(want)))
        if sorted(os.listdir(folder)) != ["MP_ROOT", "a.mp4"]:
            errors.append("the card changed: %r" % os.listdir(folder))
        return errors
    finally:
        pane.close()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--wine", required=True)
    ap.add_argument("--locale", default=None)
    ap.add_argument("--codepage", default=None)
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    report = Report("screen")

    def need_tmux():
        if not shutil.which("tmux"):
            raise Skip("there is no tmux to show a console in")
        need_terminal()  # tmux's panes are pseudo-terminals

    def codepage():
        need_tmux()
        return codepage_case(args.wine, args.locale, args.codepage)

    def run_report():
        need_tmux()
        return report_case(tool, args.wine, args.locale, args.codepage)

    if args.codepage:
        report.case("cmd /c chcp shows code page %s" % args.codepage,
                    codepage)
    report.case("the console shows the report as written", run_report)

    def usage(arg, want):
        def run():
            need_tmux()
            return usage_case(tool, args.wine, args.locale, arg, want)
        return run

    report.case("the console shows the usage of a lone /? as written",
                usage("/?", USAGE))
    report.case("the console shows the refusal of --dry-run as written",
                usage("--dry-run", REFUSED))
    report.finish()
    if report.failed:
        return 1
    return 0 if report.passed else 77


if __name__ == "__main__":
    sys.exit(main())
