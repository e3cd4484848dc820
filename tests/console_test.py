#!/usr/bin/env python3
"""The console's timing: the whole report, completion message included, is
out before the tool waits for Enter, both on a terminal and on a pipe; and
the tool ends once Enter is pressed.

Usage: console_test.py --tool PATH
"""

import argparse
import os
import pty
import subprocess
import sys
import time

import harness
from harness import Card, Report, read_until

DONE = harness.DONE.encode()


def waits_after_report(tool, use_terminal):
    card = Card()
    try:
        card.make_video_folder()
        card.write({name: name.encode() for name in ("a.mp4", "b.mp4",
                                                     "b.THM")})
        if use_terminal:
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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    tool = os.path.abspath(ap.parse_args().tool)
    report = Report("console")
    for name, use_terminal in [("on a terminal", True), ("on a pipe", False)]:
        report.case("report before the wait, " + name,
                    lambda: waits_after_report(tool, use_terminal))
    report.finish()
    return 1 if report.failed else 0


if __name__ == "__main__":
    sys.exit(main())
