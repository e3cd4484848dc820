#!/usr/bin/env python3
"""A disk with a volatile write cache that honours flushes, for the power
cuts: a small NBD server on a Unix socket over an image file.

Usage: volatile_disk.py IMAGE SOCKET SEED [CUT]

Reads see every write made. A write is held in the cache until a flush
(NBD_CMD_FLUSH makes every write acknowledged before it durable) or, with
the FUA flag, is durable on its own. When the client goes away without a
disconnect request (its power was cut), a subset of the writes held drawn
from SEED reaches the image: each write kept or lost on its own, as a card
reader's cache writes back blocks whenever it likes. Writes that land keep
their order among themselves, so a block never goes back to an older
version than the newest one that landed. A clean disconnect lands every
write, as the flush before it would. After a cut, IMAGE.whole holds the
card as its reader showed it: every write landed.

The mark: a direct read of the disk's last page but one, which the
machine makes just before it starts the tool (nothing else reads there).
With CUT above 0 the disk cuts the power itself when the CUT-th flush
after the mark with writes to flush comes, before doing it: it stops answering, lands what the
cache keeps and makes the file SOCKET.cut, for the host to stop the
machine. The cut is then the same for the same writes and SEED. Just
before a flush the cache holds the most, and a cut between two of its
writes is one of the subsets: the later ones lost.

Prints "ready" when it listens and, at its end, one line "volatile-disk:
JSON" with what it saw: writes, flushes, FUA writes, flushes after the
mark with writes to flush ("events"), held at the cut, kept, and where
the writes held lay ("held_at": [offset, length]).
"""

import json
import os
import random
import socket
import struct
import sys

NBDMAGIC = b"NBDMAGIC"
IHAVEOPT = 0x49484156454F5054
REPLY_MAGIC = 0x3E889045565A9
REQUEST_MAGIC = 0x25609513
SIMPLE_REPLY = 0x67446698
FLAG_FIXED_NEWSTYLE, FLAG_NO_ZEROES = 1, 2
OPT_EXPORT_NAME, OPT_ABORT, OPT_INFO, OPT_GO = 1, 2, 6, 7
REP_ACK, REP_INFO, REP_ERR_UNSUP = 1, 3, (1 << 31) + 1
INFO_EXPORT = 0
HAS_FLAGS, SEND_FLUSH, SEND_FUA = 1, 4, 8
CMD_READ, CMD_WRITE, CMD_DISC, CMD_FLUSH = 0, 1, 2, 3
CMD_FLAG_FUA = 1
EINVAL = 22


def take(conn, n):
    """Exactly `n` bytes from `conn`, or None at its end (a machine killed
    resets it)."""
    data = bytearray()
    while len(data) < n:
        try:
            chunk = conn.recv(n - len(data))
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return bytes(data)


class Disk:
    """The image as the card holds it (`stable`) and as its reader shows
    it (`live`, with the writes held), and the writes held in order."""

    def __init__(self, image, seed):
        self.stable = open(image, "r+b")
        self.live = open(image + ".live", "w+b")
        self.size = os.fstat(self.stable.fileno()).st_size
        # A sparse copy: the card's bytes as its reader shows them.
        self.stable.seek(0)
        self.live.truncate(self.size)
        while True:
            block = self.stable.read(1 << 20)
            if not block:
                break
            if block.count(0) != len(block):
                self.live.seek(self.stable.tell() - len(block))
                self.live.write(block)
        self.held = []  # [(offset, data, durable)]
        self.rng = random.Random(seed)
        self.seen = {"writes": 0, "flushes": 0, "fua": 0, "events": 0}
        self.marked = False

    def read(self, offset, length):
        self.live.seek(offset)
        return self.live.read(length)

    def write(self, offset, data, fua):
        self.live.seek(offset)
        self.live.write(data)
        self.held.append((offset, data, fua))
        self.seen["writes"] += 1
        self.seen["fua"] += fua

    def land(self, writes):
        for offset, data, _ in writes:
            self.stable.seek(offset)
            self.stable.write(data)
        self.held = []

    def flush(self):
        """Every write acknowledged so far is on the card."""
        self.seen["flushes"] += 1
        self.land(self.held)

    def cut(self):
        """The power is cut: each write held lands or is lost, by the
        seed; a FUA write always lands."""
        kept = [w for w in self.held if w[2] or self.rng.random() < 0.5]
        self.seen["held"] = len(self.held)
        self.seen["kept"] = len(kept)
        self.seen["held_at"] = [[w[0], len(w[1])] for w in self.held]
        self.land(kept)

    def close(self, keep_whole):
        """With `keep_whole`, the card as its reader showed it at the cut
        stays as IMAGE.whole: what it would hold had the cache kept every
        write."""
        self.stable.close()
        self.live.close()
        if keep_whole:
            os.replace(self.live.name, self.stable.name + ".whole")
        else:
            os.unlink(self.live.name)


def reply(conn, option, kind, data=b""):
    conn.sendall(struct.pack(">QIII", REPLY_MAGIC, option, kind, len(data))
                 + data)


def handshake(conn, disk):
    """The fixed newstyle negotiation; True when transmission begins."""
    conn.sendall(NBDMAGIC + struct.pack(">QH", IHAVEOPT, FLAG_FIXED_NEWSTYLE
                                        | FLAG_NO_ZEROES))
    head = take(conn, 4)
    if head is None:
        return False
    no_zeroes = struct.unpack(">I", head)[0] & FLAG_NO_ZEROES
    flags = HAS_FLAGS | SEND_FLUSH | SEND_FUA
    while True:
        head = take(conn, 16)
        if head is None:
            return False
        magic, option, length = struct.unpack(">QII", head)
        data = take(conn, length) if length else b""
        if magic != IHAVEOPT or data is None:
            return False
        if option == OPT_EXPORT_NAME:
            conn.sendall(struct.pack(">QH", disk.size, flags) +
                         (b"" if no_zeroes else bytes(124)))
            return True
        if option in (OPT_INFO, OPT_GO):
            reply(conn, option, REP_INFO, struct.pack(">HQH", INFO_EXPORT,
                                                      disk.size, flags))
            reply(conn, option, REP_ACK)
            if option == OPT_GO:
                return True
        elif option == OPT_ABORT:
            reply(conn, option, REP_ACK)
            return False
        else:
            reply(conn, option, REP_ERR_UNSUP)


def serve(conn, disk, cut_at):
    """Answers requests until a disconnect (True), the connection's end or
    the `cut_at`-th flush after the mark with writes to flush (False: the
    power was cut)."""
    while True:
        head = take(conn, 28)
        if head is None:
            return False
        magic, flags, kind, handle, offset, length = struct.unpack(
            ">IHHQQI", head)
        if magic != REQUEST_MAGIC:
            return False
        error, data = 0, b""
        if kind == CMD_WRITE:
            payload = take(conn, length)
            if payload is None:
                return False  # cut in the middle of a write: it never came
        if kind == CMD_FLUSH and disk.marked and disk.held:
            disk.seen["events"] += 1
            if disk.seen["events"] == cut_at:
                return False
        if offset + length > disk.size:
            error = EINVAL
        elif kind == CMD_READ:
            if offset == disk.size - 8192 and length == 4096:
                disk.marked = True
            data = disk.read(offset, length)
        elif kind == CMD_WRITE:
            disk.write(offset, payload, bool(flags & CMD_FLAG_FUA))
        elif kind == CMD_FLUSH:
            disk.flush()
        elif kind == CMD_DISC:
            return True
        else:
            error = EINVAL
        try:
            conn.sendall(struct.pack(">IIQ", SIMPLE_REPLY, error, handle) +
                         data)
        except OSError:
            return False  # the machine is gone


def main():
    image, path, seed = sys.argv[1], sys.argv[2], int(sys.argv[3])
    cut_at = int(sys.argv[4]) if len(sys.argv) > 4 else 0
    disk = Disk(image, seed)
    listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    listener.bind(path)
    listener.listen(1)
    print("ready", flush=True)
    conn, _ = listener.accept()
    listener.close()
    try:
        clean = handshake(conn, disk)
    except OSError:
        clean = False
    clean = clean and serve(conn, disk, cut_at)
    if clean:
        disk.flush()
    else:
        disk.cut()
    if cut_at and disk.seen["events"] == cut_at:
        disk.seen["cut_at"] = cut_at
        open(path + ".cut", "w").close()
    conn.close()
    disk.close(keep_whole=not clean)
    os.unlink(path)
    print("volatile-disk: " + json.dumps(disk.seen), flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
