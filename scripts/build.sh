#!/usr/bin/env bash
# Sets up (when needed), configures and builds Korvex for Windows x64 in BUILD_DIR.
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake -D options...]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${1:-${KORVEX_BUILD:-$root/build}}")   # absolute: the prefix and drive links need it
shift || true

bash "$here/setup.sh" "$build"
# The document libraries of TextorCv.dll, cross-built once per recipe.
bash "$here/third_party.sh" "$build"
# A build folder configured before the libraries were there is configured again.
if [ ! -f "$build/build.ninja" ] || [ "$build/third_party/prefix/.recipe" -nt "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" "$@" >/dev/null
fi
cmake --build "$build" -j "$(nproc)"
