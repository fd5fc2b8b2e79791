#!/usr/bin/env bash
# Benchmark of out-of-process extraction: requests per second through the extraction
# queue, the extractor thread, the shared block and Textor, for small documents (the
# round-trip cost of the protocol) and for a large one (throughput), beside the same
# text read in process, in the same run. Target: protocol overhead under 2 ms per
# request.
#
# Textor here is the test copy, whose stand-in converter library reads the file as
# it is, so that both roads do the same reading and the difference is the protocol:
# queue, block, scrambling, the copy out. Span: work alone on both sides (Textor is
# already running; its first start is reported apart). Cross-check: both roads give
# the same text for every document.
#
# Usage: bash bench/textor.sh [ROUNDS]    (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
rounds=${1:-${ROUNDS:-20}}
small_count=200
source "$here/bench_stats.sh"

bash "$root/scripts/setup.sh" "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target textor_bench > "$build/textor_bench.log" 2>&1 ||
  { cat "$build/textor_bench.log" >&2; bench_fail "the build failed"; }

work="$build/bench-textor"
if [ ! -f "$work/done" ]; then
  rm -rf "$work"
  mkdir -p "$work"
  python3 - "$work" "$small_count" <<'PY'
import random, sys
work, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(19)
words = [''.join(rng.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(rng.randint(2, 10))) for _ in range(5000)]
def text(n):
    out, size = [], 0
    while size < n:
        w = rng.choice(words)
        out.append(w)
        size += len(w) + 1
    return ' '.join(out)[:n]
for i in range(count):   # small documents of 1 to 4 KB, like notes and short letters
    open(f'{work}/small{i}.tex', 'w').write(text(rng.randint(1000, 4000)))
open(f'{work}/large.tex', 'w').write(text(1000000))   # 1 MB: most of the block
PY
  touch "$work/done"
fi

source "$root/scripts/wine-env.sh" "$build"
source "$root/scripts/session.sh"
korvex_session_start "$build"
trap korvex_session_stop EXIT

winpath() { echo "Z:$1" | sed 's|/|\\|g'; }
out=$("$build/wine-run" "$build/bench/textor_bench.exe" "$(winpath "$build/extract/textor/tests/testbin/Textor.exe")" \
  "$(winpath "$work")" "$small_count" "$(winpath "$work/large.tex")" "$rounds") ||
  bench_fail "the benchmark program failed"
echo "$out"
overhead=$(field overhead_ms <<<"$out")
echo "machine: 2 cores shared with other developers; figures are noisy (medians over $rounds rounds)"
awk -v o="$overhead" 'BEGIN { printf "protocol overhead per small request: %.3f ms (target < 2 ms): %s\n", o, (o < 2 ? "met" : "NOT met") }'
