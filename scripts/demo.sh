#!/bin/sh
# Builds clip-transfer and runs it on a freshly made sample card folder.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
cmake -S "$top" -B "$top/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$top/build" --parallel >/dev/null
card=$(mktemp -d "${TMPDIR:-/tmp}/sample-card.XXXXXX")
"$top/scripts/sample-card.sh" "$card"
echo "Sample card: $card"
echo "Before:"; (cd "$card" && find . -type f | sort | sed 's/^/  /')
echo
(cd "$card" && "$top/build/clip-transfer")
echo
echo
echo "After:"; (cd "$card" && find . -type f | sort | sed 's/^/  /')
