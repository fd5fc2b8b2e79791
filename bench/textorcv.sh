#!/usr/bin/env bash
# Benchmark of TextorCv.dll, the converter library Textor loads, beside Debian's own
# tools in the same run. TextorCv is driven through textorcv_bench, which loads the
# library and calls Proc1 exactly as Textor does (in one process, as Textor serves
# one request after another).
#
# The documents: the PDFs of this machine (under /usr/share and /usr/lib) and, when
# there are fewer than 10, generated ones up to 10 more; Office, OpenDocument and EPUB
# files made from real texts of /usr/share/doc with Debian's tools: pandoc (docx, odt,
# epub, pptx), python3-openpyxl (xlsx) and python3-odf (ods, odp).
#
# 1. Agreement, once: words of our text beside pdftotext's (PDF) and beside an
#    independent ZIP+XML reading of every other file (textorcv_words.py); recall and
#    precision per document, target at least 0.99 on every file.
# 2. Throughput, ROUNDS rounds, medians: PDF pages per second through TextorCv under
#    Wine beside native pdftotext over the same files (one process per file, as it is
#    used), target at least 0.5 times pdftotext; and documents per second for the
#    other formats.
# A failed build, a document either side cannot read, or a failed tool stops the
# script with the reason and no figures.
#
# Usage: bash bench/textorcv.sh   (KORVEX_BUILD selects the build folder, ROUNDS the rounds)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
rounds=${ROUNDS:-5}

source "$here/bench_stats.sh"
fail() { bench_fail "textorcv: $*"; }
trap 'fail "a command failed at line $LINENO"' ERR

bash "$root/scripts/build.sh" "$build" >"$build/textorcv_bench_build.log" 2>&1 ||
  fail "the build failed (see $build/textorcv_bench_build.log)"
dll="$build/cli/TextorCv.dll"
bench="$build/bench/textorcv_bench.exe"
[ -f "$dll" ] && [ -f "$bench" ] || fail "TextorCv.dll or textorcv_bench.exe was not built"

# Debian's tools and Python modules (Debian's own python3, where apt installs them).
py=/usr/bin/python3
want=()
command -v pdftotext >/dev/null || want+=(poppler-utils)
command -v pdfinfo >/dev/null || want+=(poppler-utils)
command -v pandoc >/dev/null || want+=(pandoc)
[ -x "$py" ] || want+=(python3)
"$py" -c 'import openpyxl' 2>/dev/null || want+=(python3-openpyxl)
"$py" -c 'import odf' 2>/dev/null || want+=(python3-odf)
if ((${#want[@]})); then
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${want[@]}" >/dev/null ||
    fail "cannot install ${want[*]}"
fi

source "$root/scripts/wine-env.sh" "$build"
wineserver -p 2>/dev/null || true  # already running is fine
trap 'wineserver -k 2>/dev/null || true' EXIT
wine_path() { sed -e 's|/|\\|g' -e 's|^|Z:|'; }
now() { date +%s.%N; }

work="$build/bench-textorcv"
rm -rf "$work"
mkdir -p "$work/corpus" "$work/ours" "$work/ref"

# --- The documents.
find /usr/share /usr/lib -xdev -name '*.pdf' -type f -size +0 2>/dev/null | LC_ALL=C sort >"$work/pdf-found.txt"
found_pdfs=$(wc -l <"$work/pdf-found.txt")
generate=0
[ "$found_pdfs" -ge 10 ] || generate=10
# Real texts: the largest README and changelog-free text files of /usr/share/doc.
find /usr/share/doc -xdev -type f \( -name 'README*' -o -name 'copyright' -o -name '*.txt' \) \
  ! -name '*.gz' -size +4k -size -200k 2>/dev/null | LC_ALL=C sort | awk 'NR % 7 == 1' | head -12 >"$work/texts.txt"
[ -s "$work/texts.txt" ] || fail "no texts found under /usr/share/doc"
mapfile -t texts <"$work/texts.txt"
"$py" "$here/textorcv_corpus.py" "$work/corpus" "$generate" "${texts[@]}" 2>"$work/corpus.err" ||
  fail "making the documents failed: $(tail -3 "$work/corpus.err")"
for md in "$work"/corpus/md/*.md; do
  base=$(basename "$md" .md)
  for ext in docx odt epub pptx; do
    pandoc -f markdown -t "$ext" -o "$work/corpus/docs/$base.$ext" "$md" 2>>"$work/pandoc.log" ||
      fail "pandoc could not write $base.$ext"
  done
done
{ cat "$work/pdf-found.txt"; find "$work/corpus/docs" -name '*.pdf' | LC_ALL=C sort; } >"$work/pdfs.txt"
find "$work/corpus/docs" -type f ! -name '*.pdf' | LC_ALL=C sort >"$work/office.txt"
cat "$work/pdfs.txt" "$work/office.txt" >"$work/all.txt"
pdf_count=$(wc -l <"$work/pdfs.txt")
office_count=$(wc -l <"$work/office.txt")
pages=0
while IFS= read -r pdf; do
  n=$(pdfinfo "$pdf" 2>/dev/null | sed -n 's/^Pages: *//p')
  [ -n "$n" ] || fail "pdfinfo cannot read $pdf"
  pages=$((pages + n))
done <"$work/pdfs.txt"

# --- 1. Agreement.
wine_path <"$work/all.txt" >"$work/all-wine.txt"
wine_path <"$work/pdfs.txt" >"$work/pdfs-wine.txt"
wine_path <"$work/office.txt" >"$work/office-wine.txt"
bench_step dumped "our extraction" wine "$bench" dump "$(echo "$dll" | wine_path)" \
  "$(echo "$work/all-wine.txt" | wine_path)" "$(echo "$work/ours" | wine_path)"
i=0
while IFS= read -r pdf; do
  pdftotext "$pdf" "$work/ref/$i.txt" 2>>"$work/pdftotext.log" || fail "pdftotext failed on $pdf"
  i=$((i + 1))
done <"$work/pdfs.txt"
agreement_rc=0
"$py" "$here/textorcv_words.py" "$work/all.txt" "$work/ours" "$work/ref" >"$work/words.txt" || agreement_rc=$?
[ "$agreement_rc" -le 1 ] || fail "the word comparison failed: $(tail -3 "$work/words.txt")"
identical=0
i=0
while IFS= read -r pdf; do
  cmp -s "$work/ours/$i.txt" "$work/ref/$i.txt" && identical=$((identical + 1))
  i=$((i + 1))
done <"$work/pdfs.txt"

# --- 2. Throughput.
ours_pdf="" theirs_pdf="" ours_office=""
for _ in $(seq "$rounds"); do
  bench_step out "TextorCv over the PDFs" wine "$bench" time "$(echo "$dll" | wine_path)" \
    "$(echo "$work/pdfs-wine.txt" | wine_path)"
  ours_pdf+="$(echo "$out" | field seconds)"$'\n'
  start=$(now)
  while IFS= read -r pdf; do
    pdftotext "$pdf" /dev/null 2>>"$work/pdftotext.log" || fail "pdftotext failed on $pdf"
  done <"$work/pdfs.txt"
  theirs_pdf+="$(echo "$(now) - $start" | bc -l)"$'\n'
  bench_step out "TextorCv over the Office files" wine "$bench" time "$(echo "$dll" | wine_path)" \
    "$(echo "$work/office-wine.txt" | wine_path)"
  ours_office+="$(echo "$out" | field seconds)"$'\n'
done
o=$(printf '%s' "$ours_pdf" | median)
t=$(printf '%s' "$theirs_pdf" | median)
oo=$(printf '%s' "$ours_office" | median)

echo "documents: $pdf_count PDFs ($found_pdfs found on this machine, $generate generated; $pages pages),"
echo "           $office_count Office/OpenDocument/EPUB files made from $(wc -l <"$work/texts.txt") texts of /usr/share/doc"
echo "timing: median of $rounds rounds (the machine is shared: figures are noisy)"
echo
echo "1. word agreement (target: recall and precision at least 0.99 on every file):"
sed -n '/^summary:/,$p' "$work/words.txt"
echo "  PDF text byte-identical to pdftotext: $identical of $pdf_count"
grep 'BELOW' "$work/words.txt" | sed 's/^/  /' || true
echo "  (per file: $work/words.txt)"
echo
echo "2. throughput:"
printf '  PDF   TextorCv under Wine (in process)   %8.3f s  %7.1f pages/s\n' "$o" "$(echo "$pages / $o" | bc -l)"
printf '  PDF   pdftotext native (a process a file) %7.3f s  %7.1f pages/s\n' "$t" "$(echo "$pages / $t" | bc -l)"
printf '  other TextorCv under Wine (in process)   %8.3f s  %7.1f documents/s\n' "$oo" \
  "$(echo "$office_count / $oo" | bc -l)"
echo
printf 'ratio: TextorCv PDF pages/s / pdftotext pages/s = %.2f   (target: at least 0.5)\n' "$(echo "$t / $o" | bc -l)"
