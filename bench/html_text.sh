#!/usr/bin/env bash
# Benchmark of the HTML text extraction beside Debian's html2text over the same real
# pages of this machine (HTML files under /usr/share and /usr/lib; PAGES_DIR names
# another folder). Both sides read every page from disk and pay the whole
# bytes-to-text path.
#
# First the results are cross-checked, once over the distinct pages: our text of each
# page (html_text_bench dump) beside html2text's, word counts compared per page
# within the tolerance html_words.py states, and the glued tokens counted (two words
# of separate blocks run together). Then the timing, ROUNDS rounds, medians over all
# of them:
#   (a) work alone: our html_file_to_text in process over the set (at least 20 MB;
#       the distinct pages repeated when there are fewer) beside html2text over the
#       same list, 50 pages per process, less the process starts, priced by
#       html2text on an empty page in the same round;
#   (b) end to end: one process per page over a sample of the pages, KorvexCmd text
#       under Wine beside html2text, process starts included.
# A failed build, a page either side cannot read, a non-zero exit or a word-count
# mismatch beyond the tolerance stops the script with the reason and no figures.
#
# Usage: bash bench/html_text.sh   (KORVEX_BUILD selects the build folder, ROUNDS the
# rounds, SAMPLE the pages of the end-to-end measure)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
rounds=${ROUNDS:-5}
sample_size=${SAMPLE:-100}
want_bytes=$((20 * 1000 * 1000))
batch=50

source "$here/bench_stats.sh"
fail() { bench_fail "html_text: $*"; }
trap 'fail "a command failed at line $LINENO"' ERR

bash "$root/scripts/setup.sh" "$build" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target html_text_bench KorvexCmd >"$build/html_text_bench.log" 2>&1 ||
  fail "the build failed (see $build/html_text_bench.log)"
command -v html2text >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq html2text >/dev/null ||
  fail "html2text cannot be installed"

source "$root/scripts/wine-env.sh" "$build"
wineserver -p 2>/dev/null || true  # already running is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
bench="$build/bench/html_text_bench.exe"
korvex="$build/bin/KorvexCmd.exe"
[ -f "$korvex" ] || korvex=$(find "$build" -name KorvexCmd.exe | head -1)
[ -f "$korvex" ] || fail "KorvexCmd.exe was not built"
wine_path() { sed -e 's|/|\\|g' -e 's|^|Z:|'; }
now() { date +%s.%N; }

work="$build/bench-html"
rm -rf "$work"
mkdir -p "$work/ours" "$work/ref"
if [ -n "${PAGES_DIR:-}" ]; then
  find "$PAGES_DIR" \( -name '*.html' -o -name '*.htm' \) \( -type f -o -type l \) -print | LC_ALL=C sort >"$work/found.txt"
  where=$PAGES_DIR
else
  find /usr/share /usr/lib -xdev \( -name '*.html' -o -name '*.htm' \) -type f -size +0 -print 2>/dev/null |
    LC_ALL=C sort >"$work/found.txt"
  where="/usr/share and /usr/lib"
fi
pages=$(wc -l <"$work/found.txt")
[ "$pages" -gt 0 ] || fail "no HTML pages found under $where"
# (A page that cannot be read is counted as empty here; the cross-check stops on it.)
found_bytes=$( (tr '\n' '\0' <"$work/found.txt" | du -cbL --files0-from=- 2>/dev/null || true) | tail -1 | cut -f1)

# --- Cross-check, once over the distinct pages (not timed).
wine_path <"$work/found.txt" >"$work/found-wine.txt"
wine "$bench" dump "$(echo "$work/found-wine.txt" | wine_path)" "$(echo "$work/ours" | wine_path)" >/dev/null ||
  fail "our extraction failed (message above)"
i=0
while IFS= read -r page; do
  rc=0
  html2text -utf8 -nobs "$page" >"$work/ref/$i.txt" 2>"$work/html2text.err" || rc=$?
  [ "$rc" -eq 0 ] || fail "html2text exited with $rc on $page $(head -1 "$work/html2text.err")"
  i=$((i + 1))
done <"$work/found.txt"
python3 "$here/html_words.py" "$work/found.txt" "$work/ours" "$work/ref" >"$work/check.txt" ||
  fail "the cross-check with html2text failed (details above)"

# --- The timed set: the distinct pages, repeated up to 20 MB.
: >"$work/pages.txt"
copies=0
total=0
while [ "$total" -lt "$want_bytes" ]; do
  cat "$work/found.txt" >>"$work/pages.txt"
  total=$((total + found_bytes))
  copies=$((copies + 1))
done
count=$(wc -l <"$work/pages.txt")
wine_path <"$work/pages.txt" >"$work/pages-wine.txt"
processes=$(((count + batch - 1) / batch))
: >"$work/empty.html"

# The end-to-end sample: pages spread evenly over the distinct ones that have text.
step=$(((pages + sample_size - 1) / sample_size))
awk -v step="$step" 'NR % step == 1 || step == 1' "$work/found.txt" | while IFS= read -r page; do
  n=$(grep -nxF -- "$page" "$work/found.txt" | head -1 | cut -d: -f1)
  if [ -s "$work/ours/$((n - 1)).txt" ]; then echo "$page"; fi
done >"$work/sample.txt"
sample=$(wc -l <"$work/sample.txt")
[ "$sample" -gt 0 ] || fail "no page of the sample has text"

ours_whole="" ours_strip="" theirs_total="" theirs_start="" e2e_ours="" e2e_theirs="" korvex_start=""
for r in $(seq "$rounds"); do
  # (a) ours in process; its per-round lines.
  out=$(wine "$bench" time "$(echo "$work/pages-wine.txt" | wine_path)" 1) || fail "html_text_bench failed"
  ours_whole+="$(echo "$out" | field whole)"$'\n'
  ours_strip+="$(echo "$out" | field strip)"$'\n'
  units=$(echo "$out" | field units)
  # (a) html2text over the same list, and the price of its process start.
  start=$(now)
  # html2text reports pages it cannot decode on stderr; that goes to a file.
  tr '\n' '\0' <"$work/pages.txt" | xargs -0 -n "$batch" html2text -utf8 -nobs -o /dev/null 2>>"$work/html2text.log" ||
    fail "html2text exited with an error (see $work/html2text.log)"
  theirs_total+="$(echo "$(now) - $start" | bc -l)"$'\n'
  start=$(now)
  for _ in $(seq 20); do html2text -utf8 -nobs -o /dev/null "$work/empty.html" || fail "html2text failed on an empty page"; done
  theirs_start+="$(echo "($(now) - $start) / 20" | bc -l)"$'\n'
  # (b) one process per page.
  start=$(now)
  while IFS= read -r page; do
    wine "$korvex" text --in-process "$(echo "$page" | wine_path)" >/dev/null 2>"$work/korvex.err" ||
      fail "KorvexCmd text failed on $page: $(head -1 "$work/korvex.err")"
  done <"$work/sample.txt"
  e2e_ours+="$(echo "$(now) - $start" | bc -l)"$'\n'
  # The price of starting KorvexCmd under Wine, on an empty page (it exits 1: no text).
  start=$(now)
  for _ in 1 2 3 4 5; do
    rc=0
    wine "$korvex" text --in-process "$(echo "$work/empty.html" | wine_path)" >/dev/null 2>&1 || rc=$?
    [ "$rc" -le 1 ] || fail "KorvexCmd text failed on an empty page (exit $rc)"
  done
  korvex_start+="$(echo "($(now) - $start) / 5" | bc -l)"$'\n'
  start=$(now)
  while IFS= read -r page; do
    html2text -utf8 -nobs "$page" >/dev/null 2>>"$work/html2text.log" || fail "html2text failed on $page"
  done <"$work/sample.txt"
  e2e_theirs+="$(echo "$(now) - $start" | bc -l)"$'\n'
done

whole=$(printf '%s' "$ours_whole" | median)
strip=$(printf '%s' "$ours_strip" | median)
theirs=$(printf '%s' "$theirs_total" | median)
start_price=$(printf '%s' "$theirs_start" | median)
theirs_work=$(echo "$theirs - $processes * $start_price" | bc -l)
e2e_o=$(printf '%s' "$e2e_ours" | median)
e2e_t=$(printf '%s' "$e2e_theirs" | median)
korvex_start_price=$(printf '%s' "$korvex_start" | median)
sample_bytes=$(tr '\n' '\0' <"$work/sample.txt" | du -cbL --files0-from=- | tail -1 | cut -f1)
mb=$(echo "$total / 1000000" | bc -l)

echo "pages: $pages files, $found_bytes bytes under $where"
if [ "$copies" -gt 1 ]; then echo "timed set: the pages repeated $copies times ($count pages, $total bytes)"; fi
echo "cross-check with html2text: $(head -1 "$work/check.txt")"
sed -n '2p' "$work/check.txt"
echo "timing: median of $rounds rounds (the machine is shared: figures are noisy)"
echo
echo "(a) work alone, $count pages, $(printf '%.1f' "$mb") MB, every page read from disk:"
printf '  ours     html_file_to_text in process  %8.3f s  %7.1f MB/s  (%s text units)\n' "$whole" \
  "$(echo "$mb / $whole" | bc -l)" "$units"
printf '  html2text                              %8.3f s  %7.1f MB/s  (%.3f s in all, less %d process starts of %.4f s)\n' \
  "$theirs_work" "$(echo "$mb / $theirs_work" | bc -l)" "$theirs" "$processes" "$start_price"
printf '  ours, html_to_text alone on decoded text (strip only, not comparable)  %.3f s  %.1f MB/s\n' "$strip" \
  "$(echo "$mb / $strip" | bc -l)"
echo
echo "(b) end to end, one process per page, $sample pages ($sample_bytes bytes):"
printf '  ours     KorvexCmd text under Wine  %8.3f s  (%.1f ms a page, of which %.1f ms starting the process)\n' \
  "$e2e_o" "$(echo "$e2e_o * 1000 / $sample" | bc -l)" "$(echo "$korvex_start_price * 1000" | bc -l)"
printf '  html2text                           %8.3f s  (%.1f ms a page)\n' "$e2e_t" "$(echo "$e2e_t * 1000 / $sample" | bc -l)"
echo
printf 'ratio (a) work alone, html2text time / ours: %.1f x   (target: at least 5 x)\n' "$(echo "$theirs_work / $whole" | bc -l)"
printf 'ratio (b) end to end, html2text time / ours: %.2f x\n' "$(echo "$e2e_t / $e2e_o" | bc -l)"
