#!/usr/bin/env python3
"""The power cut: clip-transfer's card machine killed at random moments of
a run, the card checked and repaired as a desktop would, the tool run
again to its end, and every clip's bytes audited.

Usage (host, through power_cuts.sh, which prepares the machine):
    power_cuts.py run --boot SCRIPT --kernel DIR --initrd FILE --accel A
        --share VIRTFS... --evidence DIR
(guest, from kernel_cards_init.sh):
    power_cuts.py make|audit --root DIR --card DIR --clips N --seed N

Each cut: a fresh card image (and for clips on a disk, a fresh ext4 disk)
with the clips in its root ("clip N|..." and "thm N|..." bytes, half of the
clips with a THM) and a few old clips in the video folder, attached with
cache=directsync, so that what the guest has not written is lost. The
machine lays it out, mounts it again and starts the tool; QEMU is killed
(SIGKILL) at a moment drawn from a seeded generator over a measured run,
from before the plan to after the final sync. Then fsck -n (its findings
kept), the repair a desktop makes (fsck.vfat -a, fsck.exfat -y), a boot
that runs the tool to its end, syncs and audits, and a clean power-off.

A clip lost, filed twice, a half-written file (a video folder file whose
bytes are no whole clip: empty or a prefix) or a THM apart from its clip
is the tool's fault and fails the test, unless fsck named the file, its
source or its folder: then it is counted as the file system's damage,
apart. Temporary files and plans left are counted. The images of each
cut that lost anything are kept under the evidence folder: NAME.cut.img
as the cut left it, NAME.img after the repair and the rerun, NAME.log.

Environment (host): POWER_CUTS (cuts a configuration, default 3),
POWER_CUT_CLIPS (clips a card, default 300), POWER_CUT_MACHINES (at once,
at most 4; default half the processors), POWER_CUT_SEED (default 21), POWER_CUT_ONLY (configurations
whose name holds it).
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
        os.symlink(os.path.join(args.card, "MP_ROOT"),
                   os.path.join(args.root, "MP_ROOT"))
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
            with open(path, "rb") as f:
                data = f.read()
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
    found["apart"] = thm_apart(files, places)
    found["unfiled"] = [p[2] for ps in places.values() for p in ps
                        if p[0] == "root"]
    found["plans"] = [tag + PLAN for folder, _, tag in folders
                      if os.path.exists(os.path.join(folder, PLAN))]
    found["root"] = root_tag + "/"
    print(SAY + "audit " + json.dumps(found), flush=True)
    return 0


def thm_apart(files, places):
    """THM files found apart from their clip: filed under a number its
    clip doesn't have, or in the root while the clip is not there."""
    apart = []
    for thm, data in files.items():
        if not thm.endswith(".THM"):
            continue
        clip_at = places.get(digest(files[thm[:-4] + ".mp4"]), [])
        beside = {("video", n[:-4] + ".THM") for w, n, _ in clip_at
                  if w == "video"}
        beside |= {("root", thm) for w, _, _ in clip_at if w == "root"}
        apart += [p[2] for p in places.get(digest(data), [])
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


CONFIGS = [Config("vfat with flush", "vfat-flush", "vfat"),
           Config("vfat without flush", "vfat-noflush", "vfat", flush=False),
           Config("exFAT", "exfat", "exfat"),
           Config("clips on an ext4 disk onto a vfat card", "ext4-vfat",
                  "vfat", from_disk=True)]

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

    def boot(self, log, append, drives, cut_at=None, seconds=900):
        """Boots with `drives` (images) and kernel arguments `append`. With
        `cut_at`, a function of the moment the tool started (host clock)
        giving the moment to kill QEMU. Returns a dict: the console's lines
        between begin and end, "start"/"synced" host times, "cut" (the
        moment killed, or None when it ended first)."""
        pidfile = log + ".pid"
        command = ["sh", self.args.boot, self.args.kernel, self.args.initrd,
                   log, str(seconds), self.args.accel, append,
                   "-pidfile", pidfile]
        for d in drives:
            command += ["-drive", "file=%s,if=virtio,format=raw,"
                        "cache=directsync" % d.replace(",", ",,")]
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
                if deadline is not None and now >= deadline:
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
                    running = seen["start"] and not seen["synced"]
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
        subprocess.run(["mkfs.ext4", "-q", "-F", disk], check=True,
                       capture_output=True)
        drives.append(disk)
    return drives


def kernel_args(config, mode, clips, seed):
    return "kc.mode=%s kc.fs=%s kc.flush=%d kc.from=%s kc.clips=%d " \
           "kc.seed=%d" % (mode, config.fs, config.flush,
                           "disk" if config.from_disk else "card", clips,
                           seed)


def measure(machines, config, clips, scratch):
    """One uncut run: seconds from the tool's start to the sync after it."""
    work = tempfile.mkdtemp(dir=scratch)
    try:
        seen = machines.boot(os.path.join(work, "console.log"),
                             kernel_args(config, "cut", clips, 1),
                             fresh_images(work, config))
        if seen["span"] is None:
            print("timing run, %s: FAIL it did not reach its sync; its "
                  "console:\n%s" % (config.name, "\n".join(
                      seen["console"][-30:])), flush=True)
            return None
        return seen["span"]
    finally:
        shutil.rmtree(work, ignore_errors=True)


def one_cut(machines, config, k, clips, seed, fraction, span, scratch,
            evidence):
    """Cut number `k`: killed `fraction` of `span` after the tool starts.
    Returns its record."""
    work = tempfile.mkdtemp(dir=scratch)
    name = "%s-%02d" % (config.tag, k)
    log = []
    record = {"name": name, "fraction": fraction}
    try:
        drives = fresh_images(work, config)
        card = drives[0]
        cut = machines.boot(os.path.join(work, "cut.log"),
                            kernel_args(config, "cut", clips, seed), drives,
                            cut_at=lambda t: t + fraction * span)
        record["landed"] = cut["cut"] is not None
        record["after_sync"] = record["landed"] and cut["synced"] is not None
        record["at"] = fraction * span
        if cut["start"] is None:
            record["error"] = "the cut machine never started the tool"
        log += ["== the cut machine (%s)" % (
            "killed %.3f s after the tool started" % (cut["cut"] -
                                                      cut["start"])
            if cut["cut"] else "it ended before the cut")] + cut["console"]
        shutil.copyfile(card, os.path.join(work, "cut.img"))
        status, text = fsck(config.fs, card, repair=False)
        kinds, paths = findings(text)
        record["fsck"] = {"status": status, "kinds": kinds,
                          "paths": sorted(paths)}
        log += ["== fsck -n: %d" % status, text]
        status, text = fsck(config.fs, card, repair=True)
        record["repair"] = status
        record["fsck"]["repaired"] = sorted(findings(text)[1])
        log += ["== repair: %d" % status, text]
        again = machines.boot(os.path.join(work, "rerun.log"),
                              kernel_args(config, "rerun", clips, seed),
                              drives)
        log += ["== the rerun"] + again["console"]
        audits = [l for l in again["lines"] if l.startswith(SAY + "audit {")]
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
        classify(record)
        print("  (cut %s at %.2f of the run: the tool's %s; the file "
              "system's %s%s)" % (name, fraction, faults(record["counts"][
                  "tool"]), faults(record["counts"]["fs"]), "; " +
                                   record["error"] if record.get("error")
                                   else ""), flush=True)
        keep = record.get("error") or any(
            record["counts"][w][k] for w in ("tool", "fs")
            for k in record["counts"][w])
        if keep:
            os.makedirs(evidence, exist_ok=True)
            for src, dst in ((os.path.join(work, "cut.img"), ".cut.img"),
                             (card, ".img")):
                subprocess.run(["cp", "--sparse=always", src,
                                os.path.join(evidence, name + dst)],
                               check=True)
            with open(os.path.join(evidence, name + ".log"), "w") as f:
                f.write("\n".join(log) + "\n" + json.dumps(record) + "\n")
            record["kept"] = True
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


def classify(record):
    """Splits the audit's faults into the tool's and the file system's:
    a fault is the file system's when fsck (checking or repairing) named
    its file, its source, a half-written copy of it, or a folder they lie
    in."""
    counts = {w: {"lost": 0, "thm_lost": 0, "twice": 0, "half": 0,
                  "apart": 0} for w in ("tool", "fs")}
    record["counts"] = counts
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
    for name in a["lost"]:
        if not name.endswith(".mp4"):
            continue
        of = "clip %d" % int(name[4:8])
        fs = touched(root + name) or touched("/" + VIDEO + "/x") or any(
            touched(p) for p in halves_of.get(of, []))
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
                touched(p) for p in halves_of.get(of, []))
            counts["fs" if fs else "tool"]["thm_lost"] += 1
    for path in a["apart"]:
        counts["fs" if touched(path) else "tool"]["apart"] += 1


def faults(t):
    return ("%d clips lost (and %d THM files), %d filed twice, %d "
            "half-written, %d THM apart" % (t["lost"], t["thm_lost"],
                                            t["twice"], t["half"], t["apart"]))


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
    errors = [r for r in records if r.get("error")]

    print("power cuts, %s: %d cuts of %d clips (%d with THM), a run %.1f s; "
          "%d cut the run, %d after its final sync, %d after the machine's "
          "end" % (config.name, n, clips, (clips + 1) // 2, span,
                   landed - after_sync, after_sync, n - landed))
    print("  the tool's: " + faults(total["tool"]))
    print("  the file system's (fsck named the file or its folder): " +
          faults(total["fs"]))
    print("  left after the rerun: %d temporary files, %d plans, %d files "
          "unfiled in the root, %d FSCK*.REC files" % (temporary, plans,
                                                       unfiled, rec))
    print("  fsck -n: findings in %d of %d cuts (%s); %d unsound after the "
          "rerun" % (with_findings, n, ", ".join(
              "%s in %d" % kv for kv in sorted(kinds.items())) or "none",
              unsound))
    for r in records:
        c = r["counts"]
        bad = any(c[w][k] for w in c for k in c[w])
        if bad or r.get("error"):
            print("  cut %s at %.3f s (%.2f of the run)%s: tool %s; fs %s%s"
                  % (r["name"], r.get("at", 0), r["fraction"],
                     "" if r.get("landed") else " (after the end)",
                     faults(c["tool"]), faults(c["fs"]),
                     "; " + r["error"] if r.get("error") else ""))
    kept = [r["name"] for r in records if r.get("kept")]
    if kept:
        print("  images kept in %s: %s" % (evidence, ", ".join(
            k + ".{cut.img,img,log}" for k in kept)))
    sys.stdout.flush()
    return sum(total["tool"].values()) + len(errors)


def run(args):
    cuts = int(os.environ.get("POWER_CUTS", "3"))
    clips = int(os.environ.get("POWER_CUT_CLIPS", "300"))
    at_once = max(1, min(4, int(os.environ.get(
        "POWER_CUT_MACHINES", str(len(os.sched_getaffinity(0)) // 2)))))
    seed = int(os.environ.get("POWER_CUT_SEED", "21"))
    only = os.environ.get("POWER_CUT_ONLY", "")
    configs = [c for c in CONFIGS if only in c.name or only in c.tag]
    machines = Machines(args)
    scratch = tempfile.mkdtemp(prefix="power-cuts-")
    started = time.monotonic()
    try:
        with concurrent.futures.ThreadPoolExecutor(at_once) as pool:
            spans = dict(zip([c.tag for c in configs], pool.map(
                lambda c: measure(machines, c, clips, scratch), configs)))
            if None in spans.values():
                return 1
            for c in configs:
                print("timing run, %s: %.1f s from the tool's start to the "
                      "sync after it" % (c.name, spans[c.tag]), flush=True)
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
                                       spans[c.tag], scratch, args.evidence))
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
