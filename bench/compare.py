#!/usr/bin/env python3
"""Times this tree's clip-transfer against another build of it (a landed
commit, say) and the floor, on fresh card folders on the disk, in one
rotated run, so that a change shows what it costs or saves. Every run's
result is checked, as in bench/run.py; system calls a clip are counted
once per build.

Usage: bench/compare.py --baseline PATH [--label NAME] [--runs R]
                        [--sizes N,N,...]
PATH is the other build's clip-transfer, its clip-transfer-cmd beside it.
"""

import argparse
import os
import shutil
import statistics
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run  # noqa: E402  (the benchmark's own helpers)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--baseline", required=True)
    ap.add_argument("--label", default="baseline")
    ap.add_argument("--runs", type=int, default=11)
    ap.add_argument("--sizes", default="1000,10000")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="clip-compare-")
    try:
        tool, _, floor = run.build(work)
        builds = [("this tree", tool), (args.label, args.baseline)]
        for n in (int(s) for s in args.sizes.split(",")):
            cards = run.DiskCard(work, n, False)
            commands = [(name, [path]) for name, path in builds]
            commands.append(("floor", [floor]))
            times = run.rounds(cards, commands, args.runs, work,
                               run.expected_video(n, False), "N=%d" % n)
            floor_calls, _ = run.syscalls([floor], cards.fresh())
            for name, path in builds:
                calls, _ = run.syscalls([path], cards.fresh())
                t = sorted(times[name])
                print("N=%d %s: %.3f s (%.3f s–%.3f s), tool/floor %.3f, "
                      "%.2f system calls a clip beyond the floor" % (
                          n, name, statistics.median(t), t[0], t[-1],
                          run.ratio(times[name], times["floor"]),
                          (calls - floor_calls) / n), flush=True)
            t = sorted(times["floor"])
            print("N=%d floor: %.3f s (%.3f s–%.3f s)" % (
                n, statistics.median(t), t[0], t[-1]), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
