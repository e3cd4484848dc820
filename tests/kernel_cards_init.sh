#!/bin/busybox sh
# The init of the virtual machine that kernel_cards.sh boots: loads the
# card drivers, mounts two cards as a desktop would, and runs the suites on
# them with the host's Python and tools, chrooted onto the host's /usr.
# Everything goes to the serial console; the host believes only the lines
# "kernel-cards: result NAME STATUS" and the final "kernel-cards: end".
# Kernel command line: kc.mode=probe|run|bench|cut|rerun kc.fs=vfat|exfat
# kc.kills=N kc.clips=N (the random-kill sweep's) kc.sizes=N,N,...
# kc.runs=N kc.floor=NAME (the benchmark's, which times the tool against
# the floor program NAME at the root of one card instead of running the
# suites). The power cuts' (power_cuts.py): kc.mode=cut lays out a fresh
# card of kc.clips=N clips from kc.seed=N, mounts it again and runs the
# tool once, for the host to cut the power; kc.mode=rerun runs the tool to
# its end on what the cut left and audits the card. kc.flush=0 mounts vfat
# without flush; kc.from=disk puts the clips on an ext4 disk (the second
# drive) with MP_ROOT a link onto the card, kc.disk=vfat on a vfat disk with
# the card's MP_ROOT bound onto its own. kc.offset=MINUTES mounts the FAT
# volumes as kept in local time that many minutes east of UTC (time_offset)
# and runs the tool with kc.tz=ZONE as TZ, as another machine reads the
# card. A rerun whose words send the user to a repair says "kernel-cards:
# repair asked".
/bin/busybox mkdir -p /proc /sys /dev /usr/sbin /sbin
/bin/busybox --install -s /bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
dmesg -n 1  # keep kernel messages out of the result lines

say() { echo "kernel-cards: $*"; }
uptime() { cut -d' ' -f1 /proc/uptime; }
end() {
  sync
  say "end, $(uptime) s after boot"
  poweroff -f
}

mode='' fs='' kills=20 clips=30 sizes=1000 runs=3 floor=floor
flush=1 from=card seed=1 disk=ext4 offset='' tz=''
for word in $(cat /proc/cmdline); do
  case $word in
    kc.mode=*) mode=${word#*=} ;;
    kc.fs=*) fs=${word#*=} ;;
    kc.kills=*) kills=${word#*=} ;;
    kc.clips=*) clips=${word#*=} ;;
    kc.sizes=*) sizes=${word#*=} ;;
    kc.runs=*) runs=${word#*=} ;;
    kc.floor=*) floor=${word#*=} ;;
    kc.flush=*) flush=${word#*=} ;;
    kc.from=*) from=${word#*=} ;;
    kc.seed=*) seed=${word#*=} ;;
    kc.disk=*) disk=${word#*=} ;;
    kc.offset=*) offset=${word#*=} ;;
    kc.tz=*) tz=${word#*=} ;;
  esac
done
say "begin $mode $fs, kernel $(uname -r), $(uptime) s after boot"
[ "$mode" = probe ] && end

fail() {
  say "result $1 setup-failed"
  end
}
for m in virtio_pci virtio_blk 9p 9pnet_virtio fat vfat exfat nls_cp437 \
         nls_utf8 nls_ascii ext4 crc32c_generic; do
  modprobe "$m" || fail "modprobe-$m"
done

# The host's /usr, the source tree and the tool's folder, all read-only.
root=/newroot
mkdir -p $root
mount -t tmpfs -o size=64m root $root || fail mount-root
for d in usr kc/source kc/tool proc sys dev tmp card kill-card disk; do
  mkdir -p $root/$d
done
for d in bin sbin lib lib64; do ln -s usr/$d $root/$d; done
share() {  # share TAG DIR
  mount -t 9p -o trans=virtio,version=9p2000.L,ro,cache=loose,msize=262144 \
    "$1" "$root/$2" || fail "mount-$1"
}
share usr usr
share source kc/source
share tool kc/tool
if [ "$mode" = bench ]; then
  mkdir -p $root/kc/floor
  share floor kc/floor
fi
mount -t proc proc $root/proc
mount -t sysfs sys $root/sys
mount -t devtmpfs dev $root/dev
mkdir -p $root/dev/shm $root/dev/pts
mount -t tmpfs shm $root/dev/shm
mount -t devpts -o ptmxmode=666 pts $root/dev/pts
mount -t tmpfs -o size=256m tmp $root/tmp

# Mount options as a desktop's disk service gives them.
case $fs in
  vfat) options=shortname=mixed,utf8=1,showexec,flush,errors=remount-ro ;;
  exfat) options=iocharset=utf8,errors=remount-ro ;;
  *) fail "unknown-fs-$fs" ;;
esac
[ "$flush" = 1 ] || options=$(echo "$options" | sed 's/,flush//')
[ -n "$offset" ] && options="$options,time_offset=$offset"
# The card of the end-to-end cases, or the benchmark's; the kill sweep's
# is mounted below.
mount -t "$fs" -o "$options" /dev/vda $root/card || fail "mount-$fs"
say "mounted $(grep " /newroot/card " /proc/mounts), $(uptime) s after boot"

# run NAME COMMAND...: one suite in the chroot, its output and its result
# line on standard output.
run() {
  name=$1
  shift
  # shellcheck disable=SC2086  # no zone, or one word
  chroot $root /usr/bin/env -i PATH=/usr/bin:/usr/sbin HOME=/tmp TMPDIR=/tmp \
    LANG=C.UTF-8 PYTHONDONTWRITEBYTECODE=1 ${tz:+TZ=$tz} "$@" </dev/null 2>&1
  say "result $name $?"
  say "$name ended $(uptime) s after boot"
}
tool=/kc/tool/clip-transfer
if [ "$mode" = cut ] || [ "$mode" = rerun ]; then
  # The clips in the card's root, or on the disk; the tool runs there.
  clips_root=/card
  case $disk in
    vfat) disk_options=$(echo "$options" | sed 's/,flush//') ;;
    *) disk_options=defaults ;;
  esac
  mount_disk() {
    mount -t "$disk" -o "$disk_options" /dev/vdb $root/disk ||
      fail "mount-$disk"
  }
  # A FAT disk holds no link: the card's MP_ROOT is bound onto the disk's.
  bind_video() {
    [ "$disk" = vfat ] || return 0
    mount -o bind $root/card/MP_ROOT $root/disk/MP_ROOT || fail bind-video
  }
  if [ "$from" = disk ]; then
    mount_disk
    clips_root=/disk
  fi
  cuts="python3 /kc/source/tests/power_cuts.py"
  card_args="--root $clips_root --card /card --clips $clips --seed $seed"
  # in_root NAME OUT COMMAND...: run in the clips' folder, its output into
  # the chroot's file OUT.
  in_root() {
    name=$1 out=$2
    shift 2
    # shellcheck disable=SC2016  # expanded by that sh
    run "$name" sh -c 'cd "$0" && out=$1 && shift && exec "$@" >"$out" 2>&1' \
      $clips_root "$out" "$@"
  }
  if [ "$mode" = cut ]; then
    # Laid out without flush, for speed; the sync makes it durable.
    umount $root/card
    mount -t "$fs" -o "$(echo "$options" | sed 's/,flush//')" /dev/vda \
      $root/card || fail "mount-$fs"
    # shellcheck disable=SC2086
    run make $cuts make $card_args
    # As a card just put in: nothing of it in the caches.
    sync
    umount $root/card || fail "umount-$fs"
    mount -t "$fs" -o "$options" /dev/vda $root/card || fail "mount-$fs"
    if [ "$from" = disk ]; then
      umount $root/disk || fail "umount-$disk"
      mount_disk
      bind_video
    fi
    # The mark a disk with a write cache counts its cut from
    # (volatile_disk.py): a direct read of the card's last page but one.
    dd if=/dev/vda of=/dev/null bs=4096 count=1 iflag=direct \
      skip=$(($(cat /sys/block/vda/size) / 8 - 2)) 2>/dev/null
    say "tool start, $(uptime) s after boot"
    in_root tool /dev/null "$tool"
    sync
    say "synced, $(uptime) s after boot"
    end
  fi
  [ "$from" = disk ] && bind_video
  in_root rerun /tmp/rerun.log "$tool"
  tail -3 $root/tmp/rerun.log | sed 's/^/rerun: /'
  # The tool's last line has no line end: the next line is a line of its own.
  echo
  # The tool's words for a card that needs a repair name the repair.
  grep -q -E 'fsck\.(vfat|exfat)|chkdsk' $root/tmp/rerun.log &&
    say "repair asked"
  sync
  # shellcheck disable=SC2086
  run audit $cuts audit $card_args
  if [ "$from" = disk ] && [ "$disk" = vfat ]; then
    umount $root/disk/MP_ROOT || fail umount-bind
  fi
  umount $root/card || fail "umount-$fs"
  [ "$from" = disk ] && { umount $root/disk || fail "umount-$disk"; }
  dmesg | grep -E 'FAT-fs|exFAT-fs|EXT4-fs' | sed 's/^/kernel: /'
  end
fi
if [ "$mode" = bench ]; then
  run bench python3 /kc/source/bench/run.py --in-guest /card --tool $tool \
    --floor "/kc/floor/$floor" --kernel-sizes "$sizes" --runs "$runs"
  umount $root/card || fail "umount-$fs"
  dmesg | grep -E 'FAT-fs|exFAT-fs' | sed 's/^/kernel: /'
  end
fi
mount -t "$fs" -o "$options" /dev/vdb $root/kill-card || fail "mount-$fs"
# The two cards at once, each suite's output shown whole when both ended:
# vfat mounted with flush spends most of its time waiting, a tenth of a
# second on each close of a file written.
{
  run e2e-card-root python3 /kc/source/tests/e2e.py --tool $tool \
    --root /card --portable --no-elsewhere
  run e2e-disk-to-card python3 /kc/source/tests/e2e.py --tool $tool \
    --elsewhere --other-volume /card
} >/e2e.log &
# Clips in the card's root, filed into its own video folder.
run kill-sweep python3 /kc/source/tests/safety.py --tool $tool \
  --card /kill-card --kills "$kills" --clips "$clips" random-kills >/kill.log
wait
cat /e2e.log /kill.log

umount $root/card $root/kill-card || fail "umount-$fs"
# What the drivers complained of, if anything.
dmesg | grep -E 'FAT-fs|exFAT-fs' | sed 's/^/kernel: /'
end
