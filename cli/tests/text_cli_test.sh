#!/usr/bin/env bash
# KorvexCmd text through the extraction queue: RTF converted by the extractor thread,
# a type that goes to Textor and gets no text, and --in-process. Case name in $1.
set -u
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
source "$here/cli_check.sh"
mkdir -p "$WORK"

case "$1" in
  rtf)
    printf '{\\rtf1\\ansi\\ansicpg1252 Caf\\'"'"'e9 \\u8364? total\\par second line\\par}' >"$WORK/letter.rtf"
    run_korvex text --verbose "$(win "$WORK/letter.rtf")"
    expect_rc 0 "rtf"
    expect_out "^Café € total$" "rtf"
    expect_out "^second line$" "rtf"
    expect_err "^route: rtf \(queued\)$" "rtf"
    expect_err "route: rtf \(queued\); 25 units" "rtf"
    # Without --verbose nothing is said about a complete text.
    run_korvex text "$(win "$WORK/letter.rtf")"
    expect_rc 0 "rtf quiet"
    [ -z "$err" ] || fail "rtf quiet: stderr: $err"
    ;;
  textor)
    # No filter or converter serves .doc here: Textor runs and answers no text, which
    # is said with its reason; the block file is gone afterwards.
    printf 'not really a document' >"$WORK/memo.doc"
    run_korvex text --verbose "$(win "$WORK/memo.doc")"
    expect_rc 1 "doc"
    expect_err "route: textor \(queued\)" "doc"
    expect_err "no converter or filter gives text" "doc"
    run_korvex text --in-process "$(win "$WORK/memo.doc")"
    expect_rc 1 "doc in process"
    expect_err "not read in process" "doc in process"
    ;;
  *) fail "unknown case $1" ;;
esac
exit $((failures > 0))
