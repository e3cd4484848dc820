#!/bin/sh
# The power-cut suite (power_cuts.py) in the card machine of
# kernel_cards.sh: the same kernel, initramfs and boot, prepared by
# kernel_machine.sh. Installs what it needs when missing.
# Usage: power_cuts.sh TOOL [CACHE [EVIDENCE]]
#   CACHE: where the unpacked kernel is kept (default: kernel-cards beside
#   TOOL, shared with kernel_cards.sh); EVIDENCE: where the images of the
#   cuts that lost anything are kept (default: power-cuts beside TOOL).
# POWER_CUTS, POWER_CUT_CLIPS, POWER_CUT_MACHINES, POWER_CUT_SEED,
# POWER_CUT_ONLY: see power_cuts.py.
# Exit status 77 (skipped) where QEMU or the kernel can't be had.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source=$(dirname "$here")
[ $# -ge 1 ] || { echo "usage: power_cuts.sh TOOL [CACHE [EVIDENCE]]" >&2; exit 2; }
tool=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
cache=${2:-$(dirname "$tool")/kernel-cards}
evidence=${3:-$(dirname "$tool")/power-cuts}
machine_packages="mkfs.ext4:e2fsprogs"
# shellcheck source=tests/kernel_machine.sh
. "$here/kernel_machine.sh"

# A fresh evidence folder: what is in it is this run's.
rm -rf "$evidence"
python3 "$here/power_cuts.py" run --boot "$here/kernel_boot.sh" \
  --kernel "$kernel" --initrd "$work/initrd" --accel "$accel" \
  --evidence "$evidence" --share "$(share /usr usr)" \
  --share "$(share "$source" source)" \
  --share "$(share "$(dirname "$tool")" tool)"
