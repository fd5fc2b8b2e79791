#!/usr/bin/env bash
# Benchmark of content search, beside Recoll in the same run.
#
# Corpus (bench/content_corpus.py, kept in the build folder): the HTML and text files
# of this machine (at least 2,000, unpacked documentation included) plus generated
# plain text up to 100 MB. The corpus is mapped as drive K: and indexed by
# KorvexCmd index; Recoll indexes the same folder (recollindex with a configuration
# of its own, spelling dictionary off).
#
# Figures:
#   indexing   documents and MB of source files per second: ours over the content
#              stage alone (the line KorvexCmd prints for the content segments; the
#              name index is excluded), Recoll's over its whole recollindex run
#   latency    per query, the wall time of the process that prints the answer
#              (KorvexCmd search --content, recollq -b), median over every query, as
#              the user meets it; the same less each program's own start (a query for
#              a word in no document: the process, and for us the opening of the
#              index); our search in process (--timing: from the job's set-up to the
#              last line, snippets included); and what a KorvexCmd run that does
#              nothing (help) costs under Wine
#   agreement  for the single-word queries, our true matches against Recoll's
#              results: counts both ways with examples
# A failed step ends the script with "benchmark FAILED: ..." and no figures.
#
# Usage: bench/content.sh [CORPUS_MB] [QUERIES]   (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
corpus_mb=${1:-100}
query_count=${2:-42}
source "$here/bench_stats.sh"

bash "$root/scripts/build.sh" "$build" >/dev/null 2>&1 || bench_fail "the build failed"
source "$root/scripts/wine-env.sh" "$build"
command -v recollindex >/dev/null || { apt-get update -qq && apt-get install -y -qq recoll >/dev/null; } ||
  bench_fail "recoll cannot be installed"
source "$here/bench_tree.sh"

work="$build/bench-content"
mkdir -p "$work"
corpus="$work/corpus-$corpus_mb"
korvex_bench_make "$corpus" "the content corpus ($corpus_mb MB)" python3 "$here/content_corpus.py" corpus "$corpus" "$corpus_mb"
corpus=$(readlink -f "$corpus")
[ -f "$work/queries-$corpus_mb.txt" ] ||
  python3 "$here/content_corpus.py" queries "$corpus" "$query_count" >"$work/queries-$corpus_mb.txt"
documents=$(find "$corpus" -type f | wc -l)
corpus_bytes=$(find "$corpus" -type f -printf '%s\n' | awk '{s += $1} END {print s}')
corpus_mb_real=$(awk -v b="$corpus_bytes" 'BEGIN {printf "%.1f", b / 1e6}')

# The corpus as drive K: (Wine sees a new letter only after the wineserver restarts).
ln -sfn "$corpus" "$WINEPREFIX/dosdevices/k:"
trap 'wineserver -k 2>/dev/null || true; rm -f "$WINEPREFIX/dosdevices/k:"' EXIT
wineserver -k 2>/dev/null || true
wineserver -w 2>/dev/null || true
wineserver -p
cmd="$build/cli/KorvexCmd.exe"
data_root="Z:${work//\//\\}\\root"

# ---- indexing ----------------------------------------------------------------
rm -rf "$work/root" "$work/recoll"
bench_step line "KorvexCmd index K:" wine "$cmd" index --data-root "$data_root" K
ours_total=$bench_seconds
content_line=$(echo "$line" | grep 'content segments:' | tr -d ',') || bench_fail "no content line in: $line"
ours_indexed=$(echo "$content_line" | sed -n 's/.*indexed \([0-9]*\).*/\1/p')
ours_examined=$(echo "$content_line" | sed -n 's/.*examined \([0-9]*\).*/\1/p')
ours_skipped=$(echo "$content_line" | sed -n 's/.*skipped \([0-9]*\).*/\1/p')
ours_seconds=$(echo "$content_line" | sed -n 's/.* in \([0-9.]*\) s .*/\1/p')
[ -n "$ours_indexed" ] && [ -n "$ours_seconds" ] || bench_fail "cannot read the content line: $content_line"
bench_cross_check "documents examined for the content index against the corpus's files" "$ours_examined" "$documents"
# Skipped are only the files without text (HTML of markup alone, empty text), which
# the index line names; each must be indexed or skipped.
bench_cross_check "documents indexed and skipped against the corpus's files" "$((ours_indexed + ours_skipped))" "$documents"
echo "$line" | grep -q 'skipped.*no text' || [ "$ours_skipped" = 0 ] || bench_fail "documents skipped for another reason: $line"

mkdir -p "$work/recoll"
cat >"$work/recoll/recoll.conf" <<EOF
topdirs = $corpus
noaspell = 1
loglevel = 1
EOF
bench_step _ "recollindex" recollindex -c "$work/recoll" -z
recoll_seconds=$bench_seconds
# Recoll's own count: every document below the corpus.
bench_step recoll_all "recollq of every document" recollq -c "$work/recoll" -b -n 1000000 "dir:$corpus"
# (Recoll lists the folders as documents too: only the corpus's files count.)
find "$corpus" -type f | sed "s|^$corpus/||" | sort >"$work/files.txt"
recoll_indexed=$(printf '%s\n' "$recoll_all" | grep '^file://' | sed "s|^file://$corpus/||" | sort | comm -12 - "$work/files.txt" | wc -l)
# Recoll leaves out what it takes for binary or unreadable: up to 1 % is accepted.
bench_cross_check "documents in Recoll's index against the corpus's files (up to 1 % fewer)" "$recoll_indexed" "$documents" "$((documents / 100))"

# ---- queries -----------------------------------------------------------------
to_relative_ours() { tr -d '\r' | grep '^K:\\' | sed 's|^K:\\||; s|\\|/|g' | sort; }
to_relative_recoll() { grep '^file://' | sed "s|^file://$corpus/||" | sort; }
# Our search with its in-process time kept (stderr is shown as usual).
ours_search() {
  local rc=0
  wine "$cmd" search --data-root "$data_root" --content --timing -- "$@" 2>"$work/timing.txt" || rc=$?
  cat "$work/timing.txt" >&2
  return $rc
}
bench_process_start ours_noop 5 "KorvexCmd doing nothing" wine "$cmd" help
bench_process_start ours_start 5 "KorvexCmd start" --accept=1 wine "$cmd" search --data-root "$data_root" --content zzqxjv
bench_process_start recoll_start 5 "recollq start" recollq -c "$work/recoll" -b zzqxjv
column_reset
agree_lines=""
while IFS=$'\t' read -r kind text; do
  [ -n "$text" ] || continue
  ours_query=$text
  [ "$kind" = phrase ] && ours_query="\"$text\""
  bench_step ours "KorvexCmd search --content $ours_query" --accept=0,1 ours_search $ours_query
  column_add ours "$bench_seconds"
  in_process=$(tr -d '\r' <"$work/timing.txt" | sed -n 's/.*timing: \([0-9.]*\) ms.*/\1/p')
  [ -n "$in_process" ] || bench_fail "no timing line for $text"
  column_add ours_engine "$(awk -v m="$in_process" 'BEGIN {printf "%.6f", m / 1000}')"
  recoll_query=$text
  [ "$kind" = phrase ] && recoll_query="\"$text\""
  bench_step theirs "recollq $recoll_query" recollq -c "$work/recoll" -b -n 100000 "$recoll_query"
  column_add theirs "$bench_seconds"
  case $kind in
    rare|medium|common)
      printf '%s\n' "$ours" | to_relative_ours >"$work/ours.txt"
      printf '%s\n' "$theirs" | to_relative_recoll >"$work/theirs.txt"
      only_ours=$(comm -23 "$work/ours.txt" "$work/theirs.txt" | wc -l)
      only_theirs=$(comm -13 "$work/ours.txt" "$work/theirs.txt" | wc -l)
      both=$(comm -12 "$work/ours.txt" "$work/theirs.txt" | wc -l)
      agree_lines+=$(printf '  %-8s %-16s both %5d  only ours %5d  only Recoll %5d  %s | %s' "$kind" "$text" "$both" \
        "$only_ours" "$only_theirs" "$(comm -23 "$work/ours.txt" "$work/theirs.txt" | head -1)" \
        "$(comm -13 "$work/ours.txt" "$work/theirs.txt" | head -1)")$'\n'
      ;;
  esac
done <"$work/queries-$corpus_mb.txt"
column_less ours_work ours "$ours_start"
column_less theirs_work theirs "$recoll_start"

# ---- figures -----------------------------------------------------------------
echo "Content search benchmark: $documents documents, $corpus_mb_real MB ($(find "$corpus/real" -type f | wc -l) real HTML and text files of this machine, the rest generated); 2 shared cores: figures are noisy"
echo "Indexing (documents/s, MB of source files/s):"
printf '  %-40s %8.1f docs/s %7.2f MB/s  (%.1f s; whole index run %.1f s; %d without text skipped)\n' "KorvexCmd content stage" \
  "$(awk -v n="$ours_indexed" -v s="$ours_seconds" 'BEGIN {print n / s}')" \
  "$(awk -v b="$corpus_bytes" -v s="$ours_seconds" 'BEGIN {print b / 1e6 / s}')" "$ours_seconds" "$ours_total" "$ours_skipped"
printf '  %-40s %8.1f docs/s %7.2f MB/s  (%.1f s)\n' "recollindex (whole run)" \
  "$(awk -v n="$recoll_indexed" -v s="$recoll_seconds" 'BEGIN {print n / s}')" \
  "$(awk -v b="$corpus_bytes" -v s="$recoll_seconds" 'BEGIN {print b / 1e6 / s}')" "$recoll_seconds"
echo "  throughput ratio ours/Recoll: $(ratio "$recoll_seconds" "$ours_seconds") (above 1: faster)"
echo "Query latency over $(wc -l <"$work/queries-$corpus_mb.txt") queries (seconds, median / p90):"
printf '  %-40s %8.3f %8.3f\n' "KorvexCmd search --content" "$(column_figure ours median)" "$(column_figure ours p90)"
printf '  %-40s %8.3f %8.3f\n' "recollq -b" "$(column_figure theirs median)" "$(column_figure theirs p90)"
printf '  %-40s %8.3f %8.3f\n' "KorvexCmd in process (set-up to last line)" "$(column_figure ours_engine median)" "$(column_figure ours_engine p90)"
printf '  %-40s %8.3f %8.3f\n' "KorvexCmd less its start ($ours_start s)" "$(column_figure ours_work median)" "$(column_figure ours_work p90)"
printf '  %-40s %8.3f %8.3f\n' "recollq less its start ($recoll_start s)" "$(column_figure theirs_work median)" "$(column_figure theirs_work p90)"
echo "  a KorvexCmd run that does nothing (help) takes $ours_noop s under Wine; a search for a word in no document $ours_start s"
echo "  median ratio ours/Recoll: process $(ratio "$(column_figure ours median)" "$(column_figure theirs median)"), work alone $(ratio "$(column_figure ours_work median)" "$(column_figure theirs_work median)") (below 1: faster)"
echo "Agreement of single-word queries (documents; first example of each difference: ours only | Recoll only):"
printf '%s' "$agree_lines"
