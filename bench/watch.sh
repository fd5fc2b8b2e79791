#!/usr/bin/env bash
# The live index on a generated tree mapped as P:, in one run:
#   freshness  500 files created one at a time while the index is kept current in
#              process (watch_fresh_bench: watcher, applier and the search job as
#              Korvex runs them): the milliseconds from a file's creation to the end
#              of the first search job that lists it; median and 95th percentile
#              (targets: under 100 ms and under 1 s)
#   burst      20,000 creations, 20,000 deletions and renames of 10 folders of 1,000
#              files, made by python as fast as the file system allows while
#              KorvexCmd watch runs: the changes handled per second until watch says
#              it has settled (target 5,000/s or more); then the whole index, path by
#              path, must equal the disk and a fresh build of the same tree
#              (index_equality.sh), and KorvexCmd update must find nothing to do.
# A shared machine: figures are noisy. For a quick look while developing, BURST (the
# creations and deletions, default 20000) and FRESH (the files of the freshness run,
# default 500; 0 skips it) make the run smaller.
set -euo pipefail
burst=${BURST:-20000}
fresh=${FRESH:-500}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
source "$here/bench_stats.sh"
source "$here/index_equality.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null || bench_fail "the build failed"
source "$root/scripts/wine-env.sh" "$build"

work="$build/bench-watch"
tree="$work/tree"
rm -rf "$work"
mkdir -p "$tree/fresh" "$tree/burst"
for f in $(seq 1 10); do mkdir -p "$tree/moving-$f"; done
# Files of no document type: the index builds have no text to extract.
python3 - "$tree" <<'PY'
import os, sys
for f in range(1, 11):
    for i in range(1000):
        open(os.path.join(sys.argv[1], "moving-%d" % f, "m%04d.bin" % i), "w").close()
PY
ln -sfn "$tree" "$WINEPREFIX/dosdevices/p:"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'exec 7>&- 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:"' EXIT
data='Z:'$(echo "$work/data" | tr / '\\')
cmd="$build/cli/KorvexCmd.exe"
wine "$cmd" index --data-root "$data" P >"$work/index.log" 2>&1 </dev/null || bench_fail "KorvexCmd index P failed"

# Freshness: one file at a time, found through the search job.
fresh_median=- fresh_p95=-
if [ "$fresh" -gt 0 ]; then
  bench_step fresh_out "the freshness run" wine "$build/bench/watch_fresh_bench.exe" "$data" P 'P:\fresh' "$fresh"
  fresh_median=$(echo "$fresh_out" | tail -1 | field median_ms)
  fresh_p95=$(echo "$fresh_out" | tail -1 | field p95_ms)
fi

log="$work/watch.log"
mkfifo "$work/stdin"
wine "$cmd" watch --data-root "$data" P <"$work/stdin" >"$log" 2>&1 &
exec 7>"$work/stdin"
for i in $(seq 1 600); do grep -q '^crawl:' "$log" && break; sleep 0.2; done
grep -q '^crawl:' "$log" || bench_fail "watch did not start: $(tail -3 "$log")"

# Burst.
handled() { tr -d '\r' <"$log" | grep '^settled:' | tail -1 | sed 's/,//g' |
            awk '{ print $2 + $5 }'; }
before=$(handled || true)
before=${before:-0}
settled_lines() { grep -c '^settled:' "$log" || true; }
settled_before=$(settled_lines)
start=$(date +%s.%N)
python3 - "$tree" "$burst" <<'PY'
import os, sys
t, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    open(os.path.join(t, "burst", "b%05d.txt" % i), "w").close()
for i in range(n):
    os.remove(os.path.join(t, "burst", "b%05d.txt" % i))
for f in range(1, 11):
    os.rename(os.path.join(t, "moving-%d" % f), os.path.join(t, "moved-%d" % f))
PY
made=$(date +%s.%N)
# Settled: watch's last line is a "settled:" line and nothing came for 5 s (an
# unexplained loss is judged 3 s after the queue empties, then crawled).
settled_at=
last_size=-1
quiet_since=$made
while :; do
  now=$(date +%s.%N)
  size=$(stat -c %s "$log")
  if [ "$size" -ne "$last_size" ]; then
    last_size=$size
    quiet_since=$now
    if [ "$(settled_lines)" -gt "$settled_before" ] && tr -d '\r' <"$log" | tail -1 | grep -q '^settled:'; then
      settled_at=$now
    else
      settled_at=
    fi
  fi
  [ -n "$settled_at" ] && awk -v a="$now" -v b="$quiet_since" 'BEGIN { exit !(a - b > 5) }' && break
  awk -v a="$now" -v b="$made" 'BEGIN { exit !(a - b > 900) }' &&
    bench_fail "watch did not settle within 15 minutes of the burst: $(tail -3 "$log")"
  sleep 0.2
done
after=$(handled)
handled_count=$((after - before))
seconds=$(minus "$settled_at" "$start")
exec 7>&-
wait || true
lost=$(tr -d '\r' <"$log" | grep '^settled:' | tail -1 | sed -n 's/.*found \([0-9]*\) times.*/\1/p')
index_equals_disk "$cmd" "$data" "$tree" P "$work" >"$work/equality.txt" ||
  bench_fail "after the burst the index differs: $(cat "$work/equality.txt")"
wine "$cmd" update --verbose --data-root "$data" P >"$work/update.log" 2>&1 </dev/null || true
grep -q ' 0 added, 0 removed, 0 changed' "$work/update.log" ||
  bench_fail "after the burst update still finds work: $(grep -v 'time:' "$work/update.log")"
echo "KorvexCmd watch over P: (a shared machine: noisy)"
echo "  freshness (in process, through the search job): $fresh creations one at a time: median $fresh_median ms," \
     "95th percentile $fresh_p95 ms (targets 100, 1000)"
echo "  burst: $((2 * burst)) changes and 10 folder renames made in $(minus "$made" "$start") s; settled $seconds s after" \
     "the start, $handled_count changes handled (applied or already gone):" \
     "$(awk -v a="$handled_count" -v s="$seconds" 'BEGIN { printf "%.0f", a / s }') changes/s (target 5,000)"
echo "  the watcher's losses found and crawled: ${lost:-0}; $(tr -d '\r' <"$log" | grep '^settled:' | tail -1)"
echo "  after the burst: $(cat "$work/equality.txt"); update: $(grep -v 'time:' "$work/update.log")"
