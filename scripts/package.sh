#!/bin/sh
# Builds the release packages into build/packages/ and checks them: an
# install into a temporary prefix that files a sample card folder from
# another folder with nothing set; the .deb's fields and contents, lintian
# on it (any error or warning that is not overridden fails), then the .deb
# unpacked into a temporary root and its tool run once from there (never
# installed: that would replace a user's installed package, and wait on
# any other dpkg); the Windows .zip where mingw-w64 is present.
# Usage: package.sh
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/scripts/packages.sh"
need_packages build test package
out=$top/build/packages
cd "$top"
rm -rf "$out"
mkdir -p "$out"

cmake --preset ci >/dev/null
cmake --build --preset ci --parallel >/dev/null

# file_card TOOL: files a fresh sample card with TOOL, run from the card
# root with an empty environment; fails unless every clip moved.
file_card() {
  card=$(mktemp -d)
  "$top/scripts/sample-card.sh" "$card"
  (cd "$card" && env -i "$1" </dev/null >"$card.out")
  left=$(find "$card" -maxdepth 1 -name '*.mp4' | wc -l)
  filed=$(find "$card/MP_ROOT/100ANV01" -name 'MAQ001*' | wc -l)
  rm -rf "$card" "$card.out"
  if [ "$left" != 0 ] || [ "$filed" != 6 ]; then
    echo "$1: $left clips left, $filed files filed"
    exit 1
  fi
  echo "$1 filed a sample card: 4 clips and 2 THM files"
}

prefix=$(mktemp -d)
cmake --install build/ci --prefix "$prefix" >/dev/null
for f in bin/clip-transfer libexec/clip-transfer/clip-transfer-cmd \
         share/man/man1/clip-transfer.1.gz share/doc/clip-transfer/README.md \
         share/doc/clip-transfer/README.ja.md share/doc/clip-transfer/copyright \
         share/doc/clip-transfer/changelog.gz; do
  [ -f "$prefix/$f" ] || { echo "not installed: $f"; exit 1; }
done
# The lintian override belongs to the .deb alone.
if [ -e "$prefix/share/lintian" ]; then
  echo "installed, though only the .deb needs it: share/lintian"
  exit 1
fi
file_card "$prefix/bin/clip-transfer"
LANG=C.UTF-8 MANWIDTH=80 man --warnings -l "$prefix/share/man/man1/clip-transfer.1.gz" \
  >/dev/null 2>"$prefix/man-warnings"
if [ -s "$prefix/man-warnings" ]; then
  cat "$prefix/man-warnings"
  exit 1
fi
echo "man page renders without warnings"
rm -rf "$prefix"

(cd build/ci && cpack -B "$out" >/dev/null)
rm -rf "$out/_CPack_Packages"
deb=$(ls "$out"/clip-transfer_*.deb)
dpkg-deb -I "$deb"
dpkg-deb -c "$deb"
depends=$(dpkg-deb -f "$deb" Depends)
case $depends in
  *libc6*) ;;
  *) echo "unexpected dependencies: $depends"; exit 1 ;;
esac
version=$(dpkg-deb -f "$deb" Version)
logged=$(dpkg-parsechangelog -l build/ci/changelog -S Version)
if [ "$version" != "$logged" ]; then
  echo "the package is $version, CHANGELOG.md's latest release $logged"
  exit 1
fi
# Overridden tags are shown too (O:, with their reasons as N:). lintian's
# own --fail-on counts those with --show-overrides, so its output decides.
echo "lintian $(basename "$deb"):"
findings=$(lintian --fail-on none --show-overrides "$deb" 2>&1)
echo "$findings" | sed 's/^/  /'
if echo "$findings" | grep -q '^[EW]: '; then
  echo "lintian: errors or warnings not overridden"
  exit 1
fi
echo "lintian: no error and no warning"
unpacked=$(mktemp -d)
dpkg-deb -x "$deb" "$unpacked"
file_card "$unpacked/usr/bin/clip-transfer"
rm -rf "$unpacked"

if command -v x86_64-w64-mingw32-g++-posix >/dev/null; then
  cmake --preset ci-windows >/dev/null
  cmake --build --preset ci-windows --parallel >/dev/null
  (cd build/ci-windows && cpack -B "$out" >/dev/null)
  rm -rf "$out/_CPack_Packages"
  zip=$(ls "$out"/clip-transfer-*-windows-x86_64.zip)
  unzip -l "$zip"
  unzip -l "$zip" | grep -q '/LICENSE.txt$' || { echo "no LICENSE.txt"; exit 1; }
fi
ls -l "$out"
