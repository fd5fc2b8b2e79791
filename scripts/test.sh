#!/usr/bin/env bash
# Sets up, builds and runs every test under the project's Wine prefix.
# Extra arguments go to ctest, e.g. scripts/test.sh -R StringList
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")   # absolute: the prefix and drive links need it

bash "$here/build.sh" "$build"
source "$here/wine-env.sh" "$build"
source "$here/session.sh"
korvex_session_start "$build"
trap korvex_session_stop EXIT

cd "$build"
# A test that fails is run once more: under a busy persistent wineserver a test process
# now and then ends within a few tens of milliseconds with no output at all, before its
# own code ran (seen twice in about 2,000 test runs here, never reproduced alone). The
# first failure stays in the log; a test that fails twice fails the run.
ctest --output-on-failure --timeout 300 -j "$(nproc)" --repeat until-pass:2 "$@"
