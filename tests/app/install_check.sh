#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks the executables, menu entry and icon, and
# that korvane answers --help and --version without a display.
set -uo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null || { echo "FAIL: cmake --install"; exit 1; }
for f in bin/korvane bin/korvane-sim bin/korvane-inspect share/applications/korvane.desktop share/icons/hicolor/scalable/apps/korvane.svg; do
    [ -e "$prefix/$f" ] || { echo "FAIL: $f not installed"; exit 1; }
done
grep -qx 'Name=Korvane' "$prefix/share/applications/korvane.desktop" || { echo "FAIL: menu entry name"; exit 1; }
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/korvane" --version) || { echo "FAIL: --version status"; exit 1; }
[[ "$out" == korvane\ * ]] || { echo "FAIL: --version said '$out'"; exit 1; }
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/bin/korvane" --help) || { echo "FAIL: --help status"; exit 1; }
[[ "$out" == *--screenshot* ]] || { echo "FAIL: --help does not describe --screenshot"; exit 1; }
echo ok
