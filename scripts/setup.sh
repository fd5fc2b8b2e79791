#!/usr/bin/env bash
# Installs what the build and the tests need (Debian, as root) and prepares the
# project's own Wine prefix inside the build folder. Idempotent; quiet when all is there.
# Usage: scripts/setup.sh [BUILD_DIR]
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${1:-${KORVEX_BUILD:-$root/build}}")   # absolute: the prefix and drive links need it

packages=(cmake ninja-build mingw-w64 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
          googletest wine wine64 xvfb x11-utils python3 dpkg-dev pkg-config)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  if [ "$(id -u)" != 0 ]; then
    echo "setup: these packages are missing and installing them needs root" >&2
    exit 2
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The Wine prefix belongs to this build, never to the user's own ~/.wine.
source "$here/wine-env.sh" "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "setup: creating the Wine prefix $WINEPREFIX"
  mkdir -p "$build"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "setup: the Wine prefix could not be created in $WINEPREFIX" >&2
    exit 2
  fi
fi
