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

# CPU seconds (user + system) the wineserver of this build's prefix has used so far, 0
# when none runs. Under Wine part of every file-system call is served by the
# wineserver, so a step's CPU is its processes' own plus the server's over the step.
wine_server_cpu() {
  local pid
  for pid in $(pgrep -x 'wineserver(64)?' || true); do
    # A server of another prefix may end meanwhile: its files are gone then.
    if { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qx "WINEPREFIX=$WINEPREFIX"; then
      awk -v hz="$(getconf CLK_TCK)" '{sub(/^.*\) /, ""); print ($12 + $13) / hz}' "/proc/$pid/stat"
      return
    fi
  done
  echo 0
}

# The tree as a Linux tool sees it, for cross-checking what our side counted. Prints
# "entries=N long=L dangling=D trailing=T undecodable=U": N every entry below LINUX_ROOT and the
# root itself, as `find LINUX_ROOT -xdev` lists them (links not followed, one file
# system); L those whose Windows path below a drive root ("X:\" + the path with
# backslashes) is 260 UTF-16 units or longer, which a Win32 walk through classic paths
# cannot reach; D symbolic links whose target is missing, which Wine does not list;
# T the entries below a folder whose name ends in a dot or a blank, which Win32 path
# rules take off, so that a walk lists another folder there or nothing; U the names
# that are not UTF-8, which Wine lists under a substitute name.
# Usage: korvex_bench_census LINUX_ROOT
korvex_bench_census() {
  python3 - "$1" <<'PY'
import os, sys
root = sys.argv[1]
device = os.lstat(root).st_dev
entries, long_paths, dangling, trailing, undecodable = 1, 0, 0, 0, 0
stack = [(root, 3, False)]   # a folder, the length of its Windows path so far, below a trailing dot
while stack:
    folder, prefix, unreachable = stack.pop()
    try:
        items = list(os.scandir(folder))
    except OSError:
        continue
    for item in items:
        entries += 1
        trailing += unreachable
        name = item.name
        try:
            name.encode("utf-8")
        except UnicodeEncodeError:
            undecodable += 1
        units = prefix + len(name.encode("utf-16-le", "surrogatepass")) // 2
        if units >= 260:
            long_paths += 1
        if item.is_symlink() and not os.path.exists(item.path):
            dangling += 1
        if item.is_dir(follow_symlinks=False) and item.stat(follow_symlinks=False).st_dev == device:
            stack.append((item.path, units + 1, unreachable or name[-1] in ". "))
print("entries=%d long=%d dangling=%d trailing=%d undecodable=%d" % (entries, long_paths, dangling, trailing, undecodable))
PY
}

# KorvexCmd index as the benchmarks run it: exit 1 says the index is built but leaves
# entries out that no Win32 path reaches (on /usr a name holding a backslash); it has
# said which on stderr, and the benchmarks count what was built. Any other failure is
# passed on. Usage: korvex_index KORVEXCMD ARGS...
korvex_index() {
  local cmd=$1 code=0
  shift
  wine "$cmd" index "$@" || code=$?
  [ "$code" -eq 0 ] || [ "$code" -eq 1 ]
}

# True when the kept index DATA of the Linux folder LINUX must be built again: it was
# never finished (no DATA.done) or some folder below LINUX changed since (a folder's
# time moves when an entry is added, removed or renamed in it; the top folder's alone
# misses a package installed deep in /usr). Usage: korvex_index_stale DATA LINUX
korvex_index_stale() {
  local data=$1 linux=$2
  [ ! -f "$data.done" ] && return 0
  find "$linux" -type d -newer "$data.done" -print -quit 2>/dev/null | grep -q .
}
