#!/usr/bin/env python3
"""End-to-end cases for clip-transfer: each runs the built tool in a fresh
folder laid out as a card, then compares the exact console bytes and every
file left behind. How to add a case: see harness.py.

The table comes last, each row saying what its card holds, how it runs and
what it wants; before it, in sections, what rows share: the card's
contents, the runs' injections, the tool's words, set-ups, acts done while
a run is held, steps before a run, checks, and rows made alike.

Usage: e2e.py --tool PATH [--root DIR] [--portable] [-k TEXT]

--root DIR   run each case with the empty folder DIR as the card root (a
             mounted card image, say), emptied again after each case
--portable   only the cases whose names every card file system can hold
-k TEXT      only the cases whose name contains TEXT
--wine WINE  run the tool (a Windows build) under WINE, with the Windows
             console's encoding and line ends; only the portable cases
--locale LOCALE
             with --wine: run Wine in this Unix locale (ja_JP.UTF-8: code
             page 932), and the cases meant for it
--case NAME  only the case called NAME
--names      list the cases' names, one a line, and run none
--other-volume DIR
             where the cases that keep MP_ROOT on another volume than the
             card root put it (default: /dev/shm, where that is another
             file system)
--elsewhere  only those cases
--no-elsewhere
             all but those cases
"""

import argparse
import dataclasses
import fcntl
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from typing import Callable, Mapping, Optional, Sequence

from harness import (ANY_CONTENT, BUSY, DONE, FAT_TYPES, INTERRUPTED,
                     MOVE_CALL, NOBODY, NO_JOURNAL_TYPES, NO_VIDEO_FOLDER,
                     OUTPUT_IN_FILE, PLAN_FOREIGN, POSIX, REASON, SKIP,
                     THM_MISSING, VIDEO, Card, ExfatCard, Fifo, Link, Report,
                     RootEntries, Run, Skip, Volume, card_damaged,
                     card_read_only, console_regex, copy_differs,
                     data_start_of, device_of, drop_caches, filed, finished,
                     folds_case, fs_type, has_links, list_failed,
                     list_not_removed, medium_gone, not_moved, open_anywhere,
                     plan_failed, plan_lost, plan_not_written, plan_unreadable,
                     run_during, run_tool, scratch, thm_failed,
                     tree_difference, video_failed, wine_console)


# -----------------------------------------------------------------------
# What a row says beyond its files: where it runs, on what medium, and
# where its run is held.


@dataclasses.dataclass(frozen=True)
class Where:
    """Where a case means something: for the POSIX build, for the Windows
    one (under Wine, in `locale` alone where given; "": the C locale), and
    on card images (names every card file system holds)."""
    posix: bool = True
    windows: bool = True
    cards: bool = True
    locale: Optional[str] = None


EVERYWHERE = Where()
POSIX_BUILD = Where(windows=False)

# Names no card file system holds, or a disk's own behaviour: the POSIX
# build in a folder on the disk.
DISK = Where(windows=False, cards=False)
WINDOWS_BUILD = Where(posix=False)


def windows_in(locale):
    """The Windows build under Wine in Unix locale `locale`."""
    return Where(posix=False, locale=locale)


@dataclasses.dataclass(frozen=True)
class Medium:
    """What the card is, where not the folder the run is given: MP_ROOT a
    link to another volume, a fresh tmpfs of `size`, or an exFAT image."""
    elsewhere: bool = False
    size: Optional[str] = None
    exfat: bool = False


THE_CARD = Medium()
ELSEWHERE = Medium(elsewhere=True)  # MP_ROOT on another volume
EXFAT = Medium(exfat=True)


def tmpfs(size):
    """A card root of its own: a fresh tmpfs of `size` ("1M")."""
    return Medium(size=size)


@dataclasses.dataclass(frozen=True)
class Stop:
    """A hold of the case's run: it stops itself (a SIGSTOP that strace
    injects) just after the `when`-th `call` (None: after each one), and
    `then(tool, card, pid)` runs while it stands still, however long that
    takes; then it is continued. With `path`, only a stop after a call on
    a file whose path holds it counts (for execve: a process whose command
    line holds it). `then` returns None, or what else it ran and what went
    wrong: ([(CompletedProcess, expected output)], [problem])."""
    call: str
    then: Callable
    when: Optional[int] = 1
    path: Optional[str] = None

    def injection(self):
        """The strace injection that makes the stops."""
        return "%s:signal=SIGSTOP%s" % (
            self.call, "" if self.when is None else ":when=%d" % self.when)


@dataclasses.dataclass(kw_only=True)
class Case:
    """One end-to-end case; see harness.py for each field."""
    name: str = dataclasses.field(kw_only=False)
    # What is wanted: the console output (None: see check) and every file
    # afterwards (None: see check).
    out: Optional[Sequence]
    after: Optional[Mapping]
    # What the card holds: its root, its video folder (None: no MP_ROOT).
    card: Mapping = dataclasses.field(default_factory=dict)
    video: Optional[Mapping] = dataclasses.field(default_factory=dict)
    medium: Medium = THE_CARD
    # What is run: first each step of `before`, a Run (to its end, its
    # output not looked at) or a change to the card (card) -> None; then
    # the case's run, held where `during` says.
    run: Run = dataclasses.field(default_factory=Run)
    before: Sequence = ()
    during: Optional[Stop] = None
    setup: Optional[Callable] = None
    check: Optional[Callable] = None
    # What is wanted instead where the media tree's file system takes names
    # differing only in case for one: (out, after); where it has no hard
    # links: out.
    folded: Optional[tuple] = None
    linkless: Optional[Sequence] = None
    where: Where = EVERYWHERE


# -----------------------------------------------------------------------
# What a card holds: contents that tell every file apart, names, and the
# layouts rows share.


# File contents: each unique, so that every file can be told apart.
def clip_data(name):
    """The clip first called `name`."""
    return b"video of " + os.fsencode(name)


def thm_data(name):
    """The thumbnail first called `name`."""
    return b"thumbnail of " + os.fsencode(name)


def old_file(name):
    """A file that was in the video folder before the run."""
    return b"old " + os.fsencode(name)


def video_file(n):
    """Where clip number `n` is filed."""
    return "%s/MAQ%05d.mp4" % (VIDEO, n)


def thm_file(n):
    return "%s/MAQ%05d.THM" % (VIDEO, n)


def in_name_order(names):
    return sorted(names, key=lambda s: (s.lower(), s))


def clips(names, thm=()):
    """Card files: a clip of each name, and a THM of each in `thm`."""
    files = {n: clip_data(n) for n in names}
    files.update((n[:-3] + "THM", thm_data(n)) for n in thm)
    return files


HOSTILE = ["a b.mp4", "a&b.mp4", "100%.mp4", "%PATH%.mp4", "x^y.mp4",
           "it's.mp4", 'say "hi".mp4', "$(touch pwned).mp4", "`id`.mp4",
           "-n.mp4", "--help.mp4", "semi;colon.mp4", "pipe|less.mp4",
           "!bang!.mp4", "(paren).mp4", "star*.mp4", "back\\slash.mp4"]

# No name here starts with "-": Wine's cmd sorts as if the hyphen weren't
# there, where Windows and the stand-in don't.
CARD_SAFE = ["a b.mp4", "a&b.mp4", "100%.mp4", "x^y.mp4", "it's.mp4",
             "(paren).mp4", "!bang!.mp4", "semi;colon.mp4"]
LONG = "L" * 251 + ".mp4"

# A folder whose path is longer than a Windows working folder can be.
DEEP = "d" * 120 + "/" + "e" * 120
SJIS = os.fsdecode(b"\x83\x4e\x83\x8a\x83\x62\x83\x76.mp4")

# Names a card could never hold, filed from a disk folder under the tool's
# own.
CARD_ILLEGAL = ["a:b.mp4", "what?.mp4", "x<y>.mp4", "pipe|.mp4",
                'q"uote.mp4']
BIG = bytes(range(256)) * 8192 + b"end"  # 2 MiB and a bit: several blocks
FULL_FOLDER = {"MAQ%05d.%s" % (i, ext): old_file(str(i))
               for i in range(1, 50001) for ext in ("mp4", "THM")}
MANY = ["c%05d.mp4" % i for i in range(20000)]

# Clip 101's name taken by a folder, which the stand-in's listing leaves
# out: numbering continues after 42, and clip 101 can't be filed. (Windows
# lists folders too, and would number from 201.)
TAKEN_101 = {"MAQ00042.mp4": old_file("42"),
             "MAQ00101.mp4/kept": old_file("101")}
TAKEN_101_AFTER = {VIDEO + "/" + n: d for n, d in TAKEN_101.items()}

# Where a link named file_list.txt points: outside the card.
OUTSIDE = os.path.join(scratch(), "notes.txt")
OUTSIDE_NOTES = b"my notes\n"

# Clip names with terminal control bytes: ESC [2K erases the line.
CONTROL_NAME = "\x1b[2Kbad\a.mp4"
CONTROL_SHOWN = "?[2Kbad?.mp4"
CLIPS_LONG = ["full card clip %03d with a long name.mp4" % i
              for i in range(200)]
NEWER = b"newer bytes under the old name"
FAT_LIMIT = 4 << 30
CLOSED_PIPE_CLIPS = ["c%04d.mp4" % i for i in range(3000)]

# Names under Wine in code page 932 (--locale ja_JP.UTF-8) and 1252 (C).
JA = "ja_JP.UTF-8"

# "¥" is 0x5C in code page 932: an absolute name, to a folder off the card.
VICTIM = "/tmp/clip-transfer-victim-%d" % os.getpid()
VICTIM_NAME = VICTIM.replace("/", "¥") + "¥victim.mp4"
VICTIM_LISTED = VICTIM.replace("/", "\\") + "\\victim.mp4"
FIREWORKS = "花火大会.mp4"  # its THM file's short name is ____~XAV.THM
DEVICES = ["Aux.x.mp4", "COM9.mp4", "CON.mp4", "CONIN$.mp4", "conout$.mp4",
           "LPT1.mp4", "prn.mp4"]

# 255 characters, exFAT's longest name: 506 bytes in code page 932, past
# the 260 bytes that a name read in the code page holds.
LONG_NAME = "漢" * 251 + ".mp4"


# What macOS writes beside each file it copies onto a card: "._" and its
# name, an AppleDouble header.
def apple_double(name):
    return b"\x00\x05\x16\x07\x00\x02\x00\x00Mac OS X " + os.fsencode(name)


# A run killed at a chosen step, and the next run that takes up what it
# left half-done: clips a and b with their THMs, to be filed as 101 and
# 102. Once the killed run has filed 101, the next one files anew from 201.
PAIR = {"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
        "b.mp4": clip_data("b"), "b.THM": thm_data("b")}
OLD = {"MAQ00042.mp4": old_file("42")}
A_FINISHED = {video_file(42): old_file("42"), video_file(101): clip_data("a"),
              thm_file(101): thm_data("a"), video_file(201): clip_data("b"),
              thm_file(201): thm_data("b")}
ALL_FILED = {video_file(42): old_file("42"), video_file(101): clip_data("a"),
             thm_file(101): thm_data("a"), video_file(102): clip_data("b"),
             thm_file(102): thm_data("b")}

# A time a file of the card has, in whole seconds, and how the tool reads
# it: in nanoseconds from 1970 (POSIX) or from 1601 (Windows).
CARD_TIME = 1798248890


def tool_time(tool, seconds):
    epoch = 11644473600 if tool.endswith(".exe") else 0
    ns = (seconds + epoch) * 10**9
    # Windows' count is past what 64 bits hold, and wraps as the tool's.
    ns %= 2**64
    return ns - 2**64 if ns >= 2**63 else ns


def fnv1a(data):
    """The plan's check sum of `data`."""
    value = 14695981039346656037
    for byte in data:
        value = (value ^ byte) * 1099511628211 % 2**64
    return value


def plan_file(lines, header=b"clip-transfer plan 1\n"):
    """A whole plan of entry `lines` (bytes) under `header`, as a run of
    the version `header` names writes it."""
    body = header + b"".join(lines)
    return body + b"end %d %016x\n" % (len(lines), fnv1a(body))


MARK = "0123456789abcdef"
MARKED = b"clip-transfer plan 2 " + MARK.encode() + b" 101\n"

# Where a cut left a file under both names, nothing more is filed.
LEFT_FOR_A_REPAIR = {**PAIR, video_file(42): old_file("42"),
                     video_file(101): clip_data("a"),
                     "clip-transfer.plan": ANY_CONTENT,
                     # The killed run's listing, kept with its plan.
                     "file_list.txt": ANY_CONTENT}


# -----------------------------------------------------------------------
# How runs are made to fail, stop or die at exact calls: strace's
# injections that rows share.


# Card file systems refuse the no-replace flag and hard links; strace makes
# this file system answer the same way.
NO_RENAME_FLAG = ["renameat2:error=EINVAL"]
NO_LINKS = NO_RENAME_FLAG + ["link,linkat:error=EPERM"]

# Interrupts at moments picked once at random, each at the entry of the
# k-th call of a kind: in the middle of a clip and its THM, or of a copy.
SIGNAL_CLIPS = ["s%04d.mp4" % i for i in range(2000)]
SIGNAL_MOMENTS = [("INT", 1537), ("TERM", 2902), ("HUP", 611)]
SIGNAL_COPIES = SIGNAL_CLIPS[:300]
COPY_MOMENTS = [("INT", 803), ("TERM", 390), ("HUP", 1071)]

# The list file's del, and the tool's own removal, seen by strace alone
# (each process counts its calls: `when` can't tell the two apart).
LIST_FILE_CALLS = dict(follow_forks=True, strace_paths=["file_list.txt"])


def killed_at(*strace):
    """A run before the case's, killed where `strace` says."""
    return Run(strace=list(strace))


# Killed at the first call that changes a.THM: its move, after a.mp4's,
# on any file system (a look at it, as the plan's, changes nothing).
KILLED_AT_THE_THM = Run(strace=["renameat2,rename,link,linkat,openat,open:"
                                "signal=KILL:when=1"],
                        strace_paths=["a.THM"])
ORDER_LOG = os.path.join(tempfile.gettempdir(),
                         "clip-transfer-order-%d.log" % os.getpid())
SYNC_LOG = os.path.join(tempfile.gettempdir(),
                        "clip-transfer-syncs-%d.log" % os.getpid())


# -----------------------------------------------------------------------
# The tool's words that rows expect, beyond harness.py's.


USAGE = ("使い方: clip-transfer\n"
         "カードのルートフォルダで実行すると、そこにある .mp4 のクリップをすべて\n"
         "MP_ROOT/100ANV01 に MAQ##### の名前で移動し、同じ名前の .THM ファイルも\n"
         "一緒に移動します。番号は動画フォルダで最も大きい番号の次の百番台から続きます\n"
         "（MAQ00042 の次は MAQ00101）。必ずカードのルートフォルダで実行してください。\n"
         "引数は --help（-h）と --version だけです。ほかの引数では何も移動しません。\n"
         "In a card's root: files its .mp4 clips into MP_ROOT/100ANV01; "
         "no other options.\n")


def project_version():
    """The version CMakeLists.txt gives the project; None where this script
    runs without the source tree (in a virtual machine)."""
    top = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    try:
        with open(os.path.join(top, "CMakeLists.txt")) as f:
            found = re.search(r"project\(clip-transfer VERSION ([0-9.]+)",
                              f.read())
    except OSError:
        return None
    return found and found.group(1)


# A file_list.txt that isn't the tool's, and listings that can't be used.
FOREIGN_LIST = ("file_list.txtはこのツールが作ったものではないため、"
                "何も移動しませんでした。\n")


def being_written(name):
    return "%s: 別のプログラムが書き込み中のため、移動しませんでした" % name


def link_reason(name):
    return "%s: シンボリックリンクは移動しません" % name


def bytes_name(raw):
    """A name as the listing holds it in a code page other than 932."""
    return os.fsdecode(raw)


def separator_reason(listed, sep="\\"):
    return "%s: 「%s」を含むため、このフォルダにある名前ではありません" % (listed, sep)


def unwritable_reason(listed, codepage):
    return ("%s: このフォルダには、コードページ %d で書けないためにこの名前で"
            "一覧に出る名前があります。名前を変えてください" % (listed, codepage))


def device_reason(listed):
    return "%s: デバイスの名前のため、ファイルとして開けません" % listed


# -----------------------------------------------------------------------
# Set-ups, run once the card is laid out: (tool, card) -> extra
# environment or None; each raises Skip where its case can't run here.


def echo_commands(tool, card):
    """An interpreter that prints each command before running it."""
    stand_in = os.path.join(os.path.dirname(tool), "clip-transfer-cmd")
    script = os.path.join(scratch(), "echo-cmd")
    with open(script, "w") as f:
        f.write('#!/bin/sh\nprintf "[%%s]\\n" "$2"\nexec "%s" "$@"\n'
                % stand_in)
    os.chmod(script, 0o755)
    return {"COMSPEC": script}


def sjis_locale(tool, card):
    if not shutil.which("localedef"):
        raise Skip("there is no localedef to make a Shift_JIS locale with")
    where = scratch()
    made = subprocess.run(["localedef", "-f", "SHIFT_JIS", "-i", "ja_JP",
                           os.path.join(where, "ja_JP.SJIS")],
                          capture_output=True)
    if not os.path.isdir(os.path.join(where, "ja_JP.SJIS")):
        raise Skip("localedef could not make the locale ja_JP.SJIS here")
    return {"LOCPATH": where, "LC_ALL": "ja_JP.SJIS"}


def need_version(tool, card):
    if not project_version():
        raise Skip("there is no CMakeLists.txt here to read the version from")


def notes_outside(tool, card):
    with open(OUTSIDE, "wb") as f:
        f.write(OUTSIDE_NOTES)


def dated_far_ahead(tool, card):
    """A set-up: every file in the card's root dated in the year 2300."""
    t = 10_400_000_000 * 10**9
    for name in os.listdir(card.root):
        path = os.path.join(card.root, name)
        if os.path.isfile(path):
            os.utime(path, ns=(t, t))


def interpreter_writing(first=None, second=None, status=0):
    """A set-up: an interpreter that writes the bytes `first` for the
    listing of the video folder, or `second` and exits with `status` for
    the listing of new clips, where given; the stand-in does the rest."""
    def setup(tool, card):
        folder = scratch()
        stand_in = os.path.join(os.path.dirname(tool), "clip-transfer-cmd")
        lines = ['#!/bin/sh', 'case "$2" in']
        for command, listing, code in [
                ("dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > file_list.txt",
                 first, 0),
                ("dir /B *.mp4 > file_list.txt", second, status)]:
            if listing is None:
                continue
            source = os.path.join(folder, "listing%d" % len(lines))
            with open(source, "wb") as f:
                f.write(listing)
            lines.append("'%s') cat '%s' > file_list.txt; exit %d ;;"
                         % (command, source, code))
        lines += ["esac", 'exec "%s" "$@"' % stand_in]
        script = os.path.join(folder, "cmd")
        with open(script, "w") as f:
            f.write("\n".join(lines) + "\n")
        os.chmod(script, 0o755)
        return {"COMSPEC": script}
    return setup


def fill_card(tool, card):
    """Leaves one page free on the card's tmpfs: room for the listing of
    the video folder, not for that of the new clips."""
    free = os.statvfs(card.root)
    with open(os.path.join(card.root, "filler"), "wb") as f:
        f.write(b"\0" * ((free.f_bavail - 1) * free.f_bsize))


def open_card_to_others(tool, card):
    """Lets another user work in the card root, but not write the list
    file of a killed run, which root made."""
    os.chmod(card.root, 0o777)
    os.chmod(os.path.join(card.root, "file_list.txt"), 0o444)


def card_closed_to_others(tool, card):
    """Lets another user enter the card root and read it, not write."""
    os.chmod(card.root, 0o755)


def unreadable_list_file(tool, card):
    os.chmod(card.root, 0o777)
    os.chmod(os.path.join(card.root, "file_list.txt"), 0o000)


def cmd_on_card(tool, card):
    """A CMD.EXE on the card, and a PATH that starts with relative
    entries."""
    os.chmod(os.path.join(card.root, "CMD.EXE"), 0o755)
    return {"PATH": ".:bin::" + os.environ.get("PATH", "/usr/bin:/bin")}


def unnamed_files_only(tool, card):
    """Skips where the video folder's file system makes no unnamed files:
    copies there have names, and go in by a checked rename."""
    try:
        os.close(os.open(card.video, os.O_TMPFILE | os.O_WRONLY, 0o600))
    except OSError:
        raise Skip("the video folder's file system makes no unnamed files, "
                   "so copies there have names")


# The files that the test process holds open to write while a run moves
# them, each a program still writing it; closed by its check.
WRITERS = []


def writing(*names):
    """A setup: the test opens each of `names` in the card root to write,
    as a program still copying it there would have it, and keeps it open;
    skips where the card's driver grants no lease, which is how the tool
    tells a writer (a FUSE card)."""
    def setup(tool, card):
        probe = os.path.join(card.root, "lease-probe")
        with open(probe, "wb"):
            pass
        fd = os.open(probe, os.O_RDONLY)
        try:
            fcntl.fcntl(fd, fcntl.F_SETLEASE, fcntl.F_RDLCK)
        except OSError as e:
            raise Skip("no leases on this card: %s" % e)
        finally:
            os.close(fd)
            os.remove(probe)
        for name in names:
            WRITERS.append(os.open(os.path.join(card.root, name),
                                   os.O_WRONLY | os.O_APPEND))
    return setup


# The command that runs a Windows program here (main sets it under Wine).
WINDOWS_PREFIX = []


def windows_writing(name):
    """A setup under Wine: a Windows program (the interpreter, waiting for
    a line of input) holds `name` open to append to it; its check lets it
    end. Waits until the open is seen in /proc, where Wine's processes
    hold the file."""
    def setup(tool, card):
        path = os.path.realpath(os.path.join(card.root, name))
        proc = subprocess.Popen(
            list(WINDOWS_PREFIX) + ["cmd", "/c", "set /p x=>>" + name],
            cwd=card.root, stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        WINDOWS_WRITERS.append(proc)
        deadline = time.monotonic() + 30
        while not open_anywhere(path):
            if proc.poll() is not None or time.monotonic() > deadline:
                raise AssertionError("the writer never opened " + name)
            time.sleep(0.01)
    return setup


WINDOWS_WRITERS = []


def open_card_and_video_to_others(tool, card):
    """Lets another user move the clips, which stay root's."""
    for folder in (card.root, os.path.join(card.media, "MP_ROOT"),
                   card.video):
        os.chmod(folder, 0o777)


FAT_MOUNTS = []


def video_folder_on_fat(tool, card):
    """Makes big.mp4 in the card root a sparse file of 4 GiB, and the video
    folder one on FAT: where it isn't already (on a FAT card), a small
    image mounted there through FUSE."""
    try:
        with open(os.path.join(card.root, "big.mp4"), "wb") as f:
            f.truncate(FAT_LIMIT)
    except OSError as e:
        raise Skip("no file of 4 GiB in the card root: %s" % e)
    if fs_type(card.video) in FAT_TYPES:
        return
    if not (shutil.which("mkfs.vfat") and shutil.which("fusefat")):
        raise Skip("needs mkfs.vfat and fusefat")
    image = os.path.join(scratch(), "fat.img")
    with open(image, "wb") as f:
        f.truncate(16 << 20)
    subprocess.run(["mkfs.vfat", image], check=True, capture_output=True)
    # fusefat goes to the background once the image is mounted.
    if subprocess.run(["fusefat", "-o", "rw+", image, card.video],
                      capture_output=True).returncode != 0:
        raise Skip("fusefat could not mount the image")
    # Some fusefat builds report success and mount nothing (the virtual
    # machines' has no /dev/fuse).
    if fs_type(card.video) not in FAT_TYPES:
        subprocess.run(["umount", card.video], capture_output=True)
        raise Skip("fusefat mounted no FAT file system here")
    FAT_MOUNTS.append(card.video)


def not_on_a_card(tool, card):
    """Skips where the video folder is on a card file system (they make no
    unnamed files): the FUSE FAT driver mangles a folder of more than 31
    entries, and the virtual machines copy hundreds of files too slowly."""
    try:
        os.close(os.open(card.video, os.O_TMPFILE | os.O_WRONLY, 0o600))
    except OSError:
        raise Skip("hundreds of clips are too many for a card file system "
                   "here (the FUSE FAT driver mangles a folder of more than 31 "
                   "entries, and exFAT through FUSE and the virtual machines "
                   "take too long)")


def victim_files(tool, card):
    os.makedirs(VICTIM, exist_ok=True)
    for name in ("victim.mp4", "victim.THM"):
        with open(os.path.join(VICTIM, name), "wb") as f:
            f.write(b"not the card's: " + name.encode())


def read_only_list_file(tool, card):
    os.chmod(os.path.join(card.root, "file_list.txt"), 0o444)


def write_protect_card(tool, card):
    subprocess.run(["mount", "-o", "remount,ro", card.root], check=True)


def unreadable_video_folder(tool, card):
    """A video folder that anyone may enter and write into, but only its
    owner (root) may list."""
    os.chmod(card.root, 0o777)
    os.chmod(card.video, 0o333)


def del_leaves_the_file(status):
    """A set-up: an interpreter whose del leaves the file and exits with
    `status`: 0 as Wine's cmd does deep in a long path, or a refusal."""
    def setup(tool, card):
        stand_in = os.path.join(os.path.dirname(tool), "clip-transfer-cmd")
        script = os.path.join(scratch(), "cmd")
        with open(script, "w") as f:
            f.write('#!/bin/sh\n[ "$2" = "del file_list.txt" ] && exit %d\n'
                    'exec "%s" "$@"\n' % (status, stand_in))
        os.chmod(script, 0o755)
        return {"COMSPEC": script}
    return setup


def copy_left_in_another_zone(hours):
    """A setup: a.mp4 copied into place as 101 and still in the root, its
    plan written in a zone `hours` away from the one the card is read in
    now. Skips on a card without a journal, where the same bytes under
    both names on one volume may be one chain."""
    def setup(tool, card):
        if fs_type(card.video) in NO_JOURNAL_TYPES:
            raise Skip("on %s a copy on one volume may be one chain"
                       % fs_type(card.video))
        source = os.path.join(card.root, "a.mp4")
        os.utime(source, (CARD_TIME, CARD_TIME))
        recorded = tool_time(tool, CARD_TIME - int(hours * 3600))
        plan = plan_file([b"101 5:a.mp4 5:a.THM 0,0,%d,%d -\n"
                           % (len(clip_data("a")), recorded)])
        with open(os.path.join(card.root, "clip-transfer.plan"), "wb") as f:
            f.write(plan)
    return setup


def no_journal(tool, card):
    """A setup: skips unless the video folder is on a card without a
    journal."""
    kind = fs_type(card.video)
    if kind not in NO_JOURNAL_TYPES:
        raise Skip("the video folder is on %s, whose moves sync no folder"
                   % kind)


def huge_plan(tool, card):
    """A file of 2 GiB of zeros (a hole) named as the plan."""
    with open(tool, "rb") as f:
        if b"__asan_init" in f.read():
            raise Skip("a build under ASan takes more address space than "
                       "the limit")
    kind = subprocess.run(["stat", "-f", "-c", "%T", card.root],
                          capture_output=True, text=True).stdout.strip()
    if kind not in ("tmpfs", "ext2/ext3", "btrfs", "xfs"):
        raise Skip("the card's file system (%s) may not keep a hole" % kind)
    with open(os.path.join(card.root, "clip-transfer.plan"), "wb") as f:
        f.truncate(2 << 30)


def chains_untold(tool, card):
    """A setup: skips unless the video folder is on a card without a
    journal whose driver can't say where a file begins (FUSE)."""
    no_journal(tool, card)
    probe = os.path.join(card.root, "probe.bin")
    with open(probe, "wb") as f:
        f.write(b"probe")
    try:
        if data_start_of(probe) is not None:
            raise Skip("this card's driver shows where its files begin")
    finally:
        os.remove(probe)


def chains_shown(tool, card):
    """A setup: skips unless the card is a kernel FAT32 or exFAT one whose
    device this test may edit, and it shows where files begin."""
    no_journal(tool, card)
    device, kind = device_of(card.root)
    if kind != "vfat" or not device.startswith("/dev/") or \
            not os.access(device, os.W_OK):
        # A moved file's old exFAT entry was found without its chain.
        raise Skip("the card is no kernel FAT device to edit")
    probe = os.path.join(card.root, "probe.bin")
    with open(probe, "wb") as f:
        f.write(b"probe")
    try:
        if data_start_of(probe) is None:
            raise Skip("this card's driver can't show where its files begin")
    finally:
        os.remove(probe)


# -----------------------------------------------------------------------
# Acts, done while a run stands held by a Stop: (tool, card, pid) -> None,
# or ([(CompletedProcess, expected output)], [problem]).


def second_runs(tool, card, pid):
    """Runs the tool twice more while the first run files: in the card root,
    and in another folder whose MP_ROOT is a link to the same one. Neither
    may file anything, nor touch the first run's list file."""
    listing = os.path.join(card.root, "file_list.txt")

    def list_file():
        try:
            with open(listing, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None
    before = list_file()
    problems = [] if before else ["the first run had no list file"]
    here = run_tool(tool, card.root)
    other = scratch()
    os.symlink(os.path.realpath(os.path.join(card.root, "MP_ROOT")),
               os.path.join(other, "MP_ROOT"))
    with open(os.path.join(other, "c.mp4"), "wb") as f:
        f.write(clip_data("c"))
    there = run_tool(tool, other)
    if list_file() != before:
        problems.append("a second run changed the first run's list file")
    if sorted(os.listdir(other)) != ["MP_ROOT", "c.mp4"]:
        problems.append("the run elsewhere left %r" % os.listdir(other))
    return [(here, [BUSY, DONE]), (there, [BUSY, DONE])], problems


def replace_with(name, data):
    """An act: another program puts a new file of `data` in the card root
    under `name`, in place of the one there."""
    def act(tool, card, pid):
        newer = os.path.join(card.root, "newer")
        with open(newer, "wb") as f:
            f.write(data)
        os.rename(newer, os.path.join(card.root, name))
    return act


def write_thm(name):
    """An act that puts THM file `name` in the card root."""
    def act(tool, card, pid):
        with open(os.path.join(card.root, name), "wb") as f:
            f.write(thm_data(name[:-4]))
    return act


def append_to(name, data):
    """An act: another program appends `data` to `name` in the card
    root."""
    def act(tool, card, pid):
        with open(os.path.join(card.root, name), "ab") as f:
            f.write(data)
    return act


def try_to_write(tool, card, pid):
    """An act: another program opens a.mp4 to write, under whichever name
    it has at the moment (the run may be held just after its rename); it
    must be held off (with O_NONBLOCK an open that would wait fails at
    once)."""
    path = os.path.join(card.root, "a.mp4")
    if not os.path.exists(path):
        path = os.path.join(card.media, video_file(1))
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
    except BlockingIOError:
        return None
    os.write(fd, b"more")
    os.close(fd)
    return [], ["a writer could open a.mp4 while it was moved"]


def write_on(tool, card, pid):
    """An act: another program still writing a.mp4 appends to it under
    whichever name it has at the moment; on one volume with a journal
    nothing holds it off, and its bytes land in the filed clip."""
    path = os.path.join(card.root, "a.mp4")
    if not os.path.exists(path):
        path = os.path.join(card.media, video_file(1))
    try:
        fd = os.open(path, os.O_WRONLY | os.O_APPEND | os.O_NONBLOCK)
    except BlockingIOError:
        return [], ["a writer was held off a.mp4 while it was renamed"]
    os.write(fd, b"more")
    os.close(fd)
    return None


def hang_up_while_deleting(tool, card, pid):
    """The interpreter `pid` is about to remove the list file: a hang-up
    reaches the tool, its parent, and ends the interpreter first."""
    with open("/proc/%d/stat" % pid) as f:
        parent = int(f.read().rsplit(")", 1)[1].split()[1])
    os.kill(parent, signal.SIGHUP)
    os.kill(pid, signal.SIGKILL)


# -----------------------------------------------------------------------
# Steps before a case's run: changes to the card, (card) -> None, as a
# user, a repair or a power cut makes them.


def change_copy(card):
    with open(os.path.join(card.media, video_file(101)), "wb") as f:
        f.write(b"not the clip")


def touch_source(card):
    os.utime(os.path.join(card.root, "a.mp4"), (1000000000, 1000000000))


def read_in_another_zone(hours):
    """As the card reads back under another offset from UTC: FAT keeps
    local times, so every time on it moves by the offsets' difference."""
    def shift(card):
        for name in ("a.mp4", "a.THM", "b.mp4", "b.THM"):
            path = os.path.join(card.root, name)
            if os.path.exists(path):
                t = os.stat(path).st_mtime_ns + int(hours * 3600e9)
                os.utime(path, ns=(t, t))
    return shift


def cut_copy_short(card):
    """As a power cut leaves a copy whose end never reached the card."""
    with open(os.path.join(card.media, video_file(101)), "r+b") as f:
        f.truncate(3)


def empty_copy(card):
    """As a power cut leaves an entry whose first cluster was never
    written."""
    open(os.path.join(card.media, video_file(101)), "wb").close()


def cut_plan_end(card):
    """As a repair cuts the plan short: its end line is gone."""
    path = os.path.join(card.root, "clip-transfer.plan")
    with open(path, "rb") as f:
        data = f.read()
    with open(path, "r+b") as f:
        f.truncate(data.rindex(b"end "))


def cut_plan_in_first_entry(kept):
    """As a repair cuts the plan short: in its first entry, of which
    `kept` stays."""
    def cut(card):
        path = os.path.join(card.root, "clip-transfer.plan")
        with open(path, "rb") as f:
            header = f.readline()
        with open(path, "wb") as f:
            f.write(header + kept)
    return cut


REVIVED = []


def one_chain_two_names(card):
    """Revives the root entry of a.mp4 that its move deleted, as a power
    cut leaves a rename half-written on a card without a journal: one
    chain, under both names."""
    os.sync()
    device, _ = device_of(card.root)
    start = data_start_of(os.path.join(card.media, video_file(101)))
    entries = RootEntries(device)
    try:
        target = entries.cluster_of(start)
        slots = entries.slots()
        for offsets, name, first, in_use in slots[::-1]:
            if name[1:] == ".mp4" and name[0] in "a?" and first == target \
                    and not in_use:
                entries.revive(offsets)
                REVIVED[:] = [(device, offsets)]
                break
        else:
            REVIVED[:] = ["cluster %d, root entries %r" % (target, [
                (n, f, u) for _, n, f, u in slots])]
    finally:
        entries.close()
    drop_caches()


def a_dated(card):
    """a.mp4 dated CARD_TIME, so that a step may give a copy of it the
    time the run saw."""
    os.utime(os.path.join(card.root, "a.mp4"), (CARD_TIME, CARD_TIME))


def clip_back_in_root(card):
    """A whole copy of the filed clip back under its root name, dated as
    the run saw it (a_dated): what the tool sees of one chain under both
    names where it can't see the chains. Not the filed name's time, which
    a FUSE FAT driver sets to the rename's."""
    source = os.path.join(card.root, "a.mp4")
    shutil.copyfile(os.path.join(card.media, video_file(101)), source)
    os.utime(source, (CARD_TIME, CARD_TIME))


def clip_back_and_filed_emptied(card):
    """As clip_back_in_root, then a repair that emptied the filed name."""
    clip_back_in_root(card)
    open(os.path.join(card.media, video_file(101)), "r+b").truncate(0)


def filed_clip_gone(card):
    """As a power cut leaves a rename with neither entry on the medium."""
    os.remove(os.path.join(card.media, video_file(101)))


# -----------------------------------------------------------------------
# Checks, once every run has ended: (card, proc, ...) -> what went wrong,
# or None.


def left_out_named(card, proc):
    if b"bad\\x0aname.mp4" not in proc.stderr:
        return "the stand-in did not name the left-out file: %r" % proc.stderr


def stand_in_speaks_sjis(card, proc):
    if "ファイルが見つかりません".encode("cp932") not in proc.stderr:
        return "the stand-in did not speak Shift_JIS: %r" % proc.stderr


def names_missing_interpreter(card, proc):
    folder = os.path.dirname(proc.args[-1]).encode()
    want = (b": clip-transfer-cmd (%s/, %s/../libexec/clip-transfer/): "
            b"No such file or directory" % (folder, folder))
    if want not in proc.stdout:
        return "the error does not name clip-transfer-cmd and where: %r" % (
            proc.stdout)


def notes_untouched(card, proc):
    with open(OUTSIDE, "rb") as f:
        if f.read() != OUTSIDE_NOTES:
            return "the link's target was written"


def card_was_full(card, proc):
    if b"write(file_list.txt): No space left on device" not in proc.stderr:
        return "the listing did not fill the card: %r" % proc.stderr


def writers_closed(card, proc):
    while WRITERS:
        os.close(WRITERS.pop())


def writers_write_on_into(name, data):
    """A check: the files the setup holds open to write are written on,
    then closed; the file `name` in the video folder has their bytes after
    `data`."""
    def check(card, proc):
        while WRITERS:
            fd = WRITERS.pop()
            os.write(fd, b"more")
            os.close(fd)
        path = os.path.join(card.media, name)
        if not os.path.exists(path):
            return "%s was not filed" % name
        with open(path, "rb") as f:
            got = f.read()
        if got != data + b"more":
            return "%s holds %r, not the writer's bytes after %r" % (
                name, got[-40:], data[-40:])
    return check


def windows_writers_ended(card, proc):
    while WINDOWS_WRITERS:
        writer = WINDOWS_WRITERS.pop()
        writer.communicate(b"\r\n", timeout=60)


def big_clip_stays(card, proc):
    """Unmounts the image; the big clip is still whole in the root, and
    the video folder holds a.mp4's clip alone."""
    filed_names = sorted(os.listdir(card.video))
    while FAT_MOUNTS:
        mount = FAT_MOUNTS.pop()
        # umount where the mount table is the kernel's alone, as in the
        # virtual machines, whose fusermount can't unmount it.
        if (subprocess.run(["umount", mount],
                           capture_output=True).returncode != 0 and
                subprocess.run(["fusermount", "-u", mount],
                               capture_output=True).returncode != 0):
            return "the FAT image could not be unmounted from " + mount
    big = os.path.join(card.root, "big.mp4")
    if os.path.getsize(big) != FAT_LIMIT:
        return "big.mp4 is now %d bytes" % os.path.getsize(big)
    if filed_names != ["MAQ00001.mp4"]:
        return "the video folder holds %r" % filed_names
    os.remove(big)


def interrupted_whole(names):
    """A check: every clip of `names` (each with a THM) is either filed with
    its THM or still beside it in the root, numbered from 1 in name order
    and reported; no partial or temporary file and no list file is left;
    the report ends in INTERRUPTED, without the completion message."""
    def check(card, proc):
        tree = card.tree()
        order = in_name_order(names)
        filed_count = 0
        while filed_count < len(order) and \
                video_file(filed_count + 1) in tree:
            filed_count += 1
        want = {}
        for i, n in enumerate(order, 1):
            t = n[:-3] + "THM"
            if i <= filed_count:
                want[video_file(i)] = clip_data(n)
                want[thm_file(i)] = thm_data(n)
            else:
                want[n], want[t] = clip_data(n), thm_data(n)
        problems = []
        differs = tree_difference(tree, want)
        if differs:
            problems.append(differs)
        if filed_count == len(order):
            problems.append("the interrupt came after the last clip")
        text = proc.stdout.decode("utf-8", "replace")
        if not text.endswith(INTERRUPTED) or DONE in text:
            problems.append("the report ends %r" % text[-80:])
        if text.count("⇒") != filed_count:
            problems.append("%d clips reported, %d filed"
                            % (text.count("⇒"), filed_count))
        return "; ".join(problems) or None
    return check


def victim_untouched(card, proc):
    try:
        found = sorted(os.listdir(VICTIM))
        if found != ["victim.THM", "victim.mp4"]:
            return "the folder off the card changed: %r" % found
    finally:
        shutil.rmtree(VICTIM, ignore_errors=True)


def unprotect_card(card, proc):
    """Makes the card writable again, so that it can be emptied."""
    subprocess.run(["mount", "-o", "remount,rw", card.root], check=True)


def unprotect_quiet_card(card, proc):
    """unprotect_card, after a run that started no interpreter to fail on
    the card: nothing on standard error."""
    unprotect_card(card, proc)
    if proc.stderr:
        return "more was said on stderr: %r" % proc.stderr


def told_on_terminal(card, proc):
    """The terminal on stderr was told where the report went. It reads
    UTF-8: under Wine, its console has turned code page 932 into that."""
    if OUTPUT_IN_FILE.rstrip("\n").encode() not in proc.stderr:
        return "the terminal was not told: %r" % proc.stderr


def plan_written_first(card, proc):
    """From the strace log: the plan is made, written and synced before
    anything is moved or copied, and removed only after the last move."""
    with open(ORDER_LOG) as f:
        calls = f.read().splitlines()
    os.remove(ORDER_LOG)

    def first(pattern, after=0):
        for i in range(after, len(calls)):
            if re.match(pattern, calls[i]):
                return i
        return None
    made = first(r'openat\(AT_FDCWD, "clip-transfer\.plan", O_WRONLY\|O_CREAT'
                 r'\|O_EXCL.*= (\d+)$')
    if made is None:
        return "the plan was never made"
    fd = re.search(r"= (\d+)$", calls[made]).group(1)
    wrote = first(r"write\(%s, \"clip-transfer plan " % fd, made)
    synced = first(r"fsync\(%s\)\s+= 0" % fd, made)
    changes = [i for i, c in enumerate(calls) if re.match(
        r'(renameat2|rename|linkat|link|unlinkat|unlink)\(.*'
        r'("(a|b)\.(mp4|THM)"|"MP_ROOT)|'
        r'openat\(AT_FDCWD, "MP_ROOT[^"]*", [^)]*(O_CREAT|O_TMPFILE)', c)]
    removed = first(r'unlink\("clip-transfer\.plan"\)\s+= 0')
    if None in (wrote, synced, removed) or not changes:
        return "plan written %r, synced %r, removed %r, moves %r" % (
            wrote, synced, removed, changes)
    if not made < wrote < synced < changes[0]:
        return "a move before the plan was durable: %r" % calls[changes[0]]
    if removed < changes[-1]:
        return "the plan removed before the last move: %r" % calls[removed]


def huge_plan_kept(card, proc):
    """The huge plan and the clips are as they were."""
    plan = os.path.join(card.root, "clip-transfer.plan")
    if os.path.getsize(plan) != 2 << 30:
        return "the plan is now %d bytes" % os.path.getsize(plan)
    os.unlink(plan)
    return tree_difference(card.tree(),
                           {**PAIR, video_file(42): old_file("42")})


def one_chain_undone(card, proc):
    """Makes the revived entry an empty file, so that emptying the card
    frees the chain once."""
    if len(REVIVED) != 1 or isinstance(REVIVED[0], str):
        return "no entry of a.mp4 to revive on one chain: %r" % REVIVED
    device, offsets = REVIVED.pop()
    gone = not os.path.exists(os.path.join(card.root, "a.mp4"))
    os.sync()
    entries = RootEntries(device)
    try:
        entries.empty(offsets)
        # A run that removed the source name freed the filed clip's
        # chain: the filed name must own none either.
        filed_slot = entries.filed_slot(video_file(101).split("/")[-1])
        if gone and filed_slot:
            entries.empty(filed_slot[0])
    finally:
        entries.close()
    drop_caches()


def _traced_calls():
    """The calls of SYNC_LOG, each without the process id that -f puts
    first."""
    with open(SYNC_LOG) as f:
        calls = [re.sub(r"^\d+ +", "", c) for c in f.read().splitlines()]
    os.remove(SYNC_LOG)
    return calls


def removals_synced_before_the_plan(card, proc):
    """From the strace log: the removals that finished the left plan are
    synced before the plan's own removal, which a power cut could
    otherwise keep without them."""
    calls = _traced_calls()
    plan = [i for i, c in enumerate(calls)
            if re.match(r'unlink\("clip-transfer\.plan"\)\s+= 0', c)]
    if not plan:
        return "the plan was never removed"
    removed = [i for i in range(plan[0]) if re.match(
        r'unlink(at)?\(.*\)\s+= 0', calls[i])]
    if not removed:
        return "the run removed nothing before the plan"
    if not any(calls[i].startswith("fsync(")
               for i in range(removed[-1], plan[0])):
        return "%r and no sync before the plan's removal" % calls[removed[-1]]


def root_synced_at_the_end(card, proc):
    """From the strace log: the plan's and the list file's removals are
    followed by the syncs of two folders, the root's and the video
    folder's."""
    calls = _traced_calls()
    # Under -f a call another process interrupts ends on a line of its own.
    named = [i for i, c in enumerate(calls) if re.match(
        r'unlink(at)?\((AT_FDCWD, )?"(clip-transfer\.plan|file_list\.txt)"',
        c)]
    if len(named) < 2:
        return "the plan and the list file were not both removed: %r" % [
            calls[i] for i in named]
    ends = [i for i in range(named[0], len(calls))
            if i in named or calls[i].startswith("<... unlink")]
    synced = {re.match(r"fsync\((\d+)", c).group(1)
              for c in calls[ends[-1]:] if c.startswith("fsync(")}
    if len(synced) < 2:
        return "%d folders synced after %r" % (len(synced), calls[ends[-1]])


# -----------------------------------------------------------------------
# Rows made alike: each maker takes what differs between them.


def filed_in_order(name, names, thm=(), **fields):
    """A case that files the clips `names` (and the THMs of those in `thm`)
    from the card root into an empty video folder, from 1 in name order."""
    thm = set(thm)
    after, out = {}, []
    for i, n in enumerate(in_name_order(names), 1):
        after[video_file(i)] = clip_data(n)
        out.append(filed(n, i))
        if n in thm:
            after[thm_file(i)] = thm_data(n)
        else:
            out.append(THM_MISSING)
    return Case(name, card=clips(names, thm), out=out + [DONE],
                after=after, **fields)


def answered_case(name, args, out, **fields):
    """A lone --help or --version: `out` is printed, at once, and nothing
    on the card changes: not its clips, not a stale listing, not what a
    killed run left."""
    card = {"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
            "file_list.txt": b"ghost.mp4\r\n"}
    video = {"MAQ00042.mp4": old_file("42"),
             "MAQ00043.mp4.part": b"half a clip"}
    after = dict(card)
    after.update((VIDEO + "/" + n, data) for n, data in video.items())
    return Case(name, card=card, video=video, out=out, after=after,
                run=Run(args=args, **fields.pop("run", {})), **fields)


def refused_case(args, named, **fields):
    """A command line the tool doesn't take: nothing on the card changes,
    nothing goes to standard output, and standard error names `named` and
    gives the usage; status 2."""
    want = "引数「%s」は使えないため、何も移動しませんでした。\n" % named + USAGE

    def check(card, proc):
        got = proc.stderr.replace(b"\r\n", b"\n")
        if got not in (want.encode("utf-8"), want.encode("cp932")):
            return "stderr is not the refusal and the usage: %r" % proc.stderr

    name = "refused, nothing touched: %s" % " ".join(
        "[%s]" % a for a in args)
    case = answered_case(name, args, [], check=check, **fields)
    case.run = dataclasses.replace(case.run, status=2)
    return case


def fallback_case(name, strace, call):
    """Existing destinations met through a fallback of the local move,
    which names `call` in its reasons. Where the card has no hard links
    at all, the run learns so at b.mp4's move, and b.THM's goes straight
    to the checked rename."""
    def out(thm_call):
        return [filed("a.mp4", 101),
                video_failed("%s(a.mp4, %s): File exists"
                             % (call, video_file(101))),
                filed("b.mp4", 102),
                thm_failed("%s(b.THM, %s): File exists"
                           % (thm_call, thm_file(102))),
                filed("c.mp4", 103), THM_MISSING, not_moved(1, 1), DONE]
    return Case(
        name,
        card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
              "b.mp4": clip_data("b"), "b.THM": thm_data("b"),
              "c.mp4": clip_data("c")},
        video={**TAKEN_101, "MAQ00102.THM": old_file("orphan")},
        out=out(call),
        after={**TAKEN_101_AFTER,
               thm_file(102): old_file("orphan"), "a.mp4": clip_data("a"),
               "a.THM": thm_data("a"), "b.THM": thm_data("b"),
               video_file(102): clip_data("b"),
               video_file(103): clip_data("c")},
        run=Run(strace=strace), where=POSIX_BUILD,
        linkless=out("rename") if call == "link" else None)


def elsewhere_fallback_case(how, strace):
    return Case(
        "MP_ROOT on another volume, copies moved in by " + how,
        card={"a.mp4": BIG, "a.THM": thm_data("a"), "b.mp4": clip_data("b"),
              "b.THM": thm_data("b")},
        video=TAKEN_101,
        out=[filed("a.mp4", 101), video_failed(), filed("b.mp4", 102), not_moved(1, 0), DONE],
        after={**TAKEN_101_AFTER, "a.mp4": BIG,
               "a.THM": thm_data("a"), video_file(102): clip_data("b"),
               thm_file(102): thm_data("b")},
        run=Run(strace=strace), medium=ELSEWHERE, where=POSIX_BUILD)


def foreign_list_case(what, list_file, where=EVERYWHERE, setup=None,
                      check=None):
    """A card whose file_list.txt is `list_file`: nothing moves, and it is
    left exactly as it was."""
    card = {"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
            "file_list.txt": list_file}
    after = {n: d for n, d in card.items() if not n.endswith("/")}
    if isinstance(list_file, dict):  # a folder of that name
        del card["file_list.txt"], after["file_list.txt"]
        for n, d in list_file.items():
            card["file_list.txt/" + n] = after["file_list.txt/" + n] = d
    after[video_file(42)] = old_file("42")
    return Case("file_list.txt that isn't the tool's: " + what,
                card=card, video={"MAQ00042.mp4": old_file("42")},
                out=[FOREIGN_LIST, DONE], after=after, where=where,
                setup=setup, check=check)


def two_runs_case(name, call, **fields):
    """Two runs at once: the first held just after its first `call`, while
    second_runs tries two more."""
    return Case(
        name,
        card={"a.mp4": BIG, "a.THM": thm_data("a"), "b.mp4": clip_data("b")},
        video={"MAQ00042.mp4": old_file("42")},
        out=[filed("a.mp4", 101), filed("b.mp4", 102), THM_MISSING, DONE],
        after={video_file(42): old_file("42"), video_file(101): BIG,
               thm_file(101): thm_data("a"), video_file(102): clip_data("b")},
        during=Stop(call, second_runs),
        where=POSIX_BUILD, **fields)


def writer_case(where, **fields):
    return Case(
        "a clip another program is writing is not moved, " + where,
        card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
              "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
        out=[filed("a.mp4", 1), video_failed(being_written("a.mp4")),
             filed("b.mp4", 2), not_moved(1, 0), DONE],
        after={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               video_file(2): clip_data("b"), thm_file(2): thm_data("b")},
        setup=writing("a.mp4"), check=writers_closed, where=DISK, **fields)


def links_case(where, **fields):
    return Case(
        "a clip or a THM that is a relative link is not moved, " + where,
        card={"real.bin": clip_data("real"), "link.mp4": Link("real.bin"),
              "a.mp4": clip_data("a"), "a.THM": Link("real.bin"),
              "z.mp4": clip_data("z")},
        out=[filed("a.mp4", 1), thm_failed(link_reason("a.THM")),
             video_failed(link_reason("link.mp4")), filed("z.mp4", 2),
             THM_MISSING, not_moved(1, 1), DONE],
        after={"real.bin": clip_data("real"), "link.mp4": Link("real.bin"),
               "a.THM": Link("real.bin"), video_file(1): clip_data("a"),
               video_file(2): clip_data("z")},
        where=DISK, **fields)


def changed_source_case(name, act, reason, after, run=Run()):
    """MP_ROOT on another volume: `act` changes a.mp4 once its copy is
    durable, before it is checked."""
    return Case(
        "MP_ROOT on another volume: " + name,
        card={"a.mp4": BIG, "a.THM": thm_data("a"), "b.mp4": clip_data("b"),
              "b.THM": thm_data("b")},
        out=[filed("a.mp4", 1), video_failed(reason), filed("b.mp4", 2), not_moved(1, 0), DONE],
        after=dict(after, **{"a.THM": thm_data("a"),
                             video_file(2): clip_data("b"),
                             thm_file(2): thm_data("b")}),
        # The plan's sync comes first, then the copy's, in the video folder.
        run=run, during=Stop("fsync", act, when=2, path="100ANV01"),
        medium=ELSEWHERE, where=POSIX_BUILD)


def interrupt_case(name, names, sig, strace, **fields):
    return Case(name, card=clips(names, thm=names), out=None,
                after=None, run=Run(strace=[strace]),
                check=interrupted_whole(names), where=DISK,
                setup=not_on_a_card, **fields)


def failed_folder_sync(where, folder, after, **fields):
    """A case: the sync of `folder` for the second clip's move fails as a
    card that fails does. The run stops there, with one message, and its
    plan stays for the next run."""
    reason = "fsync(%s): Input/output error" % folder
    return Case(
        "a folder's sync that fails mid-run stops the run, and the plan "
        "stays: " + where,
        card=clips(["a.mp4", "b.mp4", "c.mp4"]),
        out=[filed("a.mp4", 1), THM_MISSING, filed("b.mp4", 2),
             video_failed(reason), medium_gone(reason), not_moved(1, 0),
             DONE],
        after={video_file(1): clip_data("a.mp4"), "c.mp4": clip_data("c.mp4"),
               "clip-transfer.plan": ANY_CONTENT, **after},
        run=Run(strace=["fsync:error=EIO:when=2"], strace_paths=[folder]),
        where=POSIX_BUILD, **fields)


# -----------------------------------------------------------------------
# The table.


CASES = [
    Case("empty video folder numbers from 1",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b")},
         out=[filed("a.mp4", 1), THM_MISSING, filed("b.mp4", 2), THM_MISSING,
              DONE],
         after={video_file(1): clip_data("a"), video_file(2): clip_data("b")}),
    Case("highest 42 continues at 101, THM moves along",
         card={"clip.mp4": clip_data("clip"), "clip.THM": thm_data("clip")},
         video={"MAQ00042.mp4": old_file("42")},
         out=[filed("clip.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("clip"),
                thm_file(101): thm_data("clip")}),
    Case("highest 100 continues at 201",
         card={"clip.mp4": clip_data("clip")},
         video={"MAQ00100.mp4": old_file("100")},
         out=[filed("clip.mp4", 201), THM_MISSING, DONE],
         after={video_file(100): old_file("100"),
                video_file(201): clip_data("clip")}),
    Case("highest 99999 continues at 100001",
         card={"clip.mp4": clip_data("clip"), "clip.THM": thm_data("clip")},
         video={"MAQ99999.mp4": old_file("99999")},
         out=[filed("clip.mp4", 100001), DONE],
         after={video_file(99999): old_file("99999"),
                VIDEO + "/MAQ100001.mp4": clip_data("clip"),
                VIDEO + "/MAQ100001.THM": thm_data("clip")}),
    Case("MAQ00000 counts as a clip: numbering starts at 101",
         card={"clip.mp4": clip_data("clip")},
         video={"MAQ00000.mp4": old_file("0")},
         out=[filed("clip.mp4", 101), THM_MISSING, DONE],
         after={video_file(0): old_file("0"),
                video_file(101): clip_data("clip")}),
    Case("the highest of unsorted clips and case variants wins",
         card={"clip.mp4": clip_data("clip")},
         video={"MAQ00007.mp4": old_file("7"), "maq00342.MP4": old_file("342"),
                "MAQ00013.mp4": old_file("13"),
                "MAQ00900.THM": old_file("900 thm"),
                "MAQ999.mp4": old_file("999"), "notes.txt": old_file("notes")},
         out=[filed("clip.mp4", 401), THM_MISSING, DONE],
         after={video_file(7): old_file("7"),
                VIDEO + "/maq00342.MP4": old_file("342"),
                video_file(13): old_file("13"),
                thm_file(900): old_file("900 thm"),
                VIDEO + "/MAQ999.mp4": old_file("999"),
                VIDEO + "/notes.txt": old_file("notes"),
                video_file(401): clip_data("clip")}),
    Case("upper-case CLIP.MP4 becomes .mp4, its THM follows",
         card={"CLIP.MP4": clip_data("CLIP"), "CLIP.THM": thm_data("CLIP")},
         out=[filed("CLIP.MP4", 1), DONE],
         after={video_file(1): clip_data("CLIP"),
                thm_file(1): thm_data("CLIP")}),
    Case("a THM differing only in case is found",
         card={"clip.MP4": clip_data("clip"), "clip.thm": thm_data("clip")},
         out=[filed("clip.MP4", 1), DONE],
         after={video_file(1): clip_data("clip"),
                thm_file(1): thm_data("clip")}),
    Case("clips are numbered in name order, ignoring case",
         card={"b.mp4": clip_data("b"), "A.mp4": clip_data("A"),
               "c.MP4": clip_data("c"), "a.THM": thm_data("a-wrong-case"),
               "A.THM": thm_data("A")},
         out=[filed("A.mp4", 1), filed("b.mp4", 2), THM_MISSING,
              filed("c.MP4", 3), THM_MISSING, DONE],
         after={video_file(1): clip_data("A"), thm_file(1): thm_data("A"),
                video_file(2): clip_data("b"), video_file(3): clip_data("c"),
                "a.THM": thm_data("a-wrong-case")},
         where=DISK),
    filed_in_order("names with shell and interpreter characters", HOSTILE,
                   thm=HOSTILE, where=DISK),
    filed_in_order("names with blanks, & % ^ ! ' ( ) ;", CARD_SAFE),
    Case("a name with a leading - is no option",
         card={"-n.mp4": clip_data("-n"), "-n.THM": thm_data("-n")},
         out=[filed("-n.mp4", 1), DONE],
         after={video_file(1): clip_data("-n"), thm_file(1): thm_data("-n")}),
    Case("a 255-byte name is one clip",
         card={LONG: clip_data(LONG), LONG[:-3] + "THM": thm_data(LONG),
               "z.mp4": clip_data("z")},
         out=[filed(LONG, 1), filed("z.mp4", 2), THM_MISSING, DONE],
         after={video_file(1): clip_data(LONG), thm_file(1): thm_data(LONG),
                video_file(2): clip_data("z")},
         where=DISK),
    Case("non-UTF-8 bytes in a name pass through",
         card={SJIS: clip_data(SJIS)}, out=[filed(SJIS, 1), THM_MISSING, DONE],
         after={video_file(1): clip_data(SJIS)}, where=DISK),
    Case("a name with a line break is left out, untouched",
         card={"bad\nname.mp4": clip_data("bad"),
               "good.mp4": clip_data("good")},
         out=[filed("good.mp4", 1), THM_MISSING, DONE],
         after={"bad\nname.mp4": clip_data("bad"),
                video_file(1): clip_data("good")},
         where=DISK, check=left_out_named),
    Case("no .mp4: nothing moves, the rest is untouched",
         card={"readme.txt": b"hi", "clip.THM": thm_data("x"),
               "clip.mp4.part": b"p"},
         video={"MAQ00042.mp4": old_file("42")},
         out=[DONE],
         after={"readme.txt": b"hi", "clip.THM": thm_data("x"),
                "clip.mp4.part": b"p", video_file(42): old_file("42")}),
    Case("no media tree: nothing moves and none is created",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "b.mp4": clip_data("b")},
         video=None,
         out=[filed("a.mp4", 1), video_failed(), filed("b.mp4", 2),
              video_failed(), not_moved(2, 0), DONE],
         after={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
                "b.mp4": clip_data("b")}),
] + [
    # Run in the wrong folder (under Wine, one too deep to be the working
    # folder starts it in C:\windows): it says where to run it.
    Case("no media tree and no clips: the video folder is said to be "
         "missing" + what, card=card, video=None,
         out=[NO_VIDEO_FOLDER, DONE], after=card)
    for what, card in [
        ("", {}),
        (", other files there stay", {"readme.txt": b"hi",
                                      "clip.THM": thm_data("x"),
                                      "clip.mp4.part": b"p"}),
        (", MP_ROOT without it", {"MP_ROOT/notes.txt": b"n"}),
    ]
] + [
    Case("a card folder too deep to start in: the run, in C:\\windows, says "
         "the video folder is missing",
         card={DEEP + "/a.mp4": clip_data("a")}, video=None,
         out=[NO_VIDEO_FOLDER, DONE], after={DEEP + "/a.mp4": clip_data("a")},
         run=Run(folder=DEEP), where=WINDOWS_BUILD),
] + [
    Case("an existing video is never replaced; its number is used up",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
         video=TAKEN_101,
         out=[filed("a.mp4", 101), video_failed(), filed("b.mp4", 102), not_moved(1, 0), DONE],
         after={**TAKEN_101_AFTER, "a.mp4": clip_data("a"),
                "a.THM": thm_data("a"), video_file(102): clip_data("b"),
                thm_file(102): thm_data("b")},
         where=POSIX_BUILD),
    Case("an existing THM is never replaced and is reported",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video={"MAQ00042.mp4": old_file("42"),
                "MAQ00101.THM": old_file("orphan")},
         out=[filed("a.mp4", 101), thm_failed(), not_moved(0, 1), DONE],
         after={video_file(42): old_file("42"),
                thm_file(101): old_file("orphan"),
                video_file(101): clip_data("a"), "a.THM": thm_data("a")}),
    Case("folders and links: only files count; a link is reported",
         card={"dir.mp4/x": b"x", "real.bin": clip_data("real"),
               "link.mp4": Link("real.bin")},
         out=[video_failed(link_reason("link.mp4")), not_moved(1, 0), DONE],
         after={"dir.mp4/x": b"x", "real.bin": clip_data("real"),
                "link.mp4": Link("real.bin")},
         where=DISK),
    Case("a folder with a clip's name stays, and one with a THM's name is "
         "reported",
         card={"dir.mp4/x": b"x", "a.mp4": clip_data("a"), "a.THM/x": b"x",
               "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
         out=[filed("a.mp4", 1), thm_failed(),
              filed("b.mp4", 2), not_moved(0, 1), DONE],
         after={"dir.mp4/x": b"x", "a.THM/x": b"x",
                video_file(1): clip_data("a"), video_file(2): clip_data("b"),
                thm_file(2): thm_data("b")}),
    # The one read of the folder stands for a look at each THM name: one
    # it didn't hold is moved without another look, unless a name in
    # another case could be taken for it.
    Case("a folder with a THM's name in another case stays",
         card={"a.mp4": clip_data("a"), "a.thm/x": b"x",
               "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
         out=[filed("a.mp4", 1), thm_failed(), filed("b.mp4", 2), not_moved(0, 1), DONE],
         after={"a.thm/x": b"x", video_file(1): clip_data("a"),
                video_file(2): clip_data("b"), thm_file(2): thm_data("b")}),
    Case("a THM that appears after the folder was read stays where it is",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b")},
         out=[filed("a.mp4", 1), THM_MISSING, filed("b.mp4", 2), THM_MISSING,
              DONE],
         after={video_file(1): clip_data("a"), "a.THM": thm_data("a"),
                video_file(2): clip_data("b")},
         # Stopped after the plan's sync: after the read, before the
         # first move.
         during=Stop("fsync", write_thm("a.THM"),
                     path="clip-transfer.plan"),
         where=POSIX_BUILD),
    Case("pipes and links to folders or to nothing are no clips, nor THMs",
         card={"fifo.mp4": Fifo(), "dir/x": b"x", "dirlink.mp4": Link("dir"),
               "gone.mp4": Link("nowhere"), "a.mp4": clip_data("a"),
               "a.THM": Fifo(), "b.mp4": clip_data("b"),
               "b.THM": Link("dir")},
         out=[filed("a.mp4", 1),
              thm_failed("move(a.THM, %s): ファイルではありません" % thm_file(1)),
              filed("b.mp4", 2),
              thm_failed(link_reason("b.THM")), not_moved(0, 2), DONE],
         after={"fifo.mp4": Fifo(), "dir/x": b"x", "dirlink.mp4": Link("dir"),
                "gone.mp4": Link("nowhere"), "a.THM": Fifo(),
                "b.THM": Link("dir"), video_file(1): clip_data("a"),
                video_file(2): clip_data("b")},
         where=DISK),
    # Only a lone --help, -h, --version (and /? on Windows) is taken: an
    # option the tool lacks never becomes a real run.
    refused_case(["--dry-run"], "--dry-run"),
    refused_case(["-n"], "-n"),
    refused_case(["-v"], "-v"),
    refused_case(["help"], "help"),
    refused_case(["/media/card"], "/media/card"),
    refused_case([""], ""),
    refused_case(["--help", "foo"], "foo"),
    refused_case(["foo", "--help"], "foo"),
    refused_case(["--version", "--help"], "--help"),
    refused_case(["--HELP"], "--HELP"),
    refused_case(["bad\x1b[2Jname"], "bad?[2Jname"),
    answered_case("a lone --help: the usage, and nothing touched",
                  ["--help"], [USAGE]),
    answered_case("a lone -h: the usage, and nothing touched", ["-h"],
                  [USAGE]),
    answered_case("a lone /? on Windows: the usage, and nothing touched",
                  ["/?"], [USAGE], where=WINDOWS_BUILD),
    refused_case(["/?"], "/?", where=POSIX_BUILD),
    answered_case("a lone --version: the version, and nothing touched",
                  ["--version"],
                  ["clip-transfer %s\n" % project_version()],
                  setup=need_version),
    answered_case("a lone --help in a Shift_JIS locale: the usage in code page 932",
                  ["--help"], [USAGE], run={"encoding": "cp932"},
                  where=POSIX_BUILD, setup=sjis_locale),
    answered_case("a lone -h on a terminal: the usage", ["-h"], [USAGE],
                  run={"terminal": True}, where=POSIX_BUILD),
    Case("a key press ends the wait; later input stays unread",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")},
         run=Run(stdin=b"\nmore\n")),
    Case("a stale list file is replaced by the listing",
         card={"a.mp4": clip_data("a"), "file_list.txt": b"ghost.mp4\r\n"},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")}),
    Case("no interpreter: nothing moves, even from a stale list",
         card={"a.mp4": clip_data("a"), "file_list.txt": b"a.mp4\r\n"},
         out=[list_failed("COMSPEC=/nonexistent/cmd: No such file or "
                          "directory"), DONE],
         after={"a.mp4": clip_data("a"), "file_list.txt": b"a.mp4\r\n"},
         run=Run(env={"COMSPEC": "/nonexistent/cmd"}), where=DISK),
    Case("no interpreter beside the tool: the error names it and where",
         card={"a.mp4": clip_data("a")}, out=[list_failed(REASON), DONE],
         after={"a.mp4": clip_data("a")},
         run=Run(alone=True), check=names_missing_interpreter,
         where=POSIX_BUILD),
    Case("the tool's output comes before each command's own",
         card={"a.mp4": clip_data("a")},
         out=["[dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > "
              "file_list.txt]\n", "[dir /B *.mp4 > file_list.txt]\n",
              filed("a.mp4", 1), THM_MISSING, "[del file_list.txt]\n", DONE],
         after={video_file(1): clip_data("a")},
         where=POSIX_BUILD, setup=echo_commands),
    Case("a Shift_JIS locale gets the texts in code page 932",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b"),
               "b.THM": thm_data("b")},
         video=None,
         out=[filed("a.mp4", 1), video_failed(), filed("b.mp4", 2),
              video_failed(), not_moved(2, 0), DONE],
         after={"a.mp4": clip_data("a"), "b.mp4": clip_data("b"),
                "b.THM": thm_data("b")},
         run=Run(encoding="cp932"), where=POSIX_BUILD, setup=sjis_locale,
         check=stand_in_speaks_sjis),
    fallback_case("without a no-replace rename, links are used",
                  NO_RENAME_FLAG, "link"),
    fallback_case("without links either, a checked rename is used",
                  NO_LINKS, "rename"),
    Case("an existing MAQ00101.thm is never replaced by MAQ00101.THM",
         card={"clip.mp4": clip_data("clip"), "clip.THM": thm_data("clip")},
         video={"MAQ00042.mp4": old_file("42"),
                "MAQ00101.thm": old_file("101 thm")},
         out=[filed("clip.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                VIDEO + "/MAQ00101.thm": old_file("101 thm"),
                video_file(101): clip_data("clip"),
                thm_file(101): thm_data("clip")},
         folded=([filed("clip.mp4", 101), thm_failed(), not_moved(0, 1),
                  DONE],
                 {video_file(42): old_file("42"),
                  VIDEO + "/MAQ00101.thm": old_file("101 thm"),
                  video_file(101): clip_data("clip"),
                  "clip.THM": thm_data("clip")})),
    # Sizes: a full video folder, and many clips at once.
    Case("a video folder of 100 000 entries",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video=FULL_FOLDER,
         out=[filed("a.mp4", 50101), DONE],
         after=dict([(VIDEO + "/" + n, d) for n, d in FULL_FOLDER.items()] +
                    [(video_file(50101), clip_data("a")),
                     (thm_file(50101), thm_data("a"))]),
         where=DISK),
    filed_in_order("a card root of 20 000 clips", MANY, thm=MANY[::2],
                   where=DISK),
    filed_in_order("MP_ROOT on another volume: names a card can't hold",
                   CARD_ILLEGAL, thm=["a:b.mp4"], medium=ELSEWHERE,
                   where=POSIX_BUILD),
    Case("MP_ROOT on another volume: clips and THMs are copied whole",
         card={"a.mp4": BIG, "a.THM": thm_data("a"), "b.mp4": clip_data("b"),
               "empty.mp4": b""},
         video={"MAQ00042.mp4": old_file("42")},
         out=[filed("a.mp4", 101), filed("b.mp4", 102), THM_MISSING,
              filed("empty.mp4", 103), THM_MISSING, DONE],
         after={video_file(42): old_file("42"), video_file(101): BIG,
                thm_file(101): thm_data("a"), video_file(102): clip_data("b"),
                video_file(103): b""},
         medium=ELSEWHERE),
    elsewhere_fallback_case("links", NO_RENAME_FLAG),
    Case("MP_ROOT on another volume: clips dated past 2262, beyond what "
         "nanoseconds since 1970 hold in 64 bits, are copied whole",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         out=[filed("a.mp4", 1), DONE],
         after={video_file(1): clip_data("a"), thm_file(1): thm_data("a")},
         medium=ELSEWHERE, where=POSIX_BUILD, setup=dated_far_ahead),
    Case("MP_ROOT on another volume: a copy that can't be linked into place "
         "is given up whole",
         card={"a.mp4": BIG, "a.THM": thm_data("a"), "b.mp4": clip_data("b")},
         out=[filed("a.mp4", 1), video_failed(), filed("b.mp4", 2),
              THM_MISSING, not_moved(1, 0), DONE],
         after={"a.mp4": BIG, "a.THM": thm_data("a"),
                video_file(2): clip_data("b")},
         run=Run(strace=["linkat:error=EPERM:when=1"]), medium=ELSEWHERE,
         where=POSIX_BUILD, setup=unnamed_files_only),
    # One run at a time.
    two_runs_case("two runs at once, MP_ROOT on another volume: the second "
                  "files nothing, from any path", "fsync", medium=ELSEWHERE),
    two_runs_case("two runs at once on one volume: the second files nothing, "
                  "from any path", "renameat2"),
    # A source that another program changes while it is copied.
    changed_source_case(
        "a source replaced during its copy stays, and so does the copy",
        replace_with("a.mp4", NEWER),
        "a.mp4 はコピー中に別のファイルに置き換えられたため、元のファイルのコピーを "
        "%s として、新しいファイルを a.mp4 として残しました" % video_file(1),
        {video_file(1): BIG, "a.mp4": NEWER}),
    # Where the card grants no lease (here: refused at the first one), a
    # source appended to is still told by its changed size.
    changed_source_case(
        "a source appended to during its copy, unheld, stays, and the copy "
        "goes",
        append_to("a.mp4", b"more"),
        "a.mp4 はコピー中に書き換えられたため、そのまま残し、コピーは削除しました",
        {"a.mp4": BIG + b"more"},
        run=Run(strace=["fcntl:error=EINVAL:when=2"])),
    changed_source_case(
        "a program that would write to a source during its copy is held "
        "off, and the copy goes",
        try_to_write, being_written("a.mp4"), {"a.mp4": BIG}),
    # On one volume with a journal the rename alone keeps a clip being
    # written whole: it is filed, and its writer writes on into it.
    Case("a clip another program is writing is filed on one volume with a "
         "journal, and the writer writes on into it",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
         out=[filed("a.mp4", 1), filed("b.mp4", 2), DONE],
         after={video_file(1): clip_data("a"), thm_file(1): thm_data("a"),
                video_file(2): clip_data("b"), thm_file(2): thm_data("b")},
         setup=writing("a.mp4"),
         check=writers_write_on_into(video_file(1), clip_data("a")),
         where=DISK),
    writer_case("with MP_ROOT on another volume", medium=ELSEWHERE),
    # A lease refused as a file system without leases refuses it (EINVAL
    # for a file) is not asked again: later clips move unheld, as on such
    # a card, and one being written is copied as the size it has.
    Case("MP_ROOT on another volume, a lease refused for the file system: "
         "no later clip is held",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "b.mp4": clip_data("b"), "b.THM": thm_data("b")},
         out=[filed("a.mp4", 1), filed("b.mp4", 2), DONE],
         after={video_file(1): clip_data("a"), thm_file(1): thm_data("a"),
                video_file(2): clip_data("b"), thm_file(2): thm_data("b")},
         run=Run(strace=["fcntl:error=EINVAL:when=2"]),
         setup=writing("b.mp4"), check=writers_closed, medium=ELSEWHERE,
         where=POSIX_BUILD),
    Case("a program that writes to a clip while it is renamed on one volume "
         "with a journal writes into the filed clip",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a") + b"more"},
         during=Stop("renameat2", write_on),
         where=DISK),
    # A lease is refused on another owner's file (without CAP_LEASE): the
    # clip moves unheld, as it did before there was a hold.
    Case("another owner's clip, held by no lease, is still moved",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         out=[filed("a.mp4", 1), DONE],
         after={video_file(1): clip_data("a"), thm_file(1): thm_data("a")},
         run=Run(user=NOBODY), setup=open_card_and_video_to_others,
         where=DISK),
    Case("a clip another Windows program is writing is not moved",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b")},
         out=[filed("a.mp4", 1), video_failed(being_written("a.mp4")),
              filed("b.mp4", 2), THM_MISSING, not_moved(1, 0), DONE],
         after={"a.mp4": clip_data("a"), video_file(2): clip_data("b")},
         setup=windows_writing("a.mp4"), check=windows_writers_ended,
         where=WINDOWS_BUILD),
    links_case("on one volume"),
    links_case("with MP_ROOT on another volume", medium=ELSEWHERE),
    Case("MP_ROOT on FAT: a clip of 4 GiB is refused before any byte is "
         "copied",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, filed("big.mp4", 2),
              video_failed("copy(big.mp4, %s): FATのフォルダには4 GiB以上の"
                           "ファイルを置けません" % video_file(2)),
              not_moved(1, 0), DONE],
         after=None, setup=video_folder_on_fat, check=big_clip_stays,
         medium=ELSEWHERE, where=POSIX_BUILD),
    # Signals: a closed pipe fails writes only; an interrupt finishes the
    # clip under way with its THM, files nothing more and removes the list.
    dataclasses.replace(
        filed_in_order("a pipe closed early: the run goes on, files every "
                       "clip and ends with status 0", CLOSED_PIPE_CLIPS,
                       thm=CLOSED_PIPE_CLIPS, run=Run(closed_after=1),
                       where=DISK),
        out=["c"]),
    # A hang-up ends the interpreter before it removes the list file: the
    # tool removes it with another.
    Case("SIGHUP while the list file is removed: it is removed all the same",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, INTERRUPTED],
         after={video_file(1): clip_data("a")},
         # Every process stops once it has begun to run its program:
         # the interpreter that is to remove the list file is taken there,
         # before it could; the others go on at once.
         run=Run(follow_forks=True),
         during=Stop("execve", hang_up_while_deleting, when=None,
                     path="/c del file_list.txt"),
         where=POSIX_BUILD),
] + [
    interrupt_case("SIG%s between a clip and its THM: the pair stays whole, "
                   "nothing more is filed" % sig, SIGNAL_CLIPS, sig,
                   "renameat2:signal=%s:when=%d" % (sig, k))
    for sig, k in SIGNAL_MOMENTS
] + [
    interrupt_case("MP_ROOT on another volume, SIG%s during a copy: it is "
                   "given up whole, nothing more is filed" % sig,
                   SIGNAL_COPIES, sig, "sendfile:signal=%s:when=%d" % (sig, k),
                   medium=ELSEWHERE)
    for sig, k in COPY_MOMENTS
] + [
    Case("MP_ROOT on another volume: nothing is replaced, and .part files "
         "that no plan names are the user's: they stay",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "b.mp4": clip_data("b"), "b.THM": thm_data("b"),
               "c.mp4": clip_data("c")},
         video={**TAKEN_101, "MAQ00102.THM": old_file("orphan"),
                "MAQ00042.mp4.part": b"half a clip",
                "MAQ00099.THM.part": b"half a thumbnail",
                "notes.part": old_file("notes")},
         out=[filed("a.mp4", 101), video_failed(), filed("b.mp4", 102),
              thm_failed(), filed("c.mp4", 103), THM_MISSING, not_moved(1, 1), DONE],
         after={**TAKEN_101_AFTER, thm_file(102): old_file("orphan"),
                VIDEO + "/notes.part": old_file("notes"),
                VIDEO + "/MAQ00042.mp4.part": b"half a clip",
                VIDEO + "/MAQ00099.THM.part": b"half a thumbnail",
                "a.mp4": clip_data("a"), "a.THM": thm_data("a"),
                "b.THM": thm_data("b"), video_file(102): clip_data("b"),
                video_file(103): clip_data("c")},
         medium=ELSEWHERE, where=POSIX_BUILD),
    # A file_list.txt that isn't the tool's is never touched.
    foreign_list_case("a user's notes", b"Shopping list\nmilk\n"),
    foreign_list_case("a listing with a note after it",
                      b"a.mp4\r\nb.mp4\r\nremember the charger\r\n"),
    foreign_list_case("names without CR", b"a.mp4\nb.mp4\n"),
    foreign_list_case("a line longer than any name",
                      b"a.mp4\r\n" + b"x" * 2000 + b".mp4\r\n"),
    foreign_list_case("a folder", {"mine.txt": b"mine"}),
    foreign_list_case("a link out of the card", Link(OUTSIDE), where=DISK,
                      setup=notes_outside,
                      check=notes_untouched),
    foreign_list_case("a FIFO", Fifo(), where=DISK),
    # A power cut while a listing was written leaves its new length, its
    # clusters never written: zeros, which no text of the user's holds.
] + [
    Case("a list file a power cut left as zeros is the tool's: " + what,
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a"),
               "file_list.txt": list_file},
         video={"MAQ00042.mp4": old_file("42")},
         out=[filed("a.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                thm_file(101): thm_data("a")})
    for what, list_file in [
        ("28 zero bytes", b"\0" * 28),
        ("a listing's lines, then zeros", b"a.mp4\r\nb.mp4\r\n" + b"\0" * 9),
        ("zeros in the middle of a line", b"a.m\0\0\0\r\nnote\r\n"),
    ]
] + [
    Case("an unreadable list file is left alone",
         card={"a.mp4": clip_data("a"), "file_list.txt": b"a.mp4\r\n"},
         out=[list_failed("open(file_list.txt): Permission denied"), DONE],
         after={"a.mp4": clip_data("a"), "file_list.txt": b"a.mp4\r\n"},
         run=Run(user=NOBODY), where=DISK,
         setup=unreadable_list_file),
    # Only a whole, successful listing is used.
    Case("an unwritable stale list: both listings fail, nothing moves",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b"),
               "file_list.txt": b"a.mp4\r\n"},
         video={"MAQ00042.mp4": old_file("42")},
         out=[list_failed([REASON, ": 終了コード 0x2"]), DONE],
         after={"a.mp4": clip_data("a"), "b.mp4": clip_data("b"),
                video_file(42): old_file("42")},
         run=Run(user=NOBODY), where=DISK,
         setup=open_card_to_others),
    Case("a listing cut by a full card moves nothing",
         card=clips(CLIPS_LONG), video={"MAQ00042.mp4": old_file("42")},
         out=[list_failed([REASON, ": 終了コード 0x2"]), DONE],
         after={**clips(CLIPS_LONG), video_file(42): old_file("42"),
                "filler": ANY_CONTENT},
         where=DISK, medium=tmpfs("1M"), setup=fill_card,
         check=card_was_full),
    Case("a listing cut short is no name, and moves nothing",
         card={"a.mp4": clip_data("a"), "cl": b"not a clip"},
         out=[list_failed("file_list.txt: 一覧が行の途中で終わっています"),
              DONE],
         after={"a.mp4": clip_data("a"), "cl": b"not a clip"},
         where=POSIX_BUILD, setup=interpreter_writing(second=b"a.mp4\r\ncl")),
    Case("a first listing cut short moves nothing",
         card={"a.mp4": clip_data("a")}, video={"MAQ00042.mp4": old_file("42")},
         out=[list_failed("file_list.txt: 一覧が行の途中で終わっています"),
              DONE],
         after={"a.mp4": clip_data("a"), video_file(42): old_file("42")},
         where=POSIX_BUILD, setup=interpreter_writing(first=b"MAQ0")),
    Case("a failed listing of new clips moves nothing",
         card={"a.mp4": clip_data("a")},
         out=[list_failed([REASON, ": 終了コード 0x1"]), DONE],
         after={"a.mp4": clip_data("a")},
         where=POSIX_BUILD,
         setup=interpreter_writing(second=b"a.mp4\r\n", status=1)),
] + [
    # A listing that fails without a word, or with one of the interpreter's
    # own, is said to have failed: it never reads as a card without clips.
    Case("a listing that fails %s is said to have failed" % how,
         card=card, out=[list_failed(reason), DONE],
         after={"a.mp4": clip_data("a")}, run=run, setup=setup,
         where=DISK)
    for how, card, run, setup, reason in [
        ("without a word",
         {"a.mp4": clip_data("a")}, Run(env={"COMSPEC": "/bin/false"}), None,
         "/bin/false: 終了コード 0x1"),
        ("without a word, a stale listing there",
         {"a.mp4": clip_data("a"), "file_list.txt": b"a.mp4\r\n"},
         Run(env={"COMSPEC": "/bin/false"}), None,
         "/bin/false: 終了コード 0x1"),
        ("with a status of its own",
         {"a.mp4": clip_data("a")}, Run(env={"COMSPEC": "/bin/sh"}), None,
         "/bin/sh: 終了コード 0x2"),
        # The stand-in says why on stderr; the tool finds the same reason.
        ("in a card root this user may not write into",
         {"a.mp4": clip_data("a")}, Run(user=NOBODY), card_closed_to_others,
         "access(.): Permission denied"),
    ]
] + [
    Case("only .mp4 files are clips; a vanished one is still reported",
         card={"a.mp4": clip_data("a"), "clip.mp4x": b"short name",
               "folder.mp4/x": b"x", "notes.txt": b"n"},
         out=[filed("ghost.mp4", 1), video_failed(), filed("a.mp4", 2),
              THM_MISSING, not_moved(1, 0), DONE],
         after={video_file(2): clip_data("a"), "clip.mp4x": b"short name",
                "folder.mp4/x": b"x", "notes.txt": b"n"},
         where=POSIX_BUILD,
         setup=interpreter_writing(
             second=b"clip.mp4x\r\nfolder.mp4\r\nghost.mp4\r\n"
                    b"notes.txt\r\na.mp4\r\n")),
    Case("the first listed clip name sets the numbering, others are passed "
         "over",
         card={"a.mp4": clip_data("a")},
         video={"MAQ0030x.mp4": old_file("x"), "MAQ00142.mp4": old_file("142")},
         out=[filed("a.mp4", 201), THM_MISSING, DONE],
         after={VIDEO + "/MAQ0030x.mp4": old_file("x"),
                video_file(142): old_file("142"),
                video_file(201): clip_data("a")}),
    Case("a short name's match sets no number",
         card={"a.mp4": clip_data("a")},
         video={"MAQ250 (old).mp4": old_file("250"),
                "MAQ00142.mp4": old_file("142")},
         out=[filed("a.mp4", 201), THM_MISSING, DONE],
         after={VIDEO + "/MAQ250 (old).mp4": old_file("250"),
                video_file(142): old_file("142"),
                video_file(201): clip_data("a")},
         where=POSIX_BUILD,
         setup=interpreter_writing(
             first=b"MAQ250 (old).mp4\r\nMAQ00142.mp4\r\n")),
    # THM case variants.
    Case("x.THM is x.mp4's, never X.mp4's",
         card={"X.mp4": clip_data("X"), "x.mp4": clip_data("x"),
               "x.THM": thm_data("x")},
         out=[filed("X.mp4", 1), THM_MISSING, filed("x.mp4", 2), DONE],
         after={video_file(1): clip_data("X"), video_file(2): clip_data("x"),
                thm_file(2): thm_data("x")},
         where=DISK),
    Case("several case variants: none is taken, all are named",
         card={"B.mp4": clip_data("B"), "B.thm": thm_data("B.thm"),
               "B.Thm": thm_data("B.Thm")},
         out=[filed("B.mp4", 1),
              thm_failed("B.THM: 大文字と小文字だけが違う名前が複数あります: "
                         "B.Thm, B.thm"), not_moved(0, 1), DONE],
         after={video_file(1): clip_data("B"), "B.thm": thm_data("B.thm"),
                "B.Thm": thm_data("B.Thm")},
         where=DISK),
    # Names on a terminal, and not.
    Case("control bytes in a name are masked on a terminal",
         card={CONTROL_NAME: clip_data("c"), "ok.mp4": clip_data("ok")},
         video=None,
         out=[filed(CONTROL_SHOWN, 1),
              video_failed("renameat2(%s, %s): No such file or directory"
                           % (CONTROL_SHOWN, video_file(1))),
              filed("ok.mp4", 2), video_failed(), not_moved(2, 0), DONE],
         after={CONTROL_NAME: clip_data("c"), "ok.mp4": clip_data("ok")},
         run=Run(terminal=True), where=DISK),
    Case("control bytes in a name pass unchanged into a pipe",
         card={CONTROL_NAME: clip_data("c")},
         out=[filed(CONTROL_NAME, 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("c")}, where=DISK),
    # PATH search skips relative entries.
    Case("a CMD.EXE on the card is never run through a relative PATH entry",
         card={"a.mp4": clip_data("a"),
               "CMD.EXE": b"#!/bin/sh\ntouch pwned\nexit 0\n"},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a"),
                "CMD.EXE": b"#!/bin/sh\ntouch pwned\nexit 0\n"},
         where=DISK, setup=cmd_on_card),
]


def names_cases():
    cases = []
    for name, thm in [("ソ.mp4", True), ("表示.mp4", False), ("能.mp4", True)]:
        card = {name: clip_data(name)}
        after = {video_file(1): clip_data(name)}
        if thm:
            card[name[:-3] + "THM"] = thm_data(name)
            after[thm_file(1)] = thm_data(name)
        cases.append(Case(
            "code page 932: %s, a second byte 0x5C is no separator" % name,
            card=card,
            out=[filed(name, 1)] + ([] if thm else [THM_MISSING]) + [DONE],
            after=after, where=windows_in(JA)))
    relative = {"x¥..¥sub¥victim.mp4": clip_data("x"),
                "sub¥victim.mp4": clip_data("sub"),
                "sub/victim.mp4": clip_data("victim"),
                "sub/victim.THM": thm_data("victim")}
    cases += [
        Case("code page 932: relative ¥ names name no other file",
             card=relative, out=[filed("sub\\victim.mp4", 1),
                  video_failed(separator_reason("sub\\victim.mp4")),
                  filed("x\\..\\sub\\victim.mp4", 2),
                  video_failed(separator_reason("x\\..\\sub\\victim.mp4")),
                  not_moved(2, 0), DONE],
             after=relative, where=windows_in(JA)),
        Case("code page 932: an absolute ¥ name names no file off the card",
             card={VICTIM_NAME: clip_data("card")},
             out=[filed(VICTIM_LISTED, 1),
                  video_failed(separator_reason(VICTIM_LISTED)), not_moved(1, 0), DONE],
             after={VICTIM_NAME: clip_data("card")}, where=windows_in(JA),
             setup=victim_files, check=victim_untouched),
        Case("code page 932: ä.mp4 listed as a.mp4 is never taken for it",
             card={"a.mp4": clip_data("a"), "ä.mp4": clip_data("ä")},
             out=[filed("a.mp4", 1),
                  video_failed(unwritable_reason("a.mp4", 932)),
                  filed("a.mp4", 2),
                  video_failed(unwritable_reason("a.mp4", 932)), not_moved(2, 0), DONE],
             after={"a.mp4": clip_data("a"), "ä.mp4": clip_data("ä")},
             where=windows_in(JA)),
        Case("code page 1252: ä.mp4 beside a.mp4, both filed",
             card={"a.mp4": clip_data("a"), "ä.mp4": clip_data("ä")},
             out=[filed("a.mp4", 1), THM_MISSING,
                  filed(bytes_name(b"\xe4.mp4"), 2), THM_MISSING, DONE],
             after={video_file(1): clip_data("a"),
                    video_file(2): clip_data("ä")},
             where=windows_in("")),
        Case("code page 1252: ¥ is a name's own character",
             card={"¥x¥y.mp4": clip_data("yen")},
             out=[filed(bytes_name(b"\xa5x\xa5y.mp4"), 1), THM_MISSING, DONE],
             after={video_file(1): clip_data("yen")},
             where=windows_in("")),
        Case("code page 1252: ソ.mp4, listed as ?.mp4, is reported",
             card={"ソ.mp4": clip_data("so")}, out=[filed("?.mp4", 1),
                  video_failed(unwritable_reason("?.mp4", 1252)), not_moved(1, 0), DONE],
             after={"ソ.mp4": clip_data("so")}, where=windows_in("")),
    ]
    for codepage, locale in [(932, JA), (1252, "")]:
        cases += [
            Case("code page %d: an emoji name, listed with ?, is reported"
                 % codepage,
                 card={"\U0001F3AC.mp4": clip_data("emoji")},
                 out=[filed("??.mp4", 1),
                      video_failed(unwritable_reason("??.mp4", codepage)),
                      not_moved(1, 0), DONE],
                 after={"\U0001F3AC.mp4": clip_data("emoji")},
                 where=windows_in(locale)),
            Case("code page %d: a folder dir.mp4, a file clip.mp4x and "
                 "MAQ9 (old).mp4 are no clips" % codepage,
                 card={"dir.mp4/x": b"x", "clip.mp4x": b"short name",
                       "a.mp4": clip_data("a")},
                 video={"MAQ9 (old).mp4": old_file("9"),
                        "MAQ00042.mp4": old_file("42")},
                 out=[filed("a.mp4", 101), THM_MISSING, DONE],
                 after={"dir.mp4/x": b"x", "clip.mp4x": b"short name",
                        VIDEO + "/MAQ9 (old).mp4": old_file("9"),
                        video_file(42): old_file("42"),
                        video_file(101): clip_data("a")},
                 where=windows_in(locale)),
        ]
    return cases


CASES += names_cases()


CASES += [
    Case("code page 932: a THM file is never taken through its short name",
         card=clips([FIREWORKS, "____~XAV.mp4"], thm=[FIREWORKS]),
         out=[filed("____~XAV.mp4", 1), THM_MISSING, filed(FIREWORKS, 2),
              DONE],
         after={video_file(1): clip_data("____~XAV.mp4"),
                video_file(2): clip_data(FIREWORKS),
                thm_file(2): thm_data(FIREWORKS)},
         where=windows_in(JA)),
    *[Case(title, card=clips([LONG_NAME], thm=[LONG_NAME]),
                  out=[filed(LONG_NAME, 1), DONE],
           after={video_file(1): clip_data(LONG_NAME),
                  thm_file(1): thm_data(LONG_NAME)},
           medium=EXFAT, **where)
      for title, where in [
          ("code page 932: a name of 255 characters is filed, never taken "
           "for a short name", dict(where=windows_in(JA))),
          ("a name of 255 characters on exFAT is filed",
           dict(where=POSIX_BUILD))]],
    # A folder of Linux is case-sensitive under Wine, as some of Windows
    # are; Wine finds x.THM as X.THM only when asked for the name.
    Case("a case-sensitive folder: X.mp4 takes X.THM, x.mp4 has none",
         card=clips(["X.mp4", "x.mp4"], thm=["X.mp4"]),
         out=[filed("x.mp4", 1), THM_MISSING, filed("X.mp4", 2), DONE],
         after={video_file(1): clip_data("x.mp4"),
                video_file(2): clip_data("X.mp4"),
                thm_file(2): thm_data("X.mp4")},
         where=windows_in(JA)),
    Case("a device's name is reported as one, in any case and extension",
         card=clips(DEVICES, thm=["CON.mp4"]),
         out=[[filed(n, i), video_failed(device_reason(n))]
              for i, n in enumerate(DEVICES, 1)]
             + [not_moved(len(DEVICES), 0), DONE],
         after=clips(DEVICES, thm=["CON.mp4"]), where=windows_in(JA)),
    Case("a read-only stale list file is said to stay, with the reason",
         card={**clips(["a.mp4"], thm=["a.mp4"]), "file_list.txt": b""},
         out=[filed("a.mp4", 1),
              list_not_removed("DeleteFile(file_list.txt): "
                               "アクセスが拒否されました。"), DONE],
         after={video_file(1): clip_data("a.mp4"),
                thm_file(1): thm_data("a.mp4"), "file_list.txt": ANY_CONTENT},
         setup=read_only_list_file, where=windows_in(JA)),
    # The run's hold on the video folder is the first thing it writes.
    Case("a write-protected card: nothing moves, and the reason is that "
         "access is denied",
         card=clips(["a.mp4"]), medium=tmpfs("1M"),
         out=[video_failed("CreateFile(MP_ROOT\\100ANV01\\clip-transfer.lock): "
                           "アクセスが拒否されました。"), DONE],
         after=clips(["a.mp4"]),
         setup=write_protect_card, check=unprotect_card, where=windows_in(JA)),
] + [
    # The hold on the video folder writes nothing here: the look at the
    # card is the first to meet the protection.
    Case("a write-protected card: one line says nothing moved and why" + what,
         card={**clips(["a.mp4"]), **more}, video=video, medium=tmpfs("1M"),
         out=[card_read_only("access(.): Read-only file system"), DONE],
         after={**clips(["a.mp4"]), **more}, setup=write_protect_card,
         check=unprotect_quiet_card, where=POSIX_BUILD)
    for what, more, video in [
        ("", {}, {}),
        (", no word of a stale list file", {"file_list.txt": b"a.mp4\r\n"},
         {}),
        (", not of the missing video folder", {}, None),
    ]
]


BAD_DAYS = [
    # The numbering is never guessed.
    Case("a video folder that can't be read moves nothing and says why",
         card={"a.mp4": clip_data("a")},
         video={"MAQ00500.mp4": old_file("500")},
         # The run's hold on the folder is the first to meet the refusal.
         out=[video_failed("open(MP_ROOT/100ANV01): Permission denied"),
              DONE],
         after={"a.mp4": clip_data("a"), video_file(500): old_file("500")},
         run=Run(user=NOBODY), setup=unreadable_video_folder,
         where=DISK),
    Case("listed names that are no files of the video folder set no number",
         card={"a.mp4": clip_data("a")},
         video={"MAQ00700.mp4/kept": old_file("700"),
                "MAQ00500.mp4": old_file("500")},
         out=[filed("a.mp4", 601), THM_MISSING, DONE],
         after={VIDEO + "/MAQ00700.mp4/kept": old_file("700"),
                video_file(500): old_file("500"),
                video_file(601): clip_data("a")},
         where=POSIX_BUILD, setup=interpreter_writing(
             first=b"MAQ00900.mp4\r\nMAQ00700.mp4\r\nMAQ00500.mp4\r\n")),
    Case("a listing of another folder: the video folder itself tells",
         card={"a.mp4": clip_data("a")},
         video={"MAQ00500.mp4": old_file("500")},
         out=[filed("a.mp4", 601), THM_MISSING, DONE],
         after={video_file(500): old_file("500"),
                video_file(601): clip_data("a")},
         where=POSIX_BUILD,
         setup=interpreter_writing(first=b"MAQ00042.mp4\r\n")),
    Case("past 99999 a later run goes on after the six-digit names",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video={"MAQ99999.mp4": old_file("99999"),
                "MAQ100001.mp4": old_file("100001"),
                "MAQ100001.THM": old_file("100001 thm")},
         out=[filed("a.mp4", 100101), DONE],
         after={video_file(99999): old_file("99999"),
                video_file(100001): old_file("100001"),
                thm_file(100001): old_file("100001 thm"),
                video_file(100101): clip_data("a"),
                thm_file(100101): thm_data("a")}),
    Case("six-digit names alone set the numbering",
         card={"a.mp4": clip_data("a")},
         video={"MAQ100042.mp4": old_file("100042")},
         out=[filed("a.mp4", 100101), THM_MISSING, DONE],
         after={video_file(100042): old_file("100042"),
                video_file(100101): clip_data("a")}),
    # The list file never outlives a run.
    Case("a list file that del failed to remove is removed by the tool",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")},
         where=POSIX_BUILD, setup=del_leaves_the_file(1)),
    Case("a list file that del said it removed, and left, is removed",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")},
         where=POSIX_BUILD, setup=del_leaves_the_file(0)),
    Case("a list file that can't be removed is reported",
         card={"a.mp4": clip_data("a")}, out=[filed("a.mp4", 1), THM_MISSING,
              list_not_removed("unlink(file_list.txt): Permission denied"),
              DONE],
         after={video_file(1): clip_data("a"), "file_list.txt": ANY_CONTENT},
         run=Run(strace=["unlink:error=EACCES"], **LIST_FILE_CALLS),
         where=POSIX_BUILD),
    # Metadata files are no clips. (Wine hides names that begin with a
    # dot, and its cmd lists none of them.)
    Case("a Mac's metadata files take no number and stay where they are",
         card={"._a.mp4": apple_double("a.mp4"),
               "._a.THM": apple_double("a.THM"), "a.mp4": clip_data("a"),
               "a.THM": thm_data("a"), "._b.mp4": clip_data("._b"),
               "._c.mp4": b"\x00\x05\x16"},
         out=[filed("._b.mp4", 1), THM_MISSING, filed("._c.mp4", 2),
              THM_MISSING, filed("a.mp4", 3), DONE],
         after={"._a.mp4": apple_double("a.mp4"),
                "._a.THM": apple_double("a.THM"),
                video_file(1): clip_data("._b"),
                video_file(2): b"\x00\x05\x16",
                video_file(3): clip_data("a"), thm_file(3): thm_data("a")},
         where=POSIX_BUILD),
    # The screen.
] + [
    # Windows: where the console speaks code page 932, as the tool does.
    Case("a report sent into a file: the terminal is told before the wait",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")},
         run=Run(stderr_terminal=True), check=told_on_terminal, **only)
    for only in [dict(where=POSIX_BUILD),
                 dict(where=windows_in("ja_JP.UTF-8"))]
]


CASES += BAD_DAYS


RECOVERY = [
    Case("killed between a clip and its THM: the next run moves the THM",
         card=PAIR, video=OLD,
         before=[KILLED_AT_THE_THM],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, where=POSIX_BUILD),
    Case("killed between a clip and its THM: reported in Shift_JIS",
         card=PAIR, video=OLD,
         before=[KILLED_AT_THE_THM],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, run=Run(encoding="cp932"), setup=sjis_locale,
         where=POSIX_BUILD),
    Case("killed between a link and the removal of its source",
         card=PAIR, video=OLD,
         before=[killed_at("renameat2:error=EINVAL",
                           "unlink:signal=KILL:when=1")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, where=DISK),
    Case("killed once the plan was durable, before the first move",
         card=PAIR, video=OLD,
         before=[killed_at("fsync:signal=KILL:when=1")],
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after=ALL_FILED, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, killed with the copy in place: the source goes",
         card=PAIR, video=OLD, before=[killed_at("unlink:signal=KILL:when=1")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, killed with the THM's copy in place",
         card=PAIR, video=OLD, before=[killed_at("unlink:signal=KILL:when=2")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, killed with the copy in place: the user's "
         ".part files at the plan's numbers stay",
         card=PAIR,
         video={**OLD, "MAQ00101.mp4.part": b"the user's",
                "MAQ00101.THM.part": b"the user's thumbnail",
                "MAQ00102.mp4.part": b"the user's too"},
         before=[killed_at("unlink:signal=KILL:when=1")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after={**A_FINISHED, VIDEO + "/MAQ00101.mp4.part": b"the user's",
                VIDEO + "/MAQ00101.THM.part": b"the user's thumbnail",
                VIDEO + "/MAQ00102.mp4.part": b"the user's too"},
         medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, killed with the copy in place, the plan's end "
         "line cut off since: its entries are finished, none filed twice",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"), cut_plan_end],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, a plan cut in its first entry whose run filed "
         "past it: the run stops, and the plan stays",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=3"),
                 cut_plan_in_first_entry(b"101 5:a")],
         out=[plan_unreadable("clip-transfer.plan: 壊れています"), DONE],
         after={"b.mp4": clip_data("b"), "b.THM": thm_data("b"),
                video_file(42): old_file("42"),
                video_file(101): clip_data("a"), thm_file(101): thm_data("a"),
                video_file(102): clip_data("b"),
                "clip-transfer.plan": ANY_CONTENT,
                # The killed run's listing.
                "file_list.txt": ANY_CONTENT},
         medium=ELSEWHERE, where=POSIX_BUILD),
    Case("killed between a clip and its THM, the plan cut since after the "
         "entry's names: the THM goes to its clip",
         card=PAIR, video=OLD,
         before=[KILLED_AT_THE_THM,
                 cut_plan_in_first_entry(b"101 5:a.mp4 5:a.THM ")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, where=POSIX_BUILD),
    Case("killed between a clip and its THM, the plan's end line cut off "
         "since: the THM goes to its clip",
         card=PAIR, video=OLD, before=[KILLED_AT_THE_THM, cut_plan_end],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, a copy in place that differs: both kept",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"), change_copy],
         out=[copy_differs("a.mp4", "MAQ00101.mp4"), filed("a.mp4", 201),
              filed("b.mp4", 202), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): b"not the clip",
                video_file(201): clip_data("a"), thm_file(201): thm_data("a"),
                video_file(202): clip_data("b"), thm_file(202): thm_data("b")},
         medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, a copy cut short by a power cut is the tool's: "
         "it is made again under its number",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"), cut_copy_short],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, an empty copy left by a power cut is the "
         "tool's: it is made again under its number",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"), empty_copy],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD),
    Case("the card gone while a left plan is finished: the run stops and the "
         "plan stays",
         card=PAIR, video=OLD, before=[killed_at("unlink:signal=KILL:when=1")],
         run=Run(strace=["unlink:error=ENOTCONN"], strace_paths=["a.mp4"]),
         out=[plan_failed("unlink(a.mp4): Transport endpoint is not "
                          "connected"), DONE],
         after={**PAIR, video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                "clip-transfer.plan": ANY_CONTENT,
                # The killed run's listing, replaced by the next one.
                "file_list.txt": ANY_CONTENT},
         medium=ELSEWHERE, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, a source changed since the kill is left alone",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"), touch_source],
         out=[filed("a.mp4", 201), filed("b.mp4", 202), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                video_file(201): clip_data("a"), thm_file(201): thm_data("a"),
                video_file(202): clip_data("b"), thm_file(202): thm_data("b")},
         medium=ELSEWHERE, where=POSIX_BUILD),
] + [
    Case("MP_ROOT elsewhere, the card read %s: the copy in place is the "
         "clip's, and its source goes" % where,
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"),
                 read_in_another_zone(hours)],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD)
    for where, hours in [("nine hours east", -9), ("an hour west", 1),
                         ("from +14 h at -12 h", -26), ("at +5:45", 5.75)]
] + [
    Case("a plan written nine hours east of where the card is read: its "
         "copy in place is settled",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video={**OLD, "MAQ00101.mp4": clip_data("a")},
         setup=copy_left_in_another_zone(9),
         out=[finished("a.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                thm_file(101): thm_data("a")}),
    Case("a plan that recorded a time a second off what the card keeps (a "
         "driver's own before it reached the medium): its copy in place is "
         "settled",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video={**OLD, "MAQ00101.mp4": clip_data("a")},
         setup=copy_left_in_another_zone(1 / 3600),
         out=[finished("a.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                thm_file(101): thm_data("a")}),
    Case("a plan written 61 minutes from where the card is read: the source "
         "is another file, and both stay",
         card={"a.mp4": clip_data("a"), "a.THM": thm_data("a")},
         video={**OLD, "MAQ00101.mp4": clip_data("a")},
         setup=copy_left_in_another_zone(61 / 60),
         out=[filed("a.mp4", 201), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                video_file(201): clip_data("a"),
                thm_file(201): thm_data("a")}),
    Case("MP_ROOT elsewhere, a source a minute newer than recorded is left "
         "alone",
         card=PAIR, video=OLD,
         before=[killed_at("unlink:signal=KILL:when=1"),
                 read_in_another_zone(1 / 60)],
         out=[filed("a.mp4", 201), filed("b.mp4", 202), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("a"),
                video_file(201): clip_data("a"), thm_file(201): thm_data("a"),
                video_file(202): clip_data("b"), thm_file(202): thm_data("b")},
         medium=ELSEWHERE, where=POSIX_BUILD),
    Case("a card that can't show where files begin: a clip under both "
         "names with the same bytes is left for a repair",
         card=PAIR, video=OLD,
         before=[a_dated, KILLED_AT_THE_THM, clip_back_in_root],
         out=[card_damaged("a.mp4", "MAQ00101.mp4"), DONE],
         after=LEFT_FOR_A_REPAIR, setup=chains_untold, where=POSIX_BUILD),
    Case("a cut left a clip's rename half-written: one chain under both "
         "names is left for a repair, and nothing more is filed",
         card=PAIR, video=OLD, before=[KILLED_AT_THE_THM, one_chain_two_names],
         out=[card_damaged("a.mp4", "MAQ00101.mp4"), DONE],
         after=LEFT_FOR_A_REPAIR, setup=chains_shown, check=one_chain_undone,
         where=POSIX_BUILD),
    Case("a card that can't show where files begin: after a repair that "
         "emptied the filed name, the clip is filed again",
         card=PAIR, video=OLD,
         before=[a_dated, KILLED_AT_THE_THM, clip_back_and_filed_emptied],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, setup=chains_untold, where=POSIX_BUILD),
    Case("on a card without a journal, a clip a cut left under neither name "
         "is reported with where a repair puts it, and its entry dropped",
         card=PAIR, video=OLD, before=[KILLED_AT_THE_THM, filed_clip_gone],
         out=[plan_lost("a.mp4", "MAQ00101.mp4"), filed("b.mp4", 101), DONE],
         after={video_file(42): old_file("42"),
                video_file(101): clip_data("b"), thm_file(101): thm_data("b"),
                "a.THM": thm_data("a")},
         setup=no_journal, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, the removals that finish a left plan are "
         "durable before the plan's",
         card=PAIR, video=OLD, before=[killed_at("unlink:signal=KILL:when=1")],
         out=[finished("a.mp4", 101), filed("b.mp4", 201), DONE],
         after=A_FINISHED, medium=ELSEWHERE, where=POSIX_BUILD,
         run=Run(strace=[], strace_log=SYNC_LOG),
         check=removals_synced_before_the_plan),
    Case("on a card without a journal, the run's last removals are synced, "
         "in both folders",
         card=PAIR, video=OLD, setup=no_journal,
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after=ALL_FILED, where=POSIX_BUILD,
         run=Run(strace=[], strace_log=SYNC_LOG, follow_forks=True),
         check=root_synced_at_the_end),
    Case("a cut plan: its run moved nothing, and it is removed",
         card={**PAIR, "clip-transfer.plan": b"clip-transfer plan 1\n101 5:a"},
         video=OLD, out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after=ALL_FILED),
    Case("a plan cut before its first entry whose number has a clip filed: "
         "the run stops, and the plan stays",
         card={**PAIR, "clip-transfer.plan": MARKED + b"10"},
         video={**OLD, "MAQ00101.mp4": clip_data("x")},
         out=[plan_unreadable("clip-transfer.plan: 壊れています"), DONE],
         after={**PAIR, "clip-transfer.plan": MARKED + b"10",
                video_file(42): old_file("42"),
                video_file(101): clip_data("x")}),
    Case("a plan of a version without marks removes no .part file at its "
         "numbers",
         card={**PAIR, "clip-transfer.plan":
               plan_file([b"101 5:a.mp4 5:a.THM - -\n"])},
         video={**OLD, "MAQ00101.mp4.part": b"the user's"},
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after={**ALL_FILED, VIDEO + "/MAQ00101.mp4.part": b"the user's"}),
    Case("a plan removes only the temporary files that carry its mark",
         card={**PAIR, "clip-transfer.plan":
               plan_file([b"101 5:a.mp4 5:a.THM - -\n"], MARKED)},
         video={**OLD, "MAQ00101.mp4.%s.part" % MARK: b"half a copy",
                "MAQ00101.THM.%s.part" % MARK: b"half a copy",
                "MAQ00101.mp4.part": b"the user's",
                "MAQ00101.THM.fedcba9876543210.part": b"the user's too"},
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after={**ALL_FILED, VIDEO + "/MAQ00101.mp4.part": b"the user's",
                VIDEO + "/MAQ00101.THM.fedcba9876543210.part":
                b"the user's too"}),
    Case("a plan whose THM is not its clip's stops the run: the file it "
         "names stays",
         card={"notes.txt": b"my notes", "clip-transfer.plan":
               plan_file([b"101 5:x.mp4 9:notes.txt - -\n"])},
         video={**OLD, "MAQ00101.mp4": clip_data("x")},
         out=[plan_unreadable("clip-transfer.plan: 壊れています"), DONE],
         after={"notes.txt": b"my notes", "clip-transfer.plan":
                plan_file([b"101 5:x.mp4 9:notes.txt - -\n"]),
                video_file(42): old_file("42"),
                video_file(101): clip_data("x")}),
    Case("a file of 2 GiB named as the plan, 1 GiB of address space: not "
         "the tool's, and the run says so",
         card=PAIR, video=OLD, setup=huge_plan, run=Run(address_space_kib=1 << 20),
         out=[PLAN_FOREIGN, DONE], after=None, check=huge_plan_kept,
         where=POSIX_BUILD),
    Case("a plan that is not the tool's stops the run and is kept",
         card={**PAIR, "clip-transfer.plan": b"shopping list\n"}, video=OLD,
         out=[PLAN_FOREIGN, DONE],
         after={**PAIR, "clip-transfer.plan": b"shopping list\n",
                video_file(42): old_file("42")}),
    Case("a damaged plan stops the run and is kept",
         card={**PAIR, "clip-transfer.plan": b"clip-transfer plan 1\n"
               b"101 5:a.mp4 5:a.THM - -\nend 1 0000000000000000\n"},
         video=OLD, out=[plan_unreadable("clip-transfer.plan: 壊れています"), DONE],
         after={**PAIR, "clip-transfer.plan": b"clip-transfer plan 1\n"
                b"101 5:a.mp4 5:a.THM - -\nend 1 0000000000000000\n",
                video_file(42): old_file("42")}),
    Case("a plan of another version stops the run and is kept",
         card={**PAIR, "clip-transfer.plan": b"clip-transfer plan 9\n"},
         video=OLD,
         out=[plan_unreadable("clip-transfer.plan: 別の版のツールが書いたもので"
                              "す"), DONE],
         after={**PAIR, "clip-transfer.plan": b"clip-transfer plan 9\n",
                video_file(42): old_file("42")}),
    Case("the card turned read-only mid-run: one message, nothing more is "
         "tried, and the plan stays",
         card={"a.mp4": clip_data("a"), "b.mp4": clip_data("b"),
               "c.mp4": clip_data("c")},
         run=Run(strace=["renameat2,link,rename:error=EROFS"],
                           strace_paths=["b.mp4"]),
         out=[filed("a.mp4", 1), THM_MISSING, filed("b.mp4", 2),
              video_failed([MOVE_CALL, "(b.mp4, %s): Read-only file system"
                            % video_file(2)]),
              medium_gone([MOVE_CALL, "(b.mp4, %s): Read-only file system"
                           % video_file(2)]), not_moved(1, 0), DONE],
         after={video_file(1): clip_data("a"), "b.mp4": clip_data("b"),
                "c.mp4": clip_data("c"), "clip-transfer.plan": ANY_CONTENT},
         where=POSIX_BUILD),
    # Renamed, and the sync that would make it last failed: it stays
    # where the rename put it.
    failed_folder_sync("the video folder", VIDEO,
                       {video_file(2): clip_data("b.mp4")}, setup=no_journal),
    failed_folder_sync("the card root", ".",
                       {video_file(2): clip_data("b.mp4")}, setup=no_journal),
    # The copy's folder can't be made durable: the copy goes, and the
    # source stays.
    failed_folder_sync("MP_ROOT elsewhere", VIDEO,
                       {"b.mp4": clip_data("b.mp4")}, medium=ELSEWHERE),
    Case("a system that refuses the run's lock: nothing moves",
         card=PAIR, video=OLD, run=Run(strace=["flock:error=ENOLCK"]),
         out=[video_failed("flock(MP_ROOT/100ANV01): No locks available"),
              DONE],
         after={**PAIR, video_file(42): old_file("42")}, where=POSIX_BUILD),
    Case("a plan that can't be made durable: nothing moves",
         card=PAIR, video=OLD, run=Run(strace=["fsync:error=EIO:when=1"]),
         out=[plan_not_written("fsync(clip-transfer.plan): Input/output "
                               "error"), DONE],
         after={**PAIR, video_file(42): old_file("42")}, where=POSIX_BUILD),
    Case("the plan is durable before the first move, removed after the last",
         card=PAIR, video=OLD, run=Run(strace=[], strace_log=ORDER_LOG),
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after=ALL_FILED, check=plan_written_first, where=POSIX_BUILD),
    Case("MP_ROOT elsewhere, the plan is durable before the first copy",
         card=PAIR, video=OLD, run=Run(strace=[], strace_log=ORDER_LOG),
         out=[filed("a.mp4", 101), filed("b.mp4", 102), DONE],
         after=ALL_FILED, check=plan_written_first, medium=ELSEWHERE,
         where=POSIX_BUILD),
]


CASES += RECOVERY


# -----------------------------------------------------------------------
# Running the table.


def other_volume_base(card_root, given):
    """Where a case with MP_ROOT elsewhere puts it: `given`, or /dev/shm
    where that is another file system than `card_root`'s."""
    if given:
        return given
    try:
        if os.stat("/dev/shm").st_dev != os.stat(card_root).st_dev:
            return "/dev/shm"
    except OSError:
        pass
    raise Skip("/dev/shm is on the card's file system and no other volume "
               "was given (--other-volume)")


def run_case(case, tool, root, console, other_volume):
    """Runs one case; returns a list of what went wrong, or raises Skip."""
    media = None
    if case.medium.elsewhere:
        media = other_volume_base(root or tempfile.gettempdir(), other_volume)
    volume = None
    if case.medium.size:
        if root:
            raise Skip("the case makes a card of its own, and a card was given")
        volume = Volume(case.medium.size)
        root = volume.path
    elif case.medium.exfat:
        if root:
            raise Skip("the case makes a card of its own, and a card was given")
        volume = ExfatCard()
        root = volume.path
    try:
        return run_on_card(case, tool, Card(root, media), console)
    finally:
        if volume:
            volume.close()


def run_on_card(case, tool, card, console):
    """Runs one case on `card`, and empties it."""
    # A stop that no Stop watches would hold its run until the timeout.
    runs = [case.run] + [s for s in case.before if isinstance(s, Run)]
    unwatched = [i for r in runs for i in r.strace or () if "SIGSTOP" in i]
    if unwatched:
        card.close()
        return ["a run is stopped by %r, which only a Stop in `during` may "
                "do" % unwatched]
    try:
        card.write(case.card)
        if case.video is not None:
            card.make_video_folder(case.video)
        run = case.run
        if case.during:
            run = dataclasses.replace(run, strace=list(run.strace or []) +
                                      [case.during.injection()])
        extra_env = case.setup(tool, card) if case.setup else None
        if extra_env:
            run = dataclasses.replace(run, env={**run.env, **extra_env})
        runs = [run]
        out, after = case.out, case.after
        if case.folded and (console is not POSIX or folds_case(card.media)):
            out, after = case.folded
        if case.linkless is not None and not has_links(card.media):
            out = case.linkless
        wants = [out]
        for step in case.before:
            if isinstance(step, Run):
                run_tool(tool, card.root, dataclasses.replace(
                    step, env={**step.env, **(extra_env or {})}), console)
            else:
                step(card)
        errors = []
        if case.during:
            first, acted = run_during(
                tool, card.root, run, console, case.during.call,
                lambda pid: case.during.then(tool, card, pid),
                path=case.during.path)
            more, problems = acted or ([], [])
            procs = [first] + [p for p, _ in more]
            runs += [Run() for _ in more]
            wants += [w for _, w in more]
            errors += problems
        else:
            try:
                procs = [run_tool(tool, card.root, run, console)]
            except subprocess.TimeoutExpired as e:
                return ["did not end: %s" % e]
        for run, want, proc in zip(runs, wants, procs):
            if proc.returncode != run.status:
                errors.append("exit status %d" % proc.returncode)
            line_end = "\r\n" if run.terminal else console.line_end
            pattern = console_regex(want or [], run.encoding or
                                    console.encoding, line_end)
            if want is not None and not pattern.fullmatch(proc.stdout):
                # Its first line, readable, for a suite's summary line.
                first_line = proc.stdout.split(b"\n", 1)[0].decode(
                    run.encoding or console.encoding, "replace")
                errors.append("stdout differs, beginning %r:\n  got:  %r\n"
                              "  want: %r" % (first_line, proc.stdout,
                                              pattern.pattern))
        differs = after is not None and tree_difference(card.tree(), after)
        if differs:
            errors.append(differs)
        if os.path.exists(os.path.join(card.root, "pwned")):
            errors.append("a file name was run as a command")
        if case.check:
            e = case.check(card, *procs)
            if e:
                errors.append(e)
        if errors:
            errors += ["stderr: %r" % p.stderr for p in procs if p.stderr]
        return errors
    finally:
        card.close()


def chosen_cases(args):
    return [c for c in CASES
            if args.k in c.name and args.case in (None, c.name)
            and not ((args.portable or args.wine) and not c.where.cards)
            and (c.where.windows if args.wine else c.where.posix)
            and c.where.locale in (None, args.locale or "")
            and (c.medium.elsewhere or not args.elsewhere)
            and not (c.medium.elsewhere and args.no_elsewhere)]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--root", default=None)
    ap.add_argument("--portable", action="store_true")
    ap.add_argument("-k", default="")
    ap.add_argument("--wine", default=None)
    ap.add_argument("--locale", default=None)
    ap.add_argument("--case", default=None)
    ap.add_argument("--names", action="store_true")
    ap.add_argument("--other-volume", default=None)
    ap.add_argument("--elsewhere", action="store_true")
    ap.add_argument("--no-elsewhere", action="store_true")
    args = ap.parse_args()
    chosen = chosen_cases(args)
    if args.names:
        for case in chosen:
            print(case.name)
        return 0
    tool = os.path.abspath(args.tool)
    if args.root and os.listdir(args.root):
        sys.exit("e2e.py: %s is not empty" % args.root)
    console = wine_console(args.wine, args.locale) if args.wine else POSIX
    WINDOWS_PREFIX[:] = console.prefix
    report = Report("e2e")
    for case in chosen:
        report.case(case.name, lambda: run_case(
            case, tool, args.root, console, args.other_volume))
    report.finish()
    if report.failed:
        return 1
    if report.passed:
        return 0
    return SKIP if report.skipped else 1


if __name__ == "__main__":
    sys.exit(main())
