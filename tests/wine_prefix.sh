#!/bin/sh
# Makes a fresh Wine prefix for the Windows test run.
# Usage: wine_prefix.sh PREFIX WINE64
set -eu
prefix=$1 wine=$2
rm -rf "$prefix"
WINEPREFIX=$prefix WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
# Let the prefix settle before the tests share it.
WINEPREFIX=$prefix "$(dirname "$wine")/wineserver" -w 2>/dev/null || true
test -f "$prefix/drive_c/windows/system32/cmd.exe"
