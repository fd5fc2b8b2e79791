#!/usr/bin/env bash
# Benchmark of segment merging: 100 tiny name segments (10 names each by default)
# merged by merge_step until it merges nothing, with the time it took and the
# segment count after, beside building one segment from the same names in the same
# round (median over ROUNDS rounds; work alone, in process). The program checks
# after every round that each record names a segment that holds it.
#
# Usage: bench/merge.sh [SEGMENTS] [NAMES]   (KORVEX_BUILD selects the build folder,
# ROUNDS the rounds)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
segments=${1:-100}
names=${2:-10}
rounds=${ROUNDS:-5}
source "$here/bench_stats.sh"

if ! bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1; then
  bench_step _ "building merge_bench" cmake --build "$build" --target merge_bench
fi
source "$root/scripts/wine-env.sh" "$build"
bench_step out "merge_bench" wine "$build/bench/merge_bench.exe" 'C:\korvex-bench-merge' "$segments" "$names" "$rounds"
echo "merge of $segments name segments of $names names, median of $rounds rounds (work alone, in process):"
echo "  segments after:          $(field segments_after <<<"$out") (merge steps: $(field merges <<<"$out"))"
echo "  merging:                 $(field merge_seconds <<<"$out") s (p90 $(field merge_p90 <<<"$out") s, cpu $(field merge_cpu <<<"$out") s)"
echo "  one segment of all names: $(field one_segment_seconds <<<"$out") s"
echo "  ratio merging / one segment: $(field ratio <<<"$out")"
echo "(2 shared cores: figures are noisy)"
