#!/usr/bin/env bash
# Benchmark of file-name searches. On the indexes of a generated tree (bench/name_tree.py,
# default 200,000 entries) and of /usr, runs a fixed list of queries (short and long,
# common and rare, with and without extension filters and scopes; search_queries_*.txt
# plus three scoped queries on the generated tree's largest top folders) and plocate
# over the same trees in the same run, and compares like with like:
#   (a) the work alone: our search inside one process, name segments in memory (work
#       mode 1), from setting the job up until every true match is listed in order,
#       beside plocate's time less its own process start (plocate answering an
#       impossible query in the same round);
#   (b) end to end, as a user meets it: the KorvexCmd search process, start included,
#       printing every true match into a pipe, beside the plocate process doing the same.
# Both sides must find the same true matches: the counts of every query (paths that
# differ only by case count once), the sets of every 8th query, and KorvexCmd's line
# count. A failed build, a failed search, a failed call or any difference fails the
# script with the reason, and no figure is printed for that tree. Figures are medians
# and 95th percentiles over all rounds.
# Usage: bench/search.sh [ENTRIES]   (KORVEX_BUILD selects the build folder; ROUNDS=5
# rounds per query in process and for plocate; KORVEX_ROUNDS=2 for the KorvexCmd process;
# TREES="tree usr" the trees to run, in that order: TREES=usr runs /usr alone and
# neither generates nor maps the generated tree; with the indexes built, a run takes
# about 10 minutes on a quiet two-core machine)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
entries=${1:-200000}
rounds=${ROUNDS:-5}
korvex_rounds=${KORVEX_ROUNDS:-2}
trees=${TREES:-tree usr}
case " $trees " in *" tree "*) with_tree=1 ;; *) with_tree=0 ;; esac

bash "$root/scripts/build.sh" "$build" >/dev/null
source "$root/scripts/wine-env.sh" "$build"
command -v plocate >/dev/null || { apt-get update -qq && apt-get install -y -qq plocate >/dev/null; }

source "$here/bench_tree.sh"
work="$build/bench-names"
mkdir -p "$work"
# Without the generated tree, P: is mapped to an empty folder.
tree="$work/no-tree"
if [ "$with_tree" = 1 ]; then tree=$(korvex_bench_tree "$build" "$entries"); else mkdir -p "$tree"; fi

# The trees as drives P: and Q:, under a persistent wineserver (each process starts fast).
korvex_bench_drives "$tree"
bench="$build/bench/search_bench.exe"
korvex="$build/cli/KorvexCmd.exe"

# Three scoped queries on the generated tree: its largest top folders.
tree_queries="$work/search-queries-tree.txt"
if [ "$with_tree" = 1 ]; then
  cp "$here/search_queries_tree.txt" "$tree_queries"
  mapfile -t top < <(find "$tree" -mindepth 1 -maxdepth 1 -type d -printf '%f\n' | while read -r d; do
    printf '%s\t%s\n' "$(find "$tree/$d" | wc -l)" "$d"
  done | sort -rn | cut -f2)
  printf 'report\t\t%s\nphoto\t.jpg\t%s\ne\t\t%s\n' "${top[0]}" "${top[1]:-${top[0]}}" "${top[2]:-${top[0]}}" >> "$tree_queries"
fi

run_tree() {
  local label=$1 linux=$2 letter=$3 queries=$4
  local data="$work/search-root-$letter" lists="$work/search-lists-$letter"
  if korvex_index_stale "$data" "$linux"; then
    rm -rf "$data"
    echo "indexing $linux as $letter:" >&2
    korvex_index "$korvex" --data-root "$(winepath -w "$data")" "$letter" >&2
    touch "$data.done"
  fi
  local folder
  folder=$(find "$data" -mindepth 1 -maxdepth 1 -name 'drv-*' -type d | head -1)
  [ -n "$folder" ] || { echo "search.sh: no drive folder in $data" >&2; exit 1; }
  updatedb --database-root "$linux" -o "$work/search-$letter.db" -l 0 --prunepaths "" --prunenames "" \
    --prunefs "" --prune-bind-mounts no
  rm -rf "$lists" && mkdir -p "$lists"
  wine "$bench" run "$(winepath -w "$folder")" "$letter" "$(winepath -w "$queries")" "$rounds" \
    "$(winepath -w "$lists")" > "$work/search-ours-$letter.txt"
  python3 "$here/search_plocate.py" "$work/search-$letter.db" "$linux" "$letter" "$queries" "$rounds" \
    "$korvex_rounds" "$lists" -- wine "$korvex" search --data-root "$(winepath -w "$data")" \
    > "$work/search-plocate-$letter.txt"
  echo "== $label ($(find "$linux" -xdev | wc -l) entries; $rounds rounds per query, $korvex_rounds for the" \
    "KorvexCmd process; times in ms)"
  python3 - "$queries" "$work/search-ours-$letter.txt" "$work/search-plocate-$letter.txt" "$lists" "$linux" \
    "$letter" <<'PY'
import os, sys
def fields(line):
    return dict(p.split("=", 1) for p in line.split() if "=" in p)
queries_file, ours_file, theirs_file, lists, linux, letter = sys.argv[1:7]
queries = [l.rstrip("\r\n") for l in open(queries_file, encoding="utf-8") if l.strip() and not l.startswith("#")]
ours = [fields(l) for l in open(ours_file) if l.startswith("id=")]
total = [fields(l) for l in open(ours_file) if l.startswith("all ")]
theirs = [fields(l) for l in open(theirs_file) if l.startswith("id=")]
start = [fields(l) for l in open(theirs_file) if l.startswith("start ")]
problems = []
if not (len(queries) == len(ours) == len(theirs)) or not total or not start:
    problems.append(f"{len(queries)} queries, {len(ours)} of ours, {len(theirs)} of plocate's: a side stopped early")
labels = []
for q, o, t in zip(queries, ours, theirs):
    words, ext, scope = (q.split("\t") + ["", "", ""])[:3]
    label = words + (f" [{ext}]" if ext else "") + (f" in {scope}" if scope else "")
    labels.append(label)
    # The counts of our two runs must agree; with plocate's the sets are compared below.
    if t["korvex_true"] != o["true"]:
        problems.append(f"{label!r}: true matches in process {o['true']}, KorvexCmd {t['korvex_true']}")
# The sets of every query. Linux allows names that Windows cannot hold (a part of the
# path ending in a dot or a blank, or holding a backslash); Wine shows them as other
# paths. Those are left out on both sides, and on ours also the paths that do not
# exist on Linux (what Wine made of them); both are counted and shown. Wine does not
# list a symbolic link whose target is missing: search_plocate.py leaves those out of
# plocate's side and counts them.
def unholdable(path):
    parts = path[len(linux.rstrip("/")) + 1:].split("/")
    return any(p.endswith(".") or p.endswith(" ") or "\\" in p for p in parts)
left_out_theirs, ghosts = set(), set()
for qid in range(len(ours)):
    name = f"ours-{qid}.txt"
    if not os.path.exists(os.path.join(lists, name)):
        problems.append(f"query {qid}: no list of ours")
        continue
    mine = {}
    for l in open(os.path.join(lists, name), encoding="utf-8", errors="surrogateescape"):
        l = l.rstrip("\n")
        if l:
            linux_path = linux.rstrip("/") + "/" + l[len(letter) + 2:].replace("\\", "/")
            mine[linux_path.lower()] = linux_path
    other = {l.rstrip("\n") for l in open(os.path.join(lists, f"plocate-{qid}.txt"), encoding="utf-8",
                                             errors="surrogateescape") if l.strip()}
    for p in [p for p in other if unholdable(p)]:
        other.discard(p)
        left_out_theirs.add(p)
    for low in [low for low in mine if low not in other and (unholdable(low) or not os.path.lexists(mine[low]))]:
        ghosts.add(mine.pop(low))
    if set(mine) != other:
        only_ours, only_theirs = sorted(set(mine) - other)[:3], sorted(other - set(mine))[:3]
        problems.append(f"query {qid}: the sets differ (only ours: {only_ours}; only plocate: {only_theirs})")
if problems:
    print("FAILED: the two sides do not agree; no figures:", file=sys.stderr)
    for p in problems:
        print("  " + p, file=sys.stderr)
    sys.exit(1)
def med(v):
    v = sorted(v); return v[(len(v) - 1) // 2]
print(f"{'query':30} {'true':>7} | {'ours':>7} {'p95':>7} {'plocate':>7} {'p95':>7} {'ratio':>5} | "
      f"{'Korvex':>7} {'plocate':>7} {'ratio':>5}")
work_ratios, e2e_ratios = [], []
for label, o, t in zip(labels, ours, theirs):
    om, tw, km, tm = float(o["total_median_ms"]), float(t["work_median_ms"]), float(t["korvex_median_ms"]), \
        float(t["median_ms"])
    wr = om / tw if tw > 0 else float("inf")
    er = km / tm if tm > 0 else float("inf")
    work_ratios.append(wr)
    e2e_ratios.append(er)
    print(f"{label[:30]:30} {int(o['true']):7d} | {om:7.2f} {float(o['total_p95_ms']):7.2f} {tw:7.2f} "
          f"{float(t['work_p95_ms']):7.2f} {wr:5.2f} | {km:7.1f} {tm:7.1f} {er:5.2f}")
s = start[0]
print(f"true matches: the same sets on all {len(labels)} queries (in process and plocate; KorvexCmd's count equal);"
      f" left out: {len(left_out_theirs)} plocate paths Windows cannot hold, {start[0].get('dangling', '0')} dangling"
      f" links (Wine does not list them),"
      f" {len(ghosts)} paths of ours that Wine made of them{(': ' + ', '.join(sorted(ghosts)[:3])) if ghosts else ''}")
print(f"(a) work alone, all rounds: ours median {float(total[0]['total_median_ms']):.2f} ms, "
      f"p95 {float(total[0]['total_p95_ms']):.2f} ms (engine alone: median {float(total[0]['engine_median_ms']):.2f}, "
      f"p95 {float(total[0]['engine_p95_ms']):.2f}); plocate less its start ({float(s['median_ms']):.2f} ms): "
      f"per-query medians {med([float(t['work_median_ms']) for t in theirs]):.2f} ms")
print(f"    work-alone ratio ours/plocate: median over queries {med(work_ratios):.2f}")
steps = {k: [float(o[k + "_median_ms"]) for o in ours] for k in ("engine", "paths", "rescore", "sort")}
print("    where our time goes (per-query medians; median over queries / slowest query): " +
      ", ".join(f"{k} {med(v):.2f} / {max(v):.2f} ms" for k, v in steps.items()))
print(f"(b) end to end (process start included), per-query medians: KorvexCmd "
      f"{med([float(t['korvex_median_ms']) for t in theirs]):.1f} ms, plocate {med([float(t['median_ms']) for t in theirs]):.1f} ms; "
      f"end-to-end ratio KorvexCmd/plocate: median over queries {med(e2e_ratios):.2f}")
PY
}

for t in $trees; do
  case $t in
    tree) run_tree "generated tree" "$tree" P "$tree_queries" ;;
    usr) run_tree "/usr" /usr Q "$here/search_queries_usr.txt" ;;
    *) echo "search.sh: unknown tree \"$t\" in TREES (tree, usr)" >&2; exit 2 ;;
  esac
done
