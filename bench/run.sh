#!/bin/sh
# The benchmark, from a fresh clone: installs what it needs, then times
# clip-transfer against the floor of its job on the disk, on an exFAT card
# through FUSE and across volumes (see bench/run.py).
# Usage: bench/run.sh [run.py options]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages build bench
exec python3 "$top/bench/run.py" "$@"
