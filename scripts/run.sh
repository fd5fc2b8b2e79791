#!/usr/bin/env bash
# Sets up, builds and runs Korvex's main job: KorvexCmd under the project's Wine prefix.
# Arguments go to KorvexCmd; without any it prints its usage.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}

bash "$here/build.sh" "$build"
source "$here/wine-env.sh" "$build"
source "$here/session.sh"
korvex_session_start "$build"
trap korvex_session_stop EXIT

wine "$build/cli/KorvexCmd.exe" "$@"
