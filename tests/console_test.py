#!/usr/bin/env python3
"""The console's timing: the whole report, completion message included, is
out before the tool waits for Enter, both on a terminal and on a pipe; and
the tool ends once Enter is pressed. A long copy onto another volume shows
a progress line on a terminal only, gone again before the clip's report.

Usage: console_test.py --tool PATH
"""

import argparse
import os
import pty
import subprocess
import sys
import time

import harness
from harness import Card, Report, Run, Skip, Volume, read_until

DONE = harness.DONE.encode()


def waits_after_report(tool, use_terminal):
    card = Card()
    try:
        card.make_video_folder()
        card.write({name: name.encode() for name in ("a.mp4", "b.mp4",
                                                     "b.THM")})
        if use_terminal:
            harness.need_terminal()
            master, out = pty.openpty()
        else:
            master, out = os.pipe()
        proc = harness.start_tool(tool, card.root, stdin=subprocess.PIPE,
                                  stdout=out, stderr=subprocess.DEVNULL)
        os.close(out)
        got = read_until(master, DONE)
        if DONE not in got:
            proc.kill()
            return ["the completion message was not out before the wait: %r"
                    % got]
        time.sleep(0.2)
        if proc.poll() is not None:
            return ["the tool did not wait for Enter"]
        proc.stdin.write(b"\n")
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            return ["the tool did not end after Enter"]
        os.close(master)
        if proc.returncode != 0:
            return ["exit status %d" % proc.returncode]
        if b"MAQ00002.mp4" not in got:
            return ["the report is incomplete: %r" % got]
        return []
    finally:
        card.close()


# 48 MiB and a bit: four steps of the copy's progress reports, each made
# to take 0.4 s, so that the copy runs past the second after which its
# progress shows.
LONG_CLIP = 48 * 2**20 + 1
SLOW_COPY = ["sendfile:delay_enter=400ms"]
NAME = "花火 long.mp4"


def screen(data):
    """The text a terminal shows after `data`: a carriage return goes back
    to the line's start and what follows overwrites it. Trailing blanks are
    no text."""
    rows, row, col = [[]], 0, 0
    for ch in data.decode("utf-8", "replace"):
        if ch == "\r":
            col = 0
        elif ch == "\n":
            row, col = row + 1, 0
            if row == len(rows):
                rows.append([])
        else:
            line = rows[row]
            line.extend(" " * (col + 1 - len(line)))
            line[col] = ch
            col += 1
    return "\n".join("".join(r).rstrip() for r in rows)


def copy_run(tool, run):
    """Files one long clip onto another volume as `run` says; the tool's
    CompletedProcess."""
    volume = Volume()
    card = Card(media=volume.path)
    try:
        card.make_video_folder()
        with open(os.path.join(card.root, NAME), "wb") as f:
            f.truncate(LONG_CLIP)
        proc = harness.run_tool(tool, card.root, run)
        if os.path.getsize(os.path.join(card.video, "MAQ00001.mp4")) \
                != LONG_CLIP:
            raise AssertionError("the clip was not filed whole")
        return proc
    finally:
        card.close()
        volume.close()


def progress_on_terminal(tool):
    shown = copy_run(tool, Run(strace=SLOW_COPY, terminal=True,
                               stdin=b"\n"))
    redirected = copy_run(tool, Run(strace=SLOW_COPY, stdin=b"\n"))
    errors = []
    if b"MB/s" not in shown.stdout or b"%" not in shown.stdout:
        errors.append("no progress line on the terminal: %r" % shown.stdout)
    text = redirected.stdout.decode()
    if b"MB/s" in redirected.stdout or "\r" in text:
        errors.append("progress went into a pipe: %r" % redirected.stdout)
    if screen(shown.stdout) != "\n".join(l.rstrip() for l in
                                         text.split("\n")):
        errors.append("the screen differs from the redirected text:\n"
                      "  screen: %r\n  text:   %r"
                      % (screen(shown.stdout), text))
    return errors


def quick_copy_shows_nothing(tool):
    proc = copy_run(tool, Run(terminal=True, stdin=b"\n"))
    if b"MB/s" in proc.stdout:
        return ["a copy of less than a second showed progress: %r"
                % proc.stdout]
    return []


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    tool = os.path.abspath(ap.parse_args().tool)
    report = Report("console")
    for name, use_terminal in [("on a terminal", True), ("on a pipe", False)]:
        report.case("report before the wait, " + name,
                    lambda: waits_after_report(tool, use_terminal))
    report.case("a long copy shows its progress on a terminal; the screen "
                "ends as the redirected text", lambda: progress_on_terminal(tool))
    report.case("a quick copy shows no progress",
                lambda: quick_copy_shows_nothing(tool))
    report.finish()
    if report.failed:
        return 1
    return 0 if report.passed else harness.SKIP


if __name__ == "__main__":
    sys.exit(main())
