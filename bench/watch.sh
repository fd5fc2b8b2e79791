#!/usr/bin/env bash
# The live index under KorvexCmd watch on a generated tree mapped as P:, in one run:
#   freshness  500 files created one at a time (the next once the last is applied):
#              the milliseconds watch reports from the notification to the record and
#              its name segment being written; median and 95th percentile
#              (targets: under 100 ms and under 1 s)
#   burst      20,000 creations, 20,000 deletions and renames of 10 folders of 1,000
#              files, made by python as fast as the file system allows: changes applied
#              per second until watch settles (target 5,000/s or more), then
#              KorvexCmd update must find nothing to add, remove or change (the index
#              equals a fresh crawl of the disk).
# End to end (watch as a process, printing a line per change). A shared machine:
# figures are noisy.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
source "$here/bench_stats.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null || bench_fail "the build failed"
source "$root/scripts/wine-env.sh" "$build"

work="$build/bench-watch"
tree="$work/tree"
rm -rf "$work"
mkdir -p "$tree/fresh" "$tree/burst"
for f in $(seq 1 10); do mkdir -p "$tree/moving-$f"; done
python3 - "$tree" <<'PY'
import os, sys
for f in range(1, 11):
    for i in range(1000):
        open(os.path.join(sys.argv[1], "moving-%d" % f, "m%04d.txt" % i), "w").close()
PY
ln -sfn "$tree" "$WINEPREFIX/dosdevices/p:"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'exec 7>&- 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:"' EXIT
data='Z:'$(echo "$work/data" | tr / '\\')
cmd="$build/cli/KorvexCmd.exe"
wine "$cmd" index --data-root "$data" P >"$work/index.log" 2>&1 </dev/null || bench_fail "KorvexCmd index P failed"

log="$work/watch.log"
mkfifo "$work/stdin"
wine "$cmd" watch --data-root "$data" P <"$work/stdin" >"$log" 2>&1 &
exec 7>"$work/stdin"
for i in $(seq 1 600); do grep -q '^crawl:' "$log" && break; sleep 0.2; done
grep -q '^crawl:' "$log" || bench_fail "watch did not start: $(tail -3 "$log")"

# Freshness: one file at a time.
for i in $(seq 1 500); do
  echo "$i" > "$tree/fresh/f$i.txt"
  for w in $(seq 1 500); do grep -q "^added .*fresh\\\\f$i.txt " "$log" && break; sleep 0.01; done
  grep -q "^added .*fresh\\\\f$i.txt " "$log" || bench_fail "f$i.txt was not applied within 5 s"
done
# KorvexCmd ends its lines with CR LF in files, as Windows programs do.
tr -d '\r' <"$log" | grep "^added .*fresh\\\\f[0-9]*.txt " | sed -n 's/.*  \([0-9]*\) ms$/\1/p' >"$work/fresh-ms.txt"
fresh_median=$(median <"$work/fresh-ms.txt")
fresh_p95=$(percentile 95 <"$work/fresh-ms.txt")

# Burst.
before=$(grep -c . "$log")
start=$(date +%s.%N)
python3 - "$tree" <<'PY'
import os, sys
t = sys.argv[1]
for i in range(20000):
    open(os.path.join(t, "burst", "b%05d.txt" % i), "w").close()
for i in range(20000):
    os.remove(os.path.join(t, "burst", "b%05d.txt" % i))
for f in range(1, 11):
    os.rename(os.path.join(t, "moving-%d" % f), os.path.join(t, "moved-%d" % f))
PY
made=$(date +%s.%N)
# Settled: no new line for 5 s.
last=-1
last_time=$made
while :; do
  n=$(grep -c . "$log")
  now=$(date +%s.%N)
  if [ "$n" -ne "$last" ]; then last=$n; last_time=$now; fi
  awk -v a="$now" -v b="$last_time" 'BEGIN { exit !(a - b > 5) }' && break
  sleep 0.5
done
applied=$((last - before))
seconds=$(minus "$last_time" "$start")
exec 7>&-
wait || true
wine "$cmd" update --data-root "$data" P >"$work/update.log" 2>&1 </dev/null || true
grep -q ' 0 added, 0 removed, 0 changed' "$work/update.log" ||
  bench_fail "after the burst the index differs from the disk: $(cat "$work/update.log")"
echo "KorvexCmd watch over P: (end to end, a shared machine: noisy)"
echo "  freshness: 500 creations one at a time: median $fresh_median ms, 95th percentile $fresh_p95 ms (targets 100, 1000)"
echo "  burst: 40,000 changes and 10 folder renames made in $(minus "$made" "$start") s; $applied lines applied in $seconds s:" \
     "$(awk -v a="$applied" -v s="$seconds" 'BEGIN { printf "%.0f", a / s }') changes/s (target 5,000)"
echo "  after the burst: $(cat "$work/update.log")"
