#!/usr/bin/env bash
# The index engine at scale: a generated tree of 1,000,000 entries (ENTRIES), mapped as
# P:, in one run:
#   build     KorvexCmd index as a process (names only: the name index and its name
#             segments, what a user waits for before searching) beside a bare
#             FindFirstFileEx enumeration of the same drive (name_index_bench
#             enumerate), caches warm, both as processes, in BUILD_ROUNDS (5) rounds
#             that interleave the two; wall and CPU time (the processes' own and the
#             wineserver's) of each. Target: the median of the rounds' build /
#             enumeration ratios at most 1.5.
#   in process  the search benchmark's queries (search_queries_tree.txt) in one process
#             with the name segments in memory (search_bench run, work mode 1), every
#             true match listed. Target: 95th percentile under 50 ms.
#   live      KorvexCmd live --mode 1 on the built index: its peak working set once
#             the name segments are preloaded (target under 150 MiB), then the same
#             queries as KorvexCmd search processes (process start included, every
#             match written out) answered by live over the engine pipe, beside
#             KorvexCmd answering in its own process (engine_pipe_bench external);
#             every served answer must be byte for byte the in-process one and live's
#             pipe must have answered every one. Target: served 95th percentile under
#             150 ms.
# Counts are cross-checked (the index's entries against the enumeration's); a failed
# step or a mismatch ends the script with the reason and no figure. The machine is
# shared (2 cores): figures are noisy, the load is printed.
# Each part runs on its own (the tree is generated once into the build folder and kept,
# about 5 minutes). Under a load of 7 to 10 on 2 cores: build 3.5 minutes, live 13; the
# search part's queries list up to 555,000 true matches each at this size, and one round
# of them took over 15 minutes in process (name search at this scale is the cost).
# Usage: bench/scale.sh [build] [search] [live]   (all three by default; ENTRIES=1000000; ROUNDS=1 rounds per query in process;
# KORVEX_ROUNDS=1 rounds of the KorvexCmd processes; BUILD_ROUNDS=5 rounds of the build part; QUERIES another query file (a few of the
# largest answers measure live's memory in minutes); KORVEX_BUILD the build folder;
# KORVEX_PREBUILT=1 takes its programs as they are, without building)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
entries=${ENTRIES:-1000000}
rounds=${ROUNDS:-1}
korvex_rounds=${KORVEX_ROUNDS:-1}
build_rounds=${BUILD_ROUNDS:-5}
source "$here/bench_stats.sh"

if [ "${KORVEX_PREBUILT:-0}" != 1 ]; then
  bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1 ||
    bench_step _ "building the benchmark's programs" cmake --build "$build" --target KorvexCmd name_index_bench \
      search_bench engine_pipe_bench
fi
source "$root/scripts/wine-env.sh" "$build"
source "$here/bench_tree.sh"
tree=$(readlink -f "$(korvex_bench_tree "$build" "$entries")")
korvex_bench_drives "$tree"

cmd="$build/cli/KorvexCmd.exe"
names="$build/bench/name_index_bench.exe"
search="$build/bench/search_bench.exe"
pipe_bench="$build/bench/engine_pipe_bench.exe"
queries=$(realpath "${QUERIES:-$here/search_queries_tree.txt}")
data="$WINEPREFIX/drive_c/korvex-bench/scale-P"
data_win='C:\korvex-bench\scale-P'
scratch="$build/bench-scale"
rm -rf "$scratch"
mkdir -p "$scratch"
parts=${*:-build search live}
# The index the search and live parts use is the build part's; without one (or after a
# failed build) it is built first.
[[ " $parts " == *" build "* ]] || [ -f "$data.done" ] || parts="build $parts"

echo "machine load before: $(cut -d' ' -f1-3 /proc/loadavg) (2 cores shared: figures are noisy)"
for part in $parts; do
case $part in
build)
# Rounds interleaved (enumeration and build back to back, the order swapped every round)
# so that each ratio compares two runs under the same load; the figure is the median of
# those pair ratios. CPU (the processes' own plus the wineserver's over the same span)
# is printed beside the wall times: the load of other work moves it far less.
bench_step _ "warm-up enumeration of P:" wine "$names" enumerate 'P:\'
column_reset
enum_round() {
  local server_before
  server_before=$(wine_server_cpu)
  bench_step line "bare enumeration of P:" wine "$names" enumerate 'P:\'
  enum_entries=$(echo "$line" | field entries)
  column_add enum_s "$bench_seconds"
  column_add enum_c "$(awk -v c="$bench_cpu" -v a="$(wine_server_cpu)" -v b="$server_before" 'BEGIN {printf "%.3f", c + a - b}')"
}
build_round() {
  local server_before
  rm -rf "$data" "$data.done"
  bench_step _ "setting up the data root" wine "$names" prepare-root "$data_win" P
  server_before=$(wine_server_cpu)
  bench_step out "KorvexCmd index P" wine "$cmd" index --data-root "$data_win" P
  column_add index_s "$bench_seconds"
  column_add index_c "$(awk -v c="$bench_cpu" -v a="$(wine_server_cpu)" -v b="$server_before" 'BEGIN {printf "%.3f", c + a - b}')"
  index_entries=$(echo "$out" | sed -n 's/^P: \([0-9,]*\) entries in .*/\1/p' | head -1 | tr -d ,)
  column_add walk_s "$(echo "$out" | sed -n 's/^P: [0-9,]* entries in \([0-9.]*\) s.*/\1/p' | head -1)"
  column_add segments_s "$(echo "$out" | sed -n 's/^P: [0-9]* name segments, .* names in \([0-9.]*\) s.*/\1/p' | head -1)"
}
for r in $(seq "$build_rounds"); do
  if (( r % 2 )); then enum_round; build_round; else build_round; enum_round; fi
  bench_cross_check "entries of P: (KorvexCmd index against the enumeration)" "$index_entries" "$enum_entries"
  e=$(echo "${bench_columns[enum_s]}" | sed -n "${r}p")
  i=$(echo "${bench_columns[index_s]}" | sed -n "${r}p")
  ec=$(echo "${bench_columns[enum_c]}" | sed -n "${r}p")
  ic=$(echo "${bench_columns[index_c]}" | sed -n "${r}p")
  column_add pair_wall "$(ratio "$i" "$e")"
  column_add pair_cpu "$(ratio "$ic" "$ec")"
  printf '  round %d: enumeration %.3f s (cpu %.3f), build %.3f s (cpu %.3f): %s wall, %s cpu; load %s\n' "$r" \
    "$e" "$ec" "$i" "$ic" "$(ratio "$i" "$e")" "$(ratio "$ic" "$ec")" "$(cut -d' ' -f1 /proc/loadavg)"
done
echo "== build of $index_entries entries ($build_rounds interleaved rounds, medians; processes, start included)"
printf '  %-58s %8s %8s\n' "" "wall s" "cpu s"
printf '  %-58s %8.3f %8.3f\n' "bare enumeration (name_index_bench enumerate)" "$(column_figure enum_s median)" \
  "$(column_figure enum_c median)"
printf '  %-58s %8.3f %8.3f\n' "KorvexCmd index P: (walk, name segments, commit)" "$(column_figure index_s median)" \
  "$(column_figure index_c median)"
printf '  %-58s %8.3f\n' "  of which the walk into the name index" "$(column_figure walk_s median)"
printf '  %-58s %8.3f\n' "  of which the name segments" "$(column_figure segments_s median)"
printf '  build / enumeration, median of the rounds'"'"' pair ratios: wall %s, cpu %s   (target 1.5 or less)\n' \
  "$(column_figure pair_wall median)" "$(column_figure pair_cpu median)"
touch "$data.done"
;;
search)

folder=$(find "$data" -mindepth 1 -maxdepth 1 -name 'drv-*' -type d | head -1)
[ -n "$folder" ] || bench_fail "no drive folder in $data"
bench_step out "search in process" wine "$search" run "$(winepath -w "$folder")" P "$(winepath -w "$queries")" \
  "$rounds"
line=$(echo "$out" | tr -d '\r' | grep '^all ')
[ -n "$line" ] || bench_fail "search_bench printed no summary"
echo "== the search benchmark's $(grep -cv '^#' "$queries") queries in process (mode 1, $rounds rounds; ms)"
printf '  every true match listed:  median %7.1f  p95 %7.1f   (target p95 < 50)\n' \
  "$(echo "$line" | field total_median_ms)" "$(echo "$line" | field total_p95_ms)"
printf '  the engine alone:         median %7.1f  p95 %7.1f\n' \
  "$(echo "$line" | field engine_median_ms)" "$(echo "$line" | field engine_p95_ms)"

;;
live)
bench_step out "live on P: serving the queries" python3 "$here/live_driver.py" serve "$cmd" "$data_win" P 1 -- \
  wine "$pipe_bench" "$data_win" P "$(winepath -w "$queries")" "$korvex_rounds" "$(winepath -w "$cmd")" \
  "$(winepath -w "$scratch")" external
out=$(echo "$out" | tr -d '\r')
echo "== KorvexCmd live --mode 1 on P:"
printf '  peak working set after preloading %s name segments: %s MiB   (target < 150)\n' \
  "$(echo "$out" | field segments_loaded)" "$(echo "$out" | field peak_mib)"
printf '  peak working set after serving the queries:       %s MiB\n' "$(echo "$out" | field peak_mib_after)"
row() {
  local l
  l=$(echo "$out" | grep "^$1 ")
  printf '  %-44s median %7.1f  p95 %7.1f\n' "$2" "$(echo "$l" | field median_ms)" "$(echo "$l" | field p95_ms)"
}
echo "== the same queries as KorvexCmd processes ($korvex_rounds rounds; ms, process start included)"
row start "bare KorvexCmd start (help)"
row served "search served by live (target p95 < 150)"
row in_process "search in its own process"
echo "  live answered $(echo "$out" | field live_answered) requests; every answer byte for byte the in-process one"
;;
*) bench_fail "unknown part $part (build, search, live)" ;;
esac
done
echo "machine load after: $(cut -d' ' -f1-3 /proc/loadavg)"
