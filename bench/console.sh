#!/usr/bin/env bash
# Benchmark of result lines reaching a console (bench/console_bench.cpp): 3,000 lines
# written in process the way KorvexCmd writes them (WriteConsoleW in whole blocks)
# beside one call per line, and a KorvexCmd search printing 3,000 lines (ssl with its near
# matches: about 900 true ones, the rest near) onto a console
# screen buffer beside the same into a pipe, start included. The search runs over the
# index of /usr mapped as drive Q: (the data root bench/search.sh builds, made here when
# missing). Wine gives a console only where it has a display: a virtual one is started
# when none is set.
# Target: 3,000 lines reach a console in under a second.
# Usage: bench/console.sh   (KORVEX_BUILD selects the build folder; ROUNDS=5; ROWS=3000)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
rounds=${ROUNDS:-5}
rows=${ROWS:-3000}

bash "$root/scripts/build.sh" "$build" >/dev/null
source "$root/scripts/wine-env.sh" "$build"
source "$root/scripts/session.sh"
source "$root/bench/bench_tree.sh"
# /usr as Q: (a new letter is seen from the next wineserver start, which the session makes).
ln -sfn /usr "$WINEPREFIX/dosdevices/q:"
korvex_session_start "$build"
trap 'korvex_session_stop; rm -f "$WINEPREFIX/dosdevices/q:"' EXIT
korvex="$build/cli/KorvexCmd.exe"
data="$build/bench-names/search-root-Q"
if korvex_index_stale "$data" /usr; then
  rm -rf "$data"
  mkdir -p "$(dirname "$data")"
  echo "indexing /usr as Q: into $data" >&2
  korvex_index "$korvex" --data-root "$(winepath -w "$data")" Q >&2
  touch "$data.done"
fi
echo "== $rows lines to a console ($rounds rounds, medians; load: $(cut -d' ' -f1-3 /proc/loadavg))"
wine "$build/bench/console_bench.exe" "$rows" "$rounds" "$(winepath -w "$korvex")" search \
  --data-root "$(winepath -w "$data")" --near --limit "$rows" ssl
