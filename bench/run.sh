#!/bin/sh
# The benchmark, from a fresh clone: installs what it needs, then times
# clip-transfer against the floor and a shell loop (see bench/run.py).
# Usage: bench/run.sh [run.py options]
set -eu
need=
for p in gnuplot strace time cmake g++ python3; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' ||
    need="$need $p"
done
if [ -n "$need" ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $need >/dev/null
fi
exec python3 "$(dirname "$0")/run.py" "$@"
