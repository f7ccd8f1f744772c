#!/usr/bin/env bash
# Extraction CPU time of the tar family (tar.gz, tar.xz, tar.zst, tar.bz2):
# nvx extract beside bsdtar -xf on the same generated corpus, in one run.
#
#   bench/tar_family.sh [--also LABEL=NVX ...] [CORPUS_DIR]
#
# For a quick run: NVX_BENCH_MIXED_MB=40 NVX_BENCH_MIXED_FILES=1000
# NVX_BENCH_ROUNDS=1. The other settings are listed in bench/tar_family.py.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NVX_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVREL_TESTS=OFF \
    -DNUVREL_BENCH=ON >/dev/null
cmake --build "$build" --target nvx measure -j "$(nproc)"
exec python3 "$root/bench/tar_family.py" --nvx "$build/cli/nvx" --measure "$build/bench/measure" "$@"
