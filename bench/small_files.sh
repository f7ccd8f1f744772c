#!/usr/bin/env bash
# Many small files: nvx beside the peers on a corpus made of this system's own
# files (bench/gen_corpus.py system: about 1,700 files and 66 MiB of
# documentation text, shared libraries and random data, fixed seed), with
# wall, CPU and peak memory in every row.
#
#   bench/small_files.sh [--also LABEL=NVX ...]
#
# By default: the .nvx, zip, AES zip and tar-family rows. NVX_BENCH_OPS,
# NVX_BENCH_ROUNDS, NVX_BENCH_PACK_PEERS and the others of bench/compare.py
# apply; NVX_BENCH_SYSTEM_MB and NVX_BENCH_SYSTEM_FILES size the corpus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${NVX_BENCH_BUILD:-$root/build-bench}"
work="${NVX_BENCH_WORK:-${TMPDIR:-/tmp}/nvx-bench}"
mb="${NVX_BENCH_SYSTEM_MB:-66}"
files="${NVX_BENCH_SYSTEM_FILES:-1746}"
corpus="$work/corpus/system-${mb}mb-${files}f"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNUVREL_TESTS=OFF \
    -DNUVREL_BENCH=ON >/dev/null
cmake --build "$build" --target nvx zip_baseline measure -j "$(nproc)"
if [ ! -d "$corpus" ]; then
    mkdir -p "$work/corpus"
    python3 "$root/bench/gen_corpus.py" system "$corpus" --mb "$mb" --files "$files"
fi
export NVX_BENCH_OPS="${NVX_BENCH_OPS:-nvx,zip-aes,zip,tar,tar.gz,tar.xz,tar.zst}"
export NVX_BENCH_OUT="${NVX_BENCH_OUT:-$work/small-files.md}"
exec python3 "$root/bench/compare.py" --nvx "$build/cli/nvx" --baseline "$build/bench/zip_baseline" \
    --measure "$build/bench/measure" "$@" "$corpus"
