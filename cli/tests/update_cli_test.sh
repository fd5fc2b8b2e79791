#!/usr/bin/env bash
# KorvexCmd update from the outside, on the fixture drive V: of the test session, over
# names that a Windows program reaches in more than one way on this file system:
# names equal but for case (files and folders, a file beside a folder), a folder whose
# name ends in a dot beside one without, names with characters Windows does not allow
# (':', and a '\' that no path can name), a name ending in a blank, links to a folder
# and to nothing, and paths at the 259-unit limit and beyond. Right after KorvexCmd index, update must find nothing to do,
# and again after that; a change to one of two twins changes that one only.
# Usage: update_cli_test.sh   (environment: KORVEX_CMD, WINE_RUN, DRIVE_V, WORK)
# Exit 0 passed, 1 failed.
set -uo pipefail
: "${KORVEX_CMD:?}" "${WINE_RUN:?}" "${DRIVE_V:?}" "${WORK:?}"

source "$(dirname "${BASH_SOURCE[0]}")/cli_check.sh"

rm -rf "$WORK"
mkdir -p "$WORK"
root=$(win "$WORK")\\root

find "$DRIVE_V" -mindepth 1 -delete 2>/dev/null
cd "$DRIVE_V" || exit 1
mkdir -p inc Sys sys org/apache org/apache. deep pod
# Twins in a folder large enough that a sort of equal keys may swap them, one pair of
# them a file beside a folder.
for i in $(seq 1 40); do printf '%s' "$i" >"inc/filler-$i.h"; done
printf 'upper' >inc/xt_MARK.h
printf 'lower case' >inc/xt_mark.h
printf 'E' >inc/ipt_ECN.h
printf 'e, longer' >inc/ipt_ecn.h
printf 'T' >inc/ipt_TTL.h
printf 't, longer still' >inc/ipt_ttl.h
printf 'a file' >Pod
printf 'in the folder' >pod/in.txt
printf 'u' >Sys/upper.txt
printf 'l' >sys/lower.txt
printf 'p' >org/apache/plain.pom
printf 'dotted' >org/apache./dotted.pom
for i in 1 2 3 4 5 6; do printf '%s' "$i" >"org/Locale::Maketext::Guts$i.3pm.gz"; done
printf 'b' >'trail '
# A name with a backslash: listed, but every path with it names something else.
printf 'x' >'deep/system-systemd\x2dcryptsetup.slice'
ln -s ../org deep/to-folder
ln -s nowhere deep/dangling
# A chain of folders that ends just under the path limit, and a name that would pass it.
long=deep
while [ ${#long} -lt 230 ]; do long=$long/folder-of-twenty-un; done
mkdir -p "$long"
printf 'fits' >"$long/$(printf 'f%.0s' $(seq 1 $((254 - 3 - ${#long}))))"
printf 'too long' >"$long/$(printf 'g%.0s' $(seq 1 40))"
cd - >/dev/null || exit 1

run_korvex index --data-root "$root" V
# The over-long name and the backslash name are left out of the index: index and
# update both say so, with exit 1 (an incomplete index, no failure).
expect_rc 1 "index V"
expect_err 'V: skipped 1 path of 260\+ characters and 1 name with a \\ or /' "index V"
for round in 1 2; do
  run_korvex update --data-root "$root" V
  expect_rc 1 "update $round of an unchanged tree"
  expect_out '^V: 0 added, 0 removed, 0 changed in [0-9]+\.[0-9]{3} s' "update $round of an unchanged tree"
  expect_err 'V: 2 entries on disk are not indexed' "update $round of an unchanged tree"
  expect_err 'x2dcryptsetup.slice: not indexed' "update $round of an unchanged tree"
  grep -qiE 'could not' <<<"$err" && fail "update $round of an unchanged tree: $err"
done

# One twin grows: that one changes, nothing is added or removed.
printf 'upper, and now longer' >"$DRIVE_V/inc/xt_MARK.h"
run_korvex update --data-root "$root" V
expect_rc 1 "update after a twin changed"
expect_out '^V: 0 added, 0 removed, 1 changed' "update after a twin changed"
run_korvex update --data-root "$root" V
expect_out '^V: 0 added, 0 removed, 0 changed' "update after the change was applied"

# A folder that cannot be listed is named with its reason, and the exit code says so.
if [ "$(id -u)" != 0 ]; then
  chmod 000 "$DRIVE_V/sys"
  run_korvex update --data-root "$root" V
  chmod 755 "$DRIVE_V/sys"
  expect_rc 1 "update with an unreadable folder"
  expect_err 'V: .*sys: folder could not be listed' "update with an unreadable folder"
fi

find "$DRIVE_V" -mindepth 1 -delete 2>/dev/null
[ "$failures" -eq 0 ] || exit 1
echo "passed"
