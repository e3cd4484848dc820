#!/usr/bin/env python3
"""Times clip-transfer against the floor of its job and against a plain
shell loop of `mv -n`, on fresh card folders of N clips (half with THM
files), and writes a table and a plot.

Usage: bench/run.py [--runs R] [--sizes N,N,...] [--work DIR]

Each round runs every command once, in turn, so that a noisy machine
slows them alike; the card folder is made anew (hard links from a
template) before each run, outside the timing.
"""

import argparse
import os
import platform
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(TOP, "bench")
FULL = 50000  # clips already in the video folder, for the "full" runs
SHELL_MAX = 1000  # the shell loop is too slow to time beyond this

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


def sh(*args, **kw):
    return subprocess.run(list(args), check=True, **kw)


def build(work):
    build_dir = os.path.join(TOP, "build-bench")
    sh("cmake", "-S", TOP, "-B", build_dir, "-DCMAKE_BUILD_TYPE=Release",
       "-DBUILD_TESTING=OFF", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", build_dir, "--parallel", stdout=subprocess.DEVNULL)
    floor = os.path.join(work, "floor")
    sh("cc", "-O2", "-o", floor, os.path.join(BENCH, "floor.c"))
    return (os.path.join(build_dir, "clip-transfer"),
            os.path.join(build_dir, "clip-transfer-cmd"), floor)


def make_template(path, n, full):
    video = os.path.join(path, "MP_ROOT", "100ANV01")
    os.makedirs(video)
    for i in range(n):
        open(os.path.join(path, "clip%06d.mp4" % i), "w").close()
        if i % 2 == 0:
            open(os.path.join(path, "clip%06d.THM" % i), "w").close()
    if full:
        for i in range(1, FULL + 1):
            open(os.path.join(video, "MAQ%05d.mp4" % i), "w").close()


def fresh(template, card):
    if os.path.exists(card):
        shutil.rmtree(card)
    sh("cp", "-al", template, card)


def filed(card):
    return len(os.listdir(os.path.join(card, "MP_ROOT", "100ANV01")))


def run_timed(argv, card, out):
    with open(out, "wb") as o:
        start = time.perf_counter()
        subprocess.run(argv, cwd=card, stdin=subprocess.DEVNULL, stdout=o,
                       stderr=subprocess.DEVNULL, check=True)
        return time.perf_counter() - start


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
    for m in re.finditer(r"^\s*[\d.]+\s+[\d.]+\s+\d+\s+(\d+)\s+(?:\d+\s+)?(\w+)$",
                         text, re.M):
        counts[m.group(2)] = int(m.group(1))
    return int(total.group(1)), counts


def stats(times):
    return statistics.median(times), min(times), max(times)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--sizes", default="1000,10000,100000")
    ap.add_argument("--work", default=None)
    args = ap.parse_args()
    sizes = [int(s) for s in args.sizes.split(",")]

    work = tempfile.mkdtemp(prefix="clip-bench-", dir=args.work)
    try:
        tool, stand_in, floor = build(work)
        # (label, N, video folder full?)
        setups = [("%d" % n, n, False) for n in sizes]
        setups += [("%d onto %d" % (n, FULL), n, True)
                   for n in sizes if n >= 10000]
        results = {}
        for label, n, full in setups:
            template = os.path.join(work, "template")
            if os.path.exists(template):
                shutil.rmtree(template)
            make_template(template, n, full)
            card = os.path.join(work, "card")
            expected = n + (n + 1) // 2 + (FULL if full else 0)
            commands = [("tool", [tool]), ("floor", [floor])]
            if n <= SHELL_MAX and not full:
                commands.append(("shell", ["bash", "-c", SHELL_LOOP]))
            times = {name: [] for name, _ in commands}
            for _ in range(args.runs):
                for name, argv in commands:
                    fresh(template, card)
                    t = run_timed(argv, card, os.path.join(work, "out"))
                    if filed(card) != expected:
                        sys.exit("%s filed %d files of %d at N=%s"
                                 % (name, filed(card), expected, label))
                    times[name].append(t)
            r = {name: stats(t) for name, t in times.items()}
            fresh(template, card)
            r["tool_calls"], r["tool_counts"] = syscalls([tool], card)
            fresh(template, card)
            r["floor_calls"], r["floor_counts"] = syscalls([floor], card)
            fresh(template, card)
            r["tool_rss"] = peak_rss_of_tool(tool, card)
            fresh(template, card)
            r["cmd_rss"] = max(
                peak_rss_of_command([stand_in, "/c", "dir /B *.mp4 > x.txt"],
                                    card),
                peak_rss_of_command(
                    [stand_in, "/c",
                     "dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > y.txt"],
                    card))
            r["n"] = n
            results[label] = r
            print("done: N=%s" % label, file=sys.stderr)
        report(results, sizes, args.runs)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def fmt_time(s):
    return "%.3f s" % s


def report(results, sizes, runs):
    lines = []
    out = lines.append
    out("Machine: %s, %d cores, %s; %d alternating runs each; "
        "median (min–max)." % (platform.processor() or platform.machine(),
                              os.cpu_count(), platform.platform(), runs))
    out("")
    out("| N clips | tool | floor | shell `mv -n` | tool per clip | "
        "tool/floor | shell/tool | syscalls/clip tool | floor | beyond floor "
        "| tool RSS | stand-in RSS |")
    out("|---|---|---|---|---|---|---|---|---|---|---|---|")
    for label, r in results.items():
        n = r["n"]
        tool, floor = r["tool"], r["floor"]
        shell = r.get("shell")
        out("| %s | %s (%s–%s) | %s (%s–%s) | %s | %.1f µs | %.2f | %s | "
            "%.2f | %.2f | %.2f | %d KiB | %d KiB |" % (
                label, fmt_time(tool[0]), fmt_time(tool[1]),
                fmt_time(tool[2]), fmt_time(floor[0]), fmt_time(floor[1]),
                fmt_time(floor[2]),
                "%s (%s–%s)" % tuple(fmt_time(x) for x in shell)
                if shell else "—",
                tool[0] / n * 1e6, tool[0] / floor[0],
                "%.0f" % (shell[0] / tool[0]) if shell else "—",
                r["tool_calls"] / n, r["floor_calls"] / n,
                (r["tool_calls"] - r["floor_calls"]) / n, r["tool_rss"],
                r["cmd_rss"]))
    out("")
    for a, b in [("10000", "100000"), ("10000 onto 50000", "100000 onto 50000")]:
        if a in results and b in results:
            out("Scaling %s → %s: tool ×%.2f, floor ×%.2f" % (
                a, b, results[b]["tool"][0] / results[a]["tool"][0],
                results[b]["floor"][0] / results[a]["floor"][0]))
    label = "10000" if "10000" in results else next(iter(results))
    tc, fc = results[label]["tool_counts"], results[label]["floor_counts"]
    n = results[label]["n"]
    extra = sorted(((tc.get(k, 0) - fc.get(k, 0)) / n, k)
                   for k in set(tc) | set(fc))
    out("")
    out("System calls per clip beyond the floor at N=%s: %s" % (label, ", ".join(
        "%s %+.3f" % (k, v) for v, k in reversed(extra) if abs(v) >= 0.001)))
    text = "\n".join(lines) + "\n"
    print(text)
    with open(os.path.join(BENCH, "results.md"), "w") as f:
        f.write(text)
    plot(results, sizes)


def plot(results, sizes):
    data = os.path.join(BENCH, "results.dat")
    with open(data, "w") as f:
        f.write("# N tool floor shell\n")
        for n in sizes:
            r = results["%d" % n]
            shell = r.get("shell")
            f.write("%d %f %f %s\n" % (n, r["tool"][0], r["floor"][0],
                                       "%f" % shell[0] if shell else "NaN"))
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
plot '%s' using 1:2 with linespoints title 'clip-transfer', \\
     '' using 1:3 with linespoints title 'floor (renames only)', \\
     '' using 1:4 with linespoints title 'shell loop of mv -n'
""" % (os.path.join(BENCH, "time-vs-n.png"), data)
    subprocess.run(["gnuplot"], input=script.encode(), check=True)


if __name__ == "__main__":
    main()
