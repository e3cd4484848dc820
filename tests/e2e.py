#!/usr/bin/env python3
"""End-to-end cases for clip-transfer: each runs the built tool in a fresh
folder laid out as a card, then compares the exact console bytes and every
file left behind.

Usage: e2e.py --tool PATH [--root DIR] [--portable] [-k TEXT]

--root DIR   run each case with the empty folder DIR as the card root (a
             mounted card image, say), emptied again after each case
--portable   only the cases whose names every card file system can hold
-k TEXT      only the cases whose name contains TEXT
--wine WINE  run the tool (a Windows build) under WINE, with the Windows
             console's encoding and line ends; only the portable cases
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
import os
import re
import shutil
import subprocess
import sys
import tempfile

VIDEO = "MP_ROOT/100ANV01"

# Pieces of the expected console output. Plain strings are the tool's own
# texts; REASON stands for the operating system's words, whatever they are.
REASON = object()


def clip(name, n):
    return [name + "\n", "　⇒　MAQ%05d.mp4\n" % n]


THM_MISSING = "THMファイルは存在しませんでした。\n\n"
DONE = "\n処理が完了しました。"


def video_failed(reason=REASON):
    return ["動画ファイルを移動できませんでした: ", reason, "\n"]


def thm_failed(reason=REASON):
    return ["THMファイルを移動できませんでした: ", reason, "\n\n"]


def list_failed(reason=REASON):
    return ["ファイル一覧を読み込めませんでした: ", reason, "\n"]


def V(name):
    """Content of the clip first called `name`: every clip is unique."""
    return b"video of " + os.fsencode(name)


def T(name):
    return b"thumbnail of " + os.fsencode(name)


def O(name):
    """Content of a file that was in the video folder before the run."""
    return b"old " + os.fsencode(name)


class Case:
    def __init__(self, name, card, video, out, after, stdin=b"", env=None,
                 args=(), portable=True, posix=False, check=None, setup=None,
                 encoding=None, elsewhere=False, folded=None):
        self.name = name
        self.card = card      # files in the card root: name -> bytes
        self.video = video    # files in the video folder; None: no MP_ROOT
        self.out = out        # expected stdout pieces
        self.after = after    # every file afterwards: relative path -> bytes
        self.stdin = stdin
        self.env = env or {}
        self.args = list(args)
        self.portable = portable  # names every card file system can hold
        self.posix = posix    # meaningful only for the POSIX build
        self.check = check    # extra check(folder, stderr) -> error or None
        # setup(tool) -> (command prefix, extra environment), or a string
        # saying why the case can't run here.
        self.setup = setup
        self.encoding = encoding  # the console's, where not the default
        # MP_ROOT is a link to a folder on another volume than the card root.
        self.elsewhere = elsewhere
        # (out, after) where the media tree's file system ignores case.
        self.folded = folded


_scratch = []


def scratch():
    """A temporary folder that lasts until the run ends."""
    _scratch.append(tempfile.mkdtemp(prefix="clip-transfer-e2e-"))
    return _scratch[-1]


def flat(pieces):
    out = []
    for p in pieces:
        if isinstance(p, list):
            out.extend(flat(p))
        else:
            out.append(p)
    return out


def vid(n):
    return "%s/MAQ%05d.mp4" % (VIDEO, n)


def thm(n):
    return "%s/MAQ%05d.THM" % (VIDEO, n)


def hostile_names():
    return ["a b.mp4", "a&b.mp4", "100%.mp4", "%PATH%.mp4", "x^y.mp4",
            "it's.mp4", 'say "hi".mp4', "$(touch pwned).mp4", "`id`.mp4",
            "-n.mp4", "--help.mp4", "semi;colon.mp4", "pipe|less.mp4",
            "!bang!.mp4", "(paren).mp4", "star*.mp4", "back\\slash.mp4"]


def cases():
    c = []
    c.append(Case("empty video folder numbers from 1",
                  {"a.mp4": V("a"), "b.mp4": V("b")}, {},
                  [clip("a.mp4", 1), THM_MISSING, clip("b.mp4", 2), THM_MISSING,
                   DONE],
                  {vid(1): V("a"), vid(2): V("b")}))
    c.append(Case("highest 42 continues at 101, THM moves along",
                  {"clip.mp4": V("clip"), "clip.THM": T("clip")},
                  {"MAQ00042.mp4": O("42")},
                  [clip("clip.mp4", 101), DONE],
                  {vid(42): O("42"), vid(101): V("clip"), thm(101): T("clip")}))
    c.append(Case("highest 100 continues at 201",
                  {"clip.mp4": V("clip")}, {"MAQ00100.mp4": O("100")},
                  [clip("clip.mp4", 201), THM_MISSING, DONE],
                  {vid(100): O("100"), vid(201): V("clip")}))
    c.append(Case("highest 99999 continues at 100001",
                  {"clip.mp4": V("clip"), "clip.THM": T("clip")},
                  {"MAQ99999.mp4": O("99999")},
                  [clip("clip.mp4", 100001), DONE],
                  {vid(99999): O("99999"), VIDEO + "/MAQ100001.mp4": V("clip"),
                   VIDEO + "/MAQ100001.THM": T("clip")}))
    c.append(Case("MAQ00000 counts as a clip: numbering starts at 101",
                  {"clip.mp4": V("clip")}, {"MAQ00000.mp4": O("0")},
                  [clip("clip.mp4", 101), THM_MISSING, DONE],
                  {vid(0): O("0"), vid(101): V("clip")}))
    c.append(Case("the highest of unsorted clips and case variants wins",
                  {"clip.mp4": V("clip")},
                  {"MAQ00007.mp4": O("7"), "maq00342.MP4": O("342"),
                   "MAQ00013.mp4": O("13"), "MAQ00900.THM": O("900 thm"),
                   "MAQ999.mp4": O("999"), "notes.txt": O("notes")},
                  [clip("clip.mp4", 401), THM_MISSING, DONE],
                  {vid(7): O("7"), VIDEO + "/maq00342.MP4": O("342"),
                   vid(13): O("13"), thm(900): O("900 thm"),
                   VIDEO + "/MAQ999.mp4": O("999"),
                   VIDEO + "/notes.txt": O("notes"), vid(401): V("clip")}))
    c.append(Case("upper-case CLIP.MP4 becomes .mp4, its THM follows",
                  {"CLIP.MP4": V("CLIP"), "CLIP.THM": T("CLIP")}, {},
                  [clip("CLIP.MP4", 1), DONE],
                  {vid(1): V("CLIP"), thm(1): T("CLIP")}))
    c.append(Case("a THM differing only in case is found",
                  {"clip.MP4": V("clip"), "clip.thm": T("clip")}, {},
                  [clip("clip.MP4", 1), DONE],
                  {vid(1): V("clip"), thm(1): T("clip")}))
    c.append(Case("clips are numbered in name order, ignoring case",
                  {"b.mp4": V("b"), "A.mp4": V("A"), "c.MP4": V("c"),
                   "a.THM": T("a-wrong-case"), "A.THM": T("A")},
                  {},
                  [clip("A.mp4", 1), clip("b.mp4", 2), THM_MISSING,
                   clip("c.MP4", 3), THM_MISSING, DONE],
                  {vid(1): V("A"), thm(1): T("A"), vid(2): V("b"),
                   vid(3): V("c"), "a.THM": T("a-wrong-case")},
                  portable=False))
    names = hostile_names()
    ordered = sorted(names, key=lambda s: (s.lower(), s))
    c.append(Case("names with shell and interpreter characters",
                  dict([(n, V(n)) for n in names] +
                       [(n[:-3] + "THM", T(n)) for n in names]),
                  {},
                  [clip(n, i + 1) for i, n in enumerate(ordered)] + [DONE],
                  dict([(vid(i + 1), V(n)) for i, n in enumerate(ordered)] +
                       [(thm(i + 1), T(n)) for i, n in enumerate(ordered)]),
                  portable=False))
    # No name here starts with "-": Wine's cmd sorts as if the hyphen
    # weren't there, where Windows and the stand-in don't.
    card_names = ["a b.mp4", "a&b.mp4", "100%.mp4", "x^y.mp4", "it's.mp4",
                  "(paren).mp4", "!bang!.mp4", "semi;colon.mp4"]
    card_ordered = sorted(card_names, key=lambda s: (s.lower(), s))
    c.append(Case("names with blanks, & % ^ ! ' ( ) ;",
                  dict((n, V(n)) for n in card_names),
                  {},
                  flat([[clip(n, i + 1), THM_MISSING]
                        for i, n in enumerate(card_ordered)]) + [DONE],
                  dict((vid(i + 1), V(n)) for i, n in enumerate(card_ordered))))
    c.append(Case("a name with a leading - is no option",
                  {"-n.mp4": V("-n"), "-n.THM": T("-n")}, {},
                  [clip("-n.mp4", 1), DONE],
                  {vid(1): V("-n"), thm(1): T("-n")}))
    long_name = "L" * 251 + ".mp4"
    c.append(Case("a 255-byte name is one clip",
                  {long_name: V(long_name), "L" * 251 + ".THM": T(long_name),
                   "z.mp4": V("z")}, {},
                  [clip(long_name, 1), clip("z.mp4", 2), THM_MISSING, DONE],
                  {vid(1): V(long_name), thm(1): T(long_name), vid(2): V("z")},
                  portable=False))
    sjis = os.fsdecode(b"\x83\x4e\x83\x8a\x83\x62\x83\x76.mp4")
    c.append(Case("non-UTF-8 bytes in a name pass through",
                  {sjis: V(sjis)}, {},
                  [clip(sjis, 1), THM_MISSING, DONE],
                  {vid(1): V(sjis)}, portable=False))

    def left_out(folder, stderr):
        if b"bad\\x0aname.mp4" not in stderr:
            return "the stand-in did not name the left-out file: %r" % stderr
    c.append(Case("a name with a line break is left out, untouched",
                  {"bad\nname.mp4": V("bad"), "good.mp4": V("good")}, {},
                  [clip("good.mp4", 1), THM_MISSING, DONE],
                  {"bad\nname.mp4": V("bad"), vid(1): V("good")},
                  portable=False, check=left_out))
    c.append(Case("no .mp4: nothing moves, the rest is untouched",
                  {"readme.txt": b"hi", "clip.THM": T("x"), "clip.mp4.part": b"p"},
                  {"MAQ00042.mp4": O("42")},
                  [DONE],
                  {"readme.txt": b"hi", "clip.THM": T("x"),
                   "clip.mp4.part": b"p", vid(42): O("42")}))
    c.append(Case("no media tree: nothing moves and none is created",
                  {"a.mp4": V("a"), "a.THM": T("a"), "b.mp4": V("b")}, None,
                  [clip("a.mp4", 1), video_failed(), clip("b.mp4", 2),
                   video_failed(), DONE],
                  {"a.mp4": V("a"), "a.THM": T("a"), "b.mp4": V("b")}))
    # MAQ0010x sorts above MAQ00101 and gives 10, so clip 101 exists.
    c.append(Case("an existing video is never replaced; its number is used up",
                  {"a.mp4": V("a"), "a.THM": T("a"), "b.mp4": V("b"),
                   "b.THM": T("b")},
                  {"MAQ0010x.mp4": O("x"), "MAQ00101.mp4": O("101")},
                  [clip("a.mp4", 101), video_failed(), clip("b.mp4", 102), DONE],
                  {VIDEO + "/MAQ0010x.mp4": O("x"), vid(101): O("101"),
                   "a.mp4": V("a"), "a.THM": T("a"), vid(102): V("b"),
                   thm(102): T("b")}))
    c.append(Case("an existing THM is never replaced and is reported",
                  {"a.mp4": V("a"), "a.THM": T("a")},
                  {"MAQ00042.mp4": O("42"), "MAQ00101.THM": O("orphan")},
                  [clip("a.mp4", 101), thm_failed(), DONE],
                  {vid(42): O("42"), thm(101): O("orphan"), vid(101): V("a"),
                   "a.THM": T("a")}))
    c.append(Case("folders and links: only files, and links to files, count",
                  {"dir.mp4/x": b"x", "real.bin": V("real"),
                   "link.mp4": ("symlink", "real.bin")}, {},
                  [clip("link.mp4", 1), THM_MISSING, DONE],
                  {"dir.mp4/x": b"x", "real.bin": V("real"),
                   vid(1): ("symlink", "real.bin")}, portable=False))
    c.append(Case("arguments are ignored",
                  {"a.mp4": V("a")}, {}, [clip("a.mp4", 1), THM_MISSING, DONE],
                  {vid(1): V("a")}, args=["--help", "/?"]))
    c.append(Case("a key press ends the wait; later input stays unread",
                  {"a.mp4": V("a")}, {}, [clip("a.mp4", 1), THM_MISSING, DONE],
                  {vid(1): V("a")}, stdin=b"\nmore\n"))
    c.append(Case("a stale list file is replaced by the listing",
                  {"a.mp4": V("a"), "file_list.txt": b"ghost.mp4\r\n"}, {},
                  [clip("a.mp4", 1), THM_MISSING, DONE],
                  {vid(1): V("a")}))
    c.append(Case("no interpreter: nothing moves, even from a stale list",
                  {"a.mp4": V("a"), "file_list.txt": b"a.mp4\r\n"}, {},
                  [list_failed("COMSPEC=/nonexistent/cmd: No such file or "
                               "directory"), DONE],
                  {"a.mp4": V("a"), "file_list.txt": b"a.mp4\r\n"},
                  env={"COMSPEC": "/nonexistent/cmd"}, portable=False))
    def echo_commands(tool):
        stand_in = os.path.join(os.path.dirname(tool), "clip-transfer-cmd")
        script = os.path.join(scratch(), "echo-cmd")
        with open(script, "w") as f:
            f.write('#!/bin/sh\nprintf "[%%s]\\n" "$2"\nexec "%s" "$@"\n'
                    % stand_in)
        os.chmod(script, 0o755)
        return [], {"COMSPEC": script}
    c.append(Case("the tool's output comes before each command's own",
                  {"a.mp4": V("a")}, {},
                  ["[dir /B /O-N MP_ROOT\\100ANV01\\MAQ?????.mp4 > "
                   "file_list.txt]\n", "[dir /B *.mp4 > file_list.txt]\n",
                   clip("a.mp4", 1), THM_MISSING, "[del file_list.txt]\n",
                   DONE],
                  {vid(1): V("a")}, posix=True, setup=echo_commands))

    def sjis_locale(tool):
        if not shutil.which("localedef"):
            return "no localedef"
        where = scratch()
        made = subprocess.run(["localedef", "-f", "SHIFT_JIS", "-i", "ja_JP",
                               os.path.join(where, "ja_JP.SJIS")],
                              capture_output=True)
        if not os.path.isdir(os.path.join(where, "ja_JP.SJIS")):
            return "localedef could not make ja_JP.SJIS: %r" % made.stderr
        return [], {"LOCPATH": where, "LC_ALL": "ja_JP.SJIS"}

    def sjis_stderr(folder, stderr):
        if "ファイルが見つかりません".encode("cp932") not in stderr:
            return "the stand-in did not speak Shift_JIS: %r" % stderr
    c.append(Case("a Shift_JIS locale gets the original bytes",
                  {"a.mp4": V("a"), "b.mp4": V("b"), "b.THM": T("b")}, None,
                  [clip("a.mp4", 1), video_failed(), clip("b.mp4", 2),
                   video_failed(), DONE],
                  {"a.mp4": V("a"), "b.mp4": V("b"), "b.THM": T("b")},
                  posix=True, setup=sjis_locale, encoding="cp932",
                  check=sjis_stderr))

    # Card file systems refuse the no-replace flag and hard links; strace
    # makes this file system answer the same way.
    def faults(*injections):
        def setup(tool):
            if not shutil.which("strace"):
                return "no strace"
            probe = subprocess.run(["strace", "-o", "/dev/null", "true"],
                                   capture_output=True)
            if probe.returncode != 0:
                return "strace can't trace here: %r" % probe.stderr
            prefix = ["strace", "-o", "/dev/null"]
            for i in injections:
                prefix += ["-e", "inject=" + i]
            # LeakSanitizer can't run under ptrace; the rest of ASan can.
            return prefix, {"ASAN_OPTIONS": "detect_leaks=0"}
        return setup
    for name, injections, call in [
            ("without a no-replace rename, links are used",
             ["renameat2:error=EINVAL"], "link"),
            ("without links either, a checked rename is used",
             ["renameat2:error=EINVAL", "link,linkat:error=EPERM"], "rename")]:
        c.append(Case(name,
                      {"a.mp4": V("a"), "a.THM": T("a"), "b.mp4": V("b"),
                       "b.THM": T("b"), "c.mp4": V("c")},
                      {"MAQ0010x.mp4": O("x"), "MAQ00101.mp4": O("101"),
                       "MAQ00102.THM": O("orphan")},
                      [clip("a.mp4", 101), video_failed(
                          "%s(a.mp4, %s): File exists" % (call, vid(101))),
                       clip("b.mp4", 102), thm_failed(
                          "%s(b.THM, %s): File exists" % (call, thm(102))),
                       clip("c.mp4", 103), THM_MISSING, DONE],
                      {VIDEO + "/MAQ0010x.mp4": O("x"), vid(101): O("101"),
                       thm(102): O("orphan"), "a.mp4": V("a"),
                       "a.THM": T("a"), "b.THM": T("b"), vid(102): V("b"),
                       vid(103): V("c")},
                      posix=True, setup=faults(*injections)))

    c.append(Case("an existing MAQ00101.thm is never replaced by MAQ00101.THM",
                  {"clip.mp4": V("clip"), "clip.THM": T("clip")},
                  {"MAQ00042.mp4": O("42"), "MAQ00101.thm": O("101 thm")},
                  [clip("clip.mp4", 101), DONE],
                  {vid(42): O("42"), VIDEO + "/MAQ00101.thm": O("101 thm"),
                   vid(101): V("clip"), thm(101): T("clip")},
                  folded=([clip("clip.mp4", 101), thm_failed(), DONE],
                          {vid(42): O("42"), VIDEO + "/MAQ00101.thm":
                           O("101 thm"), vid(101): V("clip"),
                           "clip.THM": T("clip")})))

    # Sizes: a full video folder, and many clips at once.
    full = dict([("MAQ%05d.mp4" % i, O(str(i))) for i in range(1, 50001)] +
                [("MAQ%05d.THM" % i, O(str(i))) for i in range(1, 50001)])
    c.append(Case("a video folder of 100 000 entries",
                  {"a.mp4": V("a"), "a.THM": T("a")}, full,
                  [clip("a.mp4", 50101), DONE],
                  dict([(VIDEO + "/" + n, d) for n, d in full.items()] +
                       [(vid(50101), V("a")), (thm(50101), T("a"))]),
                  posix=True, portable=False))
    many = ["c%05d.mp4" % i for i in range(20000)]
    c.append(Case("a card root of 20 000 clips",
                  dict([(n, V(n)) for n in many] +
                       [(n[:-3] + "THM", T(n)) for n in many[::2]]), {},
                  flat([[clip(n, i + 1)] + ([] if i % 2 == 0 else
                                            [THM_MISSING])
                        for i, n in enumerate(many)]) + [DONE],
                  dict([(vid(i + 1), V(n)) for i, n in enumerate(many)] +
                       [(thm(i + 1), T(n)) for i, n in enumerate(many)
                        if i % 2 == 0]),
                  posix=True, portable=False))

    # From a disk folder onto a card: names a card could never hold are
    # filed under the tool's own.
    odd = ["a:b.mp4", "what?.mp4", "x<y>.mp4", "pipe|.mp4", 'q"uote.mp4']
    odd_ordered = sorted(odd, key=lambda s: (s.lower(), s))
    c.append(Case("MP_ROOT on another volume: names a card can't hold",
                  dict([(n, V(n)) for n in odd] + [("a:b.THM", T("a:b"))]),
                  {},
                  flat([[clip(n, i + 1)] + ([] if n == "a:b.mp4" else
                                            [THM_MISSING])
                        for i, n in enumerate(odd_ordered)]) + [DONE],
                  dict([(vid(i + 1), V(n)) for i, n in enumerate(odd_ordered)]
                       + [(thm(odd_ordered.index("a:b.mp4") + 1),
                           T("a:b"))]),
                  elsewhere=True, posix=True))

    big = bytes(range(256)) * 8192 + b"end"  # 2 MiB and a bit: several blocks
    c.append(Case("MP_ROOT on another volume: clips and THMs are copied whole",
                  {"a.mp4": big, "a.THM": T("a"), "b.mp4": V("b"),
                   "empty.mp4": b""},
                  {"MAQ00042.mp4": O("42")},
                  [clip("a.mp4", 101), clip("b.mp4", 102), THM_MISSING,
                   clip("empty.mp4", 103), THM_MISSING, DONE],
                  {vid(42): O("42"), vid(101): big, thm(101): T("a"),
                   vid(102): V("b"), vid(103): b""},
                  elsewhere=True))
    for how, injections in [
            ("links", ["renameat2:error=EINVAL"]),
            ("a checked rename",
             ["renameat2:error=EINVAL", "link,linkat:error=EPERM"])]:
        c.append(Case("MP_ROOT on another volume, copies moved in by " + how,
                      {"a.mp4": big, "a.THM": T("a"), "b.mp4": V("b"),
                       "b.THM": T("b")},
                      {"MAQ0010x.mp4": O("x"), "MAQ00101.mp4": O("101")},
                      [clip("a.mp4", 101), video_failed(), clip("b.mp4", 102),
                       DONE],
                      {VIDEO + "/MAQ0010x.mp4": O("x"), vid(101): O("101"),
                       "a.mp4": big, "a.THM": T("a"), vid(102): V("b"),
                       thm(102): T("b")},
                      elsewhere=True, posix=True,
                      setup=faults(*injections)))
    c.append(Case("MP_ROOT on another volume: nothing is replaced, and what a "
                  "killed run left is cleared",
                  {"a.mp4": V("a"), "a.THM": T("a"), "b.mp4": V("b"),
                   "b.THM": T("b"), "c.mp4": V("c")},
                  {"MAQ0010x.mp4": O("x"), "MAQ00101.mp4": O("101"),
                   "MAQ00102.THM": O("orphan"),
                   "MAQ00103.mp4.part": b"half a clip",
                   "MAQ00099.THM.part": b"half a thumbnail",
                   "notes.part": O("notes")},
                  [clip("a.mp4", 101), video_failed(), clip("b.mp4", 102),
                   thm_failed(), clip("c.mp4", 103), THM_MISSING, DONE],
                  {VIDEO + "/MAQ0010x.mp4": O("x"), vid(101): O("101"),
                   thm(102): O("orphan"), VIDEO + "/notes.part": O("notes"),
                   "a.mp4": V("a"), "a.THM": T("a"), "b.THM": T("b"),
                   vid(102): V("b"), vid(103): V("c")},
                  elsewhere=True))
    return c


# Each platform's console: how the tool's texts and line ends come out.
def expected_regex(pieces, encoding, line_end):
    parts = []
    for p in flat(pieces):
        if p is REASON:
            parts.append(b"[^\r\n]+")
        else:
            text = p.replace("\n", line_end).encode(encoding, "surrogateescape")
            parts.append(re.escape(text))
    return re.compile(b"".join(parts), re.DOTALL)


def make_tree(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, tuple):
            os.symlink(content[1], path)
        else:
            with open(path, "wb") as f:
                f.write(content)


def read_tree(root):
    found = {}
    for folder, dirs, files in os.walk(root):
        for name in files + [d for d in dirs
                             if os.path.islink(os.path.join(folder, d))]:
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            if os.path.islink(path):
                found[rel] = ("symlink", os.readlink(path))
            else:
                with open(path, "rb") as f:
                    found[rel] = f.read()
        # Empty folders other than the media tree's would go unseen.
        for d in dirs:
            p = os.path.join(folder, d)
            if not os.listdir(p) and os.path.relpath(p, root) not in (
                    "MP_ROOT", os.path.join("MP_ROOT", "100ANV01")):
                found[os.path.relpath(p, root) + "/"] = None
    return found


# How each platform's console speaks.
POSIX = {"encoding": "utf-8", "line_end": "\n", "prefix": []}


def windows(wine):
    return {"encoding": "cp932", "line_end": "\r\n", "prefix": [wine]}


def folds_case(folder):
    """True when the file system of `folder` takes names that differ only
    in case for one."""
    probe = os.path.join(folder, "case-probe")
    with open(probe, "w"):
        pass
    try:
        return os.path.exists(os.path.join(folder, "CASE-PROBE"))
    finally:
        os.remove(probe)


def default_other_volume(card_root):
    """/dev/shm where it is another file system than `card_root`'s, else
    None."""
    try:
        if os.stat("/dev/shm").st_dev != os.stat(card_root).st_dev:
            return "/dev/shm"
    except OSError:
        pass
    return None


def run_case(case, tool, root, platform=POSIX, other_volume=None):
    """Runs one case; returns a list of what went wrong, or a string saying
    why the case was skipped."""
    other = None
    if case.elsewhere:
        base = other_volume or default_other_volume(
            root or tempfile.gettempdir())
        if not base:
            return "no other volume: pass --other-volume"
        other = tempfile.mkdtemp(prefix="media-", dir=base)
    try:
        return run_in(case, tool, root, platform, other)
    finally:
        if other:
            shutil.rmtree(other, ignore_errors=True)


def run_in(case, tool, root, platform, other):
    prefix, extra_env = [], {}
    if case.setup:
        ready = case.setup(tool)
        if isinstance(ready, str):
            return ready
        prefix, extra_env = ready
    folder = root or tempfile.mkdtemp(prefix="card-")
    try:
        make_tree(folder, case.card)
        media = other or folder
        if case.video is not None:
            os.makedirs(os.path.join(media, VIDEO))
            make_tree(os.path.join(media, VIDEO), case.video)
        if other:
            os.symlink(os.path.join(other, "MP_ROOT"),
                       os.path.join(folder, "MP_ROOT"))
        out, expected = case.out, case.after
        if case.folded and (platform is not POSIX or folds_case(media)):
            out, expected = case.folded
        env = dict(os.environ)
        env.pop("COMSPEC", None)
        env["LC_ALL"] = "C.UTF-8"
        env.update(case.env)
        env.update(extra_env)
        proc = subprocess.run(platform["prefix"] + prefix + [tool] + case.args, cwd=folder,
                              input=case.stdin, capture_output=True, env=env,
                              timeout=60)
        errors = []
        if proc.returncode != 0:
            errors.append("exit status %d" % proc.returncode)
        want = expected_regex(out,
                              case.encoding or platform["encoding"],
                              platform["line_end"])
        if not want.fullmatch(proc.stdout):
            errors.append("stdout differs:\n  got:  %r\n  want: %r"
                          % (proc.stdout, want.pattern))
        after = read_tree(folder)
        if other:
            del after["MP_ROOT"]
            after.update(read_tree(other))
        if after != expected:
            extra = sorted(set(after) - set(expected))
            missing = sorted(set(expected) - set(after))
            changed = sorted(k for k in set(after) & set(expected)
                             if after[k] != expected[k])
            errors.append("files differ: extra %r, missing %r, changed %r"
                          % (extra, missing, changed))
        if os.path.exists(os.path.join(folder, "pwned")):
            errors.append("a file name was run as a command")
        if case.check:
            e = case.check(folder, proc.stderr)
            if e:
                errors.append(e)
        if errors and proc.stderr:
            errors.append("stderr: %r" % proc.stderr)
        return errors
    finally:
        if root:
            for name in os.listdir(root):
                path = os.path.join(root, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        else:
            shutil.rmtree(folder, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--root", default=None)
    ap.add_argument("--portable", action="store_true")
    ap.add_argument("-k", default="")
    ap.add_argument("--wine", default=None)
    ap.add_argument("--case", default=None)
    ap.add_argument("--names", action="store_true")
    ap.add_argument("--other-volume", default=None)
    ap.add_argument("--elsewhere", action="store_true")
    ap.add_argument("--no-elsewhere", action="store_true")
    args = ap.parse_args()
    chosen = [c for c in cases()
              if args.k in c.name and (args.case is None or c.name == args.case)
              and not ((args.portable or args.wine) and not c.portable)
              and not (args.wine and c.posix)
              and (c.elsewhere or not args.elsewhere)
              and not (c.elsewhere and args.no_elsewhere)]
    platform = windows(args.wine) if args.wine else POSIX
    if args.names:
        for case in chosen:
            print(case.name)
        return 0
    tool = os.path.abspath(args.tool)
    if args.root and os.listdir(args.root):
        sys.exit("e2e.py: %s is not empty" % args.root)

    passed = failed = skipped = 0
    for case in chosen:
        errors = run_case(case, tool, args.root, platform, args.other_volume)
        if isinstance(errors, str):
            skipped += 1
            print("skip %s: %s" % (case.name, errors))
        elif errors:
            failed += 1
            print("FAIL %s" % case.name)
            for e in errors:
                print("    " + e)
        else:
            passed += 1
            print("ok   %s" % case.name)
    for folder in _scratch:
        shutil.rmtree(folder, ignore_errors=True)
    print("%d passed, %d failed, %d skipped" % (passed, failed, skipped))
    return 1 if failed or not passed else 0


if __name__ == "__main__":
    sys.exit(main())
