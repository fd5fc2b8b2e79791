#!/usr/bin/env bash
# Benchmark of the HTML text extraction: html_to_text against Debian's html2text over
# the same real pages found on this machine (HTML files under /usr/share and /usr/lib,
# at least 20 MB; when the machine has fewer, the set is repeated and that is said).
#
# Usage: bash bench/html_text.sh [PASSES]    (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=${KORVEX_BUILD:-$root/build}
passes=${1:-5}
want_bytes=$((20 * 1000 * 1000))

# Build only the benchmark (the rest of the tree need not be built for it).
bash "$root/scripts/setup.sh" "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target html_text_bench > "$build/html_text_bench.log" 2>&1 || { cat "$build/html_text_bench.log" >&2; exit 2; }

if ! command -v html2text >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y html2text >/dev/null
fi

# Gather the pages in a stable order.
work="$build/bench-html"
mkdir -p "$work"
find /usr/share /usr/lib -xdev \( -name '*.html' -o -name '*.htm' \) -type f -size +0 -print 2>/dev/null |
  LC_ALL=C sort > "$work/found.txt"
found_bytes=$(tr '\n' '\0' < "$work/found.txt" | du -cb --files0-from=- | tail -1 | cut -f1)
if [ "$found_bytes" -eq 0 ]; then
  echo "no HTML pages found under /usr/share and /usr/lib" >&2
  exit 2
fi
: > "$work/pages.txt"
copies=0
total=0
while [ "$total" -lt "$want_bytes" ]; do
  cat "$work/found.txt" >> "$work/pages.txt"
  total=$((total + found_bytes))
  copies=$((copies + 1))
done
count=$(wc -l < "$work/pages.txt")
echo "pages: $(wc -l < "$work/found.txt") files, $found_bytes bytes found under /usr/share and /usr/lib"
if [ "$copies" -gt 1 ]; then
  echo "fewer than $want_bytes bytes on this machine: the set is repeated $copies times ($count pages, $total bytes)"
fi
# The same list with the paths as Wine sees them (drive Z: is the Linux root).
sed -e 's|/|\\|g' -e 's|^|Z:|' "$work/pages.txt" > "$work/pages-wine.txt"

echo
echo "html_to_text (best of $passes passes):"
korvex=$("$build/wine-run" "$build/bench/html_text_bench.exe" "Z:$(echo "$work/pages-wine.txt" | sed 's|/|\\|g')" "$passes")
echo "$korvex"
strip_mbs=$(echo "$korvex" | awk '/^strip/ {print $4}')
full_mbs=$(echo "$korvex" | awk '/^full/ {print $4}')

echo
echo "html2text $(html2text -version 2>&1 | head -1 | awk '{print $NF}') (best of $passes passes, 50 pages per process, output to /dev/null):"
best=""
for _ in $(seq "$passes"); do
  start=$(date +%s.%N)
  tr '\n' '\0' < "$work/pages.txt" | xargs -0 -n 50 html2text -utf8 -nobs -o /dev/null 2>/dev/null || true
  end=$(date +%s.%N)
  best=$(awk -v s="$start" -v e="$end" -v b="$best" 'BEGIN { t = e - s; print (b == "" || t < b) ? t : b }')
done
awk -v t="$best" -v bytes="$total" -v strip="$strip_mbs" -v full="$full_mbs" 'BEGIN {
  mbs = bytes / 1e6 / t
  printf "html2text %.3f s  %.1f MB/s\n\n", t, mbs
  printf "ratio strip/html2text: %.1f x   full/html2text: %.1f x   (target: at least 5 x)\n", strip / mbs, full / mbs
}'
