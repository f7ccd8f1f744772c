#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test (the fuzz targets run
# once over their seed corpora among them, as fuzz.*).
# usage: scripts/test.sh [--sanitize]
#   --sanitize: the same suite built and run under the "asan" preset
#               (AddressSanitizer and UndefinedBehaviorSanitizer) in build-asan/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
    cd "$root"
    cmake --preset asan >/dev/null
    cmake --build --preset asan -j "$(nproc)"
    ctest --preset asan -j "$(nproc)"
    exit 0
fi
build="${NUVREL_BUILD_DIR:-$root/build}"
"$root/scripts/build.sh"
cd "$build"
ctest --output-on-failure -j "$(nproc)"
