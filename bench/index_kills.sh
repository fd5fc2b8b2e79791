#!/usr/bin/env bash
# The kill test of the index commit: maps a generated tree (at least 100,000 entries)
# as drive P: of the build's Wine prefix, builds its index once, then KILLS times
# starts "KorvexCmd index P" again (on a tree that changes between runs: one marker
# file is renamed, so the old and the new index differ) and kills it with SIGKILL at
# a random moment of the run (uniform over the measured length of one run). After
# each kill it runs "search" for the marker and "check P", and requires:
#   - check exits 0 (every structure sound, segments and records agree),
#   - search finds exactly one marker, the old one or the new one (never none, never
#     both: the answer comes from a complete old or a complete new index).
# Prints one line per kill (delay, which index answered) and a summary; exits 1 at
# the first failure, with the output of the failed step.
# Usage: bench/index_kills.sh [ENTRIES]   (KILLS, KORVEX_BUILD, KORVEX_BENCH_TREE)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-100000}
kills=${KILLS:-30}
source "$root/scripts/wine-env.sh" "$build"
source "$here/bench_tree.sh"
tree=${KORVEX_BENCH_TREE:-$(korvex_bench_tree "$build" "$entries")}
tree=$(readlink -f "$tree")
korvex_bench_drives "$tree"
cmd="$build/cli/KorvexCmd.exe"
work="$build/bench-kills"
rm -rf "$work"
mkdir -p "$work"
data="Z:$(echo "$work/root" | tr / '\\')"

marker_a=korvexkillmarkeralpha.txt
marker_b=korvexkillmarkerbravo.txt
rm -f "$tree/$marker_a" "$tree/$marker_b"
touch "$tree/$marker_a"
trap 'rm -f "$tree/$marker_a" "$tree/$marker_b"; wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:" "$WINEPREFIX/dosdevices/q:"' EXIT

wine "$cmd" index --data-root "$data" P >"$work/first.out" 2>&1 || { cat "$work/first.out"; exit 1; }
start=$(date +%s%N)
wine "$cmd" index --data-root "$data" P >"$work/second.out" 2>&1 || { cat "$work/second.out"; exit 1; }
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one index run of P: takes ${run_ms} ms; $(grep -m1 entries "$work/second.out")"

old=0 new=0
for ((k = 1; k <= kills; ++k)); do
  # The next index would move the marker: the old index holds one name, the new the other.
  if [ -e "$tree/$marker_a" ]; then mv "$tree/$marker_a" "$tree/$marker_b"; else mv "$tree/$marker_b" "$tree/$marker_a"; fi
  delay=$(( RANDOM * 32768 + RANDOM ))
  delay=$(( delay % (run_ms + 1) ))
  wine "$cmd" index --data-root "$data" P >"$work/kill.out" 2>&1 &
  pid=$!
  sleep "$(awk -v d="$delay" 'BEGIN {printf "%.3f", d / 1000}')"
  # The wine loader becomes the Windows process itself: its id is the run's.
  kill -9 "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  wine "$cmd" check --data-root "$data" P >"$work/check.out" 2>&1 || {
    echo "kill $k at ${delay} ms: check failed"; cat "$work/check.out"; exit 1; }
  wine "$cmd" search --data-root "$data" korvexkillmarker >"$work/search.out" 2>"$work/search.err" || true
  hits=$(grep -c korvexkillmarker "$work/search.out" || true)
  if [ "$hits" != 1 ]; then
    echo "kill $k at ${delay} ms: search found $hits markers"; cat "$work/search.out" "$work/search.err"; exit 1
  fi
  if grep -q "$(ls "$tree" | grep korvexkillmarker)" "$work/search.out"; then which=new; new=$((new + 1)); else which=old; old=$((old + 1)); fi
  echo "kill $k at ${delay} ms: check sound, search answered from the $which index"
done
echo "$kills kills: every check sound; answers from the old index $old times, from the new one $new times"
