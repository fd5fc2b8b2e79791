#!/usr/bin/env bash
# Benchmark of the name-index build. Maps a generated tree (at least 200,000 entries)
# and /usr as drives P: and Q: of the build's Wine prefix, then for each tree, in the
# same run and with warm caches, times in every round
#   - a bare FindFirstFileEx enumeration (the floor of any crawler under Wine),
#   - the core folder walker with a callback that only counts,
#   - the name-index build in process at full speed (entries per second, index bytes
#     per entry, peak memory of the building process),
#   - plocate's updatedb over the same Linux folder, and updatedb over an empty folder
#     (its process start and set-up, which our in-process build does not pay),
#   - "KorvexCmd index" as a process, start included, with a data root whose drive
#     record indexes names only (the name index and its name segments: what a user
#     waits for before searching, as updatedb's database is), and KorvexCmd's start,
# and prints medians and 90th percentiles over all rounds and two ratios, named:
#   work alone   our build in process / (updatedb - updatedb's start)
#   end to end   KorvexCmd index as a process / updatedb as a process
# Every count is cross-checked: each build's entries against the tree as find sees
# it (see korvex_bench_census); a failed build, a non-zero exit or a mismatch ends the
# script with the reason and no figure for the run. With PACED=1 it also times one
# build with the indexer thread's pacing (1 ms after every 10 entries).
# Usage: bench/name_index.sh [ENTRIES]   (KORVEX_BUILD selects the build folder, ROUNDS
# the rounds, KORVEX_BENCH_TREE a tree of your own instead of the generated one)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-220000}
rounds=${ROUNDS:-3}
source "$here/bench_stats.sh"

# The whole build, or at least the programs measured when another part does not build now.
if ! bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1; then
  bench_step _ "building name_index_bench and KorvexCmd" cmake --build "$build" --target name_index_bench KorvexCmd
fi
source "$root/scripts/wine-env.sh" "$build"
PATH=$PATH:/usr/sbin
missing=""
command -v updatedb >/dev/null || missing+=" plocate"
if [ -n "$missing" ]; then apt-get update -qq && apt-get install -y -qq $missing >/dev/null; fi

source "$here/bench_tree.sh"
tree=${KORVEX_BENCH_TREE:-$(korvex_bench_tree "$build" "$entries")}
tree=$(readlink -f "$tree")
work="$build/bench-names"
mkdir -p "$work/empty"

korvex_bench_drives "$tree"

bench="$build/bench/name_index_bench.exe"
cmd="$build/cli/KorvexCmd.exe"

# Under Wine part of every file-system call is served by the wineserver: its CPU time
# is added to the program's own (wine_server_cpu). (Wall times on a shared machine are
# noisy; both are reported.)
# timed VAR WHAT ARGS...: runs the bench program as a step (a failure ends the script);
# VAR gets its line with cpu= replaced by program + wineserver CPU.
timed() {
  local __timed_var=$1 __timed_what=$2 __timed_before __timed_after __timed_line __timed_cpu
  shift 2
  __timed_before=$(wine_server_cpu)
  bench_step __timed_line "$__timed_what" wine "$bench" "$@"
  __timed_after=$(wine_server_cpu)
  __timed_cpu=$(awk -v c="$(echo "$__timed_line" | field cpu)" -v a="$__timed_after" -v b="$__timed_before" \
    'BEGIN {printf "%.3f", c + a - b}')
  printf -v "$__timed_var" '%s' "$(echo "$__timed_line" | sed "s/cpu=[0-9.]*/cpu=$__timed_cpu/")"
}


run_tree() {
  local letter=$1 linux=$2 label=$3
  column_reset
  local census expected long dangling trailing below line out
  census=$(korvex_bench_census "$linux")
  expected=$(echo "$census" | field entries)
  long=$(echo "$census" | field long)
  dangling=$(echo "$census" | field dangling)
  trailing=$(echo "$census" | field trailing)
  # Our count may fall short of find's by the entries on paths of 260 units or more
  # (the walk reaches entries through classic Win32 paths) and by the links whose
  # target is missing (Wine does not list them), and by nothing else.
  below=$((long + dangling))
  local check="entries of $letter: ($linux) against find's $expected less up to $long on paths of 260+ units and $dangling links to missing targets"
  local data_root="C:\\korvex-bench\\root-$letter"
  rm -rf "$WINEPREFIX/drive_c/korvex-bench/root-$letter"
  bench_step _ "setting up the data root $data_root" wine "$bench" prepare-root "$data_root" "$letter"
  # Warm the caches of both sides once.
  bench_step _ "warm-up enumeration of $letter:" wine "$bench" enumerate "$letter:\\"
  find "$linux" -xdev >/dev/null 2>&1 || true
  for r in $(seq "$rounds"); do
    timed line "bare enumeration of $letter:" enumerate "$letter:\\"
    column_add enum_s "$(echo "$line" | field seconds)"; column_add enum_c "$(echo "$line" | field cpu)"
    timed line "core walker over $letter:" walk "$letter:\\"
    column_add walk_s "$(echo "$line" | field seconds)"; column_add walk_c "$(echo "$line" | field cpu)"
    timed line "name index build of $letter:" build "$letter:\\" "C:\\korvex-bench\\drv-$letter"
    bench_expect_field "$line" ok 1 "name index build of $letter:"
    bench_cross_check "$check (build in process)" "$(echo "$line" | field entries)" "$expected" "$below"
    column_add build_s "$(echo "$line" | field seconds)"; column_add build_c "$(echo "$line" | field cpu)"
    bench_step _ "updatedb over $linux" updatedb --database-root "$linux" -o "$work/plocate-$letter.db" -l 0 \
      --prunepaths "" --prunenames "" --prunefs "" --prune-bind-mounts no
    column_add updatedb_s "$bench_seconds"
    bench_step _ "updatedb over an empty folder" updatedb --database-root "$work/empty" -o "$work/plocate-empty.db" \
      -l 0 --prunepaths "" --prunenames "" --prunefs "" --prune-bind-mounts no
    column_add updatedb_start "$bench_seconds"
    bench_step out "KorvexCmd index $letter" --accept=0,1 wine "$cmd" index --data-root "$data_root" "$letter"
    column_add korvex_s "$bench_seconds"
    bench_cross_check "$check (KorvexCmd index)" \
      "$(echo "$out" | sed -n "s/^$letter: \([0-9]*\) entries in .*/\1/p" | head -1)" "$expected" "$below"
    bench_step _ "KorvexCmd help" wine "$cmd" help
    column_add korvex_start "$bench_seconds"
  done
  local count bytes peak_ws peak_pf
  count=$(echo "$line" | field entries)
  bytes=$(echo "$line" | field index_bytes)
  peak_ws=$(echo "$line" | field peak_working_set)
  peak_pf=$(echo "$line" | field peak_pagefile)
  # updatedb's work alone, round by round: its time less the median start of this run.
  local start_median
  start_median=$(column_figure updatedb_start median)
  column_less updatedb_work updatedb_s "$start_median"

  echo "== $label ($letter:, $count entries; find: $expected, of them $long on paths of 260+ units, $dangling links to missing targets, $trailing below folders named with a final dot or blank; $rounds rounds)"
  printf '  %-46s %9s %9s %9s\n' "" "median s" "p90 s" "cpu s"
  row() { printf '  %-46s %9.3f %9.3f %9s\n' "$1" "$(column_figure "$2" median)" "$(column_figure "$2" p90)" "${3:-}"; }
  row "bare enumeration (in process)" enum_s "$(column_figure enum_c median)"
  row "core walker alone (in process)" walk_s "$(column_figure walk_c median)"
  row "name index build (in process)" build_s "$(column_figure build_c median)"
  row "updatedb (process)" updatedb_s
  row "updatedb over an empty folder (its start)" updatedb_start
  row "updatedb work alone (process less start)" updatedb_work
  row "KorvexCmd index $letter (process, names only)" korvex_s
  row "KorvexCmd help (its start)" korvex_start
  local build_s enum_s
  build_s=$(column_figure build_s median)
  enum_s=$(column_figure enum_s median)
  printf '  %.0f entries/s in process, %.1f index bytes / entry, peak working set %.1f MiB, peak pagefile %.1f MiB\n' \
    "$(echo "$count / $build_s" | bc -l)" "$(echo "$bytes / $count" | bc -l)" \
    "$(echo "$peak_ws / 1048576" | bc -l)" "$(echo "$peak_pf / 1048576" | bc -l)"
  echo "  ratios (medians):"
  printf '    work alone:  build in process / updatedb less its start      %s\n' \
    "$(ratio "$build_s" "$(column_figure updatedb_work median)")"
  printf '    end to end:  KorvexCmd index process / updatedb process      %s\n' \
    "$(ratio "$(column_figure korvex_s median)" "$(column_figure updatedb_s median)")"
  printf '    earlier span, labelled: build in process / updatedb process   %s\n' \
    "$(ratio "$build_s" "$(column_figure updatedb_s median)")"
  printf '    build / bare enumeration (both in process)  wall %s  cpu %s   (target 1.3 or less)\n' \
    "$(ratio "$build_s" "$enum_s")" "$(ratio "$(column_figure build_c median)" "$(column_figure enum_c median)")"
  if [ "${PACED:-0}" = 1 ]; then
    timed line "paced build of $letter:" build "$letter:\\" "C:\\korvex-bench\\drv-$letter" yield
    bench_expect_field "$line" ok 1 "paced build of $letter:"
    printf '  paced build (1 ms / 10 entries)  %.3f s  (%s x full speed)\n' "$(echo "$line" | field seconds)" \
      "$(ratio "$(echo "$line" | field seconds)" "$build_s")"
  fi
}

echo "(2 cores shared with other work: wall times are noisy; every figure comes from this one run)"
run_tree P "$tree" "generated tree"
[ -n "${KORVEX_BENCH_TREE:-}" ] || run_tree Q /usr "/usr"
