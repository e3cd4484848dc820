#!/usr/bin/env python3
"""Prints the one summary that ends scripts/test.sh: each suite passed,
failed or skipped, and the reason for every skip, from the suites' ctest
JUnit files. Exit status 0 when nothing failed, 1 otherwise.

Usage: test_summary.py RESULTS_DIR

RESULTS_DIR holds `suites`, one line per suite run: its name, then
`ok`, `failed STEP; see LOG` or `skipped REASON`; and NAME.xml, ctest's JUnit
output for each suite that got as far as its tests."""

import os
import re
import sys
import xml.etree.ElementTree as ET

# A line in which a test says what it skipped: "skipped: no /dev/fuse",
# "skip CASE: reason", maybe after the name of a part ("vfat: skip ...").
SKIP_LINE = re.compile(r"^\s*(?:[\w.-]+: )?skip(?:ped)?\b:?\s*(.*)$",
                       re.IGNORECASE)


def skip_reasons(output):
    """The reason of each thing a test's output says it skipped: a case, a
    place, or the whole test."""
    lines = output.splitlines()
    found = []
    for m in map(SKIP_LINE.match, lines):
        if m:
            # "CASE: reason" or "reason": case names hold ": " too, and
            # reasons never do.
            found.append(m.group(1).rsplit(": ", 1)[-1])
    # GoogleTest: "file.cpp:12: Skipped" followed by the message.
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and lines[i + 1].strip():
            found.append(lines[i + 1].strip())
    return found


# A line in which a test says a case failed: "FAIL CASE", maybe after the
# name of a part ("vfat: FAIL ..."); the next line, indented, its error.
FAIL_LINE = re.compile(r"^((?:[\w.-]+: )?)FAIL\s+(.*)$")


def failures(output, most=10):
    """What a test's output says failed, a line each: the case and the
    first line of its error; at most `most` of them, each once."""
    lines = output.splitlines()
    found = []
    for i, line in enumerate(lines):
        m = FAIL_LINE.match(line)
        if not m:
            continue
        text = m.group(2)
        if i + 1 < len(lines):
            rest = lines[i + 1][len(m.group(1)):]
            if rest.startswith("    ") and lines[i + 1].startswith(
                    m.group(1)):
                text += ": " + rest.strip()
        if text not in found:
            found.append(text)
    if len(found) > most:
        found = found[:most] + ["and %d more" % (len(found) - most)]
    return found


def last_line(output):
    lines = [l.strip() for l in output.splitlines() if l.strip()]
    return lines[-1] if lines else ""


def is_unit_test(name):
    # GoogleTest's tests are registered as Suite.Test; the others by name.
    return "." in name


def grouped(reasons):
    """Each reason once, with how many times it was given."""
    counts = {}
    for r in reasons:
        counts[r] = counts.get(r, 0) + 1
    return ["%s%s" % ("%d× " % n if n > 1 else "", r)
            for r, n in counts.items()]


def summarize(path):
    """Prints the lines for one suite's JUnit file; returns whether every
    test in it passed or was skipped, and how many cases were skipped."""
    tests = ET.parse(path).getroot().findall("testcase")
    unit = {"run": 0, "fail": 0, "notrun": 0}
    unit_skips = []
    rows = []  # (name, word, skip reasons, failures)
    skipped_cases = 0
    for t in tests:
        name = t.get("name")
        status = t.get("status")
        out = t.findtext("system-out") or ""
        reasons = skip_reasons(out)
        failed = []
        if status == "run":
            word = "passed"
        elif status == "fail":
            word = "FAILED"
            failed = failures(out)
        else:
            word = "skipped"
            skipped = t.find("skipped")
            reasons = reasons or [last_line(out) or (
                skipped.get("message") if skipped is not None else "")
                or "not run"]
        if is_unit_test(name):
            unit[status if status in unit else "notrun"] += 1
            if word == "skipped":
                unit_skips.append("%s: %s" % (name, reasons[0]))
            elif word == "FAILED":
                rows.append((name, word, [], failed))
            continue
        skipped_cases += len(reasons)
        rows.append((name, word, reasons, failed))
    total = sum(unit.values())
    if total:
        skipped_cases += unit["notrun"]
        word = "FAILED" if unit["fail"] else "passed"
        counts = "%d passed" % unit["run"]
        if unit["fail"]:
            counts += ", %d failed" % unit["fail"]
        if unit["notrun"]:
            counts += ", %d skipped" % unit["notrun"]
        print("  %-20s %s (%s)" % ("unit tests", word, counts))
        for line in unit_skips:
            print("  %-20s   skipped %s" % ("", line))
    for name, word, reasons, failed in rows:
        if reasons and word != "skipped":
            word += " (%d skipped)" % len(reasons)
        print("  %-20s %s" % (name, word))
        for line in failed:
            print("  %-20s   FAIL %s" % ("", line))
        for line in grouped(reasons):
            print("  %-20s   skipped: %s" % ("", line))
    ok = not any(w == "FAILED" for _, w, _, _ in rows) and not unit["fail"]
    return ok, skipped_cases


def main():
    results = sys.argv[1]
    print()
    print("==> Summary")
    ok = True
    failed = []
    skipped_cases = 0
    skipped_suites = []
    with open(os.path.join(results, "suites")) as f:
        runs = [line.rstrip("\n").split(" ", 2) for line in f if line.strip()]
    for run in runs:
        name, state = run[0], run[1]
        rest = run[2] if len(run) > 2 else ""
        xml = os.path.join(results, name + ".xml")
        if state == "skipped":
            print("%s: skipped: %s" % (name, rest))
            skipped_suites.append(name)
            continue
        if state == "failed" and not os.path.exists(xml):
            print("%s: FAILED at its %s" % (name, rest))  # with its log
            ok = False
            failed.append(name)
            continue
        print("%s:" % name)
        passed, skipped = summarize(xml)
        skipped_cases += skipped
        if state == "failed":
            print("  the whole output: %s" % rest.split("see ", 1)[-1])
        if not passed or state == "failed":
            ok = False
            failed.append(name)
    print()
    skips = "%d case%s skipped" % (skipped_cases,
                                   "" if skipped_cases == 1 else "s")
    if skipped_suites:
        skips += ", and the suite%s %s" % (
            "" if len(skipped_suites) == 1 else "s", ", ".join(skipped_suites))
    if ok:
        print("All suites passed; %s." % skips)
        return 0
    print("FAILED: %s; %s." % (", ".join(failed), skips))
    return 1


if __name__ == "__main__":
    sys.exit(main())
