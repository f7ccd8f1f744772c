#!/usr/bin/env bash
# Builds the engine, nvx.exe and the engine's tests for Windows with the MinGW-w64 kit (preset
# "windows", into build-windows/) and runs them under Wine, headless, in a Wine prefix of the
# build folder: the engine's tests through ctest, then nvx.exe against the Linux peers.
# usage: scripts/test-windows.sh
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$root/build-windows"
"$root/scripts/install-deps.sh"
"$root/scripts/windows-kit.sh" "$build"

cd "$root"
launcher=()
command -v ccache >/dev/null &&
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
cmake --preset windows "${launcher[@]}" >/dev/null
cmake --build --preset windows -j "$(nproc)"

wine_dir=/usr/lib/wine
export WINEPREFIX="$build/wine" WINEARCH=win64 WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
unset DISPLAY WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
# One server for the whole run: each start of a cold one costs seconds.
"$wine_dir/wineserver" -p
trap '"$wine_dir/wineserver" -k 2>/dev/null || true' EXIT
"$wine_dir/wine64" wineboot -i >/dev/null 2>&1

ctest --preset windows -j "$(nproc)"
python3 "$root/tests/cli/windows_roundtrip.py" "$build"
