#!/usr/bin/env python3
"""Proof that clip-transfer loses nothing: the built tool killed at every
file-changing system call and at random moments, faults injected, and
destinations created behind its back. Each part prints its figures.

Usage: safety.py --tool PATH PART...
PART: kill-steps, random-kills, faults, race

Needs strace; some faults need root (to mount) and setpriv. A part that
can't run here says why and exits 77.
"""

import argparse
import hashlib
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

VIDEO = os.path.join("MP_ROOT", "100ANV01")
SKIP = 77


class Skip(Exception):
    pass


# A scratch file system of its own: a tmpfs mounted here when we may, else
# a folder on /dev/shm. Either way another volume than the card folders.
class Volume:
    def __init__(self, size=None, read_only=False):
        self.path = tempfile.mkdtemp(prefix="clip-transfer-vol-")
        self.mounted = False
        options = "size=%s" % (size or "256M")
        if os.geteuid() == 0 and subprocess.run(
                ["mount", "-t", "tmpfs", "-o", options, "tmpfs", self.path],
                capture_output=True).returncode == 0:
            self.mounted = True
            return
        os.rmdir(self.path)
        if size or read_only:
            raise Skip("a sized or read-only tmpfs needs root and mount")
        shm = "/dev/shm"
        if (not os.path.isdir(shm) or
                os.stat(shm).st_dev == os.stat(tempfile.gettempdir()).st_dev):
            raise Skip("no other file system: not root, and no /dev/shm")
        self.path = tempfile.mkdtemp(prefix="clip-transfer-vol-", dir=shm)

    def read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", self.path], check=True)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], check=True)
            os.rmdir(self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


def digest(data):
    return hashlib.sha1(data).hexdigest()


class Card:
    """A card folder on the disk with clips (and THMs), and MP_ROOT either
    in it or, with `media`, a link onto that other volume. `files` maps
    names to contents; `old` are clips already in the video folder."""

    def __init__(self, files, media=None, old=None):
        self.root = tempfile.mkdtemp(prefix="clip-transfer-card-")
        base = tempfile.mkdtemp(prefix="media-", dir=media) if media else \
            self.root
        self.base = base
        self.video = os.path.join(base, VIDEO)
        os.makedirs(self.video)
        if media:
            os.symlink(os.path.join(base, "MP_ROOT"),
                       os.path.join(self.root, "MP_ROOT"))
        self.files = dict(files)
        self.old = dict(old or {"MAQ00042.mp4": b"old clip 42"})
        for name, data in self.files.items():
            with open(os.path.join(self.root, name), "wb") as f:
                f.write(data)
        for name, data in self.old.items():
            with open(os.path.join(self.video, name), "wb") as f:
                f.write(data)
        self.want = {digest(d): n for n, d in self.files.items()}
        self.old_digests = {digest(d) for d in self.old.values()}

    def close(self):
        for p in (self.root, self.base):
            shutil.rmtree(p, ignore_errors=True)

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
            "lost": sum(1 for d in self.want if d not in places),
            "partial": partial,
            "duplicates": sum(len(p) - 1 for p in places.values()),
            "temporary": sum(1 for n in video_names if n.endswith(".part")),
            "unfiled": sum(1 for n in self.files if n.endswith(".mp4") and
                           os.path.exists(os.path.join(self.root, n))),
            "thm_left": sum(1 for n in self.files if n.endswith(".THM") and
                            os.path.exists(os.path.join(self.root, n))),
        }


def env_for_tool():
    env = dict(os.environ)
    env.pop("COMSPEC", None)
    env["LC_ALL"] = "C.UTF-8"
    # LeakSanitizer can't run under ptrace; the rest of ASan can.
    env["ASAN_OPTIONS"] = "detect_leaks=0"
    return env


def run_tool(tool, card, prefix=(), user=None, timeout=120):
    command = list(prefix) + [tool]
    if user:
        command = ["setpriv", "--reuid=%d" % user, "--regid=%d" % user,
                   "--clear-groups"] + command
    return subprocess.run(command, cwd=card.root, input=b"",
                          capture_output=True, env=env_for_tool(),
                          timeout=timeout)


def strace_prefix(injections):
    """The command prefix that runs the tool under strace with these
    `-e inject=` faults."""
    prefix = ["strace", "-qq", "-o", "/dev/null"]
    for i in injections:
        prefix += ["-e", "inject=" + i]
    return prefix


def need_strace():
    if not shutil.which("strace"):
        raise Skip("no strace")
    if subprocess.run(["strace", "-o", "/dev/null", "true"],
                      capture_output=True).returncode != 0:
        raise Skip("strace can't trace here")


def clip_set(rng, n, thm_every=2, sizes=(0, 1, 4096, 40000)):
    """`n` clips of unique contents, every `thm_every`-th with a THM."""
    files = {}
    for i in range(n):
        size = rng.choice(sizes)
        files["clip%04d.mp4" % i] = (b"clip %d|" % i) + rng.randbytes(size)
        if i % thm_every == 0:
            files["clip%04d.THM" % i] = (b"thm %d|" % i) + rng.randbytes(64)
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
            after_rerun and (counts["temporary"] or counts["unfiled"]))
        if bad:
            self.failures.append("%s%s: %r" % (
                what, " (after rerun)" if after_rerun else "", counts))


def kill_and_rerun(tool, card, tally, what, killer):
    """Runs `killer(card)`, audits, reruns to completion, audits again."""
    killer(card)
    tally.add(what, card.audit(), False)
    run_tool(tool, card)
    tally.add(what, card.audit(), True)


# Every system call by which the tool or its interpreter changes a file.
CHANGING = ["openat", "write", "sendfile", "fsync", "fdatasync", "utimensat",
            "renameat2", "rename", "link", "linkat", "unlink", "unlinkat",
            "ftruncate"]


def kill_steps(tool):
    need_strace()
    rng = random.Random(1)
    files = {"big.mp4": b"big|" + rng.randbytes(2 * 1024 * 1024 + 5),
             "big.THM": b"big thm|" + rng.randbytes(100),
             "small.mp4": b"small|" + rng.randbytes(1000),
             "empty.mp4": b"",
             "orphan-less.mp4": b"no thm|" + rng.randbytes(10)}
    tally = Tally()
    points = 0
    per_call = {}  # call -> [kill points, clips filed twice]
    log = tempfile.mktemp(prefix="clip-transfer-strace-")
    # Through sendfile, and through reads and writes where it can't copy;
    # counting the calls of every process, and of the tool alone (a killed
    # listing would keep the tool from its later calls).
    sweeps = [(copy + ", " + who, extra + follow)
              for copy, extra in (("sendfile", []), ("read/write", [
                  "-e", "inject=sendfile:error=EINVAL"]))
              for who, follow in (("every process", ["-f"]),
                                  ("the tool alone", []))]
    # And the copies moved into place by each fallback of the local move.
    sweeps += [("links", ["-e", "inject=renameat2:error=EINVAL"]),
               ("a checked rename", ["-e", "inject=renameat2:error=EINVAL",
                                     "-e", "inject=link:error=EPERM"])]
    for path, extra in sweeps:
        for call in CHANGING:
            if "inject=%s:" % call in " ".join(extra):
                continue  # that call always fails here: nothing to kill

            for k in range(1, 10000):
                volume = Volume()
                card = Card(files, media=volume.path)
                killed = []

                def killer(card):
                    run_tool(tool, card, ["strace", "-qq", "-o", log,
                                          "-e", "inject=%s:signal=KILL:when=%d"
                                          % (call, k)] + extra)
                    with open(log, "rb") as f:
                        killed.append(b"killed by SIGKILL" in f.read())
                before = tally.totals.get("rerun duplicates", 0)
                try:
                    kill_and_rerun(tool, card, tally,
                                   "%s, %s #%d" % (path, call, k), killer)
                finally:
                    card.close()
                    volume.close()
                if not killed[0]:
                    break  # ran to its end: every call of this kind tried
                points += 1
                seen = per_call.setdefault(call, [0, 0])
                seen[0] += 1
                seen[1] += tally.totals.get("rerun duplicates", 0) - before
    if os.path.exists(log):
        os.remove(log)
    print("kill points by call (filed twice): " + ", ".join(
        "%s %d (%d)" % (c, n, d) for c, (n, d) in sorted(per_call.items())))
    return report("kill at every step", points, tally)


def random_kills(tool, kills):
    rng = random.Random(2)
    files = clip_set(rng, 200, sizes=(0, 10, 5000, 60000, 1500000))
    tally = Tally()

    def timed_run():
        volume = Volume()
        card = Card(files, media=volume.path)
        try:
            start = time.monotonic()
            run_tool(tool, card)
            return time.monotonic() - start
        finally:
            card.close()
            volume.close()
    span = sorted(timed_run() for _ in range(3))[1]
    landed = 0
    for i in range(kills):
        volume = Volume()
        card = Card(files, media=volume.path)
        moment = rng.uniform(0, span)
        ended = []

        def killer(card):
            proc = subprocess.Popen([tool], cwd=card.root,
                                    stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL,
                                    stderr=subprocess.DEVNULL,
                                    env=env_for_tool(),
                                    start_new_session=True)
            time.sleep(moment)
            # The whole group, as when the console window is closed.
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            ended.append(proc.wait() == 0)
        try:
            kill_and_rerun(tool, card, tally, "kill at %.3f s" % moment,
                           killer)
        finally:
            card.close()
            volume.close()
        landed += not ended[0]
    print("runs of %d clips (%d with THM), %.3f s each; %d kills landed "
          "before the end" % (sum(1 for n in files if n.endswith(".mp4")),
                              sum(1 for n in files if n.endswith(".THM")),
                              span, landed))
    return report("random kills", kills, tally)


def report(title, points, tally):
    t = tally.totals
    print("%s: %d kill points tried, %d clips lost, %d half-written files, "
          "%d clips filed twice, %d temporary files left after the rerun "
          "(%d just after a kill), %d THM files left behind by a clip filed "
          "before the kill" % (
              title, points, t.get("lost", 0) + t.get("rerun lost", 0),
              t.get("partial", 0) + t.get("rerun partial", 0),
              t.get("rerun duplicates", 0), t.get("rerun temporary", 0),
              t.get("temporary", 0), t.get("rerun thm_left", 0)))
    for f in tally.failures:
        print("FAIL " + f)
    return not tally.failures


# Faults: each leaves every source whole, no partial or temporary file, and
# shows the system's reason on the console.
FILES = {"a.mp4": b"a|" + bytes(range(256)) * 2400,  # 600 KiB
         "a.THM": b"a thm",
         "b.mp4": b"b|" + bytes(range(255, -1, -1)) * 2400,
         "b.THM": b"b thm",
         "c.mp4": b"c|small"}
NOBODY = 65534


def faults(tool):
    need_strace()
    cases = [
        # name, volume size, strace injections, user, card setup, reason
        ("ENOSPC: the other volume fills up", "1M", [], None, None,
         r"sendfile\(b\.mp4, MP_ROOT/100ANV01/MAQ00102\.mp4\.part\): No "
         r"space left on device"),
        ("EIO on sendfile", None, ["sendfile:error=EIO:when=1"], None, None,
         r"sendfile\(a\.mp4, MP_ROOT/100ANV01/MAQ00101\.mp4\.part\): "
         r"Input/output error"),
        ("EIO on write", None,
         ["sendfile:error=EINVAL", "write:error=EIO:when=1"], None, None,
         r"write\(MP_ROOT/100ANV01/MAQ00101\.mp4\.part\): Input/output error"),
        ("a short write", None,
         ["sendfile:error=EINVAL", "write:retval=100:when=1"], None, None,
         r"copy\(a\.mp4, MP_ROOT/100ANV01/MAQ00101\.mp4\.part\): \d+ of "
         r"614402 bytes written"),
        ("EIO on fsync of the copy", None, ["fsync:error=EIO:when=1"], None,
         None, r"fsync\(MP_ROOT/100ANV01/MAQ00101\.mp4\.part\): "
         r"Input/output error"),
        ("EIO on fsync of the folder", None, ["fsync:error=EIO:when=2"], None,
         None, r"fsync\(MP_ROOT/100ANV01\): Input/output error"),
        ("EROFS: the other volume is read-only", "ro", [], None, None,
         r"open\(MP_ROOT/100ANV01/MAQ00101\.mp4\.part\): Read-only file "
         r"system"),
        ("EACCES: an unwritable video folder on the other volume", None, [],
         NOBODY, "video 555", r"open\(MP_ROOT/100ANV01/MAQ00101\.mp4\.part\)"
         r": Permission denied"),
        ("EACCES: an unwritable video folder on the same volume", None, [],
         NOBODY, "same 555", r"renameat2\(a\.mp4, MP_ROOT/100ANV01/"
         r"MAQ00101\.mp4\): Permission denied"),
        ("EPERM: a source that may be read but not removed", None, [],
         NOBODY, "sticky", r"unlink\(a\.mp4\): Operation not permitted"),
    ]
    survived = 0
    failures = []
    for name, size, injections, user, setup, reason in cases:
        try:
            errors = fault_case(tool, size, injections, user, setup, reason)
        except Skip as e:
            print("skip %s: %s" % (name, e))
            continue
        if errors:
            failures.append(name)
            print("FAIL %s" % name)
            for e in errors:
                print("    " + e)
        else:
            survived += 1
            print("ok   %s" % name)
    print("faults: %d injected, %d survived, %d failed"
          % (survived + len(failures), survived, len(failures)))
    return not failures


def tool_for_anyone(tool, card):
    """A copy of the tool and its interpreter that any user may run, in a
    folder of the card's: the build tree may lie in a folder only its
    owner can enter."""
    folder = tempfile.mkdtemp(prefix="tool-", dir=card.root)
    os.chmod(folder, 0o755)
    for name in (os.path.basename(tool), "clip-transfer-cmd"):
        shutil.copy2(os.path.join(os.path.dirname(tool), name), folder)
    return os.path.join(folder, os.path.basename(tool))


def fault_case(tool, size, injections, user, setup, reason):
    if user is not None and (os.geteuid() != 0 or not shutil.which("setpriv")):
        raise Skip("needs root and setpriv to run as another user")
    if injections:
        need_strace()
    volume = None if setup == "same 555" else Volume(
        size=None if size == "ro" else size, read_only=size == "ro")
    card = Card(FILES, media=volume.path if volume else None)
    try:
        if size == "ro":
            volume.read_only()
        if user is not None:
            for p in (card.root, card.base):
                os.chmod(p, 0o1777 if setup == "sticky" else 0o777)
            os.chmod(card.video, 0o555 if setup.endswith("555") else 0o777)
            for p in (os.path.dirname(card.video), volume.path if volume
                      else card.root):
                os.chmod(p, 0o755 | os.stat(p).st_mode)
        prefix = strace_prefix(injections) if injections else []
        if user is not None:
            tool = tool_for_anyone(tool, card)
        proc = run_tool(tool, card, prefix, user)
        out = proc.stdout.decode("utf-8", "replace")
        errors = []
        if proc.returncode != 0:
            errors.append("exit status %d" % proc.returncode)
        if not re.search("移動できませんでした: [^\n]*" + reason, out):
            errors.append("no reason %r in %r" % (reason, out))
        counts = card.audit()
        if counts["lost"] or counts["partial"] or counts["temporary"] or \
                counts["duplicates"]:
            errors.append("files: %r" % counts)
        if counts["unfiled"] == 0:
            errors.append("the fault failed nothing: %r" % out)
        return errors
    finally:
        card.close()
        if volume:
            volume.close()


def race(tool):
    need_strace()
    rng = random.Random(3)
    # Many small clips where a move is one call, large ones to copy; all
    # under strace, which slows each call enough for the helper to keep up.
    local = clip_set(rng, 1000, thm_every=1, sizes=(100,))
    large = clip_set(rng, 40, thm_every=1, sizes=(2000000,))
    paths = [("a no-replace rename", False, []),
             ("links", False, ["renameat2:error=EINVAL"]),
             ("a copy to another volume", True,
              []),
             ("a copy to another volume, then links", True,
              ["renameat2:error=EINVAL"])]
    failures = []
    for name, across, injections in paths:
        made = {"ahead": 0, "copying": 0}
        refused = overwritten = lost = 0
        for attempt in range(5):
            volume = Volume() if across else None
            card = Card(large if across else local,
                        media=volume.path if volume else None, old={})
            try:
                prefix = strace_prefix(injections)
                log = os.path.join(card.root, "helper.log")
                stop = os.path.join(card.root, "helper.stop")
                helper = subprocess.Popen([sys.executable, "-c", HELPER,
                                           card.video, log, stop])
                proc = run_tool(tool, card, prefix)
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
                    failures.append("%s: status %d, %r" % (
                        name, proc.returncode, counts))
            finally:
                card.close()
                if volume:
                    volume.close()
        print("race through %s: %d destinations made ahead of the run and %d "
              "while a copy was under way; %d moves refused, %d of the "
              "helper's files overwritten, %d clips lost"
              % (name, made["ahead"], made["copying"], refused, overwritten,
                 lost))
        if overwritten or lost:
            failures.append(name)
    for f in failures:
        print("FAIL " + f)
    return not failures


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
    ap.add_argument("parts", nargs="+",
                    choices=["kill-steps", "random-kills", "faults", "race"])
    args = ap.parse_args()
    tool = os.path.abspath(args.tool)
    ok = True
    for part in args.parts:
        try:
            if part == "kill-steps":
                ok &= kill_steps(tool)
            elif part == "random-kills":
                ok &= random_kills(tool, args.kills)
            elif part == "faults":
                ok &= faults(tool)
            else:
                ok &= race(tool)
        except Skip as e:
            print("skipped %s: %s" % (part, e))
            return SKIP
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
