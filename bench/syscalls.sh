#!/usr/bin/env bash
# The system calls of one .nvx extraction of the small-file corpus
# (bench/small_files.sh makes it): `strace -f -c` of `nvx extract`, and the
# naming, stat and process calls per extracted file.
#
#   bench/syscalls.sh NVX [LABEL=NVX ...]
#
# The package is packed once by the first NVX; every build then extracts it.
set -euo pipefail
work="${NVX_BENCH_WORK:-${TMPDIR:-/tmp}/nvx-bench}"
corpus="$work/corpus/system-${NVX_BENCH_SYSTEM_MB:-66}mb-${NVX_BENCH_SYSTEM_FILES:-1746}f"
[ -d "$corpus" ] || { echo "syscalls: no corpus at $corpus (run bench/small_files.sh first)" >&2; exit 2; }
scratch="$work/syscalls"
rm -rf "$scratch" && mkdir -p "$scratch"
password="bench-Passw0rd"
first="${1#*=}"
echo "$password" | "$first" pack --quiet --password-stdin "$scratch/corpus.nvx" "$corpus"
files=$(find "$corpus" -type f | wc -l)
for build in "$@"; do
    label="${build%%=*}"
    nvx="${build#*=}"
    [ "$label" != "$build" ] || label="$nvx"
    out="$scratch/out"
    rm -rf "$out"
    echo "$password" | strace -f -c -o "$scratch/summary" \
        "$nvx" extract --quiet --password-stdin "$scratch/corpus.nvx" "$out"
    echo "## $label: strace -f -c of one .nvx extraction ($files files)"
    echo
    sed 's/^/    /' "$scratch/summary"
    echo
    printf 'per file:'
    for call in openat linkat renameat newfstatat fstat getpid dup fchmod utimensat futex; do
        n=$(awk -v c="$call" '$NF == c { print ($4 ~ /^[0-9]+$/) ? $4 : $5 }' "$scratch/summary")
        printf ' %s %.2f' "$call" "$(echo "${n:-0} / $files" | bc -l)"
    done
    echo
    echo
done
rm -rf "$scratch"
