# Sourced by the benchmark scripts: generated inputs of a build, each made once.

# Runs the generator command (its output is not wanted) when TARGET has not been made
# yet, then marks it made with TARGET.done. Usage: korvex_bench_make TARGET WHAT CMD...
korvex_bench_make() {
  local target=$1 what=$2
  shift 2
  [ -f "$target.done" ] && return 0
  rm -rf "$target"
  echo "generating $what in $target" >&2
  "$@" >/dev/null
  touch "$target.done"
}

# The generated name tree. Usage: tree=$(korvex_bench_tree BUILD_DIR ENTRIES)
korvex_bench_tree() {
  local build=$1 entries=$2
  local here tree
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  tree="$build/bench-names/tree-$entries"
  mkdir -p "$build/bench-names"
  korvex_bench_make "$tree" "$entries entries" python3 "$here/name_tree.py" "$tree" "$entries" 1
  echo "$tree"
}

# Maps the generated tree as P: and /usr as Q: of the build's Wine prefix, so that
# both are indexed from a drive root as on a real machine (reached through Z:, the
# deeper entries of the tree would pass the 260-character path limit), and restarts
# the wineserver, which sees new drive letters only when it starts. The letters are
# removed again at exit. Usage: korvex_bench_drives TREE
korvex_bench_drives() {
  ln -sfn "$1" "$WINEPREFIX/dosdevices/p:"
  ln -sfn /usr "$WINEPREFIX/dosdevices/q:"
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/p:" "$WINEPREFIX/dosdevices/q:"' EXIT
  wine cmd /c exit >/dev/null 2>&1 || true
}
