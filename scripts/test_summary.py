#!/usr/bin/env python3
"""Prints the one summary that ends scripts/test.sh: each suite passed,
failed or skipped, and the reason for every skip, from the suites' ctest
JUnit files. Exit status 0 when nothing failed, 1 otherwise.

Usage: test_summary.py RESULTS_DIR

RESULTS_DIR holds `suites`, one line per suite run: its name, then
`ok`, `failed STEP` or `skipped REASON`; and NAME.xml, ctest's JUnit
output for each suite that got as far as its tests."""

import os
import re
import sys
import xml.etree.ElementTree as ET

# A line in which a test says what it skipped: "skipped: no /dev/fuse",
# "skip CASE: reason", maybe after the name of a part ("vfat: skip ...").
SKIP_LINE = re.compile(r"^\s*((?:[\w.-]+: )?skip(ped)?\b.*)$", re.IGNORECASE)


def skip_lines(output):
    """The lines of a test's output that report something skipped."""
    lines = output.splitlines()
    found = [m.group(1) for m in map(SKIP_LINE.match, lines) if m]
    # GoogleTest: "file.cpp:12: Skipped" followed by the message.
    for i, line in enumerate(lines[:-1]):
        if line.endswith(": Skipped") and lines[i + 1].strip():
            found.append("skipped: " + lines[i + 1].strip())
    return found


def last_line(output):
    lines = [l.strip() for l in output.splitlines() if l.strip()]
    return lines[-1] if lines else ""


def is_unit_test(name):
    # GoogleTest's tests are registered as Suite.Test; the others by name.
    return "." in name


def summarize(path):
    """Prints the lines for one suite's JUnit file; returns whether every
    test in it passed or was skipped."""
    tests = ET.parse(path).getroot().findall("testcase")
    unit = {"run": 0, "fail": 0, "notrun": 0}
    rows = []  # (name, word, details)
    for t in tests:
        name = t.get("name")
        status = t.get("status")
        out = t.findtext("system-out") or ""
        if status == "run":
            word, details = "passed", skip_lines(out)
        elif status == "fail":
            word, details = "FAILED", []
        else:
            found = skip_lines(out)
            skipped = t.find("skipped")
            why = found or [last_line(out) or
                            (skipped.get("message") if skipped is not None
                             else "") or "not run"]
            word, details = "skipped", why
        if is_unit_test(name):
            unit[status if status in unit else "notrun"] += 1
            if word != "passed" or details:
                rows.append((name, word, details))
        else:
            rows.append((name, word, details))
    total = sum(unit.values())
    if total:
        word = "FAILED" if unit["fail"] else "passed"
        counts = "%d passed" % unit["run"]
        if unit["fail"]:
            counts += ", %d failed" % unit["fail"]
        if unit["notrun"]:
            counts += ", %d skipped" % unit["notrun"]
        print("  %-22s %s (%s)" % ("unit tests", word, counts))
    for name, word, details in rows:
        if word == "skipped":
            why = re.sub(r"^skip(ped)?:\s*", "", details[0], flags=re.I)
            print("  %-22s skipped: %s" % (name, why))
            for line in details[1:]:
                print("  %-22s   %s" % ("", line))
            continue
        print("  %-22s %s" % (name, word))
        for line in details:
            print("  %-22s   %s" % ("", line))
    return not any(w == "FAILED" for _, w, _ in rows) and not unit["fail"]


def main():
    results = sys.argv[1]
    print()
    print("==> Summary")
    ok = True
    failed = []
    with open(os.path.join(results, "suites")) as f:
        runs = [line.rstrip("\n").split(" ", 2) for line in f if line.strip()]
    for run in runs:
        name, state = run[0], run[1]
        rest = run[2] if len(run) > 2 else ""
        xml = os.path.join(results, name + ".xml")
        if state == "skipped":
            print("%s: skipped: %s" % (name, rest))
            continue
        if state == "failed" and not os.path.exists(xml):
            print("%s: FAILED at its %s" % (name, rest))
            ok = False
            failed.append(name)
            continue
        print("%s:" % name)
        if not summarize(xml) or state == "failed":
            ok = False
            failed.append(name)
    print()
    if ok:
        print("All suites passed.")
        return 0
    print("FAILED: %s" % ", ".join(failed))
    return 1


if __name__ == "__main__":
    sys.exit(main())
