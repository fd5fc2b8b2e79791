#!/usr/bin/env bash
# Kills KorvexCmd watch at random moments during a burst of changes (KILLS times, at
# least 20), then lets one watch and one update finish, and checks that the index
# equals the disk: KorvexCmd check finds the index sound, the whole index listed path
# by path equals the tree and a fresh build of it (index_equality.sh), and a second
# update finds nothing to add, remove or change. Usage: bash bench/watch_crash.sh [KILLS]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
kills=${1:-20}
source "$here/bench_stats.sh"
source "$here/index_equality.sh"
bash "$root/scripts/build.sh" "$build" >/dev/null || bench_fail "the build failed"
source "$root/scripts/wine-env.sh" "$build"

work="$build/bench-watch-crash"
tree="$work/tree"
rm -rf "$work"
mkdir -p "$tree"
for d in $(seq 1 20); do
  mkdir -p "$tree/d$d/sub"
  for f in $(seq 1 50); do echo "$d $f" > "$tree/d$d/f$f.txt"; done
done
ln -sfn "$tree" "$WINEPREFIX/dosdevices/p:"
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
trap 'kill $burst_pid 2>/dev/null || true; wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:"' EXIT
burst_pid=
data='Z:'$(echo "$work/data" | tr / '\\')
cmd="$build/cli/KorvexCmd.exe"
wine "$cmd" index --data-root "$data" P >"$work/index.log" 2>&1 </dev/null || bench_fail "KorvexCmd index failed"

# Changes as fast as the shell makes them: creations, deletions, renames of files and
# folders, until killed.
burst() {
  local n=0
  while :; do
    n=$((n + 1))
    d=$((RANDOM % 20 + 1))
    case $((RANDOM % 5)) in
      0|1) echo "$n" > "$tree/d$d/new-$n.txt" ;;
      2) rm -f "$tree/d$d"/new-*"$((RANDOM % 10))".txt ;;
      3) f=$(ls "$tree/d$d" | head -1); [ -n "$f" ] && mv "$tree/d$d/$f" "$tree/d$d/sub/$f" 2>/dev/null ;;
      4) mv "$tree/d$d/sub" "$tree/d$d/sub-$n" 2>/dev/null && mkdir -p "$tree/d$d/sub" ;;
    esac
  done
}

# Only this script's own watch: other KorvexCmd watch processes on the machine are
# none of its business.
watch_pid() { pgrep -P $$ -f "KorvexCmd.exe watch --data-root" | head -1; }

mkfifo "$work/stdin"
for k in $(seq 1 "$kills"); do
  burst & burst_pid=$!
  # Standard input stays open (the watch would end with it) until the kill.
  wine "$cmd" watch --data-root "$data" P <"$work/stdin" >"$work/watch-$k.log" 2>&1 &
  exec 7>"$work/stdin"
  # A random moment: 0.3 to 3 s into the watch.
  sleep "$(awk -v r=$RANDOM 'BEGIN { printf "%.2f", 0.3 + 2.7 * r / 32768 }')"
  pid=$(watch_pid || true)
  [ -n "$pid" ] && kill -9 "$pid"
  kill "$burst_pid" 2>/dev/null || true
  wait "$burst_pid" 2>/dev/null || true
  exec 7>&-
  wait 2>/dev/null || true
  echo "kill $k of $kills: $(grep -c . "$work/watch-$k.log") lines before the kill" >&2
done

# Restart: one watch that applies the saved queue and runs its catch-up crawl until
# it has settled; then the index must equal the disk, and an update find nothing.
final="$work/watch-final.log"
wine "$cmd" watch --data-root "$data" P <"$work/stdin" >"$final" 2>&1 &
exec 7>"$work/stdin"
for i in $(seq 1 1200); do
  grep -q '^crawl:' "$final" && tr -d '\r' <"$final" | tail -1 | grep -q '^settled:' && break
  sleep 0.5
done
tr -d '\r' <"$final" | tail -1 | grep -q '^settled:' || bench_fail "the restarted watch did not settle: $(tail -3 "$final")"
exec 7>&-
wait || bench_fail "the restarted watch failed: $(tail -3 "$final")"
wine "$cmd" check --data-root "$data" P >"$work/check.log" 2>&1 </dev/null ||
  bench_fail "KorvexCmd check finds the index of P: damaged: $(tail -5 "$work/check.log")"
index_equals_disk "$cmd" "$data" "$tree" P "$work" >"$work/equality.txt" ||
  bench_fail "after the kills and the restarted watch the index differs: $(cat "$work/equality.txt")"
wine "$cmd" update --data-root "$data" P >"$work/update.log" 2>&1 </dev/null ||
  bench_fail "update after the kills failed: $(cat "$work/update.log")"
grep -q ' 0 added, 0 removed, 0 changed' "$work/update.log" ||
  bench_fail "update after the restarted watch still finds work: $(cat "$work/update.log")"
echo "watch killed $kills times during a burst; after a restart the index equals the disk and a fresh build"
echo "  final watch: $(tr -d '\r' <"$final" | grep -v '^settled:' | tail -1); $(tr -d '\r' <"$final" | grep '^settled:' | tail -1)"
echo "  check: $(tail -1 "$work/check.log")"
echo "  whole index: $(cat "$work/equality.txt")"
echo "  update after it: $(cat "$work/update.log")"
