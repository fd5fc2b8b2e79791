#!/usr/bin/env bash
# Benchmark of word-index segment building.
#
# Name segments, for a generated tree (200,000 entries by default, the generator of
# the name-index benchmark) and for /usr: the name index of each tree is built once
# (not timed), then every name segment is built at full speed ROUNDS times from a
# fresh copy of that index, beside plocate-build over the same names in the same run
# (plain-text input: one name per line; and, for reference, the full paths). Reported:
# names per second, bytes of segment per name, the peak memory of the building
# process, and the time ratio against plocate-build (target 1.5 or less, peak memory
# under 128 MiB).
#
# Content segments, over a generated corpus of plain-text documents (60 MB by
# default): MB of text per second.
#
# Usage: bench/segments.sh [ENTRIES] [CORPUS_MB]   (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-200000}
corpus_mb=${2:-60}
rounds=${ROUNDS:-3}

bash "$root/scripts/build.sh" "$build" >/dev/null
source "$root/scripts/wine-env.sh" "$build"
command -v plocate-build >/dev/null || { apt-get update -qq && apt-get install -y -qq plocate >/dev/null; }
PATH=$PATH:/usr/sbin

source "$here/bench_tree.sh"
tree=$(readlink -f "$(korvex_bench_tree "$build" "$entries")")
work="$build/bench-segments"
mkdir -p "$work"
corpus="$work/corpus-$corpus_mb"
korvex_bench_make "$corpus" "$corpus_mb MB of plain text" python3 "$here/text_corpus.py" "$corpus" "$corpus_mb" 1

korvex_bench_drives "$tree"

bench="$build/bench/segment_bench.exe"
c_drive="$WINEPREFIX/drive_c"
win_path() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }
source "$here/bench_stats.sh"
now() { date +%s.%N; }

# The name index of a tree, built once; each round starts from a copy of it.
prepare() {
  local name=$1 root=$2 content=${3:-}
  rm -rf "$c_drive/korvex-bench/$name" "$work/pristine-$name"
  mkdir -p "$c_drive/korvex-bench"
  wine "$bench" build-names "$root" "C:\\korvex-bench\\$name" $content >/dev/null
  cp -r "$c_drive/korvex-bench/$name" "$work/pristine-$name"
}
restore() {
  rm -rf "$c_drive/korvex-bench/$1"
  cp -r "$work/pristine-$1" "$c_drive/korvex-bench/$1"
}

run_names() {
  local name=$1 linux=$2 label=$3 letter=$4
  prepare "$name" "$letter:\\"
  # The same names for plocate-build: every entry below the tree (the walker does
  # not enter folder links, and neither does find).
  find "$linux" -mindepth 1 -printf '%f\n' >"$work/names-$name.txt"
  find "$linux" -mindepth 1 >"$work/paths-$name.txt"
  local ours="" walls="" plocate_names="" plocate_paths="" line start end
  for r in $(seq "$rounds"); do
    restore "$name"
    start=$(now)
    line=$(wine "$bench" names "C:\\korvex-bench\\$name")
    end=$(now)
    ours+="$(echo "$line" | field seconds)"$'\n'
    walls+="$(echo "$end - $start" | bc -l)"$'\n'
    start=$(now)
    plocate-build -p "$work/names-$name.txt" "$work/plocate-names-$name.db"
    end=$(now)
    plocate_names+="$(echo "$end - $start" | bc -l)"$'\n'
    start=$(now)
    plocate-build -p "$work/paths-$name.txt" "$work/plocate-paths-$name.db"
    end=$(now)
    plocate_paths+="$(echo "$end - $start" | bc -l)"$'\n'
  done
  local our_s wall_s pn_s pp_s count bytes peak_ws peak_pf
  our_s=$(printf '%s' "$ours" | median)
  wall_s=$(printf '%s' "$walls" | median)
  pn_s=$(printf '%s' "$plocate_names" | median)
  pp_s=$(printf '%s' "$plocate_paths" | median)
  count=$(echo "$line" | field names)
  bytes=$(echo "$line" | field segment_bytes)
  peak_ws=$(echo "$line" | field peak_working_set)
  peak_pf=$(echo "$line" | field peak_pagefile)
  echo "== name segments: $label ($count names, $(echo "$line" | field segments) segments, median of $rounds rounds)"
  printf '  segment build        %8.3f s in process, %.3f s with process start   %.0f names/s\n' "$our_s" "$wall_s" \
    "$(echo "$count / $our_s" | bc -l)"
  printf '  plocate-build names  %8.3f s   (%d lines)\n' "$pn_s" "$(wc -l <"$work/names-$name.txt")"
  printf '  plocate-build paths  %8.3f s\n' "$pp_s"
  printf '  ratio to plocate-build over the names  %.2f in process, %.2f with process start   (target 1.5 or less)\n' \
    "$(echo "$our_s / $pn_s" | bc -l)" "$(echo "$wall_s / $pn_s" | bc -l)"
  printf '  segment bytes / name %.1f   (plocate db over names: %.1f bytes / name)\n' "$(echo "$bytes / $count" | bc -l)" \
    "$(echo "$(stat -c %s "$work/plocate-names-$name.db") / $count" | bc -l)"
  printf '  peak working set %.1f MiB, peak pagefile %.1f MiB   (target under 128 MiB)\n' \
    "$(echo "$peak_ws / 1048576" | bc -l)" "$(echo "$peak_pf / 1048576" | bc -l)"
}

run_content() {
  local name=corpus
  prepare "$name" "$(win_path "$corpus")" content
  local times="" line
  for r in $(seq "$rounds"); do
    restore "$name"
    line=$(wine "$bench" content "C:\\korvex-bench\\$name" "$(win_path "$corpus")")
    times+="$(echo "$line" | field seconds)"$'\n'
  done
  local s chars
  s=$(printf '%s' "$times" | median)
  chars=$(echo "$line" | field characters)
  echo "== content segments: $(echo "$line" | field documents) plain-text documents, $(echo "$chars / 1000000" | bc -l | xargs printf '%.1f') M characters ($(du -sm "$corpus" | cut -f1) MB on disk), median of $rounds rounds"
  printf '  %d segments, %d units, %.3f s   %.2f MB of text / s\n' "$(echo "$line" | field segments)" \
    "$(echo "$line" | field units)" "$s" "$(echo "$chars / 1000000 / $s" | bc -l)"
  printf '  segment bytes / text byte %.2f, peak working set %.1f MiB\n' \
    "$(echo "$(echo "$line" | field segment_bytes) / $chars" | bc -l)" \
    "$(echo "$(echo "$line" | field peak_working_set) / 1048576" | bc -l)"
}

corpus=$(readlink -f "$corpus")
run_names tree "$tree" "generated tree" P
run_names usr /usr "/usr" Q
run_content
rm -rf "$c_drive/korvex-bench/tree" "$c_drive/korvex-bench/usr" "$c_drive/korvex-bench/corpus"
