#!/usr/bin/env bash
# Changing a large archive in place: nvx delete / nvx add beside zip -d / zip -u
# and 7z d / 7z u (see bench/edit_cost.py for the settings).
#
#   bench/edit_cost.sh [CORPUS_DIR]
#
# For a quick run: NVX_BENCH_MIXED_MB=200 NVX_BENCH_MIXED_FILES=5000 NVX_BENCH_ROUNDS=1.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NVX_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVREL_TESTS=OFF \
    -DNUVREL_BENCH=ON >/dev/null
cmake --build "$build" --target nvx measure -j "$(nproc)"
exec python3 "$root/bench/edit_cost.py" --nvx "$build/cli/nvx" --measure "$build/bench/measure" "$@"
