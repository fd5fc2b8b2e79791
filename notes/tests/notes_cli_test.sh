#!/usr/bin/env bash
# KorvexCmd notes from the outside: exit codes, output, and the store it leaves.
# Usage: notes_cli_test.sh CASE   (environment: KORVEX_CMD, WINE_RUN, WORK)
set -uo pipefail
case_name=$1
: "${KORVEX_CMD:?}" "${WINE_RUN:?}" "${WORK:?}"

source "$(dirname "${BASH_SOURCE[0]}")/../../cli/tests/cli_check.sh"

rm -rf "$WORK"
mkdir -p "$WORK/store"
store=$(win "$WORK/store")

# Runs KorvexCmd notes on the work store; sets rc, out and err.
kn() { run_korvex notes --folder "$store" "$@"; }

case $case_name in
round_trip)
  kn list
  expect_rc 1 "list of a store that does not exist yet"
  expect_err 'no notes' "list of a store that does not exist yet"
  [ -e "$WORK/store/file2.dat" ] && fail "a reader created the store"

  kn add 'Grüße, 中文 😀'
  expect_rc 0 "add"; [ "$out" = 0 ] || fail "add printed '$out', wanted 0"
  printf 'first line\nsecond line\n' >"$WORK/stdin.txt"
  STDIN=$WORK/stdin.txt kn add -
  expect_rc 0 "add from stdin"; [ "$out" = 1 ] || fail "add from stdin printed '$out'"
  printf 'x' >"$WORK/referenced file.txt"
  kn add-file "$(win "$WORK/referenced file.txt")"
  expect_rc 0 "add-file"
  # A 3 x 2 RGB picture as PNG.
  python3 - "$WORK/p.png" <<'PY'
import struct, sys, zlib
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff)
rows = b"".join(b"\0" + bytes([10, 20, 30] * 3) for _ in range(2))
png = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", 3, 2, 8, 2, 0, 0, 0)) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")
open(sys.argv[1], "wb").write(png)
PY
  kn add-picture "$(win "$WORK/p.png")"
  expect_rc 0 "add-picture"; [ "$out" = 3 ] || fail "add-picture printed '$out'"
  printf 'not a picture' >"$WORK/bad.png"
  kn add-picture "$(win "$WORK/bad.png")"
  expect_rc 2 "add-picture of a non-picture"; expect_err 'not a picture' "add-picture of a non-picture"
  kn add-file "$(win "$WORK/missing.txt")"
  expect_rc 2 "add-file of a missing file"; expect_err 'cannot find' "add-file of a missing file"

  kn show 0
  expect_rc 0 "show 0"
  cmp -s "$WORK/out" <(printf 'Grüße, 中文 😀') || fail "show 0 does not give the text back exactly: $(od -c "$WORK/out" | head -3)"
  kn show 1
  cmp -s "$WORK/out" <(printf 'first line\nsecond line') || fail "show 1 does not give the stdin text back: $(od -c "$WORK/out" | head -3)"
  kn show 3
  expect_rc 0 "show picture"; expect_out '^picture 3 x 2, [0-9]+ bytes PNG$' "show picture"
  kn show 9
  expect_rc 1 "show of a missing note"; expect_err 'no note 9' "show of a missing note"

  kn colour 0 FF8000
  expect_rc 0 "colour"
  kn edit 0 'edited text'
  expect_rc 0 "edit"; [ "$out" = 4 ] || fail "edit printed '$out', wanted the new index 4"
  kn edit 2 'no'
  expect_rc 2 "edit of a file note"; expect_err 'only text notes' "edit of a file note"
  kn delete 1
  expect_rc 0 "delete"
  kn delete 1
  expect_rc 1 "delete twice"
  kn list
  expect_rc 0 "list"
  [ "$(wc -l <<<"$out")" = 3 ] || fail "list shows $(wc -l <<<"$out") notes, wanted 3: $out"
  expect_out $'^2\tfile\tdefault\t.*referenced file\.txt$' "list of the file note"
  expect_out $'^3\tpicture\tdefault\t.*\t\\[picture 3 x 2\\]$' "list of the picture note"
  expect_out $'^4\ttext\tFF8000\t.*\tedited text$' "list of the edited note (its colour kept)"

  before=$(stat -c %s "$WORK/store/file9.dat")
  kn compact
  expect_rc 0 "compact"; expect_err 'compacted from' "compact"
  [ "$(stat -c %s "$WORK/store/file9.dat")" -lt "$before" ] || fail "compact did not shrink the data file"
  kn show 4
  [ "$out" = 'edited text' ] || fail "after compact, note 4 reads '$out'"

  kn export "$(win "$WORK/export.txt")"
  expect_rc 0 "export"
  head -c 3 "$WORK/export.txt" | od -An -tx1 | grep -q 'ef bb bf' || fail "export has no UTF-8 mark"
  grep -q 'edited text' "$WORK/export.txt" || fail "export lacks the edited note"
  grep -q '\[text\]  \[#FF8000\]' "$WORK/export.txt" || fail "export lacks the colour of the text note"
  grep -q 'referenced file.txt' "$WORK/export.txt" || fail "export lacks the file note"
  ;;
damaged)
  for i in 0 1 2; do kn add "note $i"; done
  kn list   # a reader: no backup generation is made
  kn add "note 3"   # a writer's start: generation 5 holds notes 0-2
  truncate -s 60 "$WORK/store/file9.dat"
  cp "$WORK/store/file9.dat" "$WORK/cut.dat"
  kn list
  expect_rc 2 "list of a damaged store"
  expect_err 'damaged' "list of a damaged store"
  expect_err 'generation 5' "list of a damaged store"
  kn add "more"
  expect_rc 2 "add to a damaged store"
  cmp -s "$WORK/store/file9.dat" "$WORK/cut.dat" || fail "a failed open changed the data file"
  kn --salvage list
  expect_rc 0 "salvage list"; expect_err '3 notes could not be read' "salvage list"
  kn restore
  expect_rc 0 "restore"
  ls "$WORK/store"/file9.dat.damaged-* >/dev/null 2>&1 || fail "restore did not keep the damaged data file"
  kn list
  expect_rc 0 "list after restore"
  [ "$(wc -l <<<"$out")" = 3 ] || fail "after restore the list shows: $out"
  kn restore
  expect_rc 2 "restore of a sound store"; expect_err 'not damaged' "restore of a sound store"
  ;;
usage)
  for args in "" "frobnicate" "show" "show x" "show -1" "colour 0 12345G" "edit 0" "delete 1 2" "--bogus list" "restore 9"; do
    # shellcheck disable=SC2086
    kn $args
    expect_rc 2 "notes $args"
    expect_err 'Usage: KorvexCmd notes|restore' "notes $args"
  done
  ;;
*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac
[ "$failures" = 0 ] && echo "PASS $case_name"
exit $((failures > 0))
