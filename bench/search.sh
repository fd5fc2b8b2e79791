#!/usr/bin/env bash
# Benchmark of file-name searches. On the indexes of a generated tree (bench/name_tree.py,
# default 200,000 entries) and of /usr, times a fixed list of queries (short and long,
# common and rare, with and without extension filters and scopes; search_queries_*.txt
# plus three scoped queries on the generated tree's largest top folders) inside one
# process after the name segments are loaded into memory (work mode 1), and plocate
# answering the same words over the same trees in the same run. Prints per query the
# median and 95th percentile of both and their ratio, then the figures over all runs.
# Usage: bench/search.sh [ENTRIES]   (KORVEX_BUILD selects the build folder; ROUNDS=21)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-200000}
rounds=${ROUNDS:-21}

bash "$root/scripts/build.sh" "$build" >/dev/null
source "$root/scripts/wine-env.sh" "$build"
command -v plocate >/dev/null || { apt-get update -qq && apt-get install -y -qq plocate >/dev/null; }

source "$here/bench_tree.sh"
tree=$(korvex_bench_tree "$build" "$entries")
work="$build/bench-names"

# The trees as drives P: and Q:, under a persistent wineserver (each process starts fast).
korvex_bench_drives "$tree"
bench="$build/bench/search_bench.exe"

# Three scoped queries on the generated tree: its largest top folders.
tree_queries="$work/search-queries-tree.txt"
cp "$here/search_queries_tree.txt" "$tree_queries"
mapfile -t top < <(find "$tree" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | while read -r d; do
  printf '%s\t%s\n' "$(find "$tree/$d" | wc -l)" "$d"
done | sort -rn | cut -f2)
printf 'report\t\t%s\nphoto\t.jpg\t%s\ne\t\t%s\n' "${top[0]}" "${top[1]:-${top[0]}}" "${top[2]:-${top[0]}}" >> "$tree_queries"

run_tree() {
  local label=$1 linux=$2 letter=$3 queries=$4
  local folder="$work/search-index-$letter"
  if [ ! -f "$folder.done" ] || [ "$linux" -nt "$folder.done" ]; then
    rm -rf "$folder"
    echo "indexing $linux as $letter:" >&2
    wine "$bench" prepare "$letter:\\" "$(winepath -w "$folder")" >&2
    touch "$folder.done"
  fi
  updatedb --database-root "$linux" -o "$work/search-$letter.db" -l 0 --prunepaths "" --prunenames "" \
    --prunefs "" --prune-bind-mounts no
  wine "$bench" run "$(winepath -w "$folder")" "$letter" "$(winepath -w "$queries")" "$rounds" > "$work/search-ours-$letter.txt"
  python3 "$here/search_plocate.py" "$work/search-$letter.db" "$linux" "$queries" "$rounds" > "$work/search-plocate-$letter.txt"
  echo "== $label ($(find "$linux" -xdev | wc -l) entries; $rounds rounds per query; times in ms)"
  python3 - "$queries" "$work/search-ours-$letter.txt" "$work/search-plocate-$letter.txt" <<'PY'
import sys
def fields(line):
    return dict(p.split("=", 1) for p in line.split() if "=" in p)
queries = [l.rstrip("\r\n") for l in open(sys.argv[1], encoding="utf-8") if l.strip() and not l.startswith("#")]
ours = [fields(l) for l in open(sys.argv[2]) if l.startswith("id=")]
total = [fields(l) for l in open(sys.argv[2]) if l.startswith("all ")][0]
theirs = [fields(l) for l in open(sys.argv[3]) if l.startswith("id=")]
print(f"{'query':34} {'median':>8} {'p95':>8} {'engine':>8} {'hits':>7} | {'plocate':>8} {'p95':>8} {'hits':>7} | ratio")
ratios, medians_ours, medians_theirs = [], [], []
for q, o, t in zip(queries, ours, theirs):
    words, ext, scope = (q.split("\t") + ["", "", ""])[:3]
    label = words + (f" [{ext}]" if ext else "") + (f" in {scope}" if scope else "")
    om, tm = float(o["total_median_ms"]), float(t["median_ms"])
    ratios.append(om / tm)
    medians_ours.append(om)
    medians_theirs.append(tm)
    print(f"{label[:34]:34} {om:8.2f} {float(o['total_p95_ms']):8.2f} {float(o['engine_median_ms']):8.2f} "
          f"{int(o['results']):7d} | {tm:8.2f} {float(t['p95_ms']):8.2f} {int(t['results']):7d} | {om / tm:5.2f}")
def med(v):
    v = sorted(v); return v[(len(v) - 1) // 2]
print(f"all runs: median {float(total['total_median_ms']):.2f} ms, 95th percentile {float(total['total_p95_ms']):.2f} ms"
      f" (engine alone: median {float(total['engine_median_ms']):.2f}, p95 {float(total['engine_p95_ms']):.2f})")
print(f"per-query medians: ours {med(medians_ours):.2f} ms, plocate {med(medians_theirs):.2f} ms, "
      f"median ratio {med(ratios):.2f} (target 1.0 or less)")
PY
}

run_tree "generated tree" "$tree" P "$tree_queries"
run_tree "/usr" /usr Q "$here/search_queries_usr.txt"
