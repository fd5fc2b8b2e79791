#!/usr/bin/env bash
# The kill test of the index commit: maps a generated tree (at least 100,000 entries)
# as drive P: of the build's Wine prefix, builds its index once, then KILLS times
# starts "KorvexCmd index P" again (on a tree that changes between runs: one marker
# file gets a new name each time, so the old and the new index differ) and kills it with SIGKILL at
# a random moment of the run (uniform over the measured length of one run). After
# each kill it runs "search" for the marker and "check P", and requires:
#   - check exits 0 (every structure sound, segments and records agree),
#   - search finds exactly one marker, the old one or the new one (never none, never
#     both: the answer comes from a complete old or a complete new index).
# Prints one line per kill (delay, which index answered) and a summary; exits 1 at
# the first failure, with the output of the failed step.
# The tree (bench/kill_tree.py) is mostly names with a few hundred small documents, so
# that one run, content stage included, takes seconds and 30 kills fit in minutes.
# The script restarts the wineserver of the build's prefix: run it beside no test of
# the same build (KORVEX_BUILD may name a folder holding cli/ and wine/ copies).
# Usage: bench/index_kills.sh [ENTRIES]   (KILLS, KORVEX_BUILD, KORVEX_BENCH_TREE)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-100000}
kills=${KILLS:-30}
source "$root/scripts/wine-env.sh" "$build"
source "$here/bench_tree.sh"
if [ -z "${KORVEX_BENCH_TREE:-}" ]; then
  KORVEX_BENCH_TREE="$build/bench-kills-tree-$entries"
  mkdir -p "$build"
  korvex_bench_make "$KORVEX_BENCH_TREE" "$entries entries" python3 "$here/kill_tree.py" "$KORVEX_BENCH_TREE" "$entries"
fi
tree=$KORVEX_BENCH_TREE
tree=$(readlink -f "$tree")
korvex_bench_drives "$tree"
cmd="$build/cli/KorvexCmd.exe"
work="$build/bench-kills"
rm -rf "$work"
mkdir -p "$work"
data="Z:$(echo "$work/root" | tr / '\\')"

# The marker's name in the tree, and in the index as last known to be complete. It is
# not a document, so that the content index is complete after a whole run.
rm -f "$tree"/korvexkillmarker*
marker=korvexkillmarker0.bin
touch "$tree/$marker"
indexed=$marker
trap 'rm -f "$tree"/korvexkillmarker*; wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:" "$WINEPREFIX/dosdevices/q:"' EXIT

wine "$cmd" index --data-root "$data" P >"$work/first.out" 2>&1 || { cat "$work/first.out"; exit 1; }
start=$(date +%s%N)
wine "$cmd" index --data-root "$data" P >"$work/second.out" 2>&1 || { cat "$work/second.out"; exit 1; }
run_ms=$(( ($(date +%s%N) - start) / 1000000 ))
echo "one index run of P: takes ${run_ms} ms; $(grep -m1 entries "$work/second.out")"
indexed_entries=$(sed -n 's/^P: \([0-9,]*\) entries.*/\1/p' "$work/second.out" | tr -d ,)
if [ "${indexed_entries:-0}" -lt "$entries" ]; then
  echo "the index holds ${indexed_entries:-no} entries, fewer than the $entries asked for"; exit 1
fi
wine "$cmd" search --data-root "$data" --content orchard >"$work/content.out" 2>"$work/content.err" || true
content_full=$(grep -c 'orchard' "$work/content.out" || true)
[ "$content_full" -gt 0 ] || { echo "content search of the complete index finds nothing"; cat "$work/content.err"; exit 1; }
if grep -q 'is incomplete' "$work/content.err"; then echo "the complete index is said incomplete"; cat "$work/content.err"; exit 1; fi
incomplete=0
began=$(date +%s)

old=0 new=0
for ((k = 1; k <= kills; ++k)); do
  # The next index would move the marker: the old index holds one name, the new another.
  mv "$tree/$marker" "$tree/korvexkillmarker$k.bin"
  marker=korvexkillmarker$k.bin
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
  if grep -q "$marker" "$work/search.out"; then
    which=new; new=$((new + 1)); indexed=$marker
  elif grep -q "$indexed" "$work/search.out"; then
    which=old; old=$((old + 1))
  else
    echo "kill $k at ${delay} ms: search found neither $indexed (old) nor $marker (new)"; cat "$work/search.out"; exit 1
  fi
  # Content answers are whole or say how far the content index of the drive has come.
  wine "$cmd" search --data-root "$data" --content orchard >"$work/content.out" 2>"$work/content.err" || true
  content_hits=$(grep -c 'orchard' "$work/content.out" || true)
  if grep -q 'content index of P: is incomplete' "$work/content.err"; then
    incomplete=$((incomplete + 1)); content="content incomplete ($(grep -o '[0-9,]* of [0-9,]* documents' "$work/content.err")), $content_hits hits"
  elif [ "$content_hits" -eq "$content_full" ]; then
    content="content complete, $content_hits hits"
  else
    echo "kill $k at ${delay} ms: content search found $content_hits documents of $content_full, without a note"
    cat "$work/content.err"; exit 1
  fi
  echo "kill $k at ${delay} ms: check sound, search answered from the $which index; $content"
done
echo "$kills kills in $(( $(date +%s) - began )) s: every check sound; answers from the old index $old times, from the new one $new times; content index said incomplete $incomplete times"
