#!/usr/bin/env bash
# Measures the nvx tool beside peer tools doing the same work and writes a
# Markdown table of the figures and the ratios ours/peer.
#
#   bench/compare.sh [CORPUS_DIR...]
#
# Each CORPUS_DIR is measured as it is. Without one, the standard corpora are
# generated once (deterministically) under $NVX_BENCH_WORK and measured: a
# mixed one of about 200 MB in 5,000 files and a 1 GiB single file. For a
# quick run: NVX_BENCH_MIXED_MB=20 NVX_BENCH_MIXED_FILES=500 NVX_BENCH_BIG_MB=0
# NVX_BENCH_ROUNDS=1. The other settings are listed in bench/compare.py.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NVX_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVREL_TESTS=OFF \
    -DNUVREL_BENCH=ON >/dev/null
cmake --build "$build" --target nvx zip_baseline measure -j "$(nproc)"
exec python3 "$root/bench/compare.py" --nvx "$build/cli/nvx" --baseline "$build/bench/zip_baseline" \
    --measure "$build/bench/measure" "$@"
