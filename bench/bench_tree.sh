# Sourced by the benchmark scripts: the generated name tree of a build, made once.
# Usage: tree=$(korvex_bench_tree BUILD_DIR ENTRIES)   (generator: bench/name_tree.py)
korvex_bench_tree() {
  local build=$1 entries=$2
  local here work tree
  here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
  work="$build/bench-names"
  tree="$work/tree-$entries"
  mkdir -p "$work"
  if [ ! -f "$tree.done" ]; then
    rm -rf "$tree"
    echo "generating $entries entries in $tree" >&2
    python3 "$here/name_tree.py" "$tree" "$entries" 1 >/dev/null
    touch "$tree.done"
  fi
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
