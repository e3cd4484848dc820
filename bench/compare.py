#!/usr/bin/env python3
"""Times this tree's clip-transfer against another build of it (a landed
commit, say) and the floor, on fresh card folders on the disk, in one
rotated run, so that a change shows what it costs or saves. Every run's
result is checked, as in bench/run.py; system calls a clip are counted
once per build.

Usage: bench/compare.py --baseline PATH [--label NAME] [--runs R]
                        [--sizes N,N,...] [--where disk|exfat]
                        [--work DIR]
PATH is the other build's clip-transfer, its clip-transfer-cmd beside it.
A size N+ is N clips onto a video folder that holds 50 000 already. With
--where exfat the cards are exFAT images through exfat-fuse, and the
floor with a card's syncs runs beside the floor.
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
    ap.add_argument("--where", choices=("disk", "exfat"), default="disk")
    ap.add_argument("--work", default=None,
                    help="where the cards are made (a folder on the disk "
                    "to time)")
    args = ap.parse_args()
    work = tempfile.mkdtemp(prefix="clip-compare-", dir=args.work)
    try:
        tool, _, floor = run.build(work)
        builds = [("this tree", tool), (args.label, args.baseline)]
        for size in args.sizes.split(","):
            full = size.endswith("+")
            n = int(size.rstrip("+"))
            label = "N=%d%s" % (n, " onto %d" % run.FULL if full else "")
            if args.where == "exfat":
                cards = run.FuseCard(work, n)
                floors = ["floor", "floor with syncs"]
            else:
                cards = run.DiskCard(work, n, full)
                floors = ["floor"]
            commands = [(name, [path]) for name, path in builds]
            commands.append(("floor", [floor]))
            if "floor with syncs" in floors:
                commands.append(("floor with syncs", [floor, "--sync"]))
            times = run.rounds(cards, commands, args.runs, work,
                               run.expected_video(n, full), label)
            calls = {}
            for name, argv in commands:
                try:
                    calls[name], _ = run.syscalls(argv, cards.fresh())
                finally:
                    cards.done()
            for name, path in builds:
                t = sorted(times[name])
                print("%s %s: %.3f s (%.3f s–%.3f s), %s" % (
                    label, name, statistics.median(t), t[0], t[-1], ", ".join(
                        "tool/%s %.3f, %.2f system calls a clip beyond it" % (
                            f, run.ratio(times[name], times[f]),
                            (calls[name] - calls[f]) / n) for f in floors)),
                      flush=True)
            for f in floors:
                t = sorted(times[f])
                print("%s %s: %.3f s (%.3f s–%.3f s)" % (
                    label, f, statistics.median(t), t[0], t[-1]), flush=True)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
