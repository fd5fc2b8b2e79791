#!/usr/bin/env bash
# Benchmark of the name-index build. Maps a generated tree (at least 200,000 entries)
# and /usr as drives P: and Q: of the build's Wine prefix, then for each tree, in the
# same run and with warm caches, times
#   - a bare FindFirstFileEx enumeration (the floor of any crawler under Wine),
#   - the core folder walker with a callback that only counts,
#   - the full build at full speed (entries per second, index bytes per entry, peak
#     memory of the building process),
#   - plocate's updatedb over the same Linux folder,
# and prints the ratios. With PACED=1 it also times one build with the indexer
# thread's pacing (1 ms after every 10 entries).
# Usage: bench/name_index.sh [ENTRIES]   (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-220000}
rounds=${ROUNDS:-3}

# The whole build, or at least the benchmark when another part does not build now.
bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1 || cmake --build "$build" --target name_index_bench >/dev/null
source "$root/scripts/wine-env.sh" "$build"
missing=""
command -v updatedb >/dev/null || missing+=" plocate"
[ -x /usr/bin/time ] || missing+=" time"
command -v bc >/dev/null || missing+=" bc"
if [ -n "$missing" ]; then apt-get update -qq && apt-get install -y -qq $missing >/dev/null; fi

source "$here/bench_tree.sh"
tree=$(korvex_bench_tree "$build" "$entries")
work="$build/bench-names"

korvex_bench_drives "$tree"

bench="$build/bench/name_index_bench.exe"
source "$here/bench_stats.sh"

# Under Wine part of every file-system call is served by the wineserver: its CPU time
# is added to the program's own. (Wall times on a shared machine are noisy; both are
# reported.)
server_pid=""
for pid in $(pgrep -x wineserver || true); do
  if tr '\0' '\n' <"/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then server_pid=$pid; fi
done
server_cpu() {
  [ -n "$server_pid" ] || { echo 0; return; }
  awk -v hz="$(getconf CLK_TCK)" '{print ($14 + $15) / hz}' "/proc/$server_pid/stat"
}
# Runs the bench program; prints its line with cpu= replaced by program + server CPU.
timed() {
  local before after line
  before=$(server_cpu)
  line=$(wine "$bench" "$@")
  after=$(server_cpu)
  local cpu
  cpu=$(echo "$(echo "$line" | field cpu) + $after - $before" | bc -l)
  echo "$line" | sed "s/cpu=[0-9.]*/cpu=$cpu/"
}

run_tree() {
  local letter=$1 linux=$2 label=$3
  local out enum_times="" build_times="" updatedb_times="" enum_cpu="" build_cpu="" updatedb_cpu="" line
  local walk_times="" walk_cpu=""
  # Warm the caches of both sides once.
  wine "$bench" enumerate "$letter:\\" >/dev/null
  find "$linux" -xdev >/dev/null 2>&1 || true
  for r in $(seq "$rounds"); do
    out=$(timed enumerate "$letter:\\")
    enum_times+="$(echo "$out" | field seconds)"$'\n'
    enum_cpu+="$(echo "$out" | field cpu)"$'\n'
    out=$(timed walk "$letter:\\")
    walk_times+="$(echo "$out" | field seconds)"$'\n'
    walk_cpu+="$(echo "$out" | field cpu)"$'\n'
    line=$(timed build "$letter:\\" "C:\\korvex-bench\\drv-$letter")
    build_times+="$(echo "$line" | field seconds)"$'\n'
    build_cpu+="$(echo "$line" | field cpu)"$'\n'
    local start end cpu_line
    start=$(date +%s.%N)
    cpu_line=$( { /usr/bin/time -f "cpu=%U+%S" updatedb --database-root "$linux" -o "$work/plocate-$letter.db" -l 0 \
      --prunepaths "" --prunenames "" --prunefs "" --prune-bind-mounts no; } 2>&1 | tail -1)
    end=$(date +%s.%N)
    updatedb_times+="$(echo "$end - $start" | bc -l)"$'\n'
    updatedb_cpu+="$(echo "${cpu_line#cpu=}" | bc -l)"$'\n'
  done
  local enum_s build_s updatedb_s enum_c build_c updatedb_c count bytes peak_ws peak_pf
  enum_s=$(printf '%s' "$enum_times" | median)
  build_s=$(printf '%s' "$build_times" | median)
  updatedb_s=$(printf '%s' "$updatedb_times" | median)
  enum_c=$(printf '%s' "$enum_cpu" | median)
  local walk_s walk_c
  walk_s=$(printf '%s' "$walk_times" | median)
  walk_c=$(printf '%s' "$walk_cpu" | median)
  build_c=$(printf '%s' "$build_cpu" | median)
  updatedb_c=$(printf '%s' "$updatedb_cpu" | median)
  count=$(echo "$line" | field entries)
  bytes=$(echo "$line" | field index_bytes)
  peak_ws=$(echo "$line" | field peak_working_set)
  peak_pf=$(echo "$line" | field peak_pagefile)
  echo "== $label ($letter:, $count entries, median of $rounds rounds)"
  printf '                    wall s    cpu s (with wineserver)\n'
  printf '  bare enumeration  %8.3f  %8.3f\n' "$enum_s" "$enum_c"
  printf '  core walker alone %8.3f  %8.3f\n' "$walk_s" "$walk_c"
  printf '  name index build  %8.3f  %8.3f   %.0f entries/s (wall)\n' "$build_s" "$build_c" \
    "$(echo "$count / $build_s" | bc -l)"
  printf '  updatedb          %8.3f  %8.3f\n' "$updatedb_s" "$updatedb_c"
  printf '  build / enumeration  wall %.2f  cpu %.2f   (target 1.3 or less)\n' "$(echo "$build_s / $enum_s" | bc -l)" \
    "$(echo "$build_c / $enum_c" | bc -l)"
  printf '  build / updatedb     wall %.2f  cpu %.2f\n' "$(echo "$build_s / $updatedb_s" | bc -l)" \
    "$(echo "$build_c / $updatedb_c" | bc -l)"
  printf '  index bytes / entry  %.1f\n' "$(echo "$bytes / $count" | bc -l)"
  printf '  peak working set %.1f MiB, peak pagefile %.1f MiB\n' "$(echo "$peak_ws / 1048576" | bc -l)" \
    "$(echo "$peak_pf / 1048576" | bc -l)"
  if [ "${PACED:-0}" = 1 ]; then
    line=$(wine "$bench" build "$letter:\\" "C:\\korvex-bench\\drv-$letter" yield)
    printf '  paced build (1 ms / 10 entries)  %.3f s  (%.1f x full speed)\n' "$(echo "$line" | field seconds)" \
      "$(echo "$(echo "$line" | field seconds) / $build_s" | bc -l)"
  fi
}

run_tree p "$tree" "generated tree"
run_tree q /usr "/usr"
