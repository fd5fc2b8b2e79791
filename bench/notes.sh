#!/usr/bin/env bash
# Benchmark of the notes store beside SQLite (Debian's libsqlite3, native), in the
# same run, over the same generated texts (20 to 400 characters, some non-ASCII):
# adding COUNT text notes, one transaction each; listing them (the store opened
# again and every note read); deleting every second note, one transaction each; and
# compacting (VACUUM for SQLite). Reported per phase: seconds and notes per second
# (medians over ROUNDS rounds), the ratio of our rate to SQLite's (target: 1 or more
# for adding), and bytes per note after adding and after compacting.
#
# Durability, matched on both sides:
#   os    (COUNT notes)       every committed note is handed to the system before the
#         call returns and survives a killed process, not a power loss: our store
#         without flushes; SQLite journal_mode=WAL, synchronous=OFF.
#   disk  (DISK_COUNT notes)  every committed note is on the disk: our store flushes
#         at each commit point (record, then entry: two flushes); SQLite
#         journal_mode=WAL, synchronous=FULL (one sync per commit), and for reference
#         SQLite's default rollback journal with synchronous=FULL.
# Work alone: each phase timed inside each program (SQLite through its library, so
# no process start to take off). End to end: each whole program run as a process
# (its start, reading the texts, and Wine's start for ours). Every round must list
# every note back and keep every second one on both sides; any failed step ends the
# run with "benchmark FAILED: <reason>" and no figure.
#
# Usage: bash bench/notes.sh [COUNT] [DISK_COUNT]   (ROUNDS, KORVEX_BUILD)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
count=${1:-100000}
disk_count=${2:-2000}
rounds=${ROUNDS:-3}



source "$here/bench_stats.sh"
bash "$root/scripts/setup.sh" "$build" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target notes_bench >"$build/notes_bench.log" 2>&1 || { cat "$build/notes_bench.log" >&2; bench_fail "build failed"; }
source "$root/scripts/wine-env.sh" "$build"
if ! [ -f /usr/include/sqlite3.h ] || ! command -v gcc >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq gcc libsqlite3-dev >/dev/null || bench_fail "cannot install libsqlite3-dev"
fi
work="$build/bench-notes"
mkdir -p "$work"
gcc -O2 -o "$work/notes_sqlite" "$here/notes_sqlite.c" -lsqlite3 || bench_fail "cannot build the SQLite side"
now() { date +%s.%N; }
win_path() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT

# One mode: ROUNDS rounds of both programs, then the table.
run_mode() {
  local mode=$1 n=$2
  local texts="$work/texts-$n.txt"
  [ -s "$texts" ] || python3 "$here/notes_texts.py" "$n" "$texts"
  local ours_lines="" theirs_lines="" ours_wall="" theirs_wall="" line start end
  for r in $(seq "$rounds"); do
    rm -rf "$work/store" "$work/notes.db" "$work/notes.db-wal" "$work/notes.db-shm"
    start=$(now)
    line=$(wine "$build/bench/notes_bench.exe" "$(win_path "$work")\\store" "$(win_path "$texts")" "$n" "$mode") ||
      bench_fail "$mode: our store failed in round $r"
    end=$(now)
    ours_lines+="$line"$'\n'
    ours_wall+="$(echo "$end - $start" | bc -l)"$'\n'
    start=$(now)
    line=$("$work/notes_sqlite" "$work/notes.db" "$texts" "$n" "$mode") || bench_fail "$mode: SQLite failed in round $r"
    end=$(now)
    theirs_lines+="$line"$'\n'
    theirs_wall+="$(echo "$end - $start" | bc -l)"$'\n'
  done
  # Every round must have listed every note and kept every second one.
  local side lines
  for side in ours theirs; do
    [ "$side" = ours ] && lines=$ours_lines || lines=$theirs_lines
    [ "$(printf '%s' "$lines" | field listed | sort -u)" = "$n" ] || bench_fail "$mode: $side did not list all $n notes"
    [ "$(printf '%s' "$lines" | field remaining | sort -u)" = "$(( n / 2 ))" ] ||
      bench_fail "$mode: $side did not keep $(( n / 2 )) notes"
  done
  med() { printf '%s' "$1" | field "$2" | median; }
  echo "== $mode durability: $n text notes, median of $rounds rounds (2 shared cores: figures are noisy)"
  printf '  %-22s %10s %12s %10s %12s %8s\n' phase "ours s" "ours /s" "SQLite s" "SQLite /s" ratio
  local phase per ours_s theirs_s
  for phase in add list delete compact; do
    per=$n
    [ "$phase" = delete ] && per=$(( n / 2 ))
    [ "$phase" = compact ] && per=$(( n / 2 ))
    ours_s=$(med "$ours_lines" "${phase}_seconds")
    theirs_s=$(med "$theirs_lines" "${phase}_seconds")
    [ -n "$ours_s" ] && [ -n "$theirs_s" ] || bench_fail "$mode: no $phase figure"
    printf '  %-22s %10.3f %12.0f %10.3f %12.0f %8.2f\n' "$phase (work)" "$ours_s" "$(echo "$per / $ours_s" | bc -l)" \
      "$theirs_s" "$(echo "$per / $theirs_s" | bc -l)" "$(echo "$theirs_s / $ours_s" | bc -l)"
  done
  ours_s=$(printf '%s' "$ours_wall" | median)
  theirs_s=$(printf '%s' "$theirs_wall" | median)
  printf '  %-22s %10.3f %12s %10.3f %12s %8.2f\n' "all (end to end)" "$ours_s" "" "$theirs_s" "" \
    "$(echo "$theirs_s / $ours_s" | bc -l)"
  printf '  bytes / note after adding      ours %7.1f   SQLite %7.1f   (text: %.1f UTF-8 bytes, stored by us as UTF-16)\n' \
    "$(echo "$(med "$ours_lines" bytes_added) / $n" | bc -l)" "$(echo "$(med "$theirs_lines" bytes_added) / $n" | bc -l)" \
    "$(echo "$(med "$theirs_lines" text_bytes) / $n" | bc -l)"
  printf '  bytes / note after compacting  ours %7.1f   SQLite %7.1f\n' \
    "$(echo "$(med "$ours_lines" bytes_compacted) / ($n / 2)" | bc -l)" \
    "$(echo "$(med "$theirs_lines" bytes_compacted) / ($n / 2)" | bc -l)"
  if [ "$mode" = disk ]; then
    local rollback_lines=""
    for r in $(seq "$rounds"); do
      rm -f "$work/notes.db" "$work/notes.db-journal"
      rollback_lines+="$("$work/notes_sqlite" "$work/notes.db" "$texts" "$n" rollback)"$'\n' ||
        bench_fail "rollback: SQLite failed in round $r"
    done
    for phase in add delete; do
      per=$n
      [ "$phase" = delete ] && per=$(( n / 2 ))
      theirs_s=$(med "$rollback_lines" "${phase}_seconds")
      [ -n "$theirs_s" ] || bench_fail "rollback: no $phase figure"
      printf '  %-22s %10s %12s %10.3f %12.0f %8.2f   (SQLite journal_mode=DELETE)\n' "$phase (work)" "" "" \
        "$theirs_s" "$(echo "$per / $theirs_s" | bc -l)" "$(echo "$theirs_s / $(med "$ours_lines" "${phase}_seconds")" | bc -l)"
    done
  fi
  echo "  (ratio: SQLite's time over ours; above 1 means we are faster)"
}

# The tables are shown only once every step of every mode has passed.
report=$(mktemp)
run_mode os "$count" >>"$report"
run_mode disk "$disk_count" >>"$report"
cat "$report"
rm -f "$report"
rm -rf "$work/store" "$work/notes.db" "$work/notes.db-wal"
