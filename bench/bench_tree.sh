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
