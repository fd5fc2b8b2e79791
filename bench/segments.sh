#!/usr/bin/env bash
# Benchmark of word-index segment building.
#
# Name segments, for a generated tree (200,000 entries by default, the generator of
# the name-index benchmark) and for /usr: the name index of each tree is built once
# (not timed), then in every round, from a fresh copy of that index, the drive is
# opened, its pending records loaded and every name segment built at full speed,
# beside plocate-build over the same names in the same run (plain-text input: one
# name per line; for reference also the full paths) and plocate-build over a single
# name (its process start and set-up). Two ratios, named:
#   work alone   open + pending load + segments, in process / (plocate-build - its start)
#   end to end   our process, start included / plocate-build as a process
# and, labelled, the span reported before: segments alone / plocate-build process.
# Also: names per second, bytes of segment per name, the peak memory of the building
# process (target: ratio 1.5 or less, peak memory under 128 MiB).
#
# Content segments, over a generated corpus of plain-text documents (60 MB by
# default): MB of source text per second, counting the UTF-8 bytes of the files.
#
# Every segment is cross-checked after the rounds: its documents' texts are read and
# tokenized again and the distinct grams and units compared with the segment file
# (segment_bench check), and the documents of all segments together must be the
# names of the tree as find lists them (less those on paths of 260+ units, which a
# Win32 walk does not reach) or the files of the corpus. A failed step, a non-zero
# exit or a mismatch ends the script with the reason and no figure for the run.
#
# Usage: bench/segments.sh [ENTRIES] [CORPUS_MB]   (KORVEX_BUILD selects the build
# folder, ROUNDS the rounds; KORVEX_BENCH_TREE and KORVEX_BENCH_CORPUS inputs of your
# own instead of the generated ones)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-200000}
corpus_mb=${2:-60}
rounds=${ROUNDS:-3}
source "$here/bench_stats.sh"

if ! bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1; then
  bench_step _ "building segment_bench" cmake --build "$build" --target segment_bench
fi
source "$root/scripts/wine-env.sh" "$build"
PATH=$PATH:/usr/sbin
command -v plocate-build >/dev/null || { apt-get update -qq && apt-get install -y -qq plocate >/dev/null; }

source "$here/bench_tree.sh"
tree=$(readlink -f "${KORVEX_BENCH_TREE:-$(korvex_bench_tree "$build" "$entries")}")
work="$build/bench-segments"
mkdir -p "$work"
corpus=${KORVEX_BENCH_CORPUS:-$work/corpus-$corpus_mb}
[ -n "${KORVEX_BENCH_CORPUS:-}" ] ||
  korvex_bench_make "$corpus" "$corpus_mb MB of plain text" python3 "$here/text_corpus.py" "$corpus" "$corpus_mb" 1
corpus=$(readlink -f "$corpus")

korvex_bench_drives "$tree"

bench="$build/bench/segment_bench.exe"
c_drive="$WINEPREFIX/drive_c"
win_path() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

row() { printf '  %-52s %9.3f %9.3f\n' "$1" "$(column_figure "$2" median)" "$(column_figure "$2" p90)"; }

# The name index of a tree, built once; each round starts from a copy of it.
prepare() {
  local name=$1 root=$2 content=${3:-}
  rm -rf "$c_drive/korvex-bench/$name" "$work/pristine-$name"
  mkdir -p "$c_drive/korvex-bench"
  bench_step _ "name index of $root" wine "$bench" build-names "$root" "C:\\korvex-bench\\$name" $content
  cp -r "$c_drive/korvex-bench/$name" "$work/pristine-$name"
}
restore() {
  rm -rf "$c_drive/korvex-bench/$1"
  cp -r "$work/pristine-$1" "$c_drive/korvex-bench/$1"
}

run_names() {
  local name=$1 linux=$2 label=$3 letter=$4
  column_reset
  prepare "$name" "$letter:\\"
  # The same names for plocate-build: every entry below the tree (the walker does
  # not enter folder links, and neither does find).
  find "$linux" -xdev -mindepth 1 -printf '%f\n' >"$work/names-$name.txt"
  find "$linux" -xdev -mindepth 1 >"$work/paths-$name.txt"
  head -1 "$work/names-$name.txt" >"$work/names-one.txt"
  local census expected long dangling below line
  census=$(korvex_bench_census "$linux")
  expected=$(echo "$census" | field entries)   # every entry, the root (named by its drive) too
  long=$(echo "$census" | field long)
  dangling=$(echo "$census" | field dangling)
  # Fewer names only by the entries on paths of 260+ units (the walk uses classic
  # Win32 paths) and the links whose target is missing (Wine does not list them).
  below=$((long + dangling))
  for r in $(seq "$rounds"); do
    restore "$name"
    bench_step line "name segments of $letter:" wine "$bench" names "C:\\korvex-bench\\$name"
    column_add process "$bench_seconds"
    column_add open "$(echo "$line" | field open_seconds)"
    column_add segments "$(echo "$line" | field seconds)"
    column_add work "$(echo "$line" | field total_seconds)"
    bench_step _ "plocate-build over the names" plocate-build -p "$work/names-$name.txt" "$work/plocate-names-$name.db"
    column_add peer "$bench_seconds"
    bench_step _ "plocate-build over one name" plocate-build -p "$work/names-one.txt" "$work/plocate-one.db"
    column_add peer_start "$bench_seconds"
    bench_step _ "plocate-build over the paths" plocate-build -p "$work/paths-$name.txt" "$work/plocate-paths-$name.db"
    column_add peer_paths "$bench_seconds"
  done
  # The segments of the last round, recounted; together they must hold every name.
  local recount documents
  bench_step recount "recount of the name segments of $letter:" wine "$bench" check "C:\\korvex-bench\\$name" names
  documents=$(echo "$recount" | sed -n 's/^documents=\([0-9]*\).*/\1/p')
  bench_cross_check "names in the segments of $letter: ($linux) against find's $expected less up to $long on paths of 260+ units and $dangling links to missing targets" \
    "$documents" "$expected" "$below"
  bench_cross_check "names in the segments of $letter: as recounted against the builder's own count" \
    "$documents" "$(echo "$line" | field names)"
  local start_median
  start_median=$(column_figure peer_start median)
  column_less peer_work peer "$start_median"

  local count bytes
  count=$(echo "$line" | field names)
  bytes=$(echo "$line" | field segment_bytes)
  echo "== name segments: $label ($count names in $(echo "$line" | field segments) segments, recounted; find: $expected, $long on paths of 260+ units, $dangling links to missing targets; $rounds rounds)"
  printf '  %-52s %9s %9s\n' "" "median s" "p90 s"
  row "open + pending load (in process)" open
  row "segments alone (in process)" segments
  row "open + pending load + segments (in process)" work
  row "our process (start included)" process
  row "plocate-build over the names (process)" peer
  row "plocate-build over one name (its start)" peer_start
  row "plocate-build work alone (process less start)" peer_work
  row "plocate-build over the paths (process, reference)" peer_paths
  echo "  ratios (medians; target 1.5 or less):"
  printf '    work alone:  open + load + segments in process / plocate-build less its start  %s\n' \
    "$(ratio "$(column_figure work median)" "$(column_figure peer_work median)")"
  printf '    end to end:  our process / plocate-build process                               %s\n' \
    "$(ratio "$(column_figure process median)" "$(column_figure peer median)")"
  printf '    earlier span, labelled: segments alone in process / plocate-build process       %s\n' \
    "$(ratio "$(column_figure segments median)" "$(column_figure peer median)")"
  printf '  %.0f names/s (open + load + segments), segment bytes / name %.1f (plocate db over names: %.1f)\n' \
    "$(echo "$count / $(column_figure work median)" | bc -l)" "$(echo "$bytes / $count" | bc -l)" \
    "$(echo "$(stat -c %s "$work/plocate-names-$name.db") / $count" | bc -l)"
  printf '  peak working set %.1f MiB, peak pagefile %.1f MiB   (target under 128 MiB)\n' \
    "$(echo "$(echo "$line" | field peak_working_set) / 1048576" | bc -l)" \
    "$(echo "$(echo "$line" | field peak_pagefile) / 1048576" | bc -l)"
}

run_content() {
  local name=corpus line
  column_reset
  prepare "$name" "$(win_path "$corpus")" content
  # What the segments must hold: every document of the corpus (all of them have text).
  local files bytes
  files=$(find "$corpus" -type f | wc -l)
  bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')
  for r in $(seq "$rounds"); do
    restore "$name"
    bench_step line "content segments" wine "$bench" content "C:\\korvex-bench\\$name" "$(win_path "$corpus")"
    column_add process "$bench_seconds"
    column_add segments "$(echo "$line" | field seconds)"
    column_add work "$(awk -v a="$(echo "$line" | field open_seconds)" -v b="$(echo "$line" | field name_seconds)" \
      -v c="$(echo "$line" | field seconds)" 'BEGIN {printf "%.4f", a + b + c}')"
  done
  local recount documents
  bench_step recount "recount of the content segments" wine "$bench" check "C:\\korvex-bench\\$name" content \
    "$(win_path "$corpus")"
  documents=$(echo "$recount" | sed -n 's/^documents=\([0-9]*\).*/\1/p')
  bench_cross_check "documents in the content segments against the corpus's $files files" "$documents" "$files"
  bench_cross_check "documents in the content segments as recounted against the builder's own count" \
    "$documents" "$(echo "$line" | field documents)"
  local mb
  mb=$(echo "$bytes / 1000000" | bc -l)
  echo "== content segments: $documents plain-text documents (recounted), $(printf '%.1f' "$mb") MB of UTF-8 source text ($(echo "$line" | field characters) UTF-16 characters), $rounds rounds"
  printf '  %-52s %9s %9s %12s\n' "" "median s" "p90 s" "MB text / s"
  local label key
  for key in segments work process; do
    case $key in
      segments) label="content segments alone (in process)" ;;
      work) label="open + load + name and content segments (in process)" ;;
      process) label="our process (start included)" ;;
    esac
    printf '  %-52s %9.3f %9.3f %12.2f\n' "$label" "$(column_figure $key median)" "$(column_figure $key p90)" \
      "$(echo "$mb / $(column_figure $key median)" | bc -l)"
  done
  printf '  %d segments, %d units; segment bytes / source byte %.2f, peak working set %.1f MiB\n' \
    "$(echo "$line" | field segments)" "$(echo "$line" | field units)" \
    "$(echo "$(echo "$line" | field segment_bytes) / $bytes" | bc -l)" \
    "$(echo "$(echo "$line" | field peak_working_set) / 1048576" | bc -l)"
}

echo "(2 cores shared with other work: wall times are noisy; every figure comes from this one run)"
run_names tree "$tree" "generated tree" P
[ -n "${KORVEX_BENCH_TREE:-}" ] || run_names usr /usr "/usr" Q
run_content
rm -rf "$c_drive/korvex-bench/tree" "$c_drive/korvex-bench/usr" "$c_drive/korvex-bench/corpus"
