# Sourced by the scripts: the environment of the project's Wine prefix.
# Usage: source scripts/wine-env.sh BUILD_DIR
export WINEPREFIX="$1/wine"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
