#!/usr/bin/env bash
# The index engine end to end through KorvexCmd live, one run of each part:
#   fresh    a file created on a watched drive (a generated tree mapped as P:) and its
#            name asked through live's standard input until it is listed; median and
#            95th percentile over 200 files (target: 95th percentile under 1 s)
#   queries  the search benchmark's queries answered by live on P: (complete), idle,
#            then again while /usr (mapped as Q:) has its full build and segments
#            running in the same engine (target: 95th percentile at most 2 x idle)
#   memory   peak working set of live on /usr (Q:) after preloading, per work mode
#   kills    live killed at random moments while files are created; the next start
#            repairs and goes on, and at the end every file created is found and
#            KorvexCmd check passes
# Latency includes the pipe to and from live (no process start). The machine is shared
# (2 cores): figures are noisy.
# Usage: bench/live.sh [PARTS...]   (default: fresh queries memory kills; ENTRIES)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
parts=${*:-fresh queries memory kills}
entries=${ENTRIES:-20000}
source "$here/bench_stats.sh"
source "$root/scripts/wine-env.sh" "$build"
source "$here/bench_tree.sh"
tree=$(readlink -f "$(korvex_bench_tree "$build" "$entries")")
work="$build/bench-live"
rm -rf "$work"
mkdir -p "$work"
# A copy of the tree, since the benchmark adds files to it.
cp -r "$tree" "$work/tree"
korvex_bench_drives "$work/tree"
cmd="$build/cli/KorvexCmd.exe"
names="$build/bench/name_index_bench.exe"
driver="$here/live_driver.py"
winpath() { echo "Z:$(echo "$1" | tr / '\\')"; }
# The generated tree's files are sparse and up to a few GB: its data roots index names
# only, as the measures here are of names (the content stage runs on /usr).
index_names_only() {
  wine "$names" prepare-root "$1" P >/dev/null 2>&1 </dev/null || bench_fail "a names-only data root for P"
  korvex_index "$cmd" --data-root "$1" P >/dev/null 2>&1 </dev/null || bench_fail "index P"
}

for part in $parts; do
  case $part in
  fresh)
    index_names_only "$(winpath "$work/fresh")"
    python3 "$driver" fresh "$cmd" "$(winpath "$work/fresh")" P "$work/tree" 200 || bench_fail "fresh"
    ;;
  queries)
    data=$(winpath "$work/queries")
    index_names_only "$data"
    echo "idle:"
    python3 "$driver" queries "$cmd" "$data" "$here/search_queries_tree.txt" P || bench_fail "idle queries"
    echo "while Q: (/usr) is built:"
    python3 "$driver" queries "$cmd" "$data" "$here/search_queries_tree.txt" P -- Q || bench_fail "queries while building"
    ;;
  memory)
    data=$(winpath "$work/memory")
    korvex_index "$cmd" --data-root "$data" Q >/dev/null 2>&1 </dev/null || bench_fail "index Q"
    for mode in 0 1 2; do python3 "$driver" memory "$cmd" "$data" Q $mode || bench_fail "memory mode $mode"; done
    ;;
  kills)
    data=$(winpath "$work/kills")
    python3 "$driver" kills "$cmd" "$data" P "$work/tree" "${KILLS:-10}" || bench_fail "kills"
    wine "$cmd" check --data-root "$data" P >"$work/check.log" 2>&1 </dev/null || bench_fail "check after the kills: $(tail -3 "$work/check.log")"
    echo "check=passed"
    ;;
  *) bench_fail "unknown part $part" ;;
  esac
done
