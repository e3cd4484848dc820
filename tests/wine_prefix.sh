#!/bin/sh
# Makes a fresh Wine prefix for the Windows test run and starts the one
# wineserver that serves it for the whole run; "stop" ends that server.
# Usage: wine_prefix.sh PREFIX WINE64 [stop]
#
# Debian's wineserver wrapper starts servers with -p0: a server begins to
# shut down the moment no Windows program of its prefix runs, and a test
# that starts then races it (a program attached to a server that is going
# away fails part-way, as a CreateProcess that returns -1). Parallel tests
# that find no server all race to start one, too. So the run gets one
# server, started before the first test and kept until the last has ended.
set -eu
prefix=$1 wine=$2
server=$(dirname "$wine")/wineserver
if [ "${3:-}" = stop ]; then
  WINEPREFIX=$prefix "$server" -k 2>/dev/null || true
  exit 0
fi
rm -rf "$prefix"
WINEPREFIX=$prefix WINEDEBUG=-all "$wine" wineboot --init >/dev/null 2>&1
# Let the prefix settle: wineboot's server ends once the boot is done.
WINEPREFIX=$prefix "$server" -w 2>/dev/null || true
test -f "$prefix/drive_c/windows/system32/cmd.exe"
# Kept 10 minutes past its last program, so that a run cut short leaves no
# server behind for long. The server and the services that the first
# program starts live on past this script: whatever they held of a test's
# output would keep CTest waiting for them.
export WINEPREFIX="$prefix" WINEDEBUG=-all
"$server" -p600 </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
"$wine" cmd /c exit 0 </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
