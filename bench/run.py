#!/usr/bin/env python3
"""Times clip-transfer against the floor of its job, on fresh card folders
of N clips (half with THM files), and writes a table and a plot:

- on the disk (ext4 here), against the floor and, up to 1000 clips, a
  plain shell loop of `mv -n`;
- at the root of an exFAT image mounted through exfat-fuse, where the
  floor does the least a no-replace move can do (lstat, then rename);
- across volumes (the card root on tmpfs, MP_ROOT on the disk), in MB/s,
  against `dd conv=fsync` + `rm` and `cp` + `sync` + `rm`;
- at the root of cards on the kernel's own vfat and exFAT, in the test
  suite's virtual machine (tests/kernel_cards.sh), as a time per clip:
  under emulation, for scale only;
- the fixed cost of a run on an empty card, and what it is made of;
- the Windows build under Wine at 1000 clips, for scale only.

Usage: bench/run.py [--runs R] [--sizes N,N,...] [--card-sizes N,N,...]
                    [--work DIR] [--kernel-sizes N,N,...]
                    [--skip exfat,kernel,across,wine]

Each round runs every command once, the order rotated from round to
round, so that a noisy machine slows them alike. The card is made anew
before each run and everything is synced before the clock starts; after
each run every file must be where it belongs, or the benchmark stops.
"""

import argparse
import os
import platform
import re
import shutil
import stat
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(TOP, "bench")
FULL = 50000  # clips already in the video folder, for the "full" runs
SHELL_MAX = 1000  # the shell loop is too slow to time beyond this
ACROSS_CLIPS, ACROSS_MIB = 20, 50

SHELL_LOOP = r'''
last=$(ls MP_ROOT/100ANV01 | grep -E '^MAQ[0-9]{5}\.mp4$' | sort | tail -n 1)
n=0
[ -n "$last" ] && n=$(( (10#${last:3:5} / 100) * 100 + 100 ))
for f in *.mp4; do
  n=$((n + 1))
  d=$(printf 'MP_ROOT/100ANV01/MAQ%05d' "$n")
  mv -n -- "$f" "$d.mp4"
  echo "$f"; echo " -> ${d##*/}.mp4"
  t="${f%???}THM"
  if [ -e "$t" ]; then mv -n -- "$t" "$d.THM"; fi
done
'''

# Across volumes: each clip to its number, made durable, then removed.
DD_LOOP = r'''
n=0
for f in *.mp4; do
  n=$((n + 1))
  dd if="$f" of=$(printf 'MP_ROOT/100ANV01/MAQ%05d.mp4' "$n") bs=1M \
     conv=fsync status=none && rm -- "$f"
done
'''
CP_SYNC = r'''
n=0
for f in *.mp4; do
  n=$((n + 1))
  cp -- "$f" $(printf 'MP_ROOT/100ANV01/MAQ%05d.mp4' "$n")
done
sync && rm -- *.mp4
'''


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


def build(work, prebuilt=None):
    """The tool, its stand-in and the floor: a Release build of this tree,
    or the one in `prebuilt` (another tree's build folder)."""
    build_dir = prebuilt or os.path.join(TOP, "build-bench")
    if not prebuilt:
        sh("cmake", "-S", TOP, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
           "-DBUILD_TESTING=OFF", stdout=subprocess.DEVNULL)
        sh("cmake", "--build", build_dir, "--parallel", "8",
           stdout=subprocess.DEVNULL)
    floor = os.path.join(work, "floor")
    sh("cc", "-O2", "-o", floor, os.path.join(BENCH, "floor.c"))
    return (os.path.join(build_dir, "clip-transfer"),
            os.path.join(build_dir, "clip-transfer-cmd"), floor)


def build_windows():
    """The Windows tool, or None where mingw-w64 or Wine is missing."""
    if not shutil.which("x86_64-w64-mingw32-g++-posix") or not (
            shutil.which("wine") or shutil.which("wine64")):
        return None
    build_dir = os.path.join(TOP, "build-bench-windows")
    sh("cmake", "-S", TOP, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=OFF", "-DCMAKE_TOOLCHAIN_FILE=" +
       os.path.join(TOP, "cmake", "mingw-w64-x86_64.cmake"),
       stdout=subprocess.DEVNULL)
    sh("cmake", "--build", build_dir, "--parallel", "8",
       stdout=subprocess.DEVNULL)
    return os.path.join(build_dir, "clip-transfer.exe")


def clip_names(n):
    return ["clip%06d.mp4" % i for i in range(n)]


def make_card(path, n, full, data=b"", unopened=False):
    """Writes a card of n clips, every other one with a THM file. With
    `unopened`, each file is made empty without being opened (vfat
    mounted with flush waits a tenth of a second on each close of a file
    opened for writing)."""
    video = os.path.join(path, "MP_ROOT", "100ANV01")
    os.makedirs(video)

    def make(p, content):
        if unopened:
            os.mknod(p, 0o644 | stat.S_IFREG)
        else:
            with open(p, "wb") as f:
                f.write(content)
    for i, name in enumerate(clip_names(n)):
        make(os.path.join(path, name), data)
        if i % 2 == 0:
            make(os.path.join(path, name[:-3] + "THM"), b"")
    if full:
        for i in range(1, FULL + 1):
            open(os.path.join(video, "MAQ%05d.mp4" % i), "w").close()


def expected_video(n, full):
    """The names in the video folder once all n clips are filed."""
    first = (FULL // 100 * 100 + 100) if full else 0
    names = set()
    if full:
        names |= {"MAQ%05d.mp4" % i for i in range(1, FULL + 1)}
    for i in range(n):
        names.add("MAQ%05d.mp4" % (first + 1 + i))
        if i % 2 == 0:
            names.add("MAQ%05d.THM" % (first + 1 + i))
    return names


def check_filed(card, want, what):
    """Stops the benchmark unless the card holds exactly what a whole run
    leaves: every clip and THM file in the video folder, none left."""
    got = set(os.listdir(os.path.join(card, "MP_ROOT", "100ANV01")))
    left = [f for f in os.listdir(card) if f.lower().endswith((".mp4", ".thm"))]
    if got != want or left:
        sys.exit("%s: %d of %d files filed, %d left in the card root"
                 % (what, len(got & want), len(want), len(left)))


class DiskCard:
    """Fresh card folders on the disk: hard links from a template."""

    def __init__(self, work, n, full):
        self.template = os.path.join(work, "template")
        self.card = os.path.join(work, "card")
        if os.path.exists(self.template):
            shutil.rmtree(self.template)
        make_card(self.template, n, full)

    def fresh(self):
        if os.path.exists(self.card):
            shutil.rmtree(self.card)
        sh("cp", "-al", self.template, self.card)
        os.sync()
        return self.card

    def done(self):
        pass


class FuseCard:
    """Fresh exFAT images mounted through exfat-fuse: one template image,
    copied and mounted anew for each run."""

    def __init__(self, work, n):
        self.work = work
        self.template = os.path.join(work, "template.img")
        self.image = os.path.join(work, "card.img")
        self.card = os.path.join(work, "mnt")
        self.loop = None
        os.makedirs(self.card, exist_ok=True)
        if os.path.exists(self.template):
            os.remove(self.template)
        sh("truncate", "-s", "256M", self.template)
        sh("mkfs.exfat", self.template, stdout=subprocess.DEVNULL)
        self._mount(self.template)
        make_card(self.card, n, False)
        self.done()

    def _mount(self, image):
        self.loop = subprocess.run(
            ["losetup", "-f", "--show", image], check=True,
            capture_output=True, text=True).stdout.strip()
        sh("mount.exfat-fuse", self.loop, self.card,
           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def fresh(self):
        sh("cp", "--sparse=always", self.template, self.image)
        self._mount(self.image)
        os.sync()
        return self.card

    def done(self):
        if self.loop:
            sh("fusermount", "-u", self.card)
            sh("losetup", "-d", self.loop)
            self.loop = None


class MountedCard:
    """The root of a file system mounted at `path`, emptied and filled
    anew for each run (in the virtual machine, on the kernel's drivers)."""

    def __init__(self, path, n):
        self.path = path
        self.n = n

    def fresh(self):
        for name in os.listdir(self.path):
            p = os.path.join(self.path, name)
            if os.path.isdir(p) and not os.path.islink(p):
                shutil.rmtree(p)
            else:
                os.remove(p)
        make_card(self.path, self.n, False, unopened=True)
        os.sync()
        return self.path

    def done(self):
        pass


def bench_in_guest(card, tool, floor, sizes, runs):
    """Run inside the virtual machine: tool against the floor and the floor
    with the syncs of a card without a journal, at the root of the card
    mounted at `card`; a line "kernel-bench N TOOL FLOOR RATIO SYNCED
    RATIO" (medians in seconds, ratios to each floor) per size."""
    work = tempfile.mkdtemp(prefix="clip-bench-")
    for n in sizes:
        times = rounds(MountedCard(card, n),
                       [("tool", [tool]), ("floor", [floor]),
                        ("synced", [floor, "--sync"])], runs, work,
                       expected_video(n, False), "kernel N=%d" % n)
        print("kernel-bench %d %.6f %.6f %.4f %.6f %.4f" % (
            n, statistics.median(times["tool"]),
            statistics.median(times["floor"]),
            ratio(times["tool"], times["floor"]),
            statistics.median(times["synced"]),
            ratio(times["tool"], times["synced"])), flush=True)


def bench_kernel(tool, floor, sizes, runs):
    """The kernel's own vfat and exFAT in the test suite's virtual machine
    (tests/kernel_cards.sh), one per file system, at once. Returns
    {fs: [(n, tool, floor, ratio, synced floor, ratio)]} and how the machine ran, or None and
    why it was skipped."""
    env = dict(os.environ, KERNEL_CARDS_BENCH="%s %d" % (
        ",".join("%d" % n for n in sizes), runs), KERNEL_CARDS_FLOOR=floor)
    proc = subprocess.run(
        ["sh", os.path.join(TOP, "tests", "kernel_cards.sh"), tool], env=env,
        stdin=subprocess.DEVNULL, capture_output=True, text=True)
    if proc.returncode == 77:
        return None, proc.stdout.strip().splitlines()[-1]
    if proc.returncode != 0:
        sys.exit("kernel cards bench failed:\n" + proc.stdout + proc.stderr)
    found = {}
    for m in re.finditer(r"^(vfat|exfat): kernel-bench (\d+) (\S+) (\S+) "
                         r"(\S+) (\S+) (\S+)$", proc.stdout, re.M):
        found.setdefault(m.group(1), []).append(
            (int(m.group(2)),) + tuple(float(m.group(i))
                                       for i in range(3, 8)))
    how = re.search(r"^kernel cards: kernel \S+ under (\w+)", proc.stdout,
                    re.M)
    return found, how.group(1) if how else "?"


def can_mount_fuse_exfat():
    return (os.geteuid() == 0 and shutil.which("mount.exfat-fuse") and
            shutil.which("mkfs.exfat") and shutil.which("losetup") and
            os.path.exists("/dev/fuse"))


class AcrossCard:
    """A card root on tmpfs with MP_ROOT on the disk: the clips are
    copied across, made durable, and removed."""

    def __init__(self, work):
        self.root = tempfile.mkdtemp(prefix="clip-bench-", dir="/dev/shm")
        self.template = os.path.join(self.root, "template")
        self.card = os.path.join(self.root, "card")
        self.media = os.path.join(work, "media")
        make_card(self.template, ACROSS_CLIPS, False,
                  data=os.urandom(ACROSS_MIB << 20))
        for name in os.listdir(self.template):
            if name.endswith(".THM"):
                os.remove(os.path.join(self.template, name))
        shutil.rmtree(os.path.join(self.template, "MP_ROOT"))

    def fresh(self):
        for p in (self.card, self.media):
            if os.path.exists(p):
                shutil.rmtree(p)
        sh("cp", "-al", self.template, self.card)
        os.makedirs(os.path.join(self.media, "100ANV01"))
        os.symlink(self.media, os.path.join(self.card, "MP_ROOT"))
        os.sync()
        return self.card

    def done(self):
        pass

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)
        shutil.rmtree(self.media, ignore_errors=True)


def run_timed(argv, card, out, env=None):
    with open(out, "wb") as o:
        start = time.perf_counter()
        subprocess.run(argv, cwd=card, stdin=subprocess.DEVNULL, stdout=o,
                       stderr=subprocess.DEVNULL, check=True, env=env)
        return time.perf_counter() - start


def rounds(cards, commands, runs, work, want, what, env=None):
    """Times each command `runs` times on fresh cards, in an order that
    rotates each round; checks each run's result."""
    times = {name: [] for name, _ in commands}
    for r in range(runs):
        turn = r % len(commands)
        for name, argv in commands[turn:] + commands[:turn]:
            card = cards.fresh()
            try:
                times[name].append(
                    run_timed(argv, card, os.path.join(work, "out"), env))
                check_filed(card, want, "%s at %s" % (name, what))
            finally:
                cards.done()
    return times


def peak_rss_of_tool(tool, card):
    """The tool's own peak RSS in KiB: read while it waits for Enter."""
    out = os.path.join(card, "..", "rss-out")
    with open(out, "wb") as o:
        proc = subprocess.Popen([tool], cwd=card, stdin=subprocess.PIPE,
                                stdout=o, stderr=subprocess.DEVNULL)
    done = "処理が完了しました。".encode()
    while True:
        with open(out, "rb") as f:
            if done in f.read():
                break
        time.sleep(0.05)
    with open("/proc/%d/status" % proc.pid) as f:
        hwm = int(re.search(r"VmHWM:\s+(\d+)", f.read()).group(1))
    proc.stdin.close()
    proc.wait()
    return hwm


def peak_rss_of_command(argv, card):
    log = os.path.join(card, "..", "time-log")
    subprocess.run(["/usr/bin/time", "-v", "-o", log] + argv, cwd=card,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(log) as f:
        return int(re.search(r"Maximum resident set size \(kbytes\): (\d+)",
                             f.read()).group(1))


def syscalls(argv, card):
    log = os.path.join(card, "..", "strace-log")
    subprocess.run(["strace", "-c", "-f", "-o", log] + argv, cwd=card,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    with open(log) as f:
        text = f.read()
    total = re.search(r"^\S+\s+\S+\s+\S+\s+(\d+)\s+(?:\d+\s+)?total$", text,
                      re.M)
    counts = {}
    for m in re.finditer(
            r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$", text,
            re.M):
        counts[m.group(2)] = int(m.group(1))
    return int(total.group(1)), counts


def stats(times):
    return statistics.median(times), min(times), max(times)


def ratio(a, b):
    """The median of the per-round ratios a/b: each round's two runs are
    neighbours in time."""
    return statistics.median(x / y for x, y in zip(a, b))


def bench_disk(work, tool, stand_in, floor, sizes, runs):
    setups = [("%d" % n, n, False) for n in sizes]
    setups += [("%d onto %d" % (n, FULL), n, True)
               for n in sizes if n >= 10000]
    results = {}
    for label, n, full in setups:
        cards = DiskCard(work, n, full)
        commands = [("tool", [tool]), ("floor", [floor])]
        if n <= SHELL_MAX and not full:
            commands.append(("shell", ["bash", "-c", SHELL_LOOP]))
        times = rounds(cards, commands, runs, work, expected_video(n, full),
                       "N=%s" % label)
        r = {name: stats(t) for name, t in times.items()}
        r["ratio"] = ratio(times["tool"], times["floor"])
        r["tool_calls"], r["tool_counts"] = syscalls([tool], cards.fresh())
        r["floor_calls"], r["floor_counts"] = syscalls([floor], cards.fresh())
        r["tool_rss"] = peak_rss_of_tool(tool, cards.fresh())
        card = cards.fresh()
        r["cmd_rss"] = max(
            peak_rss_of_command([stand_in, "/c", "dir /B *.mp4 > x.txt"],
                                card),
            peak_rss_of_command(
                [stand_in, "/c",
                 "dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > y.txt"],
                card))
        r["n"] = n
        results[label] = r
        print("done: disk N=%s" % label, file=sys.stderr)
    return results


def bench_exfat(work, tool, floor, sizes, runs):
    results = {}
    for n in sizes:
        cards = FuseCard(work, n)
        times = rounds(cards, [("tool", [tool]), ("floor", [floor]),
                               ("synced", [floor, "--sync"])], runs,
                       work, expected_video(n, False), "exFAT N=%d" % n)
        r = {name: stats(t) for name, t in times.items()}
        r["ratio"] = ratio(times["tool"], times["floor"])
        r["synced_ratio"] = ratio(times["tool"], times["synced"])
        card = cards.fresh()
        try:
            r["tool_calls"], r["tool_counts"] = syscalls([tool], card)
        finally:
            cards.done()
        r["n"] = n
        results["%d" % n] = r
        print("done: exFAT N=%d" % n, file=sys.stderr)
    return results


def bench_across(work, tool, runs):
    cards = AcrossCard(work)
    try:
        commands = [("tool", [tool]), ("dd", ["bash", "-c", DD_LOOP]),
                    ("cp", ["bash", "-c", CP_SYNC])]
        want = {"MAQ%05d.mp4" % (i + 1) for i in range(ACROSS_CLIPS)}
        times = rounds(cards, commands, runs, work, want, "across volumes")
    finally:
        cards.close()
    mb = ACROSS_CLIPS * ACROSS_MIB * (1 << 20) / 1e6
    r = {name: stats(t) for name, t in times.items()}
    r["mb"] = mb
    r["vs_dd"] = ratio(times["dd"], times["tool"])
    r["vs_cp"] = ratio(times["cp"], times["tool"])
    print("done: across volumes", file=sys.stderr)
    return r


def bench_fixed(work, tool, stand_in, floor):
    """Medians of 200 runs on an empty card: what a run costs before any
    clip, and the parts it is made of."""
    card = os.path.join(work, "empty")
    os.makedirs(os.path.join(card, "MP_ROOT", "100ANV01"))
    parts = [("tool, empty card", [tool]),
             ("floor, empty card", [floor]),
             ("tool --version (start and end only)", [tool, "--version"]),
             ("one stand-in listing", [stand_in, "/c",
                                       "dir /B *.mp4 > file_list.txt"]),
             ("/bin/true", ["/bin/true"])]
    out = {}
    for name, argv in parts:
        t = []
        for _ in range(200):
            start = time.perf_counter()
            subprocess.run(argv, cwd=card, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            t.append(time.perf_counter() - start)
        out[name] = statistics.median(t)
    print("done: fixed cost", file=sys.stderr)
    return out


def bench_wine(work, exe, linux_tool, runs):
    """The Windows tool under Wine at 1000 clips, in a fresh prefix; the
    Linux tool beside it on the same cards."""
    prefix = os.path.join(work, "wineprefix")
    env = dict(os.environ, WINEPREFIX=prefix, WINEDEBUG="-all")
    wine = shutil.which("wine") or shutil.which("wine64")
    subprocess.run([wine, "wineboot", "-i"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    subprocess.run([wine, "cmd", "/c", "exit"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    n = 1000
    cards = DiskCard(work, n, False)
    times = rounds(cards, [("wine", [wine, exe]), ("linux", [linux_tool])],
                   runs, work, expected_video(n, False), "Wine N=1000",
                   env=env)
    print("done: Wine", file=sys.stderr)
    return {"n": n, "wine": stats(times["wine"]),
            "linux": stats(times["linux"])}


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="100,1000,10000,100000")
    ap.add_argument("--card-sizes", default="1000,10000")
    ap.add_argument("--work", default=None)
    ap.add_argument("--skip", default="")
    ap.add_argument("--prebuilt", metavar="DIR",
                    help="time the build in DIR instead of this tree's")
    ap.add_argument("--results", default=os.path.join(BENCH, "results.md"),
                    help="where the tables go (the plot only with the "
                    "default)")
    ap.add_argument("--kernel-sizes", default="1000")
    # Inside the virtual machine only: the card's mount point and the
    # programs to time there.
    ap.add_argument("--in-guest", metavar="CARD")
    ap.add_argument("--tool")
    ap.add_argument("--floor")
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]
    card_sizes = [int(s) for s in args.card_sizes.split(",") if s]
    kernel_sizes = [int(s) for s in args.kernel_sizes.split(",") if s]
    skip = set(args.skip.split(","))
    if args.in_guest:
        bench_in_guest(args.in_guest, args.tool, args.floor, kernel_sizes,
                       args.runs)
        return

    work = tempfile.mkdtemp(prefix="clip-bench-", dir=args.work)
    try:
        tool, stand_in, floor = build(work, args.prebuilt)
        results = {"disk": bench_disk(work, tool, stand_in, floor, sizes,
                                      args.runs)}
        if "exfat" in skip:
            pass
        elif can_mount_fuse_exfat():
            results["exfat"] = bench_exfat(work, tool, floor, card_sizes,
                                           args.runs)
        else:
            results["exfat_skipped"] = ("needs root, /dev/fuse, exfat-fuse, "
                                        "exfatprogs and losetup")
        if "kernel" not in skip:
            results["kernel"], results["kernel_how"] = bench_kernel(
                tool, floor, kernel_sizes, 3)
            print("done: kernel cards", file=sys.stderr)
        if "across" not in skip:
            results["across"] = bench_across(work, tool, max(3, args.runs - 2))
        results["fixed"] = bench_fixed(work, tool, stand_in, floor)
        exe = None if "wine" in skip else build_windows()
        if exe:
            results["wine"] = bench_wine(work, exe, tool, 3)
        report(results, sizes, args.runs, args.results)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fmt_time(s):
    return "%.3f s" % s


def fmt_stats(t):
    return "%s (%s–%s)" % tuple(fmt_time(x) for x in t)


def report(results, sizes, runs, path):
    lines = []
    out = lines.append
    out("Machine: %s, %d cores, %s; %d runs each, the order rotated each "
        "round; median (min–max); ratios are medians of each round's own."
        % (platform.processor() or platform.machine(), os.cpu_count(),
           platform.platform(), runs))
    out("")
    out("On the disk (ext4):")
    out("")
    out("| N clips | tool | floor | shell `mv -n` | tool per clip | "
        "tool/floor | shell/tool | syscalls/clip tool | floor | beyond floor "
        "| tool RSS | stand-in RSS |")
    out("|---|---|---|---|---|---|---|---|---|---|---|---|")
    disk = results["disk"]
    for label, r in disk.items():
        n = r["n"]
        tool, shell = r["tool"], r.get("shell")
        out("| %s | %s | %s | %s | %.1f µs | %.3f | %s | %.2f | %.2f | %.2f "
            "| %d KiB | %d KiB |" % (
                label, fmt_stats(tool), fmt_stats(r["floor"]),
                fmt_stats(shell) if shell else "—", tool[0] / n * 1e6,
                r["ratio"], "%.0f" % (shell[0] / tool[0]) if shell else "—",
                r["tool_calls"] / n, r["floor_calls"] / n,
                (r["tool_calls"] - r["floor_calls"]) / n, r["tool_rss"],
                r["cmd_rss"]))
    out("")
    for a, b in [("10000", "100000"),
                 ("10000 onto 50000", "100000 onto 50000")]:
        if a in disk and b in disk:
            out("Scaling %s → %s: tool ×%.2f, floor ×%.2f; tool RSS %+d KiB"
                % (a, b, disk[b]["tool"][0] / disk[a]["tool"][0],
                   disk[b]["floor"][0] / disk[a]["floor"][0],
                   disk[b]["tool_rss"] - disk[a]["tool_rss"]))
    label = "10000" if "10000" in disk else next(iter(disk))
    tc, fc = disk[label]["tool_counts"], disk[label]["floor_counts"]
    n = disk[label]["n"]
    extra = sorted(((tc.get(k, 0) - fc.get(k, 0)) / n, k)
                   for k in set(tc) | set(fc))
    out("")
    out("System calls per clip beyond the floor at N=%s: %s" % (
        label, ", ".join("%s %+.3f" % (k, v) for v, k in reversed(extra)
                         if abs(v) >= 0.001)))

    out("")
    out("At the root of an exFAT image through exfat-fuse (the floor: lstat, "
        "then rename, once renameat2 has refused the flag; with syncs: each "
        "file, then its new folder and the one it left, synced after its "
        "rename, as a card without a journal needs):")
    out("")
    if "exfat" in results:
        out("| N clips | tool | floor | floor with syncs | tool per clip | "
            "tool/floor | tool/floor with syncs | renameat2 | link | "
            "lstat/newfstatat | rename | fsync |")
        out("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for label, r in results["exfat"].items():
            c = r["tool_counts"]
            out("| %s | %s | %s | %s | %.1f µs | %.3f | %.3f | %d | %d | %d "
                "| %d | %d |" % (
                label, fmt_stats(r["tool"]), fmt_stats(r["floor"]),
                fmt_stats(r["synced"]), r["tool"][0] / r["n"] * 1e6,
                r["ratio"], r["synced_ratio"],
                c.get("renameat2", 0), c.get("link", 0) + c.get("linkat", 0),
                c.get("lstat", 0) + c.get("newfstatat", 0),
                c.get("rename", 0), c.get("fsync", 0)))
    else:
        out("Skipped: %s." % results.get("exfat_skipped", "not asked for"))

    if "kernel" in results:
        out("")
        k = results["kernel"]
        if k is None:
            out("On the kernel's own vfat and exFAT: skipped (%s)."
                % results["kernel_how"])
        else:
            out("At the root of a card on the kernel's own vfat (mounted with "
                "flush, as a desktop does) and exFAT, in a virtual machine "
                "under %s; for scale only: emulated, these times are not "
                "comparable with the host's (medians of 3 rounds):"
                % ("emulation (TCG)" if results["kernel_how"] == "tcg"
                   else results["kernel_how"].upper()))
            out("")
            out("| file system | N clips | tool | floor | floor with syncs | "
                "tool per clip | floor per clip | with syncs per clip | "
                "tool/floor | tool/floor with syncs |")
            out("|---|---|---|---|---|---|---|---|---|---|")
            for fs in ("vfat", "exfat"):
                for n, t, fl, r, sy, sr in k.get(fs, []):
                    out("| %s | %d | %s | %s | %s | %.0f µs | %.0f µs | "
                        "%.0f µs | %.3f | %.3f |" % (
                            fs, n, fmt_time(t), fmt_time(fl), fmt_time(sy),
                            t / n * 1e6, fl / n * 1e6, sy / n * 1e6, r, sr))

    if "across" in results:
        a = results["across"]
        out("")
        out("Across volumes: %d clips of %d MiB from tmpfs onto the disk, "
            "each made durable before its source goes:" % (ACROSS_CLIPS,
                                                           ACROSS_MIB))
        out("")
        out("| command | time | MB/s | tool's throughput relative to it |")
        out("|---|---|---|---|")
        for name, label, rel in [
                ("tool", "tool", None),
                ("dd", "`dd conv=fsync` + `rm`, per clip", a["vs_dd"]),
                ("cp", "`cp`, then `sync` + `rm`", a["vs_cp"])]:
            out("| %s | %s | %.0f | %s |" % (
                label, fmt_stats(a[name]), a["mb"] / a[name][0],
                "%.2f×" % rel if rel else "—"))

    f = results["fixed"]
    out("")
    out("Fixed cost, on an empty card (median of 200 runs each):")
    out("")
    out("| run | time |")
    out("|---|---|")
    for name, t in f.items():
        out("| %s | %.2f ms |" % (name, t * 1e3))

    if "wine" in results:
        w = results["wine"]
        out("")
        out("For scale only: the Windows build under Wine at %d clips, %s; "
            "the Linux tool on the same cards, %s." % (
                w["n"], fmt_stats(w["wine"]), fmt_stats(w["linux"])))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(path, "w") as f:
        f.write(text)
    if os.path.abspath(path) == os.path.join(BENCH, "results.md"):
        plot(results, sizes)


def plot(results, sizes):
    data = os.path.join(BENCH, "results.dat")
    exfat = results.get("exfat", {})
    with open(data, "w") as f:
        f.write("# N tool floor shell exfat_tool exfat_floor\n")
        for n in sorted(set(sizes) | {int(k) for k in exfat}):
            r = results["disk"].get("%d" % n, {})
            e = exfat.get("%d" % n, {})

            def col(d, k):
                return "%f" % d[k][0] if k in d else "NaN"
            f.write("%d %s %s %s %s %s\n" % (
                n, col(r, "tool"), col(r, "floor"), col(r, "shell"),
                col(e, "tool"), col(e, "floor")))
    if not shutil.which("gnuplot"):
        print("no gnuplot: plot skipped", file=sys.stderr)
        return
    script = """
set terminal pngcairo size 800,500
set output '%s'
set logscale xy
set xlabel 'clips filed (N)'
set ylabel 'seconds (median)'
set key top left
set grid
plot '%s' using 1:2 with linespoints title 'clip-transfer, ext4', \\
     '' using 1:3 with linespoints title 'floor, ext4', \\
     '' using 1:4 with linespoints title 'shell loop of mv -n, ext4', \\
     '' using 1:5 with linespoints title 'clip-transfer, exFAT (FUSE)', \\
     '' using 1:6 with linespoints title 'floor, exFAT (FUSE)'
""" % (os.path.join(BENCH, "time-vs-n.png"), data)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


if __name__ == "__main__":
    main()
