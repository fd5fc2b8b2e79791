#!/usr/bin/env bash
# KorvexCmd search --content from the outside, on the fixture drive U: of the test
# session: the documents that hold the words, each with its snippet line, and exit 1
# for a word in no document.
# Usage: content_cli_test.sh   (environment: KORVEX_CMD, WINE_RUN, DRIVE_U, WORK)
set -uo pipefail
: "${KORVEX_CMD:?}" "${WINE_RUN:?}" "${DRIVE_U:?}" "${WORK:?}"

source "$(dirname "${BASH_SOURCE[0]}")/cli_check.sh"

rm -rf "$WORK"
mkdir -p "$WORK"
find "$DRIVE_U" -mindepth 1 -delete 2>/dev/null
mkdir -p "$DRIVE_U/docs"
printf '<html><body><p>Tracing with ptrace is powerful, said the kernel hacker!</p></body></html>' >"$DRIVE_U/docs/page.html"
printf 'The ptrace call lets one process observe another.\r\n' >"$DRIVE_U/docs/notes.txt"
printf 'nothing of note: only trace and race here.\r\n' >"$DRIVE_U/docs/other.txt"
# Documents that give no text: read once, they leave the content index complete.
: >"$DRIVE_U/docs/empty.xml"
: >"$DRIVE_U/docs/empty.txt"
printf '<?xml version="1.0"?><root/>' >"$DRIVE_U/docs/markup.xml"
root=$(win "$WORK")\\root

run_korvex index --data-root "$root" U
expect_rc 0 "index U"
expect_out 'skipped 3: no text' "the documents without text are named"

run_korvex search --data-root "$root" --content ptrace
expect_rc 0 "a word two documents hold"
[ "$(grep -c '^U:' <<<"$out")" = 2 ] || fail "two documents, one path line each: $out"
grep -q 'other.txt' <<<"$out" && fail "other.txt holds no ptrace: $out"
expect_out '^U:\\docs\\page\.html$' "path line"
expect_out '^    Tracing with ptrace is powerful, said the kernel hacker' "snippet line under the path"
expect_out '^    The ptrace call lets one process observe another\.$' "snippet of the text file"
grep -q $'\e' <<<"$out" && fail "a pipe gets no colour codes: $out"
grep -q 'incomplete' <<<"$err" && fail "documents without text leave the content index complete: $err"
run_korvex find --data-root "$root" 'U:\docs\empty.xml'
expect_out '^summary flags .* no-text' "an empty document is remembered as one without text"

run_korvex search --data-root "$root" --content 'trace race'
expect_rc 0 "two words"
expect_out 'other\.txt' "other.txt holds both words"

run_korvex search --data-root "$root" --content xyzzyplugh
expect_rc 1 "a word in no document"
[ -z "$out" ] || fail "nothing printed for a word in no document: $out"
expect_err 'no indexed document holds every word' "a word in no document"

run_korvex search --data-root "$root" --content --count ptrace
expect_rc 0 "count"
[ "$out" = 2 ] || fail "count of ptrace: $out"

exit $((failures > 0))
