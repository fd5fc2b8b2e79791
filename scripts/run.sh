#!/usr/bin/env bash
# Sets up, builds and runs Korvex's main job: KorvexCmd under the project's Wine prefix.
#
#   scripts/run.sh                 index a small sample tree mapped as drive S:, then
#                                  list the drives (KorvexCmd index S, KorvexCmd drives)
#   scripts/run.sh T U             the same for the named drives of the prefix
#   scripts/run.sh VERB [ARGS...]  any KorvexCmd verb (scripts/run.sh help lists them)
#
# The index lives in BUILD/run-data (given to KorvexCmd as --data-root), never in the
# prefix's remembered data root. Drive letters are never indexed by default: under
# Wine, Z: is the Linux root (a fixed drive), so "index" without letters would walk
# the whole file system.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")   # absolute: the prefix and drive links need it

bash "$here/build.sh" "$build"
source "$here/wine-env.sh" "$build"
source "$here/session.sh"

korvex=("$build/wine-run" "$build/cli/KorvexCmd.exe")
data_root_linux="$build/run-data"
data_root="Z:${data_root_linux//\//\\}"

# Only drive letters (T, t:, T:\) as arguments: index them; otherwise a verb.
letters=()
all_letters=1
for a in "$@"; do
  if [[ "$a" =~ ^[A-Za-z]:?\\?$ ]]; then letters+=("${a:0:1}"); else all_letters=0; fi
done
if (($# > 0)) && ((all_letters == 0)); then
  korvex_session_start "$build"
  trap korvex_session_stop EXIT
  "${korvex[@]}" "$@"
  exit $?
fi

if ((${#letters[@]} == 0)); then
  # The sample: the project's own sources, copied as drive S: (mapped before the
  # wineserver starts, so that Wine sees the letter).
  sample="$build/drives/s"
  rm -rf "$sample"
  mkdir -p "$sample"
  for d in core index search extract notes ui media flashhost launcher cli cmake scripts bench; do
    [ -d "$root/$d" ] && cp -r "$root/$d" "$sample/"
  done
  cp "$root/README.md" "$root/CMakeLists.txt" "$sample/"
  KORVEX_FIXTURE_DRIVES="$KORVEX_FIXTURE_DRIVES s"
  letters=(S)
fi

korvex_session_start "$build"
trap korvex_session_stop EXIT
mkdir -p "$data_root_linux"
rc=0
"${korvex[@]}" index --data-root "$data_root" "${letters[@]}" || rc=$?
"${korvex[@]}" drives --data-root "$data_root" || rc=$?
exit $rc
