#!/usr/bin/env bash
# What `nvx test` and `nvx list` cost on a zip of 100,000 small stored
# entries, beside `7z t` and `7z l`: wall time and peak memory from
# /usr/bin/time -v, best of RUNS (default 3).
# usage: bench/test_cost.sh [NVX] [RUNS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
nvx="${1:-$root/build/cli/nvx}"
runs="${2:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
python3 - "$work/many.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w", zipfile.ZIP_STORED) as z:
    for i in range(100000):
        z.writestr("d%03d/f%06d.txt" % (i // 1000, i), "entry %d\n" % i)
PY
measure() {
    local label="$1"; shift
    local best_wall="" best_rss=""
    for _ in $(seq "$runs"); do
        /usr/bin/time -v "$@" >/dev/null 2>"$work/time" </dev/null || true
        local wall rss
        wall=$(awk -F': ' '/Elapsed \(wall clock\)/ {split($2, t, ":"); print t[1] * 60 + t[2]}' "$work/time")
        rss=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$work/time")
        if [ -z "$best_wall" ] || awk "BEGIN {exit !($wall < $best_wall)}"; then best_wall=$wall; fi
        if [ -z "$best_rss" ] || [ "$rss" -lt "$best_rss" ]; then best_rss=$rss; fi
    done
    printf '%-10s %7.2f s %8.1f MB\n' "$label" "$best_wall" "$(awk "BEGIN {print $best_rss / 1024}")"
}
echo "100,000 stored entries, $(stat -c %s "$work/many.zip") bytes; best of $runs"
measure "nvx test" "$nvx" test --quiet "$work/many.zip"
measure "7z t" 7z t "$work/many.zip"
measure "nvx list" "$nvx" list "$work/many.zip"
measure "7z l" 7z l "$work/many.zip"
