#!/bin/sh
# Makes a fresh Wine prefix for the Windows test run and starts the one
# wineserver that serves it for the whole run; "stop" ends that server.
# With LOCALE (say ja_JP.UTF-8) the prefix is made in that locale, which
# is first made with localedef into $LOCPATH where the system lacks it,
# and Wine must then take the locale's code page CODEPAGE for its own.
# Usage: wine_prefix.sh PREFIX WINE64 [stop | LOCALE CODEPAGE]
#
# Debian's wineserver wrapper starts servers with -p0: a server begins to
# shut down the moment no Windows program of its prefix runs, and a test
# that starts then races it (a program attached to a server that is going
# away fails part-way, as a CreateProcess that returns -1). Parallel tests
# that find no server all race to start one, too. So the run gets one
# server, started before the first test and kept until the last has ended.
# Wine runs with the address space laid out without randomization, as
# every Windows program of the tests does (see tests/CMakeLists.txt).
set -eu
prefix=$1 wine64=$2
server=$(dirname "$wine64")/wineserver
wine() { setarch "$(uname -m)" -R "$wine64" "$@"; }
export WINEPREFIX="$prefix" WINEDEBUG=-all
if [ "${3:-}" = stop ]; then
  "$server" -k 2>/dev/null || true
  exit 0
fi
if [ -n "${3:-}" ]; then
  locale=$3 codepage=$4
  if ! LC_ALL=$locale locale charmap >/dev/null 2>&1 ||
     [ "$(LC_ALL=$locale locale charmap 2>/dev/null)" != UTF-8 ]; then
    : "${LOCPATH:?LOCPATH must name a folder for the locale $locale}"
    mkdir -p "$LOCPATH"
    localedef -i "${locale%%.*}" -f UTF-8 "$LOCPATH/$locale"
  fi
  export LC_ALL="$locale"
fi
rm -rf "$prefix"
wine wineboot --init >/dev/null 2>&1
# Let the prefix settle: wineboot's server ends once the boot is done.
"$server" -w 2>/dev/null || true
test -f "$prefix/drive_c/windows/system32/cmd.exe"
# Kept 10 minutes past its last program, so that a run cut short leaves no
# server behind for long. The server and the services that the first
# program starts live on past this script: whatever they held of a test's
# output would keep CTest waiting for them.
"$server" -p600 </dev/null >/dev/null 2>&1 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&-
acp=$(wine reg query 'HKLM\System\CurrentControlSet\Control\Nls\CodePage' \
  /v ACP </dev/null 2>/dev/null 3>&- 4>&- 5>&- 6>&- 7>&- 8>&- 9>&- |
  tr -d '\r' | awk '$1 == "ACP" { print $3 }')
if [ -n "${codepage:-}" ] && [ "$acp" != "$codepage" ]; then
  echo "wine_prefix.sh: Wine in $locale has code page '$acp'," \
    "not $codepage" >&2
  "$server" -k 2>/dev/null || true
  exit 1
fi
