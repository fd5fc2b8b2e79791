#!/usr/bin/env bash
# KorvexCmd over TextorCv.dll end to end: drive V: holds one document of each kind the
# library reads, KorvexCmd index reads their text through Textor and the library, and
# search --content finds each document first by a word of its body.
# Environment: KORVEX_CMD, WINE_RUN, DRIVE_V, FIXTURES (the tests' documents), WORK.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/../../../cli/tests/cli_check.sh"
: "${KORVEX_CMD:?}" "${WINE_RUN:?}" "${DRIVE_V:?}" "${FIXTURES:?}" "${WORK:?}"
rm -rf "$WORK"
mkdir -p "$WORK"

# Each document and a word found only in its body.
documents=(plain.pdf:portable sample.docx:Quarterly sample.xlsx:Revenue sample.pptx:openingslide
           sample.odt:spanned sample.epub:firstread)
find "$DRIVE_V" -mindepth 1 -delete 2>/dev/null
mkdir -p "$DRIVE_V/docs"
for pair in "${documents[@]}"; do cp "$FIXTURES/${pair%%:*}" "$DRIVE_V/docs/"; done

root=$(win "$WORK/root")
run_korvex index --data-root "$root" V
expect_rc 0 "index V"
expect_out "^V: 1 content segments: documents examined ${#documents[@]}, indexed ${#documents[@]}, skipped 0" "index V"

for pair in "${documents[@]}"; do
  file=${pair%%:*} word=${pair#*:}
  run_korvex search --data-root "$root" --content "$word"
  expect_rc 0 "search --content $word"
  first=$(head -1 <<<"$out")
  [ "$first" = "V:\\docs\\$file" ] || fail "search --content $word: first result is '$first', wanted V:\\docs\\$file; all: $out"
done
exit $((failures > 0))
