#!/bin/sh
# Boots the card machine once: Debian's kernel, the initramfs, the serial
# console into LOG and QEMU's own words into LOG.qemu; stopped after
# SECONDS. The one QEMU command line of kernel_cards.sh and power_cuts.py.
# Usage: kernel_boot.sh KERNEL_DIR INITRD LOG SECONDS ACCEL KERNEL_ARGUMENTS
#        [QEMU_OPTIONS...]
set -u
boot_kernel=$1 boot_initrd=$2 boot_log=$3 boot_seconds=$4 boot_accel=$5
boot_append=$6
shift 6
exec timeout --foreground -k 5 "$boot_seconds" \
  qemu-system-x86_64 -accel "$boot_accel" \
  -m 1024 -smp 2 -display none -serial "file:$boot_log" -monitor none \
  -no-reboot -nic none -kernel "$boot_kernel/vmlinux" -initrd "$boot_initrd" \
  -append "console=ttyS0 quiet panic=-1 $boot_append" "$@" \
  >"$boot_log.qemu" 2>&1
