#!/usr/bin/env python3
"""The power cut: clip-transfer's card machine killed at random moments of
a run, the card checked and repaired as a desktop would, the tool run
again to its end, and every clip's bytes audited.

Usage (host, through power_cuts.sh, which prepares the machine):
    power_cuts.py run --boot SCRIPT --kernel DIR --initrd FILE --accel A
        --share VIRTFS... --evidence DIR
(guest, from kernel_cards_init.sh):
    power_cuts.py make|audit --root DIR --card DIR --clips N --seed N

Each cut: a fresh card image (and for clips on a disk, a fresh ext4 or
vfat disk) with the clips in its root ("clip N|..." and "thm N|..."
bytes, half of the clips with a THM) and a few old clips in the video
folder, attached with
cache=directsync, so that what the guest has not written is lost. The
machine lays it out, mounts it again and starts the tool; QEMU is killed
(SIGKILL) at a moment drawn from a seeded generator over a measured run,
from before the plan to after the final sync. Then fsck -n (its findings
kept), the repair a desktop makes (fsck.vfat -a, fsck.exfat -y), a boot
that runs the tool to its end, syncs and audits, and a clean power-off.

Three configurations cut harder. A card nobody repairs: after the cut
only fsck -n, and the rerun on the card as the cut left it; when the
rerun's words send the user to a repair, the repair and one more run. A
card read back in another zone: the rerun mounts the FAT volumes with
time_offset (their local times nine hours east) and runs the tool with
TZ in that zone. A card behind a volatile write cache that honours
flushes: the card image served by volatile_disk.py, which at the cut
keeps a subset of the writes since the last flush drawn from the cut's
seed, and cuts itself as a flush drawn from it comes, so that a cut is
the same for a seed. A file lost there is the file system's when the card
as the cut left it holds it under no name, the card every acknowledged
write would have made holds it, and no write the cache held touched its
bytes: the two folders' entries of one rename, which the kernel writes
before one flush, in no order the tool can set.

A clip lost, filed twice, a half-written file (a video folder file whose
bytes are no whole clip: empty or a prefix, or unreadable), a THM apart
from its clip, a temporary file or a plan left after the last run, or a
file on clusters the card calls free (fsck -n after a rerun: "Contains a
free cluster", "is marked as free") is the tool's fault and fails the
test, unless fsck named the file, its source or its folder before the
rerun (or the cache lost it, above): then it is counted as the file
system's damage, apart. The
images of each cut that lost anything are kept under the evidence folder:
NAME.cut.img as the cut left it, NAME.img after the repair and the rerun
(NAME.rerun1.img after a rerun that asked for a repair; the disk of
clips as NAME.disk.cut.img and NAME.disk.img; behind a cache,
NAME.whole.img, the card had the cache kept every write), NAME.log.

Environment (host): POWER_CUTS (cuts a configuration, default 3),
POWER_CUT_CLIPS (clips a card, default 300), POWER_CUT_MACHINES (at once,
default half the processors), POWER_CUT_SEED (default 21),
POWER_CUT_ONLY (configurations whose name or tag holds one of its
comma-separated words; tags: vfat-flush, vfat-noflush, exfat, ext4-vfat,
vfat-unrepaired, vfat-vfat-east, exfat-volatile).
"""

import argparse
import concurrent.futures
import dataclasses
import hashlib
import json
import os
import random
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time

VIDEO = "MP_ROOT/100ANV01"
PLAN = "clip-transfer.plan"
SIZES = (10, 5000, 60000, 400000)
OLD = {"MAQ00001.mp4": b"old 1|first", "MAQ00002.mp4": b"old 2|second",
       "MAQ00002.THM": b"old thm 2|", "MAQ00003.mp4": b"old 3|third"}
SAY = "kernel-cards: "


def digest(data):
    return hashlib.sha1(data).hexdigest()


def clip_files(n, seed):
    """The card's `n` clips from `seed`: name -> bytes, every second clip
    with a THM; the same on the host and in the guest."""
    rng = random.Random(seed)
    files = {}
    for i in range(n):
        files["clip%04d.mp4" % i] = b"clip %d|" % i + rng.randbytes(
            rng.choice(SIZES))
        if i % 2 == 0:
            files["clip%04d.THM" % i] = b"thm %d|" % i + rng.randbytes(64)
    return files


# --- In the guest ---------------------------------------------------------

def make(args):
    """Lays out a card: the clips in `root`, the old clips in the card's
    video folder, and MP_ROOT in `root` a link onto the card when the two
    differ."""
    video = os.path.join(args.card, VIDEO)
    os.makedirs(video)
    for folder, files in ((video, OLD),
                          (args.root, clip_files(args.clips, args.seed))):
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as f:
                f.write(data)
    if os.path.realpath(args.root) != os.path.realpath(args.card):
        try:
            os.symlink(os.path.join(args.card, "MP_ROOT"),
                       os.path.join(args.root, "MP_ROOT"))
        except PermissionError:
            # A FAT disk: the machine binds the card's MP_ROOT onto this.
            os.mkdir(os.path.join(args.root, "MP_ROOT"))
    return 0


def audit(args):
    """Prints one line "kernel-cards: audit JSON": what became of every
    clip and THM, by card path ("/name" in the card root; "disk:/name" on
    the disk of clips)."""
    files = clip_files(args.clips, args.seed)
    want = {digest(d): n for n, d in files.items()}
    on_card = os.path.realpath(args.root) == os.path.realpath(args.card)
    root_tag = "" if on_card else "disk:"
    found = {"half": [], "temporary": [], "other": [], "old_damaged": [],
             "rec": [], "changed_sources": []}
    places = {}  # digest -> [(where, path)]
    video = os.path.join(args.card, VIDEO)
    folders = [(args.root, "root", root_tag + "/")]
    if os.path.isdir(video):
        folders.append((video, "video", "/" + VIDEO + "/"))
    if not on_card:
        folders.append((args.card, "card", "/"))
    for folder, where, tag in folders:
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.islink(path) or not os.path.isfile(path):
                continue
            shown = tag + name
            if name.endswith(".part"):
                found["temporary"].append(shown)
                continue
            if where in ("root", "card") and name == PLAN:
                continue
            if where != "video" and name.upper().endswith(".REC"):
                found["rec"].append(shown)
                continue
            try:
                with open(path, "rb") as f:
                    data = f.read()
            except OSError as e:
                # A chain the card no longer holds: no whole clip.
                found["half"].append({"path": shown, "size": None,
                                      "of": "", "error": str(e)})
                continue
            d = digest(data)
            if where == "video" and name in OLD:
                if data != OLD[name]:
                    found["old_damaged"].append(shown)
            elif d in want:
                places.setdefault(d, []).append((where, name, shown))
            elif where == "video":
                head = data[:16].partition(b"|")[0].decode("ascii", "replace")
                found["half"].append({"path": shown, "size": len(data),
                                      "of": head if b"|" in data[:16] else ""})
            elif where == "root" and name in files:
                found["changed_sources"].append(shown)
            else:
                found["other"].append(shown)
    found["lost"] = [n for n, d in files.items() if digest(d) not in places]
    found["twice"] = [[p[2] for p in ps] for ps in places.values()
                      if len(ps) > 1]
    apart = thm_apart(files, places)
    found["apart"] = [path for path, _ in apart]
    found["apart_of"] = {path: thm for path, thm in apart}
    found["unfiled"] = [p[2] for ps in places.values() for p in ps
                        if p[0] == "root"]
    found["plans"] = [tag + PLAN for folder, _, tag in folders
                      if os.path.exists(os.path.join(folder, PLAN))]
    found["root"] = root_tag + "/"
    print(SAY + "audit " + json.dumps(found), flush=True)
    return 0


def thm_apart(files, places):
    """THM files found apart from their clip, as (path, THM name): filed
    under a number its clip doesn't have, or in the root while the clip
    is not there."""
    apart = []
    for thm, data in files.items():
        if not thm.endswith(".THM"):
            continue
        clip_at = places.get(digest(files[thm[:-4] + ".mp4"]), [])
        beside = {("video", n[:-4] + ".THM") for w, n, _ in clip_at
                  if w == "video"}
        beside |= {("root", thm) for w, _, _ in clip_at if w == "root"}
        apart += [(p[2], thm) for p in places.get(digest(data), [])
                  if (p[0], p[1]) not in beside]
    return apart


# --- On the host ----------------------------------------------------------

@dataclasses.dataclass
class Config:
    name: str
    tag: str
    fs: str
    flush: bool = True
    from_disk: bool = False
    disk: str = "ext4"  # the disk of clips' file system
    repair: bool = True  # False: after the cut, fsck -n only
    offset: int = 0  # minutes east the rerun reads the FAT volumes' times
    tz: str = ""  # TZ of the rerun
    volatile: bool = False  # the card behind volatile_disk.py


# New configurations go at the end: a configuration's seeds come from its
# place here.
CONFIGS = [Config("vfat with flush", "vfat-flush", "vfat"),
           Config("vfat without flush", "vfat-noflush", "vfat", flush=False),
           Config("exFAT", "exfat", "exfat"),
           Config("clips on an ext4 disk onto a vfat card", "ext4-vfat",
                  "vfat", from_disk=True),
           Config("vfat nobody repairs", "vfat-unrepaired", "vfat",
                  repair=False),
           Config("clips on a vfat disk onto a vfat card, read back nine "
                  "hours east", "vfat-vfat-east", "vfat", from_disk=True,
                  disk="vfat", offset=540, tz="JST-9"),
           Config("exFAT behind a volatile write cache", "exfat-volatile",
                  "exfat", volatile=True)]

FSCK_CHECK = {"vfat": ["fsck.vfat", "-n"], "exfat": ["fsck.exfat", "-n"]}
FSCK_REPAIR = {"vfat": ["fsck.vfat", "-a"], "exfat": ["fsck.exfat", "-y"]}
# What fsck -n says, by kind; a line of none of these is "other".
FINDINGS = [
    ("dirty", r"[Dd]irty bit|not properly unmounted|volume.*dirty|"
     r"differences between boot sector and its backup"),
    ("truncated", r"[Tt]runcat|cluster chain length|more clusters|"
     r"less clusters|invalid size|size.*mismatch|broken cluster chain"),
    ("lost chains", r"[Rr]eclaim|unused clusters|lost|[Oo]rphan"),
    ("free count", r"[Ff]ree cluster summary|free cluster|bitmap|"
     r"[Ff]ree space"),
    ("shared clusters", r"share clusters|[Cc]ross-linked|already allocated"),
    ("entries", r"[Dd]irectory|entry|[Dd]eleting|[Cc]hecksum|name|"
     r"start cluster|[Cc]ross-linked|shares|already allocated|no Fat chain"),
]
FSCK_NOISE = re.compile(r"^(fsck\.fat \d|exfatprogs version|Checking |"
                        r"Starting check|Performing changes|Leaving"
                        r" filesystem unchanged|IMAGE: \d+ files|"
                        r"\*\*\* |Looking for|$|This is mostly harmless|"
                        r"\s*Not automatically fixing|\s*Automatically "
                        r"removing|\s+\d+:[0-9a-f]+/[0-9a-f]+$|Writing "
                        r"changes|IMAGE: clean|\s*Auto-correcting|IMAGE: corrupted|"
                        r"IMAGE: files corrupted)")
PATH_IN = re.compile(r"(?<![\w.])(/[A-Za-z0-9_.~+\-/]+)")


def fsck(fs, image, repair):
    """Runs fsck on `image`: (status, output with the image's path as
    IMAGE)."""
    command = (FSCK_REPAIR if repair else FSCK_CHECK)[fs] + [image]
    done = subprocess.run(command, capture_output=True, text=True,
                          errors="replace")
    return done.returncode, (done.stdout + done.stderr).replace(image,
                                                                "IMAGE")


def findings(text):
    """fsck -n's findings: ({kind: lines}, paths it names, lowercased)."""
    kinds = {}
    for line in text.splitlines():
        bare = re.sub(r"\s+and$", "", line.strip())
        if FSCK_NOISE.match(line) or PATH_IN.fullmatch(bare):
            continue
        kind = next((k for k, p in FINDINGS if re.search(p, line)), "other")
        kinds[kind] = kinds.get(kind, 0) + 1
    paths = {p.rstrip("/").lower() for p in PATH_IN.findall(text)}
    return kinds, paths - {""}


class Machines:
    """Boots the card machine: the shared kernel_boot.sh, with a pid file
    so that a cut can kill QEMU itself."""

    def __init__(self, args):
        self.args = args

    def boot(self, log, append, drives, cut_at=None, seconds=900,
             cut_flag=None):
        """Boots with `drives` (images, or "nbd:unix:SOCKET" for a disk
        with a write cache) and kernel arguments `append`. With
        `cut_at`, a function of the moment the tool started (host clock)
        giving the moment to kill QEMU. Returns a dict: the console's lines
        between begin and end, "start"/"synced" host times, "cut" (the
        moment killed, or None when it ended first). With `cut_flag`, a
        file whose making kills QEMU: a disk that cut its own power."""
        pidfile = log + ".pid"
        command = ["sh", self.args.boot, self.args.kernel, self.args.initrd,
                   log, str(seconds), self.args.accel, append,
                   "-pidfile", pidfile]
        for d in drives:
            # directsync: what QEMU was given is on the image, and the
            # guest sees no cache; writeback: the guest sees a volatile
            # cache and flushes it, which the NBD server honours.
            command += ["-drive", "file=%s,if=virtio,format=raw,cache=%s" % (
                d.replace(",", ",,"),
                "writeback" if d.startswith("nbd:") else "directsync")]
        for s in self.args.share:
            command += ["-virtfs", s]
        open(log, "w").close()
        proc = subprocess.Popen(command)
        seen = {"start": None, "synced": None, "cut": None}
        deadline = None
        with open(log, "rb") as console:
            text = b""
            while True:
                chunk = console.read()
                text += chunk
                now = time.monotonic()
                if seen["start"] is None and b"\n" + SAY.encode() + \
                        b"tool start" in text:
                    seen["start"] = now
                    if cut_at:
                        deadline = cut_at(now)
                if seen["synced"] is None and SAY.encode() + b"synced" in text:
                    seen["synced"] = now
                if (deadline is not None and now >= deadline) or (
                        cut_flag and seen["cut"] is None and
                        os.path.exists(cut_flag)):
                    try:
                        with open(pidfile) as f:
                            os.kill(int(f.read()), signal.SIGKILL)
                        seen["cut"] = now
                    except (OSError, ValueError):
                        pass  # it had ended already
                    deadline = None
                if proc.poll() is not None:
                    text += console.read()
                    break
                if not chunk:
                    # The console has nothing new: look again, often while
                    # the tool runs.
                    running = (seen["start"] and not seen["synced"]) or \
                        cut_flag
                    time.sleep(0.002 if running or deadline else 0.2)
        lines = text.decode("utf-8", "replace").replace("\r", "").split("\n")
        seen["lines"] = [l for l in lines if l.startswith(SAY)]
        seen["console"] = lines
        # The run's length by the guest's clock, which the host's polling
        # doesn't blur.
        said = {}
        for l in seen["lines"]:
            m = re.match(SAY + r"(tool start|synced), ([0-9.]+) s after", l)
            if m:
                said[m.group(1)] = float(m.group(2))
        seen["span"] = (said["synced"] - said["tool start"]
                        if len(said) == 2 else None)
        return seen


def fresh_images(work, config):
    card = os.path.join(work, "card.img")
    with open(card, "wb") as f:
        f.truncate(256 << 20)
    if config.fs == "vfat":
        mkfs = ["mkfs.vfat", "-F", "32", "-n", "CARD", card]
    else:
        mkfs = ["mkfs.exfat", "-L", "CARD", card]
    subprocess.run(mkfs, check=True, capture_output=True)
    drives = [card]
    if config.from_disk:
        disk = os.path.join(work, "disk.img")
        with open(disk, "wb") as f:
            f.truncate(256 << 20)
        mkfs = {"ext4": ["mkfs.ext4", "-q", "-F", disk],
                "vfat": ["mkfs.vfat", "-F", "32", "-n", "CLIPS", disk]}
        subprocess.run(mkfs[config.disk], check=True, capture_output=True)
        drives.append(disk)
    return drives


class CutDrives:
    """The drives of a machine that is cut: the images themselves, or
    for a volatile card the card behind volatile_disk.py from `seed`,
    which cuts the power as the `cut_at`-th flush of the run with writes
    to flush comes (0: never). `drives` for boot, `cut_flag` the file the disk makes when
    it cut; `finish()` after the machine ended lands what the cache keeps
    and returns the server's account (None without one)."""

    def __init__(self, work, config, images, seed, cut_at=0):
        self.drives = list(images)
        self.server = None
        self.cut_flag = None
        if not config.volatile:
            return
        sock = os.path.join(work, "card.sock")
        self.cut_flag = sock + ".cut"
        self.server = subprocess.Popen(
            [sys.executable, os.path.join(os.path.dirname(
                os.path.abspath(__file__)), "volatile_disk.py"), images[0],
             sock, str(seed), str(cut_at)], stdout=subprocess.PIPE,
            text=True)
        # It answers once it listens: QEMU connects at its start.
        if self.server.stdout.readline().strip() != "ready":
            raise RuntimeError("volatile_disk.py did not start")
        self.drives[0] = "nbd:unix:" + sock

    def finish(self):
        if not self.server:
            return None
        out = self.server.stdout.read()
        self.server.wait()
        m = re.search(r"^volatile-disk: (.*)$", out, re.M)
        return json.loads(m.group(1)) if m else {"error": out}


def kernel_args(config, mode, clips, seed):
    words = "kc.mode=%s kc.fs=%s kc.flush=%d kc.from=%s kc.clips=%d " \
            "kc.seed=%d kc.disk=%s" % (mode, config.fs, config.flush,
                                       "disk" if config.from_disk else
                                       "card", clips, seed, config.disk)
    if mode == "rerun" and config.offset:
        words += " kc.offset=%d kc.tz=%s" % (config.offset, config.tz)
    return words


def measure(machines, config, clips, scratch):
    """One uncut run: (seconds from the tool's start to the sync after it;
    flushes with writes to flush from the tool's start to the machine's
    end behind a volatile cache, or None), or None when it did not reach
    its sync."""
    work = tempfile.mkdtemp(dir=scratch)
    try:
        drives = CutDrives(work, config, fresh_images(work, config), 1)
        seen = machines.boot(os.path.join(work, "console.log"),
                             kernel_args(config, "cut", clips, 1),
                             drives.drives)
        cache = drives.finish()
        if seen["span"] is None:
            print("timing run, %s: FAIL it did not reach its sync; its "
                  "console:\n%s" % (config.name, "\n".join(
                      seen["console"][-30:])), flush=True)
            return None
        return seen["span"], cache["events"] if cache else None
    finally:
        shutil.rmtree(work, ignore_errors=True)


def one_cut(machines, config, k, clips, seed, fraction, timing, scratch,
            evidence):
    """Cut number `k`: killed `fraction` of the run after the tool starts:
    of its `timing` (seconds, events) by the clock, or behind a volatile
    cache by the disk itself, as that fraction of its flushes comes.
    Returns its record."""
    span, events = timing
    work = tempfile.mkdtemp(dir=scratch)
    name = "%s-%02d" % (config.tag, k)
    log = []
    record = {"name": name, "fraction": fraction}
    try:
        drives = fresh_images(work, config)
        card = drives[0]
        # Within the run the disk cuts at a flush; after it, the clock.
        event = max(1, round(fraction * events)) if events and \
            fraction <= 1 else 0
        record["event"] = event
        cut_drives = CutDrives(work, config, drives, seed, event)
        cut = machines.boot(os.path.join(work, "cut.log"),
                            kernel_args(config, "cut", clips, seed),
                            cut_drives.drives,
                            cut_at=None if event else
                            lambda t: t + fraction * span,
                            cut_flag=cut_drives.cut_flag)
        cache = cut_drives.finish()
        if cache is not None:
            record["cache"] = cache
        record["landed"] = cut["cut"] is not None
        record["after_sync"] = record["landed"] and cut["synced"] is not None
        record["at"] = fraction * span
        record["span"] = cut["span"]
        if cut["start"] is None:
            # No layout, no run: an error of the machine, no count.
            record["error"] = "the cut machine never started the tool"
            record["void"] = True
        log += ["== the cut machine (%s)" % (
            "killed %.3f s after the tool started" % (cut["cut"] -
                                                      cut["start"])
            if cut["cut"] else "it ended before the cut")] + cut["console"]
        if cache is not None:
            log += ["== the volatile cache: %s" % json.dumps(cache)]
        shutil.copyfile(card, os.path.join(work, "cut.img"))
        if config.from_disk:
            shutil.copyfile(drives[1], os.path.join(work, "disk.cut.img"))
        status, text = fsck(config.fs, card, repair=False)
        kinds, paths = findings(text)
        record["fsck"] = {"status": status, "kinds": kinds,
                          "paths": sorted(paths), "repaired": [],
                          "free": sorted(free_paths(text))}
        log += ["== fsck -n: %d" % status, text]
        if config.repair:
            status, text = fsck(config.fs, card, repair=True)
            record["repair"] = status
            record["fsck"]["repaired"] = sorted(findings(text)[1])
            log += ["== repair: %d" % status, text]
        else:
            log += ["== no repair"]
        # The rerun; on a card nobody repaired, when its words ask for a
        # repair, the repair and one run more, as its user would.
        record["free_after"] = {"unrepaired": [], "repaired": []}
        for turn in (1, 2):
            again = machines.boot(os.path.join(work, "rerun.log"),
                                  kernel_args(config, "rerun", clips, seed),
                                  drives)
            log += ["== the rerun" + (" after the repair it asked for"
                                      if turn == 2 else "")]
            log += again["console"]
            audits = [l for l in again["lines"]
                      if l.startswith(SAY + "audit {")]
            ok = (SAY + "result rerun 0") in again["lines"]
            record["rerun"] = "ok" if ok else next(
                (l[len(SAY):] for l in again["lines"] if " result rerun " in
                 " " + l[len(SAY):]), "no result")
            if not audits:
                record["error"] = "the rerun machine printed no audit"
            else:
                record["audit"] = json.loads(audits[0][len(SAY + "audit "):])
            status, text = fsck(config.fs, card, repair=False)
            record["sound_after"] = status == 0
            log += ["== fsck -n after the rerun: %d" % status, text]
            # Free clusters under a file that the rerun left: its next
            # write may land on them.
            record["free_after"]["repaired" if config.repair or turn == 2
                                 else "unrepaired"] = sorted(free_paths(text))
            asked = (SAY + "repair asked") in again["lines"]
            if config.repair or turn == 2 or not asked:
                break
            record["repair_asked"] = True
            shutil.copyfile(card, os.path.join(work, "rerun1.img"))
            status, text = fsck(config.fs, card, repair=True)
            log += ["== the repair the rerun asked for: %d" % status, text]
        # A file lost behind the cache: is it the writes the cache dropped?
        whole = card + ".whole"
        if os.path.exists(whole) and config.fs == "exfat" and \
                record.get("audit", {}).get("lost"):
            record["cache_lost"] = lost_behind_cache(
                os.path.join(work, "cut.img"), whole, cache.get("held_at", []),
                clip_files(clips, seed), record["audit"]["lost"])
            log += ["== lost under every name in the card the cut left, "
                    "whole and durable in the card every write would have "
                    "made: %s" %
                    " ".join(record["cache_lost"])]
        classify(record)
        print("  (cut %s at %.2f of the run%s: the tool's %s; the file "
              "system's %s%s)" % (name, fraction, "" if record["landed"] else
                                  ", after the machine's end: its run took "
                                  "%.1f s" % (cut["span"] or 0),
                                  faults(record["counts"]["tool"]),
                                  faults(record["counts"]["fs"]), "; " +
                                  record["error"] if record.get("error")
                                  else ""), flush=True)
        keep = record.get("error") or any(
            record["counts"][w][k] for w in ("tool", "fs")
            for k in record["counts"][w])
        if keep:
            os.makedirs(evidence, exist_ok=True)
            images = [(os.path.join(work, "cut.img"), ".cut.img"),
                      (card, ".img")]
            if record.get("repair_asked"):
                images.append((os.path.join(work, "rerun1.img"),
                               ".rerun1.img"))
            if os.path.exists(card + ".whole"):
                images.append((card + ".whole", ".whole.img"))
            if config.from_disk:
                images += [(os.path.join(work, "disk.cut.img"),
                            ".disk.cut.img"), (drives[1], ".disk.img")]
            for src, dst in images:
                subprocess.run(["cp", "--sparse=always", src,
                                os.path.join(evidence, name + dst)],
                               check=True)
            with open(os.path.join(evidence, name + ".log"), "w") as f:
                f.write("\n".join(log) + "\n" + json.dumps(record) + "\n")
            record["kept"] = [dst[1:] for _, dst in images] + ["log"]
        return record
    except Exception as e:
        # A cut whose test failed is that cut's failure, counted and shown
        # with its error; the other cuts still run.
        record["error"] = "the cut's test failed: %s: %s" % (
            type(e).__name__, e)
        if "counts" not in record:
            record.pop("audit", None)
            classify(record)
        print("  (cut %s: %s)" % (name, record["error"]), flush=True)
        return record
    finally:
        shutil.rmtree(work, ignore_errors=True)


def exfat_files(image, folder):
    """The files of `folder` ("" the root, "A/B") on an exFAT image, in use
    or deleted: [(name, in use, bytes, [(offset, length) of its bytes on
    the image])], or None where the folder isn't there. Enough of exFAT
    for the cards mkfs.exfat makes here."""
    with open(image, "rb") as f:
        disk = f.read()
    # The boot sector: the FAT's and the cluster heap's first sectors, the
    # root's first cluster, the sector and cluster sizes as powers of 2.
    fat = struct.unpack_from("<I", disk, 80)[0]
    heap = struct.unpack_from("<I", disk, 88)[0]
    root = struct.unpack_from("<I", disk, 96)[0]
    sector = 1 << disk[108]
    cluster = sector << disk[109]

    def at(c):
        return heap * sector + (c - 2) * cluster

    def extents(first, length, contiguous):
        if first < 2:
            return []
        if contiguous:
            return [(at(first), length)]
        out, c, got = [], first, 0
        while 2 <= c < 0xFFFFFFF7 and (not length or got < length):
            out.append((at(c), cluster))
            got += cluster
            c = struct.unpack_from("<I", disk, fat * sector + 4 * c)[0]
        return out

    def data_of(first, length, contiguous):
        data = b"".join(disk[o:o + n] for o, n in extents(first, length,
                                                          contiguous))
        return data[:length] if length else data

    def entries(data):
        """(name, in use, first cluster, size, contiguous, folder)"""
        out = []
        for i in range(0, len(data) - 63, 32):
            kind = data[i]
            if kind not in (0x85, 0x05):
                continue
            rest = [data[i + 32 * k:i + 32 * k + 32]
                    for k in range(1, data[i + 1] + 1)]
            if not rest or rest[0][0] & 0x7F != 0x40:
                continue
            name = b"".join(e[2:32] for e in rest[1:] if e[0] & 0x7F == 0x41)
            name = name.decode("utf-16-le", "replace")[:rest[0][3]]
            out.append((name, kind == 0x85,
                        struct.unpack_from("<I", rest[0], 20)[0],
                        struct.unpack_from("<Q", rest[0], 24)[0],
                        bool(rest[0][1] & 2), bool(data[i + 4] & 0x10)))
        return out

    data = data_of(root, 0, False)
    for part in [p for p in folder.split("/") if p]:
        hit = [e for e in entries(data) if e[1] and e[0] == part and e[5]]
        if not hit:
            return None
        data = data_of(*hit[0][2:5])
    return [(e[0], e[1], data_of(*e[2:5]), extents(*e[2:5]))
            for e in entries(data) if not e[5]]


def lost_behind_cache(cut, whole, held_at, files, lost):
    """The names of `lost` (clips and THM files of `files`) that the card
    as the cut left it (`cut`) holds under no name in use while the card
    as its reader showed it (`whole`: every write landed) does, with
    bytes that no write the cache held (`held_at`: [offset, length])
    touched: the writes dropped were the file system's own entries, not a
    copy the tool had not made durable before it removed its source.
    exFAT."""
    def named(image):
        return {digest(f[2]): f[3] for folder in ("", VIDEO)
                for f in exfat_files(image, folder) or [] if f[1]}

    def touched(extents):
        return any(o < w + n and w < o + m for o, m in extents
                   for w, n in held_at)
    in_cut, in_whole = named(cut), named(whole)
    return [n for n in lost if digest(files[n]) in in_whole and
            digest(files[n]) not in in_cut and
            not touched(in_whole[digest(files[n])])]


def free_paths(text):
    """The files fsck -n finds on clusters the card calls free,
    lowercased: fsck.vfat names the file on the line before, fsck.exfat
    on the same line."""
    paths = set()
    lines = text.splitlines()
    for i, line in enumerate(lines):
        if not re.search(r"Contains a free cluster|is marked as free", line):
            continue
        here = PATH_IN.search(line)
        if here:
            paths.add(here.group(1).lower())
            continue
        for before in reversed(lines[:i]):
            bare = re.sub(r"\s+and$", "", before.strip())
            if PATH_IN.fullmatch(bare):
                paths.add(bare.lower())
                break
    return paths


def classify(record):
    """Splits the audit's faults into the tool's and the file system's:
    a fault is the file system's when fsck (checking or repairing) named
    its file, its source, a half-written copy of it, or a folder they lie
    in, before the rerun, or, behind a volatile cache, when the card the
    cut left holds a lost file under no name and the card every write
    would have made does, its bytes durable before the cut (the entries
    dropped lost it, not a copy the tool removed the source of too
    early). A file on free clusters after a rerun is the
    file system's only when fsck -n found it so on the card the cut left
    and nothing repaired it since."""
    counts = {w: {"lost": 0, "thm_lost": 0, "twice": 0, "half": 0,
                  "apart": 0, "free": 0, "temporary": 0, "plans": 0}
              for w in ("tool", "fs")}
    record["counts"] = counts
    if record.get("void"):
        return
    # Free under the card the cut left, unrepaired, before and after the
    # rerun: the cut's; after a repair, the rerun's.
    free = record.get("free_after", {})
    before = set(record["fsck"].get("free", []))
    after_repair = set(free.get("repaired", []))
    for path in set(free.get("unrepaired", [])) | after_repair:
        counts["fs" if path in before and path not in after_repair
               else "tool"]["free"] += 1
    a = record.get("audit")
    if not a:
        return
    named = set(record["fsck"]["paths"]) | set(record["fsck"]["repaired"])

    def touched(path):
        if path.startswith("disk:"):
            return False
        parts = path.lower().rstrip("/").split("/")
        return any("/".join(parts[:i]) in named
                   for i in range(2, len(parts) + 1))
    root = a["root"]
    halves_of = {}
    for h in a["half"]:
        halves_of.setdefault(h["of"], []).append(h["path"])
    cache_lost = set(record.get("cache_lost", []))
    for name in a["lost"]:
        if not name.endswith(".mp4"):
            continue
        of = "clip %d" % int(name[4:8])
        fs = touched(root + name) or touched("/" + VIDEO + "/x") or any(
            touched(p) for p in halves_of.get(of, [])) or name in cache_lost
        counts["fs" if fs else "tool"]["lost"] += 1
    for h in a["half"]:
        counts["fs" if touched(h["path"]) else "tool"]["half"] += 1
    for paths in a["twice"]:
        fs = any(touched(p) for p in paths)
        counts["fs" if fs else "tool"]["twice"] += len(paths) - 1
    for name in a["lost"]:
        if name.endswith(".THM"):
            of = "thm %d" % int(name[4:8])
            fs = touched(root + name) or touched("/" + VIDEO + "/x") or any(
                touched(p) for p in halves_of.get(of, [])) or \
                name in cache_lost
            counts["fs" if fs else "tool"]["thm_lost"] += 1
    for path in a["apart"]:
        # A THM left apart from a clip the cache lost: that loss's.
        thm = a.get("apart_of", {}).get(path, "")
        fs = touched(path) or thm[:-4] + ".mp4" in cache_lost
        counts["fs" if fs else "tool"]["apart"] += 1
    for kind, paths in (("temporary", a["temporary"]), ("plans", a["plans"])):
        for path in paths:
            counts["fs" if touched(path) else "tool"][kind] += 1


def faults(t):
    return ("%d clips lost (and %d THM files), %d filed twice, %d "
            "half-written, %d THM apart, %d files on free clusters, %d "
            "temporary files and %d plans left" % (
                t["lost"], t["thm_lost"], t["twice"], t["half"], t["apart"],
                t["free"], t["temporary"], t["plans"]))


def report(config, records, clips, span, evidence):
    """Prints a configuration's figures; returns its tool faults."""
    n = len(records)
    landed = sum(1 for r in records if r.get("landed"))
    after_sync = sum(1 for r in records if r.get("after_sync"))
    total = {w: {} for w in ("tool", "fs")}
    for r in records:
        for w in total:
            for k, v in r["counts"][w].items():
                total[w][k] = total[w].get(k, 0) + v
    audited = [r["audit"] for r in records if r.get("audit")]
    temporary = sum(len(a["temporary"]) for a in audited)
    plans = sum(len(a["plans"]) for a in audited)
    unfiled = sum(len(a["unfiled"]) for a in audited)
    rec = sum(len(a["rec"]) for a in audited)
    with_findings = sum(1 for r in records if r.get("fsck") and
                        r["fsck"]["status"] != 0)
    kinds = {}
    for r in records:
        for k, v in r.get("fsck", {}).get("kinds", {}).items():
            kinds[k] = kinds.get(k, 0) + 1
    unsound = sum(1 for r in records if r.get("sound_after") is False)
    asked = sum(1 for r in records if r.get("repair_asked"))
    caches = [r["cache"] for r in records if "held" in r.get("cache", {})]
    errors = [r for r in records if r.get("error")]

    print("power cuts, %s: %d cuts of %d clips (%d with THM), a run %.1f s; "
          "%d cut the run, %d after its final sync, %d after the machine's "
          "end" % (config.name, n, clips, (clips + 1) // 2, span,
                   landed - after_sync, after_sync, n - landed))
    print("  the tool's: " + faults(total["tool"]))
    print("  the file system's (fsck named the file or its folder, or the "
          "cache's dropped writes lost it): " +
          faults(total["fs"]))
    print("  left after the rerun: %d temporary files, %d plans, %d files "
          "unfiled in the root, %d FSCK*.REC files" % (temporary, plans,
                                                       unfiled, rec))
    print("  fsck -n: findings in %d of %d cuts (%s); %d unsound after the "
          "rerun" % (with_findings, n, ", ".join(
              "%s in %d" % kv for kv in sorted(kinds.items())) or "none",
              unsound))
    if not config.repair:
        print("  a repair asked for by the rerun in %d of %d cuts" % (asked,
                                                                   n))
    if caches:
        print("  the volatile cache at the cut: %d writes held, %d of them "
              "kept, in all; %d flushes and %d FUA writes before" % (
                  sum(c["held"] for c in caches),
                  sum(c["kept"] for c in caches),
                  sum(c["flushes"] for c in caches),
                  sum(c["fua"] for c in caches)))
        print("  lost behind the cache (under no name as the cut left the "
              "card, whole had it kept every write, its bytes durable "
              "before): %d files in %d cuts" % (
                  sum(len(r.get("cache_lost", [])) for r in records),
                  sum(1 for r in records if r.get("cache_lost"))))
    for r in records:
        c = r["counts"]
        bad = any(c[w][k] for w in c for k in c[w])
        if bad or r.get("error"):
            print("  cut %s at %.3f s (%.2f of the run)%s: tool %s; fs %s%s"
                  % (r["name"], r.get("at", 0), r["fraction"],
                     "" if r.get("landed") else " (after the end)",
                     faults(c["tool"]), faults(c["fs"]),
                     "; " + r["error"] if r.get("error") else ""))
    kept = [r for r in records if r.get("kept")]
    if kept:
        print("  images kept in %s: %s" % (evidence, ", ".join(
            "%s.{%s}" % (r["name"], ",".join(r["kept"])) for r in kept)))
    sys.stdout.flush()
    return sum(total["tool"].values()) + len(errors)


def run(args):
    cuts = int(os.environ.get("POWER_CUTS", "3"))
    clips = int(os.environ.get("POWER_CUT_CLIPS", "300"))
    at_once = max(1, int(os.environ.get(
        "POWER_CUT_MACHINES", str(len(os.sched_getaffinity(0)) // 2))))
    seed = int(os.environ.get("POWER_CUT_SEED", "21"))
    only = os.environ.get("POWER_CUT_ONLY", "").split(",")
    configs = [c for c in CONFIGS
               if any(o in c.name or o in c.tag for o in only)]
    machines = Machines(args)
    scratch = tempfile.mkdtemp(prefix="power-cuts-")
    started = time.monotonic()
    try:
        # A first machine reads the tool and the host's programs cold and
        # runs slower than the later ones, whose cuts would then fall after
        # their end: one small run first, untimed.
        if measure(machines, configs[0], 10, scratch) is None:
            return 1
        with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
            timings = dict(zip([c.tag for c in configs], pool.map(
                lambda c: measure(machines, c, clips, scratch), configs)))
            if None in timings.values():
                return 1
            spans = {t: s for t, (s, _) in timings.items()}
            for c in configs:
                print("timing run, %s: %.1f s from the tool's start to the "
                      "sync after it%s" % (
                          c.name, spans[c.tag], "" if not timings[c.tag][1]
                          else ", %d flushes of writes to its end" %
                          timings[c.tag][1]), flush=True)
            # The cut set: fractions of the run, the same for a seed and a
            # configuration; up to 1.15, after the final sync.
            fractions = {}
            for c in configs:
                rng = random.Random("%d %s" % (seed, c.tag))
                fractions[c.tag] = [rng.uniform(0, 1.15) for _ in range(cuts)]
            # The configurations in turn, so that the longest starts early.
            jobs = [(c, k, 1000 * (CONFIGS.index(c) + 1) + k,
                     fractions[c.tag][k])
                    for k in range(cuts) for c in configs]
            futures = [(c, pool.submit(one_cut, machines, c, k, clips, s, f,
                                       timings[c.tag], scratch,
                                       args.evidence))
                       for c, k, s, f in jobs]
            faults = 0
            for c in configs:
                records = [f.result() for cc, f in futures if cc is c]
                faults += report(c, records, clips, spans[c.tag],
                                 args.evidence)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("power cuts: %d configurations, %d cuts each, %d s; %s" % (
        len(configs), cuts, time.monotonic() - started,
        "%d faults of the tool" % faults if faults else
        "no clip lost, filed twice, half-written or apart by the tool"))
    return 1 if faults else 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    sub = ap.add_subparsers(dest="what", required=True)
    for what in ("make", "audit"):
        p = sub.add_parser(what)
        p.add_argument("--root", required=True)
        p.add_argument("--card", required=True)
        p.add_argument("--clips", type=int, required=True)
        p.add_argument("--seed", type=int, required=True)
    p = sub.add_parser("run")
    for option in ("--boot", "--kernel", "--initrd", "--accel", "--evidence"):
        p.add_argument(option, required=True)
    p.add_argument("--share", action="append", default=[])
    args = ap.parse_args()
    return {"make": make, "audit": audit, "run": run}[args.what](args)


if __name__ == "__main__":
    sys.exit(main())
