#!/usr/bin/env bash
# Benchmark of KorvexCmd search answered by a running engine over the engine pipe,
# end to end (process start included, every true match written out), beside the same
# KorvexCmd answering in its own process and beside the bare start of a KorvexCmd that
# does nothing, in the same rounds. The queries are the search benchmark's, on the
# indexes of /usr (Q:) and of the generated tree (P:, default 200,000 entries), which
# bench/search.sh builds too (the same data roots are reused). Every served answer must
# be byte for byte the in-process one, or no figure is printed for the tree.
# Target: the served 95th percentile under 150 ms.
# Usage: bench/engine_pipe.sh [ENTRIES]   (KORVEX_BUILD selects the build folder;
# ROUNDS=3 rounds per query; TREES="usr tree" the trees measured)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-200000}
rounds=${ROUNDS:-3}

bash "$root/scripts/build.sh" "$build" >/dev/null
source "$root/scripts/wine-env.sh" "$build"
source "$here/bench_tree.sh"
tree=$(korvex_bench_tree "$build" "$entries")
work="$build/bench-names"
korvex_bench_drives "$tree"
korvex="$build/cli/KorvexCmd.exe"
bench="$build/bench/engine_pipe_bench.exe"
scratch="$work/engine-pipe"
mkdir -p "$scratch"

run_tree() {
  local label=$1 linux=$2 letter=$3 queries=$4
  local data="$work/search-root-$letter"
  if korvex_index_stale "$data" "$linux"; then
    rm -rf "$data"
    echo "indexing $linux as $letter:" >&2
    korvex_index "$korvex" --data-root "$(winepath -w "$data")" "$letter" >&2
    touch "$data.done"
  fi
  echo "== $label ($(find "$linux" -xdev | wc -l) entries; $(grep -cv '^#' "$queries") queries, $rounds rounds;" \
    "times in ms, one KorvexCmd process each, start included)"
  local out
  out=$(wine "$bench" "$(winepath -w "$data")" "$letter" "$(winepath -w "$queries")" "$rounds" \
    "$(winepath -w "$korvex")" "$(winepath -w "$scratch")" | tr -d '\r')
  python3 - "$out" <<'PY'
import sys
rows = {}
for line in sys.argv[1].splitlines():
    parts = line.split()
    if parts:
        rows[parts[0]] = dict(p.split("=", 1) for p in parts[1:] if "=" in p)
s, v, a = rows["start"], rows["served"], rows["in_process"]
print(f"  bare KorvexCmd start (help):   median {float(s['median_ms']):7.1f}  p95 {float(s['p95_ms']):7.1f}")
print(f"  search served by the engine:   median {float(v['median_ms']):7.1f}  p95 {float(v['p95_ms']):7.1f}"
      f"   (target p95 < 150: {'met' if float(v['p95_ms']) < 150 else 'NOT met'})")
print(f"  search in process:             median {float(a['median_ms']):7.1f}  p95 {float(a['p95_ms']):7.1f}")
print(f"  served / in process: median {float(v['median_ms']) / float(a['median_ms']):.2f}, "
      f"p95 {float(v['p95_ms']) / float(a['p95_ms']):.2f}; served less the bare start: median "
      f"{float(v['median_ms']) - float(s['median_ms']):.1f}")
PY
  echo "  answers: byte for byte the same as in process on every query and round"
}

echo "machine load: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores shared: figures are noisy)"
for which in ${TREES:-usr tree}; do
  case $which in
    usr) run_tree "/usr" /usr Q "$here/search_queries_usr.txt" ;;
    tree) run_tree "generated tree" "$tree" P "$here/search_queries_tree.txt" ;;
    *) echo "engine_pipe.sh: TREES holds usr and tree only" >&2; exit 2 ;;
  esac
done
