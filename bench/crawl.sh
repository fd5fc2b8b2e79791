#!/usr/bin/env bash
# The folder crawl of KorvexCmd update over an unchanged /usr (drive Q:), beside a bare
# FindFirstFileEx enumeration of the same drive, in one run.
#   work alone   the crawl as update times it in process (crawl and name segments,
#                nothing to apply) / the bare enumeration in process
#   end to end   KorvexCmd update as a process / name_index_bench enumerate as a process
# Cross-check: the unchanged tree gives 0 added, 0 removed, 0 changed, and the crawl
# lists as many entries as the enumeration (less the root).
# Target: the crawl at most 1.5 times the bare enumeration. ROUNDS (default 3).
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
rounds=${ROUNDS:-3}
source "$here/bench_stats.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null || bench_fail "the build failed"
source "$root/scripts/wine-env.sh" "$build"
ln -sfn /usr "$WINEPREFIX/dosdevices/q:"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/q:"' EXIT

work="$build/bench-crawl"
rm -rf "$work"
mkdir -p "$work"
data='Z:'$(echo "$work/data" | tr / '\\')
cmd="$build/cli/KorvexCmd.exe"
bench="$build/bench/name_index_bench.exe"
wine "$bench" prepare-root "$data" Q >/dev/null 2>"$work/prepare.err" </dev/null ||
  bench_fail "the data root cannot be prepared: $(cat "$work/prepare.err")"
# /usr holds entries no Win32 path reaches (a name with a backslash); index says so with 1.
code=0
wine "$cmd" index --data-root "$data" Q >"$work/index.log" 2>&1 </dev/null || code=$?
[ "$code" -eq 0 ] || [ "$code" -eq 1 ] ||
  bench_fail "KorvexCmd index Q exited $code: $(tail -3 "$work/index.log")"

index_line=$(grep -m1 ' entries in ' "$work/index.log" | tr -d '\r')
load_before=$(cut -d' ' -f1-3 /proc/loadavg)
crawl=() enum=() crawl_wall=() enum_wall=()
for r in $(seq 1 "$rounds"); do
  start=$(date +%s.%N)
  code=0
  wine "$cmd" update --verbose --data-root "$data" Q >"$work/update.log" 2>&1 </dev/null || code=$?
  end=$(date +%s.%N)
  # Folders /usr holds that no one may read end the update with 1 (incomplete); the rest counts.
  [ "$code" -eq 0 ] || [ "$code" -eq 1 ] || bench_fail "KorvexCmd update Q exited $code: $(cat "$work/update.log")"
  line=$(grep '^Q:' "$work/update.log" | tr -d '\r')
  split=$(grep -o 'time: .*' "$work/update.log" | tr -d '\r' || true)
  echo "$line" | grep -q ' 0 added, 0 removed, 0 changed' ||
    bench_fail "an unchanged tree changed: $line; $(grep -E '^(added|removed|changed) ' "$work/update.log" | head -20)"
  crawl+=("$(echo "$line" | sed -n 's/.* in \([0-9.]*\) s .*/\1/p')")
  crawl_wall+=("$(minus "$end" "$start")")
  start=$(date +%s.%N)
  out=$(wine "$bench" enumerate 'Q:\' 2>/dev/null </dev/null) || bench_fail "the bare enumeration failed"
  end=$(date +%s.%N)
  enum+=("$(echo "$out" | field seconds)")
  enum_wall+=("$(minus "$end" "$start")")
  crawled=$(echo "$line" | sed -n 's/.*folders, \([0-9,]*\) entries.*/\1/p' | tr -d ,)
  listed=$(echo "$out" | field entries)
  [ $((listed - 1)) -eq "$crawled" ] || bench_fail "the crawl listed $crawled entries, the enumeration $((listed - 1))"
done
c=$(printf '%s\n' "${crawl[@]}" | median)
e=$(printf '%s\n' "${enum[@]}" | median)
cw=$(printf '%s\n' "${crawl_wall[@]}" | median)
ew=$(printf '%s\n' "${enum_wall[@]}" | median)
echo "crawl of an unchanged /usr ($crawled entries), medians of $rounds rounds (a shared machine: noisy)"
echo "  work alone:  update crawl $c s, bare enumeration $e s, ratio $(ratio "$c" "$e") (target 1.5 or less)"
echo "  end to end:  KorvexCmd update $cw s, name_index_bench enumerate $ew s, ratio $(ratio "$cw" "$ew")"
echo "  last update's $split"
echo "  full build beside it: $index_line"
echo "  load average (1, 5, 15 min) before: $load_before, after: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
