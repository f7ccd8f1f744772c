#!/usr/bin/env bash
# Unpacks the Windows kit (MinGW-w64 builds of the engine's libraries, googletest and 7z.dll)
# from ../shared/windows-sdk/ into a build folder, once per kit: the kit is never committed.
# usage: scripts/windows-kit.sh [BUILD_DIR]   (default build-windows/)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build-windows}"
kit_dir="${NUVREL_WINDOWS_KIT:-$root/../shared/windows-sdk}"
kit="$kit_dir/x86_64-w64-mingw32.tar.xz"
# The kit this project was built and tested with; another one is refused rather than trusted.
expected=9f0a4daca83dcc82476d3dc6eecbdd9b4bd088d8e95100b5c42fa53d6e7a3d9c

[ -f "$kit" ] || { echo "windows-kit: no kit at $kit" >&2; exit 1; }
stamp="$build/sdk/.unpacked-$expected"
[ -f "$stamp" ] && exit 0
actual="$(sha256sum "$kit" | cut -d' ' -f1)"
if [ "$actual" != "$expected" ]; then
    echo "windows-kit: $kit has checksum $actual, expected $expected" >&2
    exit 1
fi
rm -rf "$build/sdk"
mkdir -p "$build/sdk"
tar -xJf "$kit" -C "$build/sdk"
touch "$stamp"
