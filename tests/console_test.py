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
import shlex
import shutil
import signal
import subprocess
import sys
import time

import harness
import screen_test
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


# A name long enough that the progress line fills a terminal of 100
# columns, and wraps onto three rows once it is narrowed to 40.
WIDE_NAME = "a clip with a name long enough to fill the progress line " \
    "of a wide terminal.mp4"


def processes_below(pid):
    """`pid` and every process below it: (pid, name)."""
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        try:
            with open("/proc/%d/comm" % p) as f:
                found.append((p, f.read().strip()))
        except OSError:
            continue
        todo += harness._children(p)
    return found


def held_in_ioctl(pane, shown):
    """Waits until the run in `pane` shows `shown` and its tool is held in
    an ioctl; returns the pid of the strace that holds it, or None when
    that never happens."""
    number = harness.SYSCALL_NUMBERS.get(os.uname().machine, {}).get("ioctl")
    if number is None:
        raise Skip("no system call number for ioctl here")
    pid = int(pane.tmux(["display", "-p", "#{pane_pid}"]).stdout)
    deadline = time.monotonic() + 60
    while time.monotonic() < deadline:
        below = processes_below(pid)
        tracer = [p for p, name in below if name == "strace"]
        tool = [p for p, name in below if name == "clip-transfer"]
        if (tracer and tool and any(shown in l for l in pane.screen() or [])
                and harness._in_call(tool[0], "ioctl", number)):
            return tracer[0]
        if not below:
            break
        time.sleep(0.05)
    return None


def narrowed_during_copy(tool, hold, shown):
    """A terminal narrowed from 100 to 40 columns while the progress line
    shows `shown`: the tool is held (a delay of its strace) in its ioctl
    number `hold`, the terminal's width asked for a redraw or the erasure;
    the test narrows the tmux window and releases it by ending the strace.
    The screen then shows the report alone. The tool runs in the
    background of the pane's shell, its input at its end, so that the pane
    outlives its strace."""
    if not shutil.which("tmux"):
        raise Skip("no tmux")
    harness.need_strace()
    volume = Volume()
    card = Card(media=volume.path)
    pane = None
    try:
        # A clip there already: the interpreter's listing says nothing.
        card.make_video_folder({"MAQ00042.mp4": b"old"})
        with open(os.path.join(card.root, WIDE_NAME), "wb") as f:
            f.truncate(LONG_CLIP)
        traced = harness.strace_prefix(
            SLOW_COPY + ["ioctl:delay_enter=600s:when=%d" % hold]) + [tool]
        script = " ".join(shlex.quote(a) for a in traced)
        pane = screen_test.Pane(
            ["sh", "-c", script + " </dev/null & exec cat >/dev/null"],
            card.root, {**harness.BASE_ENV, **harness.TRACED_ENV})
        tracer = held_in_ioctl(pane, shown)
        if tracer is None:
            return ["never held in an ioctl with %r shown:%s"
                    % (shown, screen_test.show(pane.screen() or []))]
        pane.tmux(["resize-window", "-x", "40", "-y", "40"])
        os.kill(tracer, signal.SIGKILL)  # the held call goes on
        # What tmux pushed above the window's top as it narrowed it is
        # history, out of any program's reach; the window must show the
        # report alone.
        lines = pane.wait_for(harness.DONE.strip("\n"))
        want = [WIDE_NAME, "　⇒　MAQ00101.mp4",
                harness.THM_MISSING.strip("\n"), "", "",
                harness.DONE.strip("\n")]
        if lines != want:
            return ["the screen differs:%s\n  want:%s"
                    % (screen_test.show(lines), screen_test.show(want))]
        return []
    finally:
        if pane:
            pane.close()
        card.close()
        volume.close()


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
    # 48 MiB and a byte: 99% shown after the third sendfile, 100% after
    # the fourth, and a fifth finds the end. The tool's ioctl calls: two
    # looks at its output, then the width for each draw and the erasure.
    for what, hold, shown in [("before a redraw", 4, " 99%"),
                              ("before its erasure", 5, "100%")]:
        report.case("a terminal narrowed during a copy, %s: no trace of "
                    "its progress line" % what,
                    lambda: narrowed_during_copy(tool, hold, shown))
    report.case("a quick copy shows no progress",
                lambda: quick_copy_shows_nothing(tool))
    report.finish()
    if report.failed:
        return 1
    return 0 if report.passed else harness.SKIP


if __name__ == "__main__":
    sys.exit(main())
