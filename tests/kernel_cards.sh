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
PATH=$PATH:/sbin:/usr/sbin
skip() { echo "skipped: $*"; exit 77; }
start=$(date +%s)

[ -x "$tool" ] || { echo "kernel_cards.sh: no tool at $tool" >&2; exit 2; }
# The guest runs the host's programs from its /usr alone.
for d in bin lib lib64 sbin; do
  [ "$(readlink /$d)" = usr/$d ] || skip "/$d is not a link into /usr"
done

# Packages: command -> package.
missing=
for pair in qemu-system-x86_64:qemu-system-x86 cpio:cpio xz:xz-utils \
            mkfs.vfat:dosfstools fsck.vfat:dosfstools \
            mkfs.exfat:exfatprogs fsck.exfat:exfatprogs \
            timeout:coreutils python3:python3; do
  command -v "${pair%%:*}" >/dev/null 2>&1 || missing="$missing ${pair#*:}"
done
# The initramfs needs busybox linked statically.
dpkg-query -W -f='${Status}' busybox-static 2>/dev/null |
  grep -q 'ok installed' || missing="$missing busybox-static"
if [ -n "$missing" ]; then
  [ "$(id -u)" = 0 ] || skip "missing$missing, and not root to install"
  echo "installing:$missing"
  apt-get update -qq >/dev/null 2>&1
  # shellcheck disable=SC2086
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
    --no-install-recommends $missing >/dev/null 2>&1 ||
    skip "could not install$missing"
fi

# The kernel: the package linux-image-amd64 depends on today, unpacked once
# into the cache, with the payload taken out of vmlinuz for a direct boot.
kernel_package() {
  apt-cache depends linux-image-amd64 2>/dev/null |
    sed -n 's/^ *Depends: \(linux-image-[0-9].*\)$/\1/p' | head -1
}
package=$(kernel_package)
if [ -z "$package" ] && [ "$(id -u)" = 0 ]; then
  apt-get update -qq >/dev/null 2>&1
  package=$(kernel_package)
fi
[ -n "$package" ] || skip "apt knows no linux-image-amd64 here"
version=${package#linux-image-}
kernel=$cache/$version
modules="virtio_pci virtio_blk 9p 9pnet_virtio fat vfat exfat nls_cp437
         nls_utf8 nls_ascii"
if [ ! -f "$kernel/ready" ]; then
  rm -rf "$kernel"
  mkdir -p "$kernel" || exit 1
  unpack=$(mktemp -d)
  (
    set -e
    cd "$unpack"
    apt-get download "$package" >download.log 2>&1 ||
      { cat download.log; exit 3; }
    dpkg -x ./*.deb tree
    vmlinuz=tree/boot/vmlinuz-$version
    offset=$(LC_ALL=C grep -obUaP '\xfd7zXZ\x00' "$vmlinuz" | head -1 |
      cut -d: -f1)
    tail -c +$((offset + 1)) "$vmlinuz" | xz -dc --single-stream \
      >"$kernel/vmlinux"
    # Only the modules the guest loads, and what they need.
    busybox depmod -b tree "$version"
    dep=tree/lib/modules/$version/modules.dep
    want=
    for m in $modules; do
      line=$(grep -E "/$(echo "$m" | sed 's/[-_]/[-_]/g')\.ko(\.[a-z]+)?:" \
        "$dep")
      [ -n "$line" ] || { echo "no module $m"; exit 1; }
      want="$want $(echo "$line" | tr -d :)"
    done
    mkdir -p "$kernel/lib/modules/$version"
    # shellcheck disable=SC2086
    for f in $(printf '%s\n' $want | sort -u); do
      mkdir -p "$kernel/lib/modules/$version/$(dirname "$f")"
      cp "tree/lib/modules/$version/$f" "$kernel/lib/modules/$version/$f"
    done
    busybox depmod -b "$kernel" "$version"
  )
  status=$?
  rm -rf "$unpack"
  if [ $status = 3 ]; then
    rm -rf "$kernel"
    skip "could not download the kernel package $package"
  elif [ $status != 0 ]; then
    rm -rf "$kernel"
    echo "could not unpack the kernel package $package"
    exit 1
  fi
  touch "$kernel/ready"
fi

work=$(mktemp -d)
pids=
cleanup() {
  for pid in $pids; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

# The initramfs: busybox, the modules and our init.
mkdir -p "$work/initramfs/bin"
cp /bin/busybox "$work/initramfs/bin/"
cp "$here/kernel_cards_init.sh" "$work/initramfs/init"
chmod 755 "$work/initramfs/init"
cp -r "$kernel/lib" "$work/initramfs/"
(cd "$work/initramfs" && find . | cpio -o -H newc --quiet) >"$work/initrd"

# boot LOG SECONDS ACCEL KERNEL_ARGUMENTS [QEMU_OPTIONS...]: run in a
# subshell, so that its process is the timeout one may stop. In our process
# group, so that whatever stops us stops the machine too.
boot() {
  boot_log=$1 boot_seconds=$2 boot_accel=$3 boot_append=$4
  shift 4
  exec timeout --foreground -k 5 "$boot_seconds" \
    qemu-system-x86_64 -accel "$boot_accel" \
    -m 1024 -smp 2 -display none -serial "file:$boot_log" -monitor none \
    -no-reboot -nic none -kernel "$kernel/vmlinux" -initrd "$work/initrd" \
    -append "console=ttyS0 quiet panic=-1 $boot_append" "$@" \
    >"$boot_log.qemu" 2>&1
}
ended() { grep -q '^kernel-cards: end' "$1"; }

# KVM only where a short probe boot shows it works; else emulation.
(boot "$work/probe.log" 10 kvm "kc.mode=probe")
status=$?
if [ $status = 0 ] && ended "$work/probe.log"; then
  accel=kvm
  echo "kernel $version under KVM"
else
  accel=tcg
  if [ $status = 124 ]; then
    why="it did not reach its end in 10 s"
  else
    why="QEMU: $(tail -1 "$work/probe.log.qemu")"
  fi
  echo "kernel $version under emulation (TCG): a KVM probe boot failed; $why"
fi

# One machine per file system, both at once.
boot_start=$(date +%s)
share() {  # share DIR TAG: the -virtfs value that shares DIR read-only
  printf 'local,path=%s,mount_tag=%s,security_model=none,readonly=on,%s' \
    "$(printf '%s' "$1" | sed 's/,/,,/g')" "$2" multidevs=remap
}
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
      echo "$fs: FAIL $suite"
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
