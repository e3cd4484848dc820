# shellcheck shell=sh disable=SC2154,SC2034
# (here, tool, cache and machine_packages are the caller's; what it sets is
# for the caller.)
# The card machine's preparation, sourced by kernel_cards.sh and
# power_cuts.sh: the packages it needs, Debian's kernel unpacked once into
# a cache with the few modules the guest loads, the initramfs (busybox, the
# modules and kernel_cards_init.sh as its init) and the accelerator a probe
# boot shows to work. Skips (exit 77) where QEMU or the kernel can't be had.
# In: here (the tests folder), tool, cache, machine_packages (more
# "command:package" pairs the caller needs). Out: version, kernel, work (a
# scratch folder, removed on exit, with the initrd in it), accel, pids
# (machines to stop on exit), boot, ended, share.
PATH=$PATH:/sbin:/usr/sbin
skip() { echo "skipped: $*"; exit 77; }

[ -x "$tool" ] || { echo "$(basename "$0"): no tool at $tool" >&2; exit 2; }
# The guest runs the host's programs from its /usr alone.
for d in bin lib lib64 sbin; do
  [ "$(readlink /$d)" = usr/$d ] || skip "/$d is not a link into /usr"
done

# Packages: command -> package.
missing=
for pair in qemu-system-x86_64:qemu-system-x86 cpio:cpio xz:xz-utils \
            mkfs.vfat:dosfstools fsck.vfat:dosfstools \
            mkfs.exfat:exfatprogs fsck.exfat:exfatprogs \
            timeout:coreutils python3:python3 flock:util-linux \
            $machine_packages; do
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
# ext4: the power cuts' disk of clips. The cache is made again when this
# list changes.
modules="virtio_pci virtio_blk 9p 9pnet_virtio fat vfat exfat nls_cp437
         nls_utf8 nls_ascii ext4 crc32c_generic"
# shellcheck disable=SC2086,SC2116  # one line: the cache's ready mark
modules=$(echo $modules)
# One preparation at a time: the kernel-card and power-cut tests share the
# cache and may start together.
mkdir -p "$cache" || exit 1
exec 9>"$cache/lock"
flock 9 || exit 1
if [ "$(cat "$kernel/ready" 2>/dev/null)" != "$modules" ]; then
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
  echo "$modules" >"$kernel/ready"
fi
exec 9>&-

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
  exec sh "$here/kernel_boot.sh" "$kernel" "$work/initrd" "$@"
}
ended() { grep -q '^kernel-cards: end' "$1"; }
share() {  # share DIR TAG: the -virtfs value that shares DIR read-only
  printf 'local,path=%s,mount_tag=%s,security_model=none,readonly=on,%s' \
    "$(printf '%s' "$1" | sed 's/,/,,/g')" "$2" multidevs=remap
}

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
