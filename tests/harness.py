"""What every test script of clip-transfer shares: a card to run on, the
tool's environment, starting the tool (under strace, setpriv, Wine, on a
pipe or a terminal), the tool's console texts, and one report.

Adding an end-to-end case
-------------------------
Add a `Case` to `CASES` in e2e.py, a row that names only what it needs:
what the card holds (`card`: the files in its root; `video`: those in the
video folder, empty by default, None for no media tree; `medium`), what
is run (`run`, `before`, `during`, `setup`), and what is wanted (`out`,
the console output as pieces, and `after`, every file afterwards; both
always given, None where `check` looks instead):

    Case("a key press ends the wait",
         card={"a.mp4": clip_data("a")},
         out=[filed("a.mp4", 1), THM_MISSING, DONE],
         after={video_file(1): clip_data("a")},
         run=Run(stdin=b"\nmore\n"))

- Console pieces are the tool's own texts (`filed`, `THM_MISSING`,
  `video_failed()`, `thm_failed()`, `list_failed()`, `DONE`, or any plain
  string); `REASON` stands for the system's words, whatever they are:
  `video_failed()` is `video_failed(REASON)`; give the exact text where it
  matters: `video_failed("link(a.mp4, %s): File exists" % video_file(101))`.
- How the tool starts is a `Run`: `args`, `stdin`, `env`, `status` (the
  exit status wanted), `encoding` (the console's, where not the
  platform's).
  - `strace=["renameat2:error=EINVAL", "write:signal=INT:when=2"]`: each
    an `-e inject=` of strace; faults and signals at exact calls, for
    timing without sleeps (`strace=[]`: traced, nothing injected). Add
    `follow_forks=True` to reach the interpreter and its commands too, and
    `strace_paths=["a.THM"]` to count only the calls that name one of
    those files (strace -P).
  - `user=NOBODY`: run as that user through setpriv, from a copy of the
    tool anyone may run (needs root; skips otherwise). Make the folders it
    needs writable in a `setup`.
  - `terminal=True`: stdout on a terminal (a pty), so line ends come out
    as "\r\n".
  - `stderr_terminal=True`: stderr on a terminal (a pty) and stdout a
    pipe, as `clip-transfer > log.txt` typed at a terminal; the terminal's
    bytes are the run's stderr.
  - `closed_after=N`: stdout is a pipe that its reader closes after N
    bytes, as `| head -c N` does; only those bytes are compared.
  - `alone=True`: a copy of the tool in a folder of its own, without the
    interpreter that ships with it.
  - `folder="a/b"`: the tool starts in that folder of the card, not in
    its root.
- `during=Stop("fsync", append_to("a.mp4", b"more"), when=2,
  path="100ANV01")`: the run stops itself just after its second fsync (a
  `fsync:signal=SIGSTOP:when=2` that strace injects), the act runs, and
  the run is continued once it has returned, however long that took.
  With `path`, only a stop after a call on a file of that path counts
  (`Stop("execve", act, when=None, path="del file_list.txt")`: a stop
  after a process began to run that command); other stops are continued
  at once. A hold is always such a stop, never a delay (`delay_enter`),
  which a busy machine can miss; a SIGSTOP injected in a run's `strace`
  fails the case, as nothing would continue it. An act is `act(tool, card, pid)`; it may
  change a source, or run the tool once more, and returns None or
  ([(CompletedProcess, expected output)], [problem]).
- `before=[killed_at("renameat2:signal=KILL:when=2"), cut_plan_end]`:
  steps taken one after another before the case's run: a `Run`, run to
  its end, its output and status not looked at (a run killed at a chosen
  step, say, whose leftovers the case's run takes up), or a change to the
  card, `step(card)`, as a user or a power cut might make.
- `setup(tool, card)`: runs once the card is laid out, before the tool
  starts; returns extra environment for the runs (a dict, or None), and
  raises `Skip("why")` where the case can't run here.
- `check(card, proc, *more)`: further checks once every run has ended;
  returns what went wrong, or None. `proc.stdout`/`.stderr` are bytes.
- `where`: `EVERYWHERE` (the default), `POSIX_BUILD` (meaningful only
  for the POSIX build), `DISK` (names some card file system can't hold:
  the POSIX build on a disk folder, neither on card images nor under
  Wine), `WINDOWS_BUILD` (only under Wine), `windows_in(locale)` (under
  Wine in that --locale alone; "": C).
- `medium`: `ELSEWHERE` (MP_ROOT is a link to another volume);
  `tmpfs("64k")` (the card root is a fresh tmpfs of that size, for a full
  card; needs root and mount, skips otherwise, and on card images);
  `EXFAT` (the card root is a fresh exFAT image mounted through FUSE, for
  names no Linux file system holds; needs root and exfat-fuse, skips
  otherwise, and on card images).
- `folded=(out, after)`: what is wanted instead where the media tree's
  file system takes names differing only in case for one.
- `linkless=out`: the console output wanted instead where the media
  tree's file system has no hard links.
- A file of a tree is bytes, a `Link(target)`, or a `Fifo()`; in `after`,
  `ANY_CONTENT` takes a file of any content.

A safety fault is a `Fault` in safety.py, with a set-up function that
makes the fault. Another script builds on `Card`, `Run`, `run_tool`,
`start_tool` and `Report` alike.
"""

import atexit
import dataclasses
import fcntl
import os
import pty
import re
import select
import shutil
import signal
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
from typing import Mapping, Optional, Sequence

VIDEO = "MP_ROOT/100ANV01"
SKIP = 77  # the exit status CTest takes for "skipped"
NOBODY = 65534


class Skip(Exception):
    """A case or part that can't run here; the message says why."""


# The tool's console texts, as pieces of an expected output. REASON stands
# for the operating system's words, whatever they are.
REASON = object()
# A move's call, whichever the file system takes: the no-replace rename,
# a link, or the checked rename.
MOVE_CALL = object()
THM_MISSING = "THMファイルは存在しませんでした。\n\n"
DONE = "\n処理が完了しました。"
BUSY = ("別のclip-transferがこの動画フォルダに移動中のため、何も移動しませんでした。"
        "\n")
INTERRUPTED = "中断しました。\n"


def filed(name, n):
    """The report that clip `name` was filed as number `n`."""
    return [name + "\n", "　⇒　MAQ%05d.mp4\n" % n]


def video_failed(reason=REASON):
    return ["動画ファイルを移動できませんでした: ", reason, "\n"]


def not_moved(videos, thms):
    """The line before DONE when any clip or THM file was not moved."""
    return ("移動できなかったファイルがあります: 動画 %d、THM %d"
            "（上の表示を確認してください）\n" % (videos, thms))


def thm_failed(reason=REASON):
    return ["THMファイルを移動できませんでした: ", reason, "\n\n"]


def list_failed(reason=REASON):
    return ["ファイル一覧を読み込めませんでした: ", reason, "\n"]


def list_not_removed(reason=REASON):
    return ["file_list.txtを削除できませんでした: ", reason, "\n"]


def card_read_only(reason=REASON):
    return ["カードに書き込めないため、何も移動しませんでした: ", reason, "\n"]


# A run with nothing to file, in a folder without the video folder.
NO_VIDEO_FOLDER = ("動画フォルダMP_ROOT/100ANV01がありません。"
                   "カードのルートフォルダで実行してください。\n")


# On stderr, when the report went into a file.
OUTPUT_IN_FILE = ("報告は出力先のファイルに書き込みました。"
                  "Enterキーを押すと終了します。\n")


def finished(name, n):
    """The report that clip `name`, left half-done by a killed run as
    number `n`, was finished."""
    return "前回中断されたクリップを仕上げました: %s　⇒　MAQ%05d.mp4\n" % (name, n)


def copy_differs(name, filed_name):
    return ("前回中断されたコピーが元のファイルと一致しないため、両方を残しました: "
            "%s　⇒　%s\n" % (name, filed_name))


def card_damaged(name, filed_name):
    """The report that `name` and `filed_name` may be one file: the card
    needs a repair, and nothing moved."""
    return ("カードの修復が必要です。前回の中断で、1つのファイルが2つの名前に"
            "残っています: %s　⇒　%s\nWindowsでは chkdsk /f、Linuxでは "
            "fsck.vfat -a か fsck.exfat -y でカードを修復してから、もう一度実行"
            "してください。何も移動しませんでした。\n" % (name, filed_name))


def plan_lost(name, filed_name):
    """The report that a file of a left plan is under neither name."""
    return ("前回中断されたファイルがどちらの名前にもありません: %s　⇒　%s\n"
            "カードを修復すると、その中身が FOUND.000 か FSCK0000.REC に入る"
            "ことがあります。\n" % (name, filed_name))


PLAN_FOREIGN = ("clip-transfer.planはこのツールが作ったものではないため、"
                "何も移動しませんでした。\n")


def plan_unreadable(reason=REASON):
    return ["clip-transfer.planを読み込めないため、何も移動しませんでした: ",
            reason, "\n"]


def plan_failed(reason=REASON):
    return ["前回中断されたクリップを仕上げられませんでした: ", reason, "\n"]


def medium_gone(reason=REASON):
    return ["カードに書き込めなくなったため、残りのクリップは移動しませんでした: ",
            reason, "\n"]


def plan_not_written(reason=REASON):
    return ["移動の計画を書き込めないため、何も移動しませんでした: ", reason,
            "\n"]


def flat(pieces):
    out = []
    for p in pieces:
        if isinstance(p, list):
            out.extend(flat(p))
        else:
            out.append(p)
    return out


@dataclasses.dataclass(frozen=True)
class Console:
    """How a platform's console speaks: its encoding and line end, and the
    command that runs the tool there."""
    encoding: str
    line_end: str
    prefix: tuple = ()


POSIX = Console("utf-8", "\n")


def wine_console(wine, locale=None):
    """The Windows console under `wine`; in the Unix `locale` where given,
    which is then the locale Wine takes its code pages from."""
    prefix = ("env", "LC_ALL=" + locale, wine) if locale else (wine,)
    return Console("cp932", "\r\n", prefix)


def console_regex(pieces, encoding, line_end):
    """A regex that matches exactly the console output `pieces`."""
    parts = []
    for p in flat(pieces):
        if p is REASON:
            parts.append(b"[^\r\n]+")
        elif p is MOVE_CALL:
            parts.append(b"(renameat2|link|rename)")
        else:
            text = p.replace("\n", line_end).encode(encoding,
                                                     "surrogateescape")
            parts.append(re.escape(text))
    return re.compile(b"".join(parts), re.DOTALL)


# Scratch folders that last until the script ends.
_scratch = []


def scratch(mode=None):
    path = tempfile.mkdtemp(prefix="clip-transfer-scratch-")
    if mode is not None:
        os.chmod(path, mode)
    _scratch.append(path)
    return path


@atexit.register
def _remove_scratch():
    for path in _scratch:
        shutil.rmtree(path, ignore_errors=True)


class Volume:
    """A scratch file system of its own: a tmpfs mounted here when we may,
    else a folder on /dev/shm. Either way another volume than the card
    folders. `size` and `read_only()` need the tmpfs."""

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
            raise Skip("no other file system: not root, and /dev/shm is missing or "
                       "on the same one")
        self.path = tempfile.mkdtemp(prefix="clip-transfer-vol-", dir=shm)

    def read_only(self):
        subprocess.run(["mount", "-o", "remount,ro", self.path], check=True)

    def close(self):
        if self.mounted:
            subprocess.run(["umount", "-l", self.path], check=True)
            os.rmdir(self.path)
        else:
            shutil.rmtree(self.path, ignore_errors=True)


class ExfatCard:
    """A fresh exFAT image of 64 MiB, mounted through exfat-fuse on a loop
    device: a card whose names hold 255 UTF-16 characters, which no
    Linux file system here holds (needs root, /dev/fuse, mkfs.exfat and
    mount.exfat-fuse; skips otherwise)."""

    def __init__(self):
        if os.geteuid() != 0 or not os.path.exists("/dev/fuse"):
            raise Skip("an exFAT card needs root and /dev/fuse")
        path = os.environ.get("PATH", "") + ":/sbin:/usr/sbin"
        mkfs, mount, losetup = (shutil.which(t, path=path) for t in (
            "mkfs.exfat", "mount.exfat-fuse", "losetup"))
        if not (mkfs and mount and losetup):
            raise Skip("no mkfs.exfat, mount.exfat-fuse or losetup")
        self.losetup = losetup
        self.work = tempfile.mkdtemp(prefix="clip-transfer-exfat-")
        self.path = os.path.join(self.work, "card")
        self.loop = None
        os.mkdir(self.path)
        image = os.path.join(self.work, "card.img")
        with open(image, "wb") as f:
            f.truncate(64 << 20)
        try:
            quiet = dict(capture_output=True, check=True)
            subprocess.run([mkfs, image], **quiet)
            self.loop = subprocess.run([losetup, "-f", "--show", image],
                                       text=True, **quiet).stdout.strip()
            # Without -d it returns once the card is mounted.
            subprocess.run([mount, self.loop, self.path],
                           **quiet)
        except (OSError, subprocess.CalledProcessError) as e:
            self.close()
            raise Skip("no exFAT card here: %s" % e)

    def close(self):
        # Lazily if it is still busy: the driver then ends, and the loop
        # device goes, once the last user has let go.
        if os.path.ismount(self.path) and subprocess.run(
                ["umount", self.path], capture_output=True).returncode != 0:
            subprocess.run(["umount", "-l", self.path], check=True)
        if self.loop:
            subprocess.run([self.losetup, "-d", self.loop], check=True)
        shutil.rmtree(self.work, ignore_errors=True)


@dataclasses.dataclass(frozen=True)
class Link:
    """A symbolic link to `target`, as a file of a tree."""
    target: str


@dataclasses.dataclass(frozen=True)
class Fifo:
    """A named pipe, as a file of a tree; never opened, which would wait."""


class Card:
    """A card folder: `root` is where the tool runs, a fresh temporary
    folder or the empty folder given (a mounted card image, say), emptied
    again by close(). MP_ROOT lies in it, or with `media` (a folder on
    another volume) it is a link to a fresh folder there. Nothing is made
    in the video folder until make_video_folder()."""

    def __init__(self, root=None, media=None):
        self.given_root = root is not None
        self.root = root or tempfile.mkdtemp(prefix="clip-transfer-card-")
        self.media = (tempfile.mkdtemp(prefix="media-", dir=media) if media
                      else self.root)
        self.video = os.path.join(self.media, VIDEO)
        if media:
            os.symlink(os.path.join(self.media, "MP_ROOT"),
                       os.path.join(self.root, "MP_ROOT"))

    def make_video_folder(self, files=None):
        os.makedirs(self.video)
        write_tree(self.video, files or {})

    def write(self, files):
        """Writes `files` (relative path -> bytes, Link or Fifo) in the
        root."""
        write_tree(self.root, files)

    def tree(self):
        """Every file now on the card, the media tree included wherever it
        lies: relative path -> bytes, Link or Fifo; an empty folder (other than
        the media tree's own) as "path/" -> None."""
        found = read_tree(self.root)
        if self.media != self.root:
            del found["MP_ROOT"]
            found.update(read_tree(self.media))
        return found

    def close(self):
        if self.given_root:
            for name in os.listdir(self.root):
                path = os.path.join(self.root, name)
                if os.path.isdir(path) and not os.path.islink(path):
                    shutil.rmtree(path)
                else:
                    os.remove(path)
        else:
            shutil.rmtree(self.root, ignore_errors=True)
        if self.media != self.root:
            shutil.rmtree(self.media, ignore_errors=True)


def write_tree(root, files):
    for rel, content in files.items():
        path = os.path.join(root, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        if isinstance(content, Link):
            os.symlink(content.target, path)
        elif isinstance(content, Fifo):
            os.mkfifo(path)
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
                found[rel] = Link(os.readlink(path))
            elif stat.S_ISFIFO(os.stat(path).st_mode):
                found[rel] = Fifo()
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


# In a wanted tree: a file whose content doesn't matter.
ANY_CONTENT = object()


def tree_difference(got, want):
    """What differs between two trees, or None."""
    got = {k: ANY_CONTENT if want.get(k) is ANY_CONTENT else v
           for k, v in got.items()}
    if got == want:
        return None
    return "files differ: extra %r, missing %r, changed %r" % (
        sorted(set(got) - set(want)), sorted(set(want) - set(got)),
        sorted(k for k in set(got) & set(want) if got[k] != want[k]))


def has_links(folder):
    """True when the file system of `folder` makes hard links."""
    probe = os.path.join(folder, "link-probe")
    with open(probe, "w"):
        pass
    try:
        os.link(probe, probe + "2")
        os.remove(probe + "2")
        return True
    except OSError:
        return False
    finally:
        os.remove(probe)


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


# The environment every run starts from: the caller's, without an
# interpreter of its own, in a UTF-8 locale.
BASE_ENV = {k: v for k, v in os.environ.items() if k != "COMSPEC"}
BASE_ENV["LC_ALL"] = "C.UTF-8"
# LeakSanitizer can't run under ptrace; the rest of ASan can.
TRACED_ENV = {"ASAN_OPTIONS": "detect_leaks=0"}

_strace_problem = []


def need_strace():
    """Raises Skip unless strace can trace here (asked once)."""
    if not _strace_problem:
        if not shutil.which("strace"):
            _strace_problem.append("there is no strace")
        else:
            probe = subprocess.run(["strace", "-o", "/dev/null", "true"],
                                   capture_output=True)
            _strace_problem.append(
                probe.returncode and "strace can't trace here (no ptrace)")
    if _strace_problem[0]:
        raise Skip(_strace_problem[0])


def strace_prefix(injections, log="/dev/null", follow_forks=False,
                  paths=()):
    """The command prefix that runs the tool under strace with these
    `-e inject=` injections, on the calls that name `paths` alone if given."""
    need_strace()
    prefix = ["strace", "-qq", "-o", log] + (["-f"] if follow_forks else [])
    for p in paths:
        prefix += ["-P", p]
    for i in injections:
        prefix += ["-e", "inject=" + i]
    return prefix


@dataclasses.dataclass
class Run:
    """How the tool is started once. See the module's notes."""
    args: Sequence[str] = ()
    stdin: bytes = b""
    env: Mapping[str, str] = dataclasses.field(default_factory=dict)
    strace: Optional[Sequence[str]] = None  # [] : traced, nothing injected
    follow_forks: bool = False
    strace_log: str = "/dev/null"
    strace_paths: Sequence[str] = ()
    user: Optional[int] = None
    terminal: bool = False
    encoding: Optional[str] = None
    status: int = 0
    closed_after: Optional[int] = None
    alone: bool = False  # the tool copied alone, without its interpreter
    stderr_terminal: bool = False
    folder: str = ""  # where in the card to start, from its root
    # The most address space the tool may take, in KiB (ulimit -v).
    address_space_kib: Optional[int] = None


def tool_for_anyone(tool):
    """A copy of the tool and its interpreter that any user may run: the
    build tree may lie in a folder only its owner can enter."""
    folder = scratch(mode=0o755)
    for name in (os.path.basename(tool), "clip-transfer-cmd"):
        shutil.copy2(os.path.join(os.path.dirname(tool), name), folder)
    return os.path.join(folder, os.path.basename(tool))


def tool_alone(tool):
    """A copy of the tool in a folder of its own, with no interpreter
    beside it or under ../libexec."""
    folder = scratch(mode=0o755)
    shutil.copy2(tool, folder)
    return os.path.join(folder, os.path.basename(tool))


def need_terminal():
    """Raises Skip where no pseudo-terminal can be had: in a chroot whose
    /dev is bound from outside without /dev/pts, say."""
    try:
        for fd in pty.openpty():
            os.close(fd)
    except OSError:
        raise Skip("there is no pseudo-terminal here (no /dev/pts)")


def can_run(run):
    """Raises Skip where `run` can't be made here."""
    if run.strace is not None:
        need_strace()
    if run.user is not None and (os.geteuid() != 0 or
                                 not shutil.which("setpriv")):
        raise Skip("running as another user needs root and setpriv")
    if run.terminal or run.stderr_terminal:
        need_terminal()


def command_for(tool, run, console=POSIX):
    """The command line and environment for `run` of `tool`."""
    can_run(run)
    command = list(console.prefix) + [tool] + list(run.args)
    env = dict(BASE_ENV)
    if run.strace is not None:
        command = strace_prefix(run.strace, run.strace_log,
                                run.follow_forks, run.strace_paths) + command
        env.update(TRACED_ENV)
    if run.alone:
        command[command.index(tool)] = tool_alone(tool)
    if run.address_space_kib is not None:
        at = command.index(tool)
        command[at:at] = ["sh", "-c", 'ulimit -v %d && exec "$0" "$@"'
                          % run.address_space_kib]
    if run.user is not None:
        command[command.index(tool)] = tool_for_anyone(tool)
        command = ["setpriv", "--reuid=%d" % run.user,
                   "--regid=%d" % run.user, "--clear-groups"] + command
    env.update(run.env)
    return command, env


def start_tool(tool, cwd, run=Run(), console=POSIX, **popen):
    """Starts `tool` in `cwd` as `run` says and returns its Popen; stdin,
    stdout and stderr are as `popen` gives them (default: inherited)."""
    command, env = command_for(tool, run, console)
    return subprocess.Popen(command, cwd=cwd, env=env, **popen)


def run_tool(tool, cwd, run=Run(), console=POSIX, timeout=60):
    """Runs `tool` in `cwd` as `run` says, to its end; its CompletedProcess
    (stdout and stderr in bytes)."""
    cwd = os.path.join(cwd, run.folder)
    if run.terminal:
        can_run(run)
        return _run_on_terminal(tool, cwd, run, console, timeout)
    if run.stderr_terminal:
        can_run(run)
        return _run_on_terminal(tool, cwd, run, console, timeout, "stderr")
    if run.closed_after is not None:
        return _run_on_closed_pipe(tool, cwd, run, console, timeout)
    command, env = command_for(tool, run, console)
    return subprocess.run(command, cwd=cwd, env=env, input=run.stdin,
                          capture_output=True, timeout=timeout)


def read_until(fd, want=None, seconds=20):
    """Reads from `fd` until `want` has been seen (None: until its end) or
    `seconds` have passed; returns all that was read."""
    got = b""
    deadline = time.monotonic() + seconds
    while (want is None or want not in got) and time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.1)
        if ready:
            try:
                chunk = os.read(fd, 4096)
            except OSError:  # a terminal whose other end has closed
                break
            if not chunk:
                break
            got += chunk
    return got


def _run_on_closed_pipe(tool, cwd, run, console, timeout):
    with tempfile.TemporaryFile() as err:
        proc = start_tool(tool, cwd, run, console, stdin=subprocess.PIPE,
                          stdout=subprocess.PIPE, stderr=err)
        proc.stdin.write(run.stdin)
        proc.stdin.close()
        out = proc.stdout.read(run.closed_after)
        proc.stdout.close()
        proc.wait(timeout=timeout)
        err.seek(0)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out,
                                           err.read())


# System call numbers, for telling which call a stopped process made last.
SYSCALL_NUMBERS = {"x86_64": {"fsync": 74, "renameat2": 316, "unlink": 87,
                              "ioctl": 16, "sendfile": 40, "execve": 59},
                   "aarch64": {"fsync": 82, "renameat2": 276, "ioctl": 29,
                               "sendfile": 71, "execve": 221}}


# Where each call that a case can be held at names its file: the
# descriptor or the path string among its arguments; for execve, the
# command line the process runs now.
CALL_FILE_ARG = {"fsync": ("fd", 0), "unlink": ("path", 0),
                 "renameat2": ("path", 1), "execve": ("cmdline", 0)}


def _read_string(pid, address, limit=4096):
    """The NUL-ended string at `address` in process `pid`."""
    with open("/proc/%d/mem" % pid, "rb", buffering=0) as mem:
        mem.seek(address)
        return mem.read(limit).split(b"\0", 1)[0].decode(errors="replace")


def _in_call(pid, call, number, path=None):
    """True when the last system call of `pid` (stopped in or just after
    it) is number `number` (`call`) and, with `path`, the file it names
    holds `path`. Its arguments stay in the registers after it returns."""
    try:
        with open("/proc/%d/syscall" % pid) as f:
            fields = f.read().split()
        if not fields or fields[0] != str(number):
            return False
        if path is None:
            return True
        kind, index = CALL_FILE_ARG[call]
        if kind == "cmdline":
            with open("/proc/%d/cmdline" % pid, "rb") as f:
                named = f.read().replace(b"\0", b" ").decode(errors="replace")
        else:
            arg = int(fields[1 + index], 16)
            if kind == "fd":
                named = os.readlink("/proc/%d/fd/%d" % (pid, arg))
            else:
                named = _read_string(pid, arg)
    except (OSError, IndexError, ValueError):
        return False
    return path in named


def syscall_number(call):
    """The number of system call `call` here; raises Skip where this script
    knows none."""
    number = SYSCALL_NUMBERS.get(os.uname().machine, {}).get(call)
    if number is None:
        raise Skip("this script knows no system call number for %s on %s"
                   % (call, os.uname().machine))
    return number


# A line of strace's log: its tracee has stopped on a SIGSTOP (with -f, the
# line starts with that tracee's id).
STOP_LINE = re.compile(rb"^(?:(\d+) +)?--- stopped by SIGSTOP ---$")


def _tracers(log):
    """The strace processes that write `log` (not this one, which reads
    it)."""
    tracers = set()
    for entry in filter(str.isdigit, os.listdir("/proc")):
        if int(entry) == os.getpid():
            continue
        try:
            for fd in os.listdir("/proc/%s/fd" % entry):
                if os.readlink("/proc/%s/fd/%s" % (entry, fd)) == log:
                    tracers.add(entry)
                    break
        except OSError:
            continue
    return tracers


def _tracees(log):
    """The processes traced by the strace that writes `log`."""
    tracers = _tracers(log)
    found = []
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open("/proc/%s/status" % entry) as f:
                tracer = re.search(r"^TracerPid:\s*(\d+)", f.read(), re.M)
        except OSError:
            continue
        if tracer and tracer.group(1) in tracers:
            found.append(int(entry))
    return found


class Stops:
    """The stops of one run under strace: a run whose injections include
    `CALL:signal=SIGSTOP:when=N` stops itself just after that call (a
    call that a signal cuts short, as a long sendfile, stops before it has
    done anything, and is made again, as a call of its own, once
    continued), and stays stopped, however long, until `on_stop(n, pid)`
    (n counting the stops from 0) has returned; then it is continued. Nothing depends on
    how fast the machine is: the stop is the tool's own, and it is seen in
    strace's log. Use as

        with Stops(on_stop) as stops:
            run_tool(tool, cwd, dataclasses.replace(run,
                     strace_log=stops.log))

    On leaving, what `on_stop` raised is raised; a stopped process is
    never left behind: a failed `on_stop` kills it."""

    def __init__(self, on_stop):
        self.on_stop = on_stop
        self.log = os.path.join(scratch(), "strace.log")
        open(self.log, "wb").close()
        self.count = 0
        self.error = None
        self._done = None
        self._thread = None

    def __enter__(self):
        self._done = threading.Event()
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._done.set()
        self._thread.join()
        if exc[0] is not None or self.error is not None:
            self.kill()
        if self.error is not None:
            raise self.error
        return False

    def kill(self):
        """Kills the strace and every process it traces: a stopped one must
        not outlive a failed run, holding the card's files."""
        tracers = _tracers(self.log)
        for pid in _tracees(self.log):
            _signal(pid, signal.SIGKILL)
        for pid in tracers:
            _signal(int(pid), signal.SIGKILL)

    def _pid(self, match):
        if match.group(1):
            return int(match.group(1))
        # Without -f strace traces one process and names none.
        tracees = _tracees(self.log)
        if len(tracees) != 1:
            raise AssertionError("strace stopped a tracee, but %d are "
                                 "traced" % len(tracees))
        return tracees[0]

    def _watch(self):
        seen = 0
        while True:
            finishing = self._done.is_set()
            with open(self.log, "rb") as f:
                f.seek(seen)
                text = f.read()
            # Only whole lines: strace may be halfway through one.
            text = text[:text.rfind(b"\n") + 1]
            seen += len(text)
            for line in text.splitlines():
                m = STOP_LINE.match(line)
                if m:
                    self._stopped(m)
            if finishing:
                return
            self._done.wait(0.01)

    def _stopped(self, match):
        pid = None
        try:
            pid = self._pid(match)
            if self.error is None:
                self.on_stop(self.count, pid)
        except BaseException as e:  # reported by __exit__
            self.error = self.error or e
            if pid is not None:
                _signal(pid, signal.SIGKILL)
            return
        finally:
            self.count += 1
        _signal(pid, signal.SIGCONT)


def _signal(pid, sig):
    try:
        os.kill(pid, sig)
    except ProcessLookupError:
        pass  # it has ended


def run_during(tool, cwd, run, console, call, act, timeout=300, path=None):
    """Runs `tool` as `run` says, its strace injections stopping it (or a
    process it starts) with `CALL:signal=SIGSTOP`; at the first stop just
    after system call `call` (on a file of `path`, when given; for execve,
    in a process whose command line holds `path`), runs `act(pid)` with the
    stopped process's id, and continues it once `act` has returned. Other
    stops are continued at once. Returns the run's CompletedProcess and
    what `act` returned; raises AssertionError when the run never stopped
    there, or outlived `timeout` seconds (which catch a hang, not a slow
    machine: the run waits for the test while it is stopped)."""
    number = syscall_number(call)
    acted = []

    def on_stop(n, pid):
        if not acted and _in_call(pid, call, number, path):
            acted.append(act(pid))

    with Stops(on_stop) as stops:
        proc = start_tool(tool, cwd, dataclasses.replace(
            run, strace_log=stops.log), console, stdin=subprocess.PIPE,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        try:
            out, err = proc.communicate(run.stdin, timeout)
        except subprocess.TimeoutExpired:
            stops.kill()
            proc.kill()
            out, err = proc.communicate()
            raise AssertionError("the run did not end in %d s" % timeout)
    if not acted:
        raise AssertionError("the tool never stopped in %s%s" % (
            call, " on " + path if path else ""))
    return subprocess.CompletedProcess(proc.args, proc.returncode, out,
                                       err), acted[0]


def _run_on_terminal(tool, cwd, run, console, timeout, stream="stdout"):
    """Runs the tool with `stream` ("stdout" or "stderr") on a
    pseudo-terminal, the other into a file, and reads both."""
    master, slave = pty.openpty()
    with tempfile.TemporaryFile() as other:
        streams = ({"stdout": slave, "stderr": other} if stream == "stdout"
                   else {"stdout": other, "stderr": slave})
        proc = start_tool(tool, cwd, run, console, stdin=subprocess.PIPE,
                          **streams)
        os.close(slave)
        proc.stdin.write(run.stdin)
        proc.stdin.close()
        shown = read_until(master, None, timeout)
        os.close(master)
        proc.wait(timeout=timeout)
        other.seek(0)
        filed = other.read()
        out, err = (shown, filed) if stream == "stdout" else (filed, shown)
        return subprocess.CompletedProcess(proc.args, proc.returncode, out,
                                           err)


class Report:
    """One report for a script: a line for each case as it ends, and a
    last line `TITLE: N passed, N failed, N skipped`, which names each
    failed case and its first error."""

    def __init__(self, title):
        self.title = title
        self.passed = self.failed = self.skipped = 0
        self.failures = []  # (case, its first error)

    def case(self, name, attempt):
        """Runs `attempt()`, which returns a list of what went wrong (empty:
        passed) or raises Skip, and reports it. Anything else it raises
        fails that case alone, with the error, and the next goes on: one
        fault must not hide what the rest of a machine's run would show."""
        try:
            errors = attempt()
        except Skip as e:
            self.skipped += 1
            print("skip %s: %s" % (name, e), flush=True)
            return
        except Exception as e:
            errors = [raised(e)]
        if errors:
            self.failed += 1
            self.failures.append((name, errors[0].split("\n", 1)[0]))
            print("FAIL %s" % name)
            for e in errors:
                print("    " + e)
            sys.stdout.flush()
        else:
            self.passed += 1
            print("ok   %s" % name, flush=True)

    def finish(self):
        failed = "".join("; FAIL %s: %s" % f for f in self.failures)
        print("%s: %d passed, %d failed, %d skipped%s"
              % (self.title, self.passed, self.failed, self.skipped, failed),
              flush=True)


def raised(e):
    """What exception `e` says, and where in the test scripts it was
    raised."""
    where = [f for f in traceback.extract_tb(e.__traceback__)
             if f.filename.startswith(os.path.dirname(
                 os.path.abspath(__file__)))]
    at = " (%s:%d)" % (os.path.basename(where[-1].filename),
                       where[-1].lineno) if where else ""
    return "%s: %s%s" % (type(e).__name__, e, at)


# -----------------------------------------------------------------------
# What a card's file system shows, and a small editor of a FAT32 card's
# root, for the damage a test crafts.


def open_anywhere(path):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            fds = os.listdir("/proc/%s/fd" % pid)
        except OSError:
            continue
        for fd in fds:
            try:
                if os.readlink("/proc/%s/fd/%s" % (pid, fd)) == path:
                    return True
            except OSError:
                pass
    return False


def fs_type(path):
    """The file system type of the mount that holds `path`, as the mount
    table names it."""
    return device_of(path)[1]


FAT_TYPES = ("vfat", "msdos", "fuse.fusefat")


# The video folder's file system has no journal: each move is synced on
# its own, its file and both folders (FAT and exFAT; exfat-fuse mounts as
# fuseblk).
NO_JOURNAL_TYPES = FAT_TYPES + ("exfat", "fuseblk")


# The kernel's answer to FS_IOC_FIEMAP, and FIBMAP's number.
FS_IOC_FIEMAP = 0xC020660B


FIBMAP = 1


def data_start_of(path):
    """Where the file `path` begins on its device, in bytes (FIEMAP, else
    FIBMAP); None where neither tells."""
    fd = os.open(path, os.O_RDONLY)
    try:
        ask = bytearray(struct.pack("=QQIIII", 0, 2**64 - 1, 1, 0, 1, 0)
                        + bytes(56))
        try:
            fcntl.ioctl(fd, FS_IOC_FIEMAP, ask)
            if struct.unpack_from("=I", ask, 20)[0] > 0:
                return struct.unpack_from("=Q", ask, 32 + 8)[0]
        except OSError:
            pass
        try:
            size = bytearray(struct.pack("=i", 0))
            fcntl.ioctl(fd, 2, size)  # FIGETBSZ
            block = bytearray(struct.pack("=i", 0))
            fcntl.ioctl(fd, FIBMAP, block)
            n = struct.unpack("=i", block)[0]
            return n * struct.unpack("=i", size)[0] if n else None
        except OSError:
            return None
    finally:
        os.close(fd)


def device_of(path):
    """The device and type of the kernel's mount that holds `path`."""
    dev = os.stat(path).st_dev
    with open("/proc/self/mountinfo") as f:
        for line in f:
            fields, rest = line.split(" - ", 1)
            major, minor = fields.split()[2].split(":")
            if os.makedev(int(major), int(minor)) == dev:
                kind, source = rest.split()[:2]
                return source, kind
    return None, None


class RootEntries:
    """The root folder's entries of a FAT32 device: a small editor for the
    test's own crafted damage. `slots` lists, for each file's entries,
    (their offsets, long names first; its short name, in lower case, a
    deleted one's first letter "?"; its first cluster; whether in use)."""

    def __init__(self, device):
        self.f = open(device, "r+b")
        boot = self.f.read(512)
        sector, per, reserved, fats = struct.unpack_from("<HBHB", boot, 11)
        fat_size, self.root = struct.unpack_from("<I4xI", boot, 36)
        if fat_size == 0:
            self.f.close()
            raise Skip("the card is FAT12 or FAT16, not FAT32")
        self.cluster = sector * per
        self.fat = reserved * sector
        self.heap = (reserved + fats * fat_size) * sector

    def cluster_of(self, address):
        return (address - self.heap) // self.cluster + 2

    def _entries(self, c):
        while 2 <= c < 0x0FFFFFF7:
            base = self.heap + (c - 2) * self.cluster
            self.f.seek(base)
            data = self.f.read(self.cluster)
            for i in range(0, self.cluster, 32):
                yield base + i, data[i:i + 32]
            self.f.seek(self.fat + 4 * c)
            c = struct.unpack("<I", self.f.read(4))[0] & 0x0FFFFFFF

    def slots(self, folder=None):
        """The slots of the root, or of the folder that begins at cluster
        `folder`."""
        found = []
        names = []  # the long-name entries before a short one
        for at, e in self._entries(folder or self.root):
            if e[0] == 0:
                break
            if e[11] == 0x0F:
                names.append(at)
                continue
            long_names, names = names, []
            if e[11] & 0x08:
                continue  # the volume's label
            head = b"?" if e[0] == 0xE5 else e[0:1]
            name = head + e[1:8].rstrip()
            if e[8:11].rstrip():
                name += b"." + e[8:11].rstrip()
            first = (struct.unpack_from("<H", e, 20)[0] << 16 |
                     struct.unpack_from("<H", e, 26)[0])
            found.append((long_names + [at], name.lower().decode("latin1"),
                          first, e[0] != 0xE5))
        return found

    def revive(self, offsets):
        """Marks the deleted entries at `offsets` (one file's) in use."""
        for i, at in enumerate(offsets):
            if i < len(offsets) - 1:
                # Long-name entries count down to 1; the first is marked
                # the last.
                b = len(offsets) - 1 - i | (0x40 if i == 0 else 0)
            else:
                # The short entry lost its first letter: the test revives
                # only names that begin with "A".
                b = ord("A")
            self.f.seek(at)
            self.f.write(bytes([b]))
        self._flush()

    def filed_slot(self, name):
        """The slot of the file `name` in the video folder."""
        folder = None
        for part in VIDEO.split("/") + [name]:
            live = [x for x in self.slots(folder)
                    if x[3] and x[1] == part.lower()]
            if not live:
                return None
            folder = live[0][2]
        return live[0]

    def empty(self, offsets):
        """Makes the file whose entries are at `offsets` an empty one that
        owns no cluster."""
        short = offsets[-1]
        for at, size in ((short + 20, 2), (short + 26, 2), (short + 28, 4)):
            self.f.seek(at)
            self.f.write(bytes(size))
        self._flush()

    def _flush(self):
        self.f.flush()
        os.fsync(self.f.fileno())

    def close(self):
        self.f.close()


def drop_caches():
    """Has the kernel read names and files from the medium again: an inode
    with pages cached stays unless the pages go first."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as f:
        f.write("3\n")
