#!/bin/sh
# Runs the end-to-end cases at the root of real card file systems: FAT or
# exFAT images mounted through FUSE, a fresh image for each case (the FUSE
# FAT driver loses track of a file that is deleted and made again).
# Usage: card_fs.sh fat|exfat E2E_PY TOOL
# Exit status 77 (skipped) where images can't be made or mounted here.
set -u
kind=$1 e2e=$2 tool=$3
skip() { echo "skipped: $*"; exit 77; }
PATH=$PATH:/sbin:/usr/sbin

[ "$(id -u)" = 0 ] || skip "mounting a card image needs root"
[ -c /dev/fuse ] || skip "no /dev/fuse"
case $kind in
  fat) need="mkfs.vfat fusefat" ;;
  exfat) need="mkfs.exfat mount.exfat-fuse losetup" ;;
  *) echo "usage: card_fs.sh fat|exfat E2E_PY TOOL"; exit 2 ;;
esac
for cmd in $need python3 timeout; do
  command -v "$cmd" >/dev/null 2>&1 || skip "no $cmd"
done

work=$(mktemp -d)
card=$work/card
loop= driver=
unmount() {
  if mountpoint -q "$card"; then
    fusermount -u "$card" 2>/dev/null || umount "$card" 2>/dev/null ||
      umount -l "$card"
  fi
  # A driver that hung must not outlive the test.
  if [ -n "$driver" ]; then
    kill -KILL "$driver" 2>/dev/null
    wait "$driver" 2>/dev/null
  fi
  driver=
  [ -z "$loop" ] || losetup -d "$loop"
  loop=
}
trap 'unmount; rm -rf "$work"' EXIT
mkdir "$card"

# start_driver COMMAND...: starts a FUSE driver that stays in the
# foreground, so that $driver is its PID, and waits until it has mounted
# $card; fails if it ends first or takes over 20 s.
start_driver() {
  "$@" >/dev/null 2>&1 </dev/null &
  driver=$!
  waited=0
  until mountpoint -q "$card"; do
    kill -0 "$driver" 2>/dev/null && [ "$waited" -lt 400 ] || return 1
    sleep 0.05
    waited=$((waited + 1))
  done
}

# Makes a fresh image and mounts it at $card.
mount_card() {
  rm -f "$work/card.img"
  truncate -s 64M "$work/card.img"
  case $kind in
    fat)
      mkfs.vfat "$work/card.img" >/dev/null || skip "mkfs.vfat failed"
      start_driver fusefat -f -o rw+ "$work/card.img" "$card" ||
        skip "fusefat could not mount the image"
      ;;
    exfat)
      mkfs.exfat "$work/card.img" >/dev/null || skip "mkfs.exfat failed"
      loop=$(losetup -f --show "$work/card.img") || skip "no loop device"
      # -d: the only way it stays in the foreground (it logs, unread).
      start_driver mount.exfat-fuse -d "$loop" "$card" ||
        skip "exfat-fuse could not mount the image"
      ;;
  esac
}

# run_cases WHERE E2E_OPTIONS...: each case on a fresh card, WHERE being
# "root" (the card is the card root) or "media" (clips on the disk, MP_ROOT
# on the card).
run_cases() {
  where=$1
  shift
  python3 "$e2e" --tool "$tool" --names "$@" >"$work/names" || exit 1
  while IFS= read -r name; do
    mount_card </dev/null
    if [ "$where" = root ]; then
      set -- --root "$card"
    else
      set -- --other-volume "$card"
    fi
    timeout 120 python3 "$e2e" --tool "$tool" "$@" --case "$name" \
      >"$work/out" 2>&1 </dev/null
    status=$?
    case $status in
      0) passed=$((passed + 1)) ;;
      77) skipped=$((skipped + 1)) ;;  # the case says why
      *)
        failed=$((failed + 1))
        # The case and the first line of its error, for the last line.
        error=$(sed -n '/^FAIL /{n;s/^ *//p;q}' "$work/out")
        failures="$failures; FAIL $name: ${error:-exit status $status}"
        ;;
    esac
    grep -v ' passed, ' "$work/out"
    unmount </dev/null
  done <"$work/names"
}

passed=0 failed=0 skipped=0 failures=''
run_cases root --portable --no-elsewhere
run_cases media --elsewhere
echo "$kind: $passed passed, $failed failed, $skipped skipped$failures"
[ "$failed" = 0 ]
