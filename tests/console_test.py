#!/usr/bin/env python3
"""The console's timing: the whole report, completion message included, is
out before the tool waits for Enter, both on a terminal and on a pipe; and
the tool ends once Enter is pressed. A long copy onto another volume shows
a progress line on a terminal only, gone again before the clip's report.

Usage: console_test.py --tool PATH
"""

import argparse
import dataclasses
import fcntl
import os
import pty
import re
import shlex
import shutil
import struct
import subprocess
import sys
import termios
import time

import harness
import screen_test
from harness import Card, Report, Run, Skip, Volume, read_until

DONE = harness.DONE.encode()


# read(2)'s number, by machine, as /proc/PID/syscall shows it.
READ_CALL = {"x86_64": "0", "aarch64": "63"}


def reading_stdin(pid):
    """True while `pid` is in a read of its standard input: waiting for
    Enter, not merely not ended yet."""
    call = READ_CALL.get(os.uname().machine)
    if call is None:
        raise Skip("no read(2) number known for %s" % os.uname().machine)
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
    except OSError:
        return False
    return fields[:2] == [call, "0x0"]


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
        deadline = time.monotonic() + 20
        while not reading_stdin(proc.pid):
            if proc.poll() is not None:
                return ["the tool did not wait for Enter"]
            if time.monotonic() > deadline:
                proc.kill()
                return ["the tool did not come to read Enter in 20 s"]
            time.sleep(0.01)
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


# 48 MiB and a bit: a copy in steps of 16 MiB, each followed by a
# progress report: 33%, 66%, 99%, 100%, and a fifth step finds the end.
LONG_CLIP = 48 * 2**20 + 1
STEP = 16 * 2**20
# The progress line shows once a copy has lasted past a second, and is
# drawn again once a quarter of a second has passed since it last was.
PROGRESS_AFTER = 1.0
PROGRESS_EVERY = 0.25
NAME = "花火 long.mp4"
# The copy stops itself as it starts its second step: a signal that comes
# as a step begins ends it before it has moved a byte, and the step starts
# again once the tool is continued (as a call of its own).
SECOND_STEP = ["sendfile:signal=SIGSTOP:when=2"]
# ... and as it starts each step from the second on.
EVERY_STEP = ["sendfile:signal=SIGSTOP:when=2+2"]


def copied(pid, name):
    """How far the stopped tool `pid` has read the clip `name`: the
    farthest of its descriptors of that file (it holds one that it does not
    read)."""
    found = []
    for fd in os.listdir("/proc/%d/fd" % pid):
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)).endswith(
                    "/" + name):
                with open("/proc/%d/fdinfo/%s" % (pid, fd)) as f:
                    found.append(int(re.search(r"^pos:\s*(\d+)", f.read(),
                                               re.M).group(1)))
        except OSError:
            continue
    if not found:
        raise AssertionError("the stopped tool has no %s open" % name)
    return max(found)


def lasting(seconds):
    """Keeps the copy stopped `seconds` at its first stop: time the tool
    can't spend, so that the copy lasts at least that long, however busy
    the machine is. The stop, not the wait, orders the two."""
    def on_stop(n, pid):
        if n == 0:
            time.sleep(seconds)
    return on_stop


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


def copy_run(tool, run, on_stop=None):
    """Files one long clip onto another volume as `run` says, its stops
    handled by `on_stop` (see harness.Stops) where given; the tool's
    CompletedProcess."""
    volume = Volume()
    card = Card(media=volume.path)
    try:
        card.make_video_folder()
        with open(os.path.join(card.root, NAME), "wb") as f:
            f.truncate(LONG_CLIP)
        if on_stop is None:
            proc = harness.run_tool(tool, card.root, run)
        else:
            with harness.Stops(on_stop) as held:
                proc = harness.run_tool(tool, card.root, dataclasses.replace(
                    run, strace_log=held.log))
        if os.path.getsize(os.path.join(card.video, "MAQ00001.mp4")) \
                != LONG_CLIP:
            raise AssertionError("the clip was not filed whole")
        return proc
    finally:
        card.close()
        volume.close()


def progress_on_terminal(tool):
    # The copy made to last past the second after which progress shows.
    slow = lasting(PROGRESS_AFTER + 0.2)
    shown = copy_run(tool, Run(strace=SECOND_STEP, terminal=True,
                               stdin=b"\n"), slow)
    redirected = copy_run(tool, Run(strace=SECOND_STEP, stdin=b"\n"), slow)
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


def terminal_width(pid):
    """The width of the terminal on the stdout of process `pid`."""
    fd = os.open("/proc/%d/fd/1" % pid, os.O_RDONLY | os.O_NOCTTY)
    try:
        size = fcntl.ioctl(fd, termios.TIOCGWINSZ, b"\0" * 8)
    finally:
        os.close(fd)
    return struct.unpack("HHHH", size)[1]


def narrowed_during_copy(tool, steps, shown):
    """A terminal narrowed from 100 to 40 columns while the progress line
    shows `shown`: the copy stops itself as each step begins; once it has
    made `steps` steps it is about to ask for the terminal's width for a
    redraw or the erasure. There the test narrows the tmux window, waits
    until the terminal has the new width, and continues it. The screen
    then shows the report alone. At its first stop the copy is kept past
    the second after which progress shows, and at each later one past a
    quarter of a second, so that every report draws (66%, 99%, 100%). The
    tool runs in the background of the pane's shell, its input at its end,
    so that the pane outlives it."""
    if not shutil.which("tmux"):
        raise Skip("no tmux")
    harness.need_strace()
    volume = Volume()
    card = Card(media=volume.path)
    pane = None
    narrowed = []

    def on_stop(n, pid):
        time.sleep(PROGRESS_AFTER + 0.2 if n == 0 else PROGRESS_EVERY + 0.1)
        if copied(pid, WIDE_NAME) != min(steps * STEP, LONG_CLIP):
            return
        # The line is written; tmux shows it soon after.
        deadline = time.monotonic() + 30
        lines = pane.screen() or []
        while not any(shown in l for l in lines):
            if time.monotonic() > deadline:
                raise AssertionError("stopped after %d steps without %r "
                                     "shown:%s" % (steps, shown,
                                                   screen_test.show(lines)))
            time.sleep(0.05)
            lines = pane.screen() or []
        pane.tmux(["resize-window", "-x", "40", "-y", "40"])
        deadline = time.monotonic() + 30
        while terminal_width(pid) != 40:
            if time.monotonic() > deadline:
                raise AssertionError("the terminal never became 40 columns "
                                     "wide")
            time.sleep(0.01)
        narrowed.append(n)

    try:
        # A clip there already: the interpreter's listing says nothing.
        card.make_video_folder({"MAQ00042.mp4": b"old"})
        with open(os.path.join(card.root, WIDE_NAME), "wb") as f:
            f.truncate(LONG_CLIP)
        with harness.Stops(on_stop) as stops:
            traced = harness.strace_prefix(EVERY_STEP, stops.log) + [tool]
            script = " ".join(shlex.quote(a) for a in traced)
            pane = screen_test.Pane(
                ["sh", "-c", script + " </dev/null & exec cat >/dev/null"],
                card.root, {**harness.BASE_ENV, **harness.TRACED_ENV})
            # What tmux pushed above the window's top as it narrowed it is
            # history, out of any program's reach; the window must show
            # the report alone.
            lines = pane.wait_for(harness.DONE.strip("\n"))
        if not narrowed:
            return ["never stopped after %d steps of the copy:%s"
                    % (steps, screen_test.show(lines))]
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
    # 99% shown after the copy's third step, 100% after the fourth, and
    # a fifth finds the end; after each step the tool asks for the width
    # to draw, or erase, the line.
    for what, steps, shown in [("before a redraw", 3, " 99%"),
                               ("before its erasure", 4, "100%")]:
        report.case("a terminal narrowed during a copy, %s: no trace of "
                    "its progress line" % what,
                    lambda: narrowed_during_copy(tool, steps, shown))
    report.case("a quick copy shows no progress",
                lambda: quick_copy_shows_nothing(tool))
    report.finish()
    if report.failed:
        return 1
    return 0 if report.passed else harness.SKIP


if __name__ == "__main__":
    sys.exit(main())
