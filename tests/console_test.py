#!/usr/bin/env python3
"""The console's timing: the whole report, completion message included, is
out before the tool waits for Enter, both on a terminal and on a pipe; and
the tool ends once Enter is pressed.

Usage: console_test.py --tool PATH
"""

import argparse
import os
import pty
import select
import shutil
import subprocess
import sys
import tempfile
import time

DONE = "\n処理が完了しました。".encode()


def read_until(fd, want, seconds=20):
    """Reads from fd until `want` has been seen; returns all that was read."""
    got = b""
    deadline = time.monotonic() + seconds
    while want not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # a terminal whose other end has closed
                break
            if not chunk:
                break
            got += chunk
    return got


def card():
    folder = tempfile.mkdtemp(prefix="card-")
    os.makedirs(os.path.join(folder, "MP_ROOT", "100ANV01"))
    for name in ("a.mp4", "b.mp4", "b.THM"):
        with open(os.path.join(folder, name), "w") as f:
            f.write(name)
    return folder


def waits_after_report(tool, use_terminal):
    folder = card()
    try:
        env = dict(os.environ, LC_ALL="C.UTF-8")
        env.pop("COMSPEC", None)
        if use_terminal:
            master, slave = pty.openpty()
            out = slave
        else:
            master, out = os.pipe()
        proc = subprocess.Popen([tool], cwd=folder, stdin=subprocess.PIPE,
                                stdout=out, stderr=subprocess.DEVNULL, env=env)
        os.close(out)
        got = read_until(master, DONE)
        if DONE not in got:
            proc.kill()
            return "the completion message was not out before the wait: %r" % got
        time.sleep(0.2)
        if proc.poll() is not None:
            return "the tool did not wait for Enter"
        proc.stdin.write(b"\n")
        proc.stdin.close()
        try:
            proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            proc.kill()
            return "the tool did not end after Enter"
        os.close(master)
        if proc.returncode != 0:
            return "exit status %d" % proc.returncode
        if b"MAQ00002.mp4" not in got:
            return "the report is incomplete: %r" % got
        return None
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    tool = os.path.abspath(ap.parse_args().tool)
    passed = failed = 0
    for name, use_terminal in [("on a terminal", True), ("on a pipe", False)]:
        error = waits_after_report(tool, use_terminal)
        if error:
            failed += 1
            print("FAIL report before the wait, %s: %s" % (name, error))
        else:
            passed += 1
            print("ok   report before the wait, %s" % name)
    print("%d passed, %d failed" % (passed, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
