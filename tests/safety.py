#!/usr/bin/env python3
"""Proof that clip-transfer loses nothing: the built tool killed at every
file-changing system call and at random moments, faults injected,
destinations created behind its back, and interrupted by signals. Each
part prints its figures.

Usage: safety.py --tool PATH [--kills N] [--clips N] [--card DIR] [--signals N]
       PART...
PART: kill-steps, random-kills, faults, race, signals

--kills N    random kills to try (default 100)
--clips N    clips in each random-kill run (default 200)
--card DIR   random kills on the empty folder DIR as the card root (a
             mounted card, say): the clips in it, filed into its own video
             folder; emptied again after each run
--signals N  runs to interrupt at random moments, on one volume and on two
             each (default 20)
--place WORD kills only in the places whose name holds WORD (repeatable):
             --place "bind mount" --place "another case", say

Needs strace; some faults and places need root (to mount) and setpriv.
What can't run here says why; where nothing could run, the exit status is
77.
"""

import argparse
import contextlib
import dataclasses
import fcntl
import hashlib
import os
import random
import re
import signal
import shutil
import subprocess
import sys
import tempfile
import time
from typing import Callable, Optional, Sequence

import harness
from harness import NOBODY, SKIP, Report, Run, Skip, Volume

# Most runs are killed or traced: LeakSanitizer has nothing to say there.
TOOL_ENV = harness.TRACED_ENV


def digest(data):
    return hashlib.sha1(data).hexdigest()


# A clip or a THM, whatever the case of its extension: the tool takes
# b.MP4 for a clip and a.thm for the THM of a.mp4.
def is_clip(name):
    return name.lower().endswith(".mp4")


def is_thm(name):
    return name.lower().endswith(".thm")


class Card(harness.Card):
    """A card folder with clips (and THMs), a fresh one on the disk or the
    empty folder `root`, and MP_ROOT either in it or, with `media`, a link
    onto that other volume, or with `bind` a bind mount of a folder
    elsewhere on the card's own file system. `files` maps names to
    contents; `old` are clips already in the video folder."""

    def __init__(self, files, media=None, old=None, root=None, bind=False):
        super().__init__(root=root, media=media)
        self.bound = None
        if bind:
            try:
                self.bind_media()
            except Skip:
                super().close()
                raise
        self.files = dict(files)
        self.old = dict(old or {"MAQ00042.mp4": b"old clip 42"})
        self.make_video_folder(self.old)
        self.write(self.files)
        self.want = {digest(d): n for n, d in self.files.items()}
        self.old_digests = {digest(d) for d in self.old.values()}
        self.volume = None

    def bind_media(self):
        """Makes MP_ROOT a bind mount of a fresh folder beside the card on
        its file system: one device number on both sides, yet a rename
        across the mount fails with EXDEV. Raises Skip where it can't."""
        if os.geteuid() != 0 or not shutil.which("mount"):
            raise Skip("a bind mount needs root and mount --bind")
        bound = tempfile.mkdtemp(prefix="clip-transfer-bound-",
                                 dir=os.path.dirname(self.root))
        target = os.path.join(self.root, "MP_ROOT")
        os.mkdir(target)
        made = subprocess.run(["mount", "--bind", bound, target],
                              capture_output=True, text=True)
        if made.returncode != 0:
            os.rmdir(bound)
            raise Skip("mount --bind failed here: %s" % made.stderr.strip())
        self.bound = bound
        if os.stat(target).st_dev != os.stat(self.root).st_dev:
            self.unbind()
            raise Skip("a bind mount here shows another device number")

    def unbind(self):
        if self.bound:
            target = os.path.join(self.root, "MP_ROOT")
            if subprocess.run(["umount", target]).returncode != 0:
                subprocess.run(["umount", "-l", target], check=True)
            shutil.rmtree(self.bound, ignore_errors=True)
            self.bound = None

    def close(self):
        self.unbind()
        super().close()

    def audit(self, foreign=()):
        """What became of every file: a dict of counts. `foreign` names
        files in the video folder that others made."""
        places = {}  # digest -> places it is found whole
        partial = 0
        for folder, where in ((self.root, "root"), (self.video, "video")):
            for name in os.listdir(folder):
                path = os.path.join(folder, name)
                if not os.path.isfile(path) or os.path.islink(path):
                    continue
                if where == "video" and (name.endswith(".part") or
                                         name in foreign):
                    continue
                if where == "root" and name not in self.files:
                    continue  # file_list.txt, say
                with open(path, "rb") as f:
                    d = digest(f.read())
                if where == "root" and self.want.get(d) != name:
                    partial += 1  # a source changed in place
                elif where == "video" and name in self.old:
                    partial += d != digest(self.old[name])
                elif where == "video" and d not in self.want:
                    partial += 1  # a half-written or foreign file
                else:
                    places.setdefault(d, []).append((where, name))
        video_names = os.listdir(self.video)
        return {
            "apart": self.thm_apart(places),
            "plan": int(os.path.exists(os.path.join(self.root,
                                                    "clip-transfer.plan"))),
            "lost": sum(1 for d in self.want if d not in places),
            "partial": partial,
            "duplicates": sum(len(p) - 1 for p in places.values()),
            "temporary": sum(1 for n in video_names if n.endswith(".part")),
            "unfiled": sum(1 for n in self.files if is_clip(n) and
                           os.path.exists(os.path.join(self.root, n))),
            "thm_left": sum(1 for n in self.files if is_thm(n) and
                            os.path.exists(os.path.join(self.root, n))),
        }

    def thm_apart(self, places):
        """THM files found apart from their clip: filed under a number
        that its clip doesn't have, or in the root while the clip is not.
        A THM is its clip's by name, the case of the extensions aside
        (a.thm is a.mp4's, b.Thm is b.MP4's)."""
        clips = {n[:-4]: n for n in self.files if is_clip(n)}
        apart = 0
        for thm, data in self.files.items():
            clip = clips.get(thm[:-4])
            if not is_thm(thm) or clip is None:
                continue
            clip_at = places.get(digest(self.files[clip]), [])
            beside = {("video", n[:-4] + ".THM")
                      for where, n in clip_at if where == "video"}
            if ("root", clip) in clip_at:
                beside.add(("root", thm))
            apart += sum(1 for p in places.get(digest(data), [])
                         if p not in beside)
        return apart


@contextlib.contextmanager
def fresh_card(files, across=True, size=None, old=None, root=None,
               bind=False):
    """A Card of `files` (in the empty folder `root`, if given), its MP_ROOT
    on a fresh Volume (of `size`) unless not `across`, or a bind mount on
    its own file system with `bind`; all gone (or emptied) afterwards."""
    volume = Volume(size) if across else None
    try:
        card = Card(files, media=volume.path if volume else None, old=old,
                    root=root, bind=bind)
        card.volume = volume
        try:
            yield card
        finally:
            card.close()
    finally:
        if volume:
            volume.close()


# Where a card's files lie: the card and its media tree on the disk's one
# volume (ext4 here), MP_ROOT on another volume, the whole card on a FAT or
# exFAT image mounted through FUSE, or in a card folder given (`root`).
# And two set-ups where a rerun must see what the killed run saw: MP_ROOT
# bound onto the card's own file system (one device number, yet every move
# a copy), and THMs named in another case (a.thm, b.Thm beside a.mp4,
# b.MP4).
@dataclasses.dataclass
class Place:
    name: str
    across: bool = False
    image: Optional[str] = None  # "fat" or "exfat"
    root: Optional[str] = None  # an empty folder, emptied after each card
    bind: bool = False  # MP_ROOT a bind mount; needs root
    thm_case: bool = False  # the file sets' THMs named in another case


PLACES = [Place("one volume"), Place("across volumes", across=True),
          Place("a FAT image through FUSE", image="fat"),
          Place("an exFAT image through FUSE", image="exfat"),
          Place("a bind mount of the same file system", bind=True),
          Place("THMs in another case, one volume", thm_case=True),
          Place("THMs in another case, across volumes", across=True,
                thm_case=True)]


@contextlib.contextmanager
def card_image(kind):
    """A fresh card image of `kind` mounted through FUSE; yields where it
    is mounted. Raises Skip where it can't be made or mounted. One card
    an image: the FUSE FAT driver hangs on a file deleted and made again
    within one mount."""
    need = {"fat": ["mkfs.vfat", "fusefat"],
            "exfat": ["mkfs.exfat", "mount.exfat-fuse", "losetup"]}[kind]
    path = os.environ["PATH"] + ":/sbin:/usr/sbin"
    missing = [c for c in need if not shutil.which(c, path=path)]
    if os.geteuid() != 0 or not os.path.exists("/dev/fuse") or missing:
        raise Skip("mounting a card image needs root, /dev/fuse and %s"
                   % " ".join(need))
    work = harness.scratch()
    image = os.path.join(work, "card.img")
    mount = os.path.join(work, "card")
    os.mkdir(mount)
    with open(image, "wb") as f:
        f.truncate(64 << 20)
    loop = None

    def sh(*command):
        return subprocess.run(command, capture_output=True, env={
            **os.environ, "PATH": path}).returncode == 0
    try:
        if kind == "fat":
            if not (sh("mkfs.vfat", image) and
                    sh("fusefat", "-o", "rw+", image, mount)):
                raise Skip("fusefat could not mount a FAT image")
        else:
            found = subprocess.run(["losetup", "-f", "--show", image],
                                   capture_output=True, text=True)
            loop = found.stdout.strip() if found.returncode == 0 else None
            if not (loop and sh("mkfs.exfat", loop) and
                    sh("mount.exfat-fuse", loop, mount)):
                raise Skip("exfat-fuse could not mount an exFAT image")
        yield mount
    finally:
        if os.path.ismount(mount):
            if not sh("fusermount", "-u", mount):
                sh("umount", "-l", mount)
        if loop:
            sh("losetup", "-d", loop)


@contextlib.contextmanager
def card_in(place, files):
    """A fresh card of `files` in `place`; on a fresh image if it wants
    one."""
    if place.image:
        with card_image(place.image) as mount:
            with fresh_card(files, across=False, root=mount) as card:
                yield card
    else:
        with fresh_card(files, across=place.across, root=place.root,
                        bind=place.bind) as card:
            yield card


def run_tool(tool, card, run=None, timeout=120):
    run = run or Run()
    run = dataclasses.replace(run, env={**TOOL_ENV, **run.env})
    return harness.run_tool(tool, card.root, run, timeout=timeout)


# How clips and their THMs are named: as the camera names them, or with
# the extensions in other cases, in turn.
NAMED = ((".mp4", ".THM"),)
CASE_NAMED = ((".mp4", ".thm"), (".MP4", ".Thm"), (".mp4", ".THM"))


def clip_set(rng, n, thm_every=2, sizes=(0, 1, 4096, 40000), named=NAMED):
    """`n` clips of unique contents, every `thm_every`-th with a THM; the
    i-th named by the i-th of `named` in turn."""
    files = {}
    for i in range(n):
        size = rng.choice(sizes)
        clip, thm = named[i % len(named)]
        files["clip%04d%s" % (i, clip)] = (b"clip %d|" % i) + rng.randbytes(
            size)
        if i % thm_every == 0:
            files["clip%04d%s" % (i, thm)] = (b"thm %d|" % i) + rng.randbytes(
                64)
    return files


class Tally:
    def __init__(self):
        self.totals = {}
        self.failures = []

    def add(self, what, counts, after_rerun):
        for k, v in counts.items():
            key = ("rerun " if after_rerun else "") + k
            self.totals[key] = self.totals.get(key, 0) + v
        bad = counts["lost"] or counts["partial"] or (
            after_rerun and (counts["temporary"] or counts["unfiled"] or
                             counts["duplicates"] or counts["apart"] or
                             counts["plan"]))
        if bad:
            self.failures.append("%s%s: %r" % (
                what, " (after rerun)" if after_rerun else "", counts))

    def report(self, title, points):
        """Prints the figures; returns the failures."""
        t = self.totals
        print("%s: %d kill points tried, %d clips lost, %d half-written "
              "files, %d clips filed twice, %d temporary files left after the "
              "rerun (%d just after a kill), %d THM files apart from their "
              "clip" % (
                  title, points, t.get("lost", 0) + t.get("rerun lost", 0),
                  t.get("partial", 0) + t.get("rerun partial", 0),
                  t.get("rerun duplicates", 0), t.get("rerun temporary", 0),
                  t.get("temporary", 0), t.get("rerun apart", 0)), flush=True)
        return self.failures


def kill_and_rerun(tool, files, tally, what, killer, place):
    """On a fresh card of `files` in `place`, runs `killer(card)`, audits,
    reruns to completion, audits again."""
    with card_in(place, files) as card:
        killer(card)
        tally.add(what, card.audit(), False)
        run_tool(tool, card)
        tally.add(what, card.audit(), True)


# Every system call by which the tool or its interpreter changes a file.
CHANGING = ["openat", "write", "sendfile", "fsync", "fdatasync", "utimensat",
            "renameat2", "rename", "link", "linkat", "unlink", "unlinkat",
            "ftruncate"]


@dataclasses.dataclass
class Sweep:
    """One way through a run, killed at each of its file-changing calls in
    turn: `strace` injections that steer it, and whether the calls of
    every process count (`follow_forks`) or the tool's alone."""
    name: str
    strace: Sequence[str] = ()
    follow_forks: bool = False

    def steered(self, call):
        """True when `call` always fails on this way: nothing to kill."""
        return any(call in i.split(":")[0].split(",") for i in self.strace)


# Across volumes: through sendfile, and through reads and writes where it
# can't copy; counting the calls of every process, and of the tool alone (a
# killed listing would keep the tool from its later calls). And the copies
# moved into place by each fallback of the local move.
SWEEPS = [Sweep(copy + ", " + who, strace, follow)
          for copy, strace in (("sendfile", []),
                               ("read/write", ["sendfile:error=EINVAL"]))
          for who, follow in (("every process", True),
                              ("the tool alone", False))]
SWEEPS += [Sweep("links", ["renameat2:error=EINVAL"]),
           Sweep("a checked rename", ["renameat2:error=EINVAL",
                                      "link:error=EPERM"])]
# On one volume: renames, links, checked renames. A card image's file
# system takes the way it offers.
LOCAL_SWEEPS = [Sweep("every process", follow_forks=True),
                Sweep("the tool alone")] + SWEEPS[-2:]
IMAGE_SWEEPS = LOCAL_SWEEPS[:2]
# A bound MP_ROOT and THMs in another case: the tool's own calls on its
# plain way, a copy (bound, or across volumes) or a rename, are where the
# plan and the moves must agree.
COPY_SWEEPS = SWEEPS[1:2]
RENAME_SWEEPS = LOCAL_SWEEPS[1:2]


def sweeps_for(place):
    if place.bind:
        return COPY_SWEEPS
    if place.thm_case:
        return COPY_SWEEPS if place.across else RENAME_SWEEPS
    if place.across:
        return SWEEPS
    return IMAGE_SWEEPS if place.image else LOCAL_SWEEPS


def add_totals(total, tally):
    for k, v in tally.totals.items():
        total.totals[k] = total.totals.get(k, 0) + v
    total.failures += tally.failures


def kill_steps(tool):
    harness.need_strace()
    rng = random.Random(1)
    files = {"big.mp4": b"big|" + rng.randbytes(2 * 1024 * 1024 + 5),
             "big.THM": b"big thm|" + rng.randbytes(100),
             "small.mp4": b"small|" + rng.randbytes(1000),
             "small.THM": b"small thm|" + rng.randbytes(50),
             "empty.mp4": b"",
             "orphan-less.mp4": b"no thm|" + rng.randbytes(10)}
    # A bound MP_ROOT: a clip with its THM and one without. THMs in another
    # case: a.thm for a.mp4, b.Thm for b.MP4. Small, for short sweeps.
    bound_files = {"a.mp4": b"clip 1|" + rng.randbytes(1000),
                   "a.THM": b"thm 1|" + rng.randbytes(50),
                   "c.mp4": b"clip 3|" + rng.randbytes(10)}
    case_files = {"a.mp4": bound_files["a.mp4"],
                  "a.thm": bound_files["a.THM"],
                  "b.MP4": b"clip 2|" + rng.randbytes(1000),
                  "b.Thm": b"thm 2|" + rng.randbytes(50)}
    total = Tally()
    all_points = 0
    log = os.path.join(harness.scratch(), "strace.log")
    for place in PLACES:
        tally = Tally()
        points = 0
        per_call = {}  # call -> [kill points, clips filed twice, THM apart]
        here = (case_files if place.thm_case else
                bound_files if place.bind else files)
        try:
            for sweep in sweeps_for(place):
                for call in CHANGING:
                    if sweep.steered(call):
                        continue
                    for k in range(1, 10000):
                        if not kill_at(tool, here, tally, place, sweep, call,
                                       k, log, per_call):
                            break  # ran to its end: every call tried
                        points += 1
        except Skip as e:
            print("skipped %s: %s" % (place.name, e), flush=True)
            continue
        print("%s: kill points by call (filed twice, THM apart): %s" % (
            place.name, ", ".join("%s %d (%d, %d)" % (c, n, d, a) for c, (
                n, d, a) in sorted(per_call.items()))), flush=True)
        tally.report("kill at every step, " + place.name, points)
        add_totals(total, tally)
        all_points += points
    if not all_points:
        raise Skip("every place to run on was skipped")
    return total.report("kill at every step", all_points)


def kill_at(tool, files, tally, place, sweep, call, k, log, per_call):
    """One kill point: a run killed at the `k`-th `call`, then a rerun.
    False when the run got to its end instead."""
    killed = []

    def killer(card):
        run_tool(tool, card, Run(
            strace=["%s:signal=KILL:when=%d" % (call, k)] +
            list(sweep.strace), follow_forks=sweep.follow_forks,
            strace_log=log))
        with open(log, "rb") as f:
            killed.append(b"killed by SIGKILL" in f.read())
    before = [tally.totals.get("rerun duplicates", 0),
              tally.totals.get("rerun apart", 0)]
    kill_and_rerun(tool, files, tally, "%s, %s, %s #%d" % (
        place.name, sweep.name, call, k), killer, place)
    if killed[0]:
        seen = per_call.setdefault(call, [0, 0, 0])
        seen[0] += 1
        seen[1] += tally.totals.get("rerun duplicates", 0) - before[0]
        seen[2] += tally.totals.get("rerun apart", 0) - before[1]
    return killed[0]


def random_kills(tool, kills, clips):
    """Kills at random moments in each place: with MP_ROOT on another volume
    or bound (copies), or in the card's own (moves that copy nothing: small
    clips do)."""
    rng = random.Random(2)
    total = Tally()
    all_kills = 0
    for place in PLACES:
        # Writing to a card image through FUSE is slow: fewer clips, and a
        # quarter of the kills. A bound MP_ROOT and THMs in another case
        # need no more clips, and half the kills. Only copies take large
        # clips.
        few = place.image or place.bind or place.thm_case
        n_clips = min(clips, 40) if few else clips
        copies = place.across or place.bind
        sizes = (0, 10, 5000, 60000) + ((1500000,) if copies else ())
        files = clip_set(rng, n_clips, sizes=sizes,
                         named=CASE_NAMED if place.thm_case else NAMED)
        tally = Tally()
        n = kills // 4 if place.image else kills // 2 if few else kills
        try:
            random_kills_in(tool, files, tally, place, n, rng)
        except Skip as e:
            print("skipped %s: %s" % (place.name, e), flush=True)
            continue
        tally.report("random kills, " + place.name, n)
        add_totals(total, tally)
        all_kills += n
    if not all_kills:
        raise Skip("every place to run on was skipped")
    return total.report("random kills", all_kills)


def wait_for_folder_lock(folder, most=10.0):
    """Returns once no process holds `folder`'s run lock (flock)."""
    if not os.path.isdir(folder):
        return
    fd = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
    try:
        deadline = time.monotonic() + most
        while True:
            try:
                fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
                fcntl.flock(fd, fcntl.LOCK_UN)
                return
            except BlockingIOError:
                if time.monotonic() > deadline:
                    raise AssertionError("the video folder stayed locked "
                                         "after the kill")
                time.sleep(0.001)
    finally:
        os.close(fd)


def random_kills_in(tool, files, tally, place, kills, rng):
    def timed_run():
        with card_in(place, files) as card:
            start = time.monotonic()
            run_tool(tool, card)
            return time.monotonic() - start
    span = sorted(timed_run() for _ in range(3))[1]
    landed = 0
    for i in range(kills):
        moment = rng.uniform(0, span)
        ended = []

        def killer(card):
            proc = harness.start_tool(tool, card.root, Run(env=TOOL_ENV),
                                      stdin=subprocess.DEVNULL,
                                      stdout=subprocess.DEVNULL,
                                      stderr=subprocess.DEVNULL,
                                      start_new_session=True)
            time.sleep(moment)
            # The whole group, as when the console window is closed.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            ended.append(proc.wait() == 0)
            # An interpreter the tool had started may outlive it by a moment,
            # still holding the video folder's lock: the rerun would find
            # the folder busy and rightly file nothing. Wait for the lock.
            wait_for_folder_lock(card.video)
        kill_and_rerun(tool, files, tally, "%s, kill at %.3f s" % (
            place.name, moment), killer, place)
        landed += not ended[0]
    print("%s: runs of %d clips (%d with THM), %.3f s each; %d kills landed "
          "before the end" % (place.name,
                              sum(1 for n in files if is_clip(n)),
                              sum(1 for n in files if is_thm(n)),
                              span, landed), flush=True)


def pairs_parted(card):
    """Clips whose THM is not beside them: a clip filed without its THM,
    or a THM filed or left without its clip. Contents say which is whose:
    "clip N|..." and "thm N|..."."""
    def owners(folder):
        found = {}
        for name in os.listdir(folder):
            path = os.path.join(folder, name)
            if name.endswith(".part") or not os.path.isfile(path):
                continue
            with open(path, "rb") as f:
                head = f.read(16)
            kind, _, rest = head.partition(b" ")
            if kind in (b"clip", b"thm") and b"|" in rest:
                found[(kind, rest.split(b"|")[0])] = os.path.splitext(name)[0]
        return found
    parted = 0
    for folder in (card.root, card.video):
        found = owners(folder)
        for (kind, n), base in found.items():
            if kind == b"clip":
                other = found.get((b"thm", n))
                # In the root a pair shares its name; filed, its number.
                parted += other is None or (folder == card.video and
                                            other != base)
            else:
                parted += (b"clip", n) not in found
    return parted


def untouched(card):
    """True if the card holds just what it was made with: every source in
    the root as written, the video folder holding its old clips alone,
    and nothing else in either."""
    root = set(os.listdir(card.root)) - {"MP_ROOT"}
    if root != set(card.files) or set(os.listdir(card.video)) != set(card.old):
        return False
    for folder, files in ((card.root, card.files), (card.video, card.old)):
        for name, data in files.items():
            with open(os.path.join(folder, name), "rb") as f:
                if f.read() != data:
                    return False
    return True


def random_signals(tool, trials):
    """SIGINT, SIGTERM and SIGHUP at random moments of runs of many clips,
    each with its THM, on one volume and onto another. A terminal's Ctrl-C
    and hang-up reach the whole process group, the interpreter included; a
    SIGTERM the tool alone. The first run of each place takes its signal
    the moment the tool is started: a signal that comes before the tool
    could set its handlers (while the loader, or a sanitizer's start-up,
    runs) ends it by the signal's default action, and then nothing on the
    card may have changed and nothing may have been said."""
    rng = random.Random(16)
    files = {}
    for i in range(2000):
        files["clip%04d.mp4" % i] = (b"clip %d|" % i) + rng.randbytes(
            rng.choice((0, 100, 5000)))
        files["clip%04d.THM" % i] = (b"thm %d|" % i) + rng.randbytes(32)
    figures = {"runs": 0, "interrupted": 0, "lost": 0, "partial": 0,
               "parted": 0, "list": 0, "temporary": 0, "status": 0,
               "report": 0, "unstarted": 0}
    failures = []
    for across in (False, True):
        def timed_run():
            with fresh_card(files, across) as card:
                start = time.monotonic()
                run_tool(tool, card)
                return time.monotonic() - start
        span = sorted(timed_run() for _ in range(3))[1]
        for trial in range(trials):
            sig = rng.choice((signal.SIGINT, signal.SIGTERM, signal.SIGHUP))
            moment = rng.uniform(0, span) if trial else 0.0
            with fresh_card(files, across) as card, \
                    tempfile.TemporaryFile() as out:
                proc = harness.start_tool(
                    tool, card.root, Run(env=TOOL_ENV),
                    stdin=subprocess.DEVNULL, stdout=out,
                    stderr=subprocess.DEVNULL, start_new_session=True)
                time.sleep(moment)
                try:
                    if sig == signal.SIGTERM:
                        proc.send_signal(sig)
                    else:
                        os.killpg(proc.pid, sig)
                except ProcessLookupError:
                    pass
                status = proc.wait(timeout=120)
                out.seek(0)
                text = out.read().decode("utf-8", "replace")
                counts = card.audit()
                figures["runs"] += 1
                if status == -sig and not text and untouched(card):
                    figures["unstarted"] += 1
                    continue
                seen = {
                    "lost": counts["lost"], "partial": counts["partial"],
                    "temporary": counts["temporary"],
                    "parted": pairs_parted(card),
                    "list": os.path.exists(
                        os.path.join(card.root, "file_list.txt")),
                    "status": status != 0,
                    "report": not (text.endswith(harness.INTERRUPTED) or
                                   text.endswith(harness.DONE)),
                }
                figures["interrupted"] += text.endswith(harness.INTERRUPTED)
                for k, v in seen.items():
                    figures[k] += v
                if any(seen.values()):
                    failures.append("%s at %.3f s%s: %r" % (
                        signal.Signals(sig).name, moment,
                        " across volumes" if across else "", seen))
    print("signals: %(runs)d runs of 2000 clips with THMs, %(unstarted)d "
          "ended by the signal before the tool set its handlers (card "
          "untouched), %(interrupted)d "
          "interrupted before the end; %(lost)d clips lost, %(partial)d "
          "half-written files, %(parted)d clips parted from their THM, "
          "%(list)d list files left, %(temporary)d temporary files left, "
          "%(status)d runs with a status other than 0, %(report)d reports "
          "ending in neither message" % figures)
    return failures


# Faults: each leaves every source whole, no partial or temporary file, and
# shows the system's reason on the console.
FILES = {"a.mp4": b"a|" + bytes(range(256)) * 2400,  # 600 KiB
         "a.THM": b"a thm",
         "b.mp4": b"b|" + bytes(range(255, -1, -1)) * 2400,
         "b.THM": b"b thm",
         "c.mp4": b"c|small"}


@dataclasses.dataclass
class Fault:
    """A fault met by a run on a card whose MP_ROOT lies on another volume
    (of `size`), or on the card's own with `same_volume`. `make(card,
    volume)` brings the fault about once the card is laid out; `strace`
    injects it instead. `reason` is a regex of the reason the console must
    show."""
    name: str
    reason: str
    strace: Optional[Sequence[str]] = None
    make: Optional[Callable] = None
    user: Optional[int] = None
    size: Optional[str] = None
    same_volume: bool = False


def read_only_volume(card, volume):
    if not volume.mounted:
        raise Skip("a read-only tmpfs needs root and mount")
    volume.read_only()


def open_to_others(card, volume, folder_mode=0o777, video_mode=0o777):
    """Lets another user work in the card's folders."""
    for p in (card.root, card.media):
        os.chmod(p, folder_mode)
    os.chmod(card.video, video_mode)
    for p in (os.path.dirname(card.video),
              volume.path if volume else card.root):
        os.chmod(p, 0o755 | os.stat(p).st_mode)


def unwritable_video_folder(card, volume):
    open_to_others(card, volume, video_mode=0o555)


def sticky_sources(card, volume):
    """Sources in a sticky folder of root's: readable, not removable."""
    open_to_others(card, volume, folder_mode=0o1777)


# A copy goes into a file without a name where the volume has them, else
# into MAQ#####.mp4.<the run's mark>.part; errors name either. The run's
# first write and first sync are its plan's: the copy's come second.
TEMP = r"(\.[0-9a-f]{16}\.part)?"
TEMP_OPEN = (r"open\(MP_ROOT/100ANV01(/MAQ00101\.mp4\.[0-9a-f]{16}\.part|"
             r", O_TMPFILE)\)")

FAULTS = [
    Fault("ENOSPC: the other volume fills up",
          r"sendfile\(b\.mp4, MP_ROOT/100ANV01/MAQ00102\.mp4" + TEMP + r"\): No "
          r"space left on device", size="1M"),
    Fault("EIO on sendfile",
          r"sendfile\(a\.mp4, MP_ROOT/100ANV01/MAQ00101\.mp4" + TEMP + r"\): "
          r"Input/output error", strace=["sendfile:error=EIO:when=1"]),
    Fault("EIO on write",
          r"write\(MP_ROOT/100ANV01/MAQ00101\.mp4" + TEMP + r"\): Input/output "
          r"error",
          strace=["sendfile:error=EINVAL", "write:error=EIO:when=2"]),
    Fault("a short write",
          r"copy\(a\.mp4, MP_ROOT/100ANV01/MAQ00101\.mp4" + TEMP + r"\): \d+ バイト"
          r"しか書き込まれませんでした（元は 614402 バイト）",
          strace=["sendfile:error=EINVAL", "write:retval=100:when=2"]),
    Fault("EIO on fsync of the copy",
          r"fsync\(MP_ROOT/100ANV01/MAQ00101\.mp4" + TEMP + r"\): Input/output "
          r"error", strace=["fsync:error=EIO:when=2"]),
    Fault("EIO on fsync of the folder",
          r"fsync\(MP_ROOT/100ANV01\): Input/output error",
          strace=["fsync:error=EIO:when=3"]),
    Fault("EROFS: the other volume is read-only",
          TEMP_OPEN + r": Read-only file system", make=read_only_volume),
    Fault("EACCES: an unwritable video folder on the other volume",
          TEMP_OPEN + r": Permission denied",
          make=unwritable_video_folder, user=NOBODY),
    Fault("EACCES: an unwritable video folder on the same volume",
          r"renameat2\(a\.mp4, MP_ROOT/100ANV01/MAQ00101\.mp4\): Permission "
          r"denied", make=unwritable_video_folder, user=NOBODY,
          same_volume=True),
    Fault("EPERM: a source that may be read but not removed",
          r"unlink\(a\.mp4\): Operation not permitted", make=sticky_sources,
          user=NOBODY),
]


def fault_case(tool, fault):
    """Runs the tool into `fault`; returns what went wrong."""
    run = Run(strace=fault.strace, user=fault.user)
    harness.can_run(run)
    with fresh_card(FILES, across=not fault.same_volume,
                    size=fault.size) as card:
        if fault.make:
            fault.make(card, card.volume)
        proc = run_tool(tool, card, run)
        out = proc.stdout.decode("utf-8", "replace")
        errors = []
        if proc.returncode != 0:
            errors.append("exit status %d" % proc.returncode)
        if not re.search("移動できませんでした: [^\n]*" + fault.reason, out):
            errors.append("no reason %r in %r" % (fault.reason, out))
        counts = card.audit()
        if counts["lost"] or counts["partial"] or counts["temporary"] or \
                counts["duplicates"]:
            errors.append("files: %r" % counts)
        if counts["unfiled"] == 0:
            errors.append("the fault failed nothing: %r" % out)
        return errors


@dataclasses.dataclass
class RacePath:
    """A way a clip is filed, raced by a helper making its destinations."""
    name: str
    across: bool  # MP_ROOT on another volume: a copy
    strace: Sequence[str] = ()


# All under strace, which slows each call enough for the helper to keep up.
RACES = [RacePath("a no-replace rename", False),
         RacePath("links", False, ["renameat2:error=EINVAL"]),
         RacePath("a copy to another volume", True),
         RacePath("a copy to another volume, then links", True,
                  ["renameat2:error=EINVAL"])]


def race(tool, path):
    """Five runs through `path`; returns what went wrong."""
    harness.need_strace()
    rng = random.Random(3)
    # Many small clips where a move is one call, large ones to copy.
    local = clip_set(rng, 1000, thm_every=1, sizes=(100,))
    large = clip_set(rng, 40, thm_every=1, sizes=(2000000,))
    failures = []
    made = {"ahead": 0, "copying": 0}
    refused = overwritten = lost = 0
    for attempt in range(5):
        with fresh_card(large if path.across else local,
                        across=path.across, old={}) as card:
            log = os.path.join(card.root, "helper.log")
            stop = os.path.join(card.root, "helper.stop")
            helper = subprocess.Popen([sys.executable, "-c", HELPER,
                                       card.video, log, stop])
            proc = run_tool(tool, card, Run(strace=list(path.strace)))
            open(stop, "w").close()
            helper.wait()
            out = proc.stdout.decode("utf-8", "replace")
            refused += out.count("File exists")
            mine = []
            with open(log) as f:
                for line in f:
                    why, n = line.split()
                    made[why] += 1
                    mine.append(n)
            for n in mine:
                with open(os.path.join(card.video, n), "rb") as f:
                    overwritten += f.read() != b"helper " + n.encode()
            counts = card.audit(foreign=mine)
            lost += counts["lost"]
            if counts["partial"] or counts["temporary"] or \
                    proc.returncode != 0:
                failures.append("status %d, %r" % (proc.returncode, counts))
    print("race through %s: %d destinations made ahead of the run and %d "
          "while a copy was under way; %d moves refused, %d of the "
          "helper's files overwritten, %d clips lost"
          % (path.name, made["ahead"], made["copying"], refused, overwritten,
             lost))
    if overwritten or lost:
        failures.append("%d overwritten, %d lost" % (overwritten, lost))
    return failures


# Makes destinations behind the tool's back, with O_EXCL, until told to stop:
# once the first clip is filed, some of the numbers ahead of it; and the
# final name of every temporary file it sees, while its copy is under way.
HELPER = r"""
import os, sys
video, log, stop = sys.argv[1:4]
made = open(log, "w")
ahead = False
def make(name, why):
    try:
        fd = os.open(os.path.join(video, name),
                     os.O_WRONLY | os.O_CREAT | os.O_EXCL)
    except FileExistsError:
        return
    os.write(fd, b"helper " + name.encode())
    os.close(fd)
    made.write("%s %s\n" % (why, name))
    made.flush()
while not os.path.exists(stop):
    names = os.listdir(video)
    for n in names:
        if n.endswith(".part"):
            make(n[:-5], "copying")
    if not ahead and "MAQ00101.mp4" in names:
        ahead = True
        for i in range(103, 1101, 3):
            make("MAQ%05d.mp4" % i, "ahead")
            make("MAQ%05d.THM" % (i + 1), "ahead")
"""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--kills", type=int, default=100)
    ap.add_argument("--clips", type=int, default=200)
    ap.add_argument("--card", default=None)
    ap.add_argument("--signals", type=int, default=20)
    ap.add_argument("--place", action="append", default=[],
                    help="only the places whose name holds this (kills)")
    ap.add_argument("parts", nargs="+",
                    choices=["kill-steps", "random-kills", "faults", "race",
                             "signals"])
    args = ap.parse_args()
    if args.card and args.parts != ["random-kills"]:
        ap.error("--card is for random-kills alone")
    if args.card and os.listdir(args.card):
        ap.error("%s is not empty" % args.card)
    tool = os.path.abspath(args.tool)
    if args.card:
        PLACES[:] = [Place("the card at " + args.card, root=args.card)]
    if args.place:
        PLACES[:] = [p for p in PLACES if any(w in p.name for w in args.place)]
    report = Report("safety")
    for part in args.parts:
        if part == "kill-steps":
            report.case("kill at every step", lambda: kill_steps(tool))
        elif part == "random-kills":
            report.case("random kills", lambda: random_kills(
                tool, args.kills, args.clips))
        elif part == "signals":
            report.case("random signals",
                        lambda: random_signals(tool, args.signals))
        elif part == "faults":
            for fault in FAULTS:
                report.case(fault.name, lambda: fault_case(tool, fault))
        else:
            for path in RACES:
                report.case("race through " + path.name,
                            lambda: race(tool, path))
    report.finish()
    if report.failed:
        return 1
    return 0 if report.passed else SKIP


if __name__ == "__main__":
    sys.exit(main())
