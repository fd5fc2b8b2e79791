# Sourced by the benchmark scripts (after bench_stats.sh and wine-env.sh): the whole
# name index of a drive compared with the disk and with a fresh build of the same
# tree, path by path.
#
# index_equals_disk CMD DATA_WIN TREE LETTER WORK
#   CMD       KorvexCmd.exe
#   DATA_WIN  the data root (a Windows path) whose index of LETTER: is checked
#   TREE      the Linux folder mapped as LETTER:
#   WORK      a scratch folder (its "fresh-data" is replaced)
# Lists every live record of the index (KorvexCmd find --list LETTER:\), every entry
# of the tree (Python's os.walk, no links followed, as Windows sees a tree) and every
# record of a fresh index of the tree built into WORK/fresh-data; names compare
# without regard to letter case, as on Windows, and a path listed twice counts twice.
# Prints the number of paths of each and the first 20 differences; returns 1 on any
# difference or when a listing fails.
index_equals_disk() {
  local cmd=$1 data=$2 tree=$3 letter=$4 work=$5
  local fresh="$work/fresh-data"
  local fresh_win='Z:'$(echo "$fresh" | tr / '\\')
  rm -rf "$fresh"
  wine "$cmd" find --data-root "$data" --list "$letter:\\" </dev/null 2>"$work/list-index.err" |
    tr -d '\r' >"$work/list-index.raw" || { echo "listing the index failed: $(cat "$work/list-index.err")" >&2; return 1; }
  wine "$cmd" index --data-root "$fresh_win" "$letter" </dev/null >"$work/fresh-index.log" 2>&1 ||
    { echo "the fresh build failed: $(tail -3 "$work/fresh-index.log")" >&2; return 1; }
  wine "$cmd" find --data-root "$fresh_win" --list "$letter:\\" </dev/null 2>"$work/list-fresh.err" |
    tr -d '\r' >"$work/list-fresh.raw" || { echo "listing the fresh build failed: $(cat "$work/list-fresh.err")" >&2; return 1; }
  python3 - "$tree" "$letter" >"$work/list-disk.raw" <<'PY'
import os, sys
root, letter = sys.argv[1], sys.argv[2]
for folder, dirs, files in os.walk(root):
    rel = os.path.relpath(folder, root)
    for name in dirs + files:
        path = name if rel == "." else os.path.join(rel, name)
        print(letter + ":\\" + path.replace("/", "\\"))
PY
  local side
  for side in index fresh disk; do
    tr '[:lower:]' '[:upper:]' <"$work/list-$side.raw" | LC_ALL=C sort >"$work/list-$side.txt"
  done
  local different=0 other
  for other in disk fresh; do
    if ! LC_ALL=C diff "$work/list-index.txt" "$work/list-$other.txt" >"$work/diff-$other.txt"; then
      different=1
      echo "the index differs from the $other listing in $(grep -c '^[<>]' "$work/diff-$other.txt") paths" \
           "(< only in the index, > only in the $other listing); the first 20:" >&2
      grep '^[<>]' "$work/diff-$other.txt" | head -20 >&2
    fi
  done
  echo "index $(wc -l <"$work/list-index.txt") paths, disk $(wc -l <"$work/list-disk.txt"), fresh build" \
       "$(wc -l <"$work/list-fresh.txt"): $([ $different -eq 0 ] && echo "equal" || echo "DIFFERENT")"
  return $different
}
