#!/bin/sh
# Makes a sample card folder: a media tree that already holds clips up to
# MAQ00042, and new clips in the root, some with THM files.
# Usage: sample-card.sh FOLDER
set -eu
[ $# = 1 ] || { echo "usage: sample-card.sh FOLDER" >&2; exit 2; }
card=$1
mkdir -p "$card/MP_ROOT/100ANV01"
for n in 00040 00041 00042; do
  printf 'earlier clip %s\n' "$n" >"$card/MP_ROOT/100ANV01/MAQ$n.mp4"
  printf 'earlier thumbnail %s\n' "$n" >"$card/MP_ROOT/100ANV01/MAQ$n.THM"
done
for clip in "Birthday party" "CLIP0001" "fireworks & friends" "花火"; do
  printf 'new clip: %s\n' "$clip" >"$card/$clip.mp4"
done
printf 'thumbnail\n' >"$card/Birthday party.THM"
printf 'thumbnail\n' >"$card/CLIP0001.THM"
