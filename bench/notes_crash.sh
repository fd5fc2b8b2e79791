#!/usr/bin/env bash
# The kill test of the notes store at full length: a writer adding, editing,
# deleting, colouring and compacting notes is killed at KILLS random moments (50 by
# default); after each kill the store is opened again and every note whose operation
# had finished must be there and read back exactly. CI runs the same program with
# fewer kills.
#
# Usage: bash bench/notes_crash.sh [KILLS] [SEED]   (KORVEX_BUILD)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
kills=${1:-50}
seed=${2:-$(date +%s)}

bash "$root/scripts/setup.sh" "$build" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target notes_crash >"$build/notes_crash.log" 2>&1 || { cat "$build/notes_crash.log" >&2; exit 2; }
source "$root/scripts/wine-env.sh" "$build"
wineserver -p 2>/dev/null || true
trap 'wineserver -k 2>/dev/null || true' EXIT
wine "$build/notes/notes_crash.exe" --kills "$kills" --seed "$seed"
