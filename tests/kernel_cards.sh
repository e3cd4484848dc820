#!/bin/sh
# Runs the end-to-end cases, and a random-kill sweep, on cards mounted with
# the kernel's own vfat and exFAT drivers: Debian's kernel booted under
# QEMU, one virtual machine per file system (both at once), the host's /usr,
# the source tree and the tool shared read-only into it. Installs what it needs
# when missing; the kernel package is only unpacked, never installed.
# Usage: kernel_cards.sh TOOL [CACHE]
#   CACHE: where the unpacked kernel is kept between runs (default: a
#   folder beside TOOL)
# KERNEL_CARDS_KILLS, KERNEL_CARDS_CLIPS: the random-kill sweep's kills (20)
# and clips (30) on each card.
# KERNEL_CARDS_BENCH="N,N,... ROUNDS" with KERNEL_CARDS_FLOOR=PROGRAM: the
# benchmark's run instead of the suites (bench/run.py): TOOL against
# PROGRAM at the root of each card, a line "kernel-bench N TOOL FLOOR
# RATIO" per size.
# Exit status 77 (skipped) where QEMU or the kernel can't be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: kernel_cards.sh TOOL [CACHE]" >&2; exit 2; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cache=${2:-$(dirname "$tool")/kernel-cards}
kills=${KERNEL_CARDS_KILLS:-20} clips=${KERNEL_CARDS_CLIPS:-30}
bench=${KERNEL_CARDS_BENCH:-} floor=${KERNEL_CARDS_FLOOR:-}
if [ -n "$bench" ]; then
  [ -x "$floor" ] || {
    echo "kernel_cards.sh: no floor at $floor" >&2
    exit 2
  }
  floor=$(cd "$(dirname "$floor")" && pwd)/$(basename "$floor")
  images="card" suites="bench"
  mode="kc.mode=bench kc.sizes=${bench% *} kc.runs=${bench#* }"
  mode="$mode kc.floor=$(basename "$floor")"
else
  images="card kills" suites="e2e-card-root e2e-disk-to-card kill-sweep"
  mode="kc.mode=run kc.kills=$kills kc.clips=$clips"
fi
start=$(date +%s)
machine_packages=
# shellcheck source=tests/kernel_machine.sh
. "$here/kernel_machine.sh"

# One machine per file system, both at once.
boot_start=$(date +%s)
for fs in vfat exfat; do
  # A card for the end-to-end cases, another for the kill sweep (the
  # benchmark: one card).
  set --
  for image in $images; do
    truncate -s 256M "$work/$fs-$image.img"
    case $fs in
      vfat) mkfs.vfat -F 32 -n CARD "$work/$fs-$image.img" >/dev/null ;;
      exfat) mkfs.exfat -L CARD "$work/$fs-$image.img" >/dev/null ;;
    esac || { echo "mkfs for $fs failed"; exit 1; }
    set -- "$@" -drive \
      "file=$work/$fs-$image.img,if=virtio,format=raw,cache=unsafe"
  done
  [ -z "$bench" ] ||
    set -- "$@" -virtfs "$(share "$(dirname "$floor")" floor)"
  (boot "$work/$fs.log" 1500 "$accel" "$mode kc.fs=$fs" "$@" \
    -virtfs "$(share /usr usr)" -virtfs "$(share "$source" source)" \
    -virtfs "$(share "$(dirname "$tool")" tool)") &
  pids="$pids $!"
done
wait
pids=
machines=$(($(date +%s) - boot_start))

# failed_cases OUT SUITE: ": CASE: ERROR; CASE: ERROR" for each case that
# SUITE's report in the guest's output OUT says failed, with the first line
# of its error; nothing when it names none.
failed_cases() {
  awk -v suite="$2" '
    /^kernel-cards: result / {
      if ($3 == suite) { if (found != "") print ": " found; exit }
      found = ""; name = ""; next
    }
    /^FAIL / { name = substr($0, 6); next }
    name != "" && /^    / {
      sub(/^ +/, "")
      found = found (found == "" ? "" : "; ") name ": " $0
      name = ""
    }
  ' "$1"
}

# Only what the guest wrote between its own start and end counts, and each
# suite must have said it passed.
failed=0
for fs in vfat exfat; do
  tr -d '\r' <"$work/$fs.log" |
    sed -n '/^kernel-cards: begin/,/^kernel-cards: end/p' >"$work/$fs.out"
  sed "s/^/$fs: /" "$work/$fs.out"
  if ! ended "$work/$fs.out"; then
    echo "$fs: FAIL the machine did not reach its end; its console:"
    tr -d '\r' <"$work/$fs.log" | tail -30 | sed "s/^/$fs|  /"
    sed "s/^/$fs|  /" "$work/$fs.log.qemu"
    failed=$((failed + 1))
  fi
  for suite in $suites; do
    grep -qx "kernel-cards: result $suite 0" "$work/$fs.out" || {
      echo "$fs: FAIL $suite$(failed_cases "$work/$fs.out" "$suite")"
      failed=$((failed + 1))
    }
  done
  # The drivers must leave sound file systems behind.
  for image in $images; do
    image=$fs-$image.img
    if fsck.$fs -n "$work/$image" >"$work/fsck" 2>&1; then
      echo "$fs: ok   fsck.$fs finds $image sound"
    else
      echo "$fs: FAIL fsck.$fs on $image:"
      sed "s/^/$fs|  /" "$work/fsck"
      failed=$((failed + 1))
    fi
  done
done
echo "kernel cards: kernel $version under $accel; the machines ran" \
  "$machines s, $(($(date +%s) - start)) s in all; $failed failed"
[ "$failed" = 0 ]
