#!/usr/bin/env bash
# KorvexCmd drives / index / find from the outside: exit codes, output and the
# files left in the data root, on the fixture drive V: of the test session.
# Usage: drives_cli_test.sh CASE   (environment: KORVEX_CMD, WINE_RUN, DRIVE_V, WORK)
# Exit 0 passed, 1 failed, 77 skipped (the case needs what this machine cannot do).
#
# A full or read-only data root: the cases full_root and read_only_root get one
# through KorvexCmd's test seam KORVEX_FILE_FAULT (the file layer fails as such a
# disk does), so they run on every machine; full_root_tmpfs and
# read_only_root_tmpfs use a real small tmpfs where mounting one is allowed.
set -uo pipefail
case_name=$1
: "${KORVEX_CMD:?}" "${WINE_RUN:?}" "${DRIVE_V:?}" "${WORK:?}"

source "$(dirname "${BASH_SOURCE[0]}")/cli_check.sh"

# Runs KorvexCmd (with the file fault of $fault, when set); sets rc, out and err.
fault=""
kc() { KORVEX_ENV=${fault:+KORVEX_FILE_FAULT=$fault} run_korvex "$@"; }

rm -rf "$WORK"
mkdir -p "$WORK"
mounted=""
cleanup() {
  chattr -i "$WORK/shut" 2>/dev/null
  if [ -n "$mounted" ]; then umount "$mounted" 2>/dev/null || umount -l "$mounted" 2>/dev/null; fi
}
trap cleanup EXIT

# The fixture drive V: holds a small tree of 8 entries (the root included).
fill_drive() {
  find "$DRIVE_V" -mindepth 1 -delete 2>/dev/null
  mkdir -p "$DRIVE_V/docs/sub" "$DRIVE_V/pictures"
  printf 'hello' >"$DRIVE_V/docs/a.txt"
  printf 'x' >"$DRIVE_V/docs/sub/b.html"
  printf 'y' >"$DRIVE_V/Ünï cödé.bin"
  printf 'z' >"$DRIVE_V/pictures/c.jpg"
}

root_dir=$WORK/root
root=$(win "$WORK")\\root

index_v() {
  kc index --data-root "$root" V
  expect_rc 0 "index V"
  expect_out '^V: 8 entries in [0-9]+\.[0-9]{3} s' "index V"
}

# Runs KorvexCmd as a user that folder permissions hold back: as root, without the
# capabilities that pass them (so that chmod 000 makes a folder unreadable).
kc_unprivileged() {
  local saved=$WINE_RUN
  if [ "$(id -u)" = 0 ]; then
    printf '#!/bin/sh\nexec setpriv --inh-caps=-dac_override,-dac_read_search --bounding-set=-dac_override,-dac_read_search "%s" "$@"\n' \
      "$saved" >"$WORK/unprivileged"
    chmod +x "$WORK/unprivileged"
    WINE_RUN=$WORK/unprivileged
  fi
  kc "$@"
  WINE_RUN=$saved
}

# A tmpfs of the given size as the data root's parent; false when mounting is not allowed.
mount_small() {
  mkdir -p "$WORK/mnt"
  mount -t tmpfs -o "size=$1" tmpfs "$WORK/mnt" 2>/dev/null || return 1
  mounted=$WORK/mnt
  root_dir=$WORK/mnt/root
  root=$(win "$WORK/mnt")\\root
}

case "$case_name" in
index_drives_find)
  fill_drive
  index_v
  [ -f "$root_dir/drv-0000/file2.idx" ] || fail "no record table in drv-0000"
  [ ! -e "$root_dir/vorturn.on" ] || fail "running marker left behind"
  kc drives --data-root "$root"
  expect_rc 0 "drives"
  expect_out '^V: +internal +present +drv-0000 +[0-9] +8 ' "drives"
  expect_out "^Data root: .*root$" "drives"
  kc find --data-root "$root" 'v:\docs\sub\b.html'
  expect_rc 0 "find"
  expect_out '^path +V:\\docs\\sub\\b\.html$' "find"
  expect_out '^extension +"htm"$' "find"
  expect_out '^size +1$' "find"
  kc find --data-root "$root" 'V:\Ünï cödé.bin'
  expect_rc 0 "find non-ASCII"
  expect_out '^path +V:\\Ünï cödé\.bin$' "find non-ASCII"
  kc find --data-root "$root" --list 'V:\'
  expect_rc 0 "find --list"
  [ "$(grep -c . <<<"$out")" -eq 7 ] || fail "find --list: not the 7 entries below the root: $out"
  expect_out '^V:\\docs\\sub\\b\.html$' "find --list"
  kc find --data-root "$root" --list 'V:\docs\sub'
  expect_rc 0 "find --list of a folder"
  [ "$(grep -c . <<<"$out")" -eq 1 ] || fail "find --list of docs\\sub: $out"
  kc find --data-root "$root" 'V:\docs\missing.txt'
  expect_rc 1 "find a missing path"
  expect_err 'not in the index' "find a missing path"
  # drives only looks: T: got no folder, so it has no index.
  [ ! -e "$root_dir/drv-0001" ] || fail "drives created a drive folder"
  kc find --data-root "$root" 'T:\x'
  expect_rc 2 "find on a drive not indexed yet"
  expect_err 'drive T: has no index in .*KorvexCmd index T builds it' "find on T:"
  # A read-only verb leaves every file as it was (file1.idx is not rewritten).
  before=$(ls -l --time-style=full-iso "$root_dir/drv-0000" | md5sum)
  kc search --data-root "$root" a.txt
  expect_rc 0 "search"
  after=$(ls -l --time-style=full-iso "$root_dir/drv-0000" | md5sum)
  [ "$before" = "$after" ] || fail "search changed the drive folder"
  kc check --data-root "$root" V
  expect_rc 0 "check of a sound index"
  expect_out '^V: sound: 8 records' "check of a sound index"
  # Only index makes a data root: the reading verbs name the root they looked at.
  for verb in "find T:\\x" "segments T" "search x"; do
    # shellcheck disable=SC2086
    kc $verb --data-root "$(win "$WORK")\\other"
    expect_rc 2 "$verb without a data root"
    expect_err 'no data root at ".*other" \(KorvexCmd index builds it\)' "$verb without a data root"
    [ ! -e "$WORK/other" ] || fail "$verb created the data root"
  done
  kc index --data-root "$(win "$WORK")\\other" V
  expect_rc 0 "index of V: alone"
  kc find --data-root "$(win "$WORK")\\other" 'T:\x'
  expect_rc 2 "find on a drive without folder"
  expect_err 'drive T: has no index in ' "find on a drive without folder"
  mkdir -p "$WORK/empty"
  kc search --data-root "$(win "$WORK")\\empty" x
  expect_rc 2 "search in an empty data root"
  expect_err 'data root ".*empty" holds no index \(KorvexCmd index builds it\)' "search in an empty data root"
  ;;

damaged_signature)
  fill_drive
  index_v
  # A copy of the drive's folder keeps the index; the original's signature is damaged.
  cp -r "$root_dir/drv-0000" "$root_dir/drv-0001"
  printf '\x01\x00\x00\x00\xff\xff' >"$root_dir/drv-0000/sig.dat"
  kc drives --data-root "$root"
  expect_rc 0 "drives with a damaged signature"
  expect_err 'drv-0000.*damaged signature' "drives with a damaged signature"
  expect_out '^V: +internal +present +drv-0001 +[0-9] +8 ' "the other folder still serves V:"
  # Reading verbs leave the damaged signature where it is.
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 0 "find through the other folder"
  [ "$(od -An -tx1 "$root_dir/drv-0000/sig.dat" | tr -d ' \n')" = "01000000ffff" ] ||
    fail "a reading verb changed the damaged signature"
  # A copied signature naming the volume of another folder is damage, never a second drive.
  rm -rf "$root_dir/drv-0002"
  cp -r "$root_dir/drv-0001" "$root_dir/drv-0002"
  kc search --data-root "$root" a.txt
  expect_rc 0 "search with a duplicate signature"
  [ "$(grep -c 'a\.txt' <<<"$out")" = 1 ] || fail "a hit listed twice: $out"
  expect_err 'drv-0002.*names the volume of another drive folder' "duplicate signature"
  rm -rf "$root_dir/drv-0002"
  # index repairs the damaged folder in place for a drive that needs one.
  rm -rf "$root_dir/drv-0001"
  kc index --data-root "$root" V
  expect_rc 0 "index repairs the damaged folder"
  expect_err 'drv-0000.*given a new one' "index repairs the damaged folder"
  [ ! -e "$root_dir/drv-0001" ] || fail "index made a new folder instead of repairing drv-0000"
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 0 "find after the repair"
  ;;

walk_left_out)
  fill_drive
  # A folder that cannot be listed, a file whose path has 272 characters, and a folder
  # of 258 characters whose entries all would have 260 or more.
  mkdir -p "$DRIVE_V/locked/inside"
  chmod 000 "$DRIVE_V/locked"
  part=$(printf 'd%.0s' {1..60})
  mkdir -p "$DRIVE_V/deep/$part/$part/$part/$part" "$DRIVE_V/deep2/$part/$part/$part/$part/abcde"
  touch "$DRIVE_V/deep/$part/$part/$part/$part/long-file-name-x.txt" "$DRIVE_V/deep2/$part/$part/$part/$part/abcde/x"
  kc_unprivileged index --data-root "$root" V
  chmod 755 "$DRIVE_V/locked"
  expect_rc 1 "index with parts left out"
  expect_out '^V: 20 entries in ' "index with parts left out"
  expect_err '^KorvexCmd index: V: skipped 1 unreadable folder and 2 paths of 260\+ characters; .*--verbose lists them' \
    "index with parts left out"
  grep -q 'left out "' <<<"$err" && fail "paths listed without --verbose: $err"
  chmod 000 "$DRIVE_V/locked"
  kc_unprivileged index --data-root "$root" --verbose V
  chmod 755 "$DRIVE_V/locked"
  expect_rc 1 "index --verbose with parts left out"
  expect_err 'left out "V:\\locked": .*(denied|access)' "--verbose names the unreadable folder"
  expect_err "left out \"V:.deep(.$part){4}.long-file-name-x\\.txt\": its path has 272 characters" \
    "--verbose names the long path"
  expect_err "left out \"V:.deep2(.$part){4}.abcde\": the paths of its entries would have 260" \
    "--verbose names the folder too deep to list"
  expect_err 'skipped 1 unreadable folder and 2 paths of 260\+ characters; the index leaves out what they hold$' \
    "--verbose summary"
  kc help index
  expect_out '^Exit codes: 0 every drive indexed completely; 1 .*left out' "help index"
  # Apart from what it had to leave out, the index is whole.
  kc check --data-root "$root" V
  expect_rc 0 "check after a walk with parts left out"
  rm -rf "$DRIVE_V/deep" "$DRIVE_V/deep2"
  kc index --data-root "$root" V
  expect_rc 0 "index of a tree without parts left out"
  grep -q 'skipped' <<<"$err" && fail "a complete walk reports skips: $err"
  ;;

root_not_created)
  # A data root that cannot be made: one line with the real reason, exit 2, nothing made.
  touch "$WORK/blocker"
  # A folder nobody may add to: immutable, which binds root too.
  mkdir -p "$WORK/shut"
  chattr +i "$WORK/shut" 2>/dev/null || { echo "no immutable folders here" >&2; exit 77; }
  long=$(win "$WORK")\\$(printf 'l%.0s' {1..300})
  none=$(unmapped_letter) || { echo "no unmapped drive letter in the prefix" >&2; exit 77; }
  while IFS='|' read -r path reason; do
    kc index --data-root "$path" V
    expect_rc 2 "data root $path"
    expect_err "^KorvexCmd index: the data root folder \".*\" cannot be created: $reason" "data root $path"
    [ "$(grep -c . <<<"$err")" = 1 ] || fail "data root $path: more than one line: $err"
  done <<TABLE
$(win "$WORK")\\blocker\\root|"[^"]*blocker" is a file, not a folder\$
$(win "$WORK")\\blocker|"[^"]*blocker" is a file, not a folder\$
$none:\\korvex-root|there is no drive $none:\$
$long|its path is longer than 259 characters\$
$(win "$WORK")\\shut\\root|access (is )?denied
TABLE
  [ -f "$WORK/blocker" ] || fail "the file in the way was changed"
  [ ! -e "$WORK/shut/root" ] || fail "a root was made in a folder that denies it"
  chattr -i "$WORK/shut"
  ;;

absent_drive)
  # A drive folder whose signature names a volume mounted nowhere: its drive is absent,
  # not damaged; searched only with --absent, its hits under its volume name.
  fill_drive
  index_v
  kc drives --data-root "$root"
  guid=$(awk '/^V:/ {print $NF}' <<<"$out")
  [[ "$guid" == *Volume\{* ]] || fail "no volume name for V: in: $out"
  cp -r "$root_dir/drv-0000" "$root_dir/drv-0001"
  # A stored text unit carries its low byte XORed into both of its bytes: flipping the
  # same bits in both changes that one letter of the volume name.
  absent=$(python3 - "$root_dir/drv-0001/sig.dat" "$guid" <<'PY'
import sys
path, guid = sys.argv[1], sys.argv[2]
data = bytearray(open(path, "rb").read())
i = guid.index("{") + 1
new = "0" if guid[i] != "0" else "1"
flip = ord(guid[i]) ^ ord(new)
data[6 + 2 * i] ^= flip
data[7 + 2 * i] ^= flip
open(path, "wb").write(data)
print(guid[:i] + new + guid[i + 1:])
PY
)
  kc drives --data-root "$root"
  expect_rc 0 "drives with an absent drive"
  grep -E '^- +- +absent +drv-0001 ' <<<"$out" | grep -qF "$absent" || fail "drives does not list the absent drive: $out"
  grep -qi 'damaged' <<<"$err" && fail "an absent drive called damaged: $err"
  kc search --data-root "$root" a.txt
  expect_rc 0 "search with an absent drive"
  [ "$(grep -c 'a\.txt' <<<"$out")" = 1 ] || fail "search without --absent: $out"
  expect_out '^V:\\docs\\a\.txt' "search with an absent drive"
  expect_err 'note: the index of .*Volume.* is not searched: its volume is not mounted \(--absent searches it\)' \
    "search with an absent drive"
  [ "$(grep -c 'not mounted' <<<"$err")" = 1 ] || fail "the absent drive is said more than once: $err"
  kc search --data-root "$root" --absent a.txt
  expect_rc 0 "search --absent"
  [ "$(grep -c 'a\.txt' <<<"$out")" = 2 ] || fail "search --absent: $out"
  grep -qF "$absent\\docs\\a.txt" <<<"$out" || fail "the absent drive's hit is not under its volume name: $out"
  expect_out '^V:\\docs\\a\.txt' "search --absent keeps the mounted drive's hit"
  grep -qE '^X:' <<<"$out" && fail "a made-up X: path: $out"
  # index of V: keeps its own folder; the absent drive's stays as it is.
  kc index --data-root "$root" V
  expect_rc 0 "index beside an absent drive"
  [ -e "$root_dir/drv-0001/sig.dat" ] || fail "index removed the absent drive's folder"
  ;;

concurrent_rebuild)
  # While one run rebuilds V:, a second index run is refused at once and a search
  # answers from the committed index, saying so.
  fill_drive
  index_v
  python3 - "$DRIVE_V/many" <<'PY'
import os, sys
for f in range(100):
    folder = os.path.join(sys.argv[1], "f%03d" % f)
    os.makedirs(folder)
    for i in range(600):
        open(os.path.join(folder, "n%04d.bin" % i), "wb").close()
PY
  "$WINE_RUN" "$KORVEX_CMD" index --data-root "$root" V >"$WORK/first.out" 2>"$WORK/first.err" </dev/null &
  first=$!
  # The work folder appears when the first run holds the drive and starts its walk.
  while kill -0 "$first" 2>/dev/null && [ ! -d "$root_dir/drv-0000/tmp-rebuild" ]; do sleep 0.05; done
  kc index --data-root "$root" V
  second_rc=$rc second_err=$err
  kc search --data-root "$root" a.txt
  if ! kill -0 "$first" 2>/dev/null; then
    wait "$first"
    rm -rf "$DRIVE_V/many"
    echo "the first index run ended before the others could meet it" >&2
    exit 77
  fi
  expect_rc 0 "search during a rebuild"
  expect_out '^V:\\docs\\a\.txt' "search during a rebuild"
  expect_err 'note: the index of V: is being rebuilt by another run; the answers come from its index as last committed' \
    "search during a rebuild"
  rc=$second_rc err=$second_err
  expect_rc 2 "a second index run"
  expect_err 'V: another index run holds the drive .*nothing was done' "a second index run"
  wait "$first"
  [ $? = 0 ] || fail "the first index run failed: $(cat "$WORK/first.err")"
  grep -q '^V: 60,109 entries' "$WORK/first.out" || fail "first run: $(cat "$WORK/first.out")"
  rm -rf "$DRIVE_V/many"
  ;;

content_progress)
  # A content stage that cannot write its segment (a folder stands where its work file
  # goes): the new name index stays, and content answers say how far the content index
  # has come instead of a silent empty answer.
  fill_drive
  index_v
  mkdir "$root_dir/drv-0000/file8.tmp"
  kc index --data-root "$root" V
  expect_rc 2 "index whose content stage fails"
  expect_err 'V: a content segment cannot be written' "index whose content stage fails"
  kc search --data-root "$root" --content hello
  expect_rc 1 "content search of an incomplete content index"
  expect_err 'note: the content index of V: is incomplete: 0 of 2 documents indexed' \
    "content search of an incomplete content index"
  kc search --data-root "$root" a.txt
  expect_rc 0 "name search beside an incomplete content index"
  rmdir "$root_dir/drv-0000/file8.tmp"
  kc index --data-root "$root" V
  expect_rc 0 "index after the content stage can write again"
  kc search --data-root "$root" --content hello
  expect_rc 0 "content search of a complete content index"
  expect_out '^V:\\docs\\a\.txt' "content search of a complete content index"
  grep -q 'incomplete' <<<"$err" && fail "a complete content index said incomplete: $err"
  ;;

kill_commit)
  # A rebuild killed after its commit record: readers answer from the new index
  # without writing; the next index finishes the move.
  fill_drive
  index_v
  mkdir -p "$root_dir/drv-0000/tmp-rebuild"
  # A second index run in another data root gives a complete new index to commit.
  printf 'n' >"$DRIVE_V/docs/new.txt"
  kc index --data-root "$(win "$WORK")\\other" V
  expect_rc 0 "index into the other root"
  cp "$WORK/other/drv-0000/"file[0-9]*.* "$root_dir/drv-0000/tmp-rebuild/"
  # The commit record as a run writes it just before moving the files in.
  ( cd "$root_dir/drv-0000/tmp-rebuild" && ls ) >"$WORK/names"
  python3 - "$root_dir/drv-0000/commit.dat" "$WORK/names" <<'PY'
import struct, sys
names = [n.strip() for n in open(sys.argv[2]) if n.strip()]
body = b"KXCM" + struct.pack("<I", len(names))
for n in names:
    body += struct.pack("<H", len(n)) + n.encode("utf-16-le")
h = 2166136261
for b in body:
    h = ((h ^ b) * 16777619) & 0xFFFFFFFF
open(sys.argv[1], "wb").write(body + struct.pack("<I", h))
PY
  # Half moved: the record table is new, the rest still waits.
  mv "$root_dir/drv-0000/tmp-rebuild/file2.idx" "$root_dir/drv-0000/file2.idx"
  kc search --data-root "$root" new.txt
  expect_rc 0 "search during an unfinished commit"
  expect_out 'new\.txt' "search during an unfinished commit"
  expect_err 'committed but not all its files were moved in' "search during an unfinished commit"
  [ -e "$root_dir/drv-0000/commit.dat" ] || fail "a search finished the commit"
  kc check --data-root "$root" V
  expect_rc 0 "check during an unfinished commit"
  kc drives --data-root "$root"
  expect_rc 0 "drives"
  [ -e "$root_dir/drv-0000/commit.dat" ] || fail "drives finished the commit"
  rm -f "$DRIVE_V/docs/new.txt"
  kc index --data-root "$root" V
  expect_rc 0 "index after an unfinished commit"
  [ ! -e "$root_dir/drv-0000/commit.dat" ] || fail "commit record left"
  [ ! -e "$root_dir/drv-0000/tmp-rebuild" ] || fail "work folder left"
  kc check --data-root "$root" V
  expect_rc 0 "check after the rebuild"
  ;;

damaged_segments)
  fill_drive
  index_v
  seg="$root_dir/drv-0000/file7-0000.dat"
  cp "$seg" "$WORK/seg.saved"
  for damage in truncate zero; do
    cp "$WORK/seg.saved" "$seg"
    size=$(stat -c %s "$seg")
    if [ $damage = truncate ]; then truncate -s $((size / 4)) "$seg"; else head -c "$size" /dev/zero >"$seg"; fi
    kc segments --data-root "$root" V
    expect_rc 2 "segments with a $damage segment"
    expect_out 'damaged' "segments with a $damage segment"
    expect_err 'file7-0000\.dat is damaged' "segments with a $damage segment"
    kc check --data-root "$root" V
    expect_rc 2 "check with a $damage segment"
    expect_out 'V: file7-0000\.dat: ' "check with a $damage segment"
    kc search --data-root "$root" a.txt
    expect_err 'V: file7-0000\.dat is damaged' "search with a $damage segment"
  done
  # A damaged content segment: a content search says so; a name search reads no
  # content segment and neither looks at it nor speaks of it.
  cp "$WORK/seg.saved" "$seg"
  cseg=$(ls "$root_dir"/drv-0000/file8-*.dat 2>/dev/null | head -1)
  [ -n "$cseg" ] || fail "the drive has no content segment"
  truncate -s $(($(stat -c %s "$cseg") - 4)) "$cseg"
  kc search --data-root "$root" a.txt
  expect_rc 0 "name search with a damaged content segment"
  expect_out 'a\.txt' "name search with a damaged content segment"
  ! grep -qi 'damaged' <<<"$err" || fail "a name search spoke of a content segment: $err"
  kc search --data-root "$root" --content hello
  expect_err "V: $(basename "$cseg" .dat)\.dat is damaged" "content search with a damaged content segment"
  # A name segment under a content segment's name.
  cp "$WORK/seg.saved" "$seg"
  mv "$seg" "$root_dir/drv-0000/file8-0007.dat"
  kc segments --data-root "$root" V
  expect_rc 2 "segments with a swapped segment"
  expect_err 'file8-0007\.dat is damaged: holds a name segment' "swapped segment"
  kc check --data-root "$root" V
  expect_rc 2 "check with a swapped segment"
  expect_out 'names name segment 0, which does not exist' "check with a swapped segment"
  # A damaged record table: search says so and exits 2.
  index_v
  truncate -s 3 "$root_dir/drv-0000/file2.idx"
  kc search --data-root "$root" a.txt
  expect_rc 2 "search with a damaged record table"
  expect_err 'V: file2\.idx is damaged' "search with a damaged record table"
  ;;


damaged_dataroot_list)
  # The prefix's own remembered-root list, damaged; restored afterwards.
  prefix=$(wine_prefix)
  [ -n "$prefix" ] || { echo "FAIL: cannot find the Wine prefix in $WINE_RUN" >&2; exit 1; }
  list_dir="$prefix/drive_c/ProgramData/iKorvex"
  [ -d "$prefix/drive_c/ProgramData" ] || { echo "no ProgramData in the prefix" >&2; exit 77; }
  # Every place the root may land in; whatever this case creates there goes again.
  candidates=("$prefix/drive_c/ProgramData/Korvex.dat" "$PWD/Korvex.dat")
  for link in "$prefix"/dosdevices/?:; do candidates+=("$(readlink -f "$link")/Korvex.dat"); done
  existing=()
  for c in "${candidates[@]}"; do [ -e "$c" ] && existing+=("$c"); done
  mkdir -p "$list_dir"
  [ -f "$list_dir/dataroot.txt" ] && cp "$list_dir/dataroot.txt" "$WORK/dataroot.txt.saved"
  printf '\x01\x02*?<>|\xff\r\n' >"$list_dir/dataroot.txt"
  # Reading verbs leave the list as it is; only index rewrites it.
  kc drives
  cmp -s "$list_dir/dataroot.txt" <(printf '\x01\x02*?<>|\xff\r\n') || fail "drives rewrote dataroot.txt"
  expect_rc 2 "drives with a damaged dataroot.txt and no root yet"
  expect_err 'there is no data root at .*KorvexCmd index builds it' "drives with a damaged dataroot.txt and no root yet"
  fill_drive
  # Index says it cannot use the remembered root, builds one in the default place
  # and remembers that instead.
  kc index V
  expect_rc 0 "index with a damaged dataroot.txt"
  expect_err 'remembered data root .* cannot be used' "index with a damaged dataroot.txt"
  kc drives
  expect_rc 0 "drives with the rewritten list"
  chosen=$(sed -n 's/^Data root: //p' <<<"$out" | tr -d '\r')
  [ -n "$chosen" ] || fail "no data root chosen"
  remembered=$(iconv -f UTF-16 -t UTF-8 "$list_dir/dataroot.txt" | tr -d '\r\n')
  [ "${remembered}Korvex.dat" = "$chosen" ] || fail "dataroot.txt holds \"$remembered\" for the root \"$chosen\""
  expect_out '^V: ' "drives after index V"
  # Later runs take the remembered root without a note.
  grep -qi 'cannot be used' <<<"$err" && fail "second run still complains: $err"
  rm -f "$list_dir/dataroot.txt"
  [ -f "$WORK/dataroot.txt.saved" ] && cp "$WORK/dataroot.txt.saved" "$list_dir/dataroot.txt"
  for c in "${candidates[@]}"; do
    [ -e "$c" ] || continue
    keep=""
    for e in "${existing[@]}"; do [ "$e" = "$c" ] && keep=1; done
    [ -z "$keep" ] && rm -rf "$c"
  done
  ;;

missing_files)
  fill_drive
  index_v
  rm "$root_dir/drv-0000/file3.dat"
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 2 "find with file3.dat missing"
  expect_err 'incomplete: missing file3\.dat' "find with file3.dat missing"
  rm "$root_dir/drv-0000/file2.idx"
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 2 "find with no record table"
  expect_err 'not built' "find with no record table"
  kc drives --data-root "$root"
  expect_rc 0 "drives with missing files"
  expect_out '^V: +internal +present +drv-0000 +[0-9] +- ' "drives with missing files"
  index_v
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 0 "find after the rebuild"
  ;;

full_root | full_root_tmpfs)
  if [ "$case_name" = full_root_tmpfs ]; then
    mount_small 1200k || { echo "cannot mount a small file system here" >&2; exit 77; }
  fi
  fill_drive
  index_v
  before=$(md5sum "$root_dir"/drv-0000/file*.* | md5sum)
  # Fill what is left of the file system, or let every write fail as on a full disk.
  if [ -n "$mounted" ]; then dd if=/dev/zero of="$WORK/mnt/filler" bs=4k 2>/dev/null; else fault=disk-full; fi
  printf 'more' >"$DRIVE_V/docs/new.txt"
  kc index --data-root "$root" V
  expect_rc 2 "index into a full data root"
  expect_err 'V: the name index cannot be written .*previous index of the drive is kept' "index into a full root"
  after=$(md5sum "$root_dir"/drv-0000/file*.* | md5sum)
  [ "$before" = "$after" ] || fail "the index changed after a failed build"
  ls "$root_dir/drv-0000" | grep -qE '^(tmp-|bk-|.*\.tmp$)' && fail "work files left: $(ls "$root_dir/drv-0000")"
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 0 "find in the kept index"
  # A drive that needs a new folder cannot get its signature written.
  kc index --data-root "$root" U
  expect_rc 2 "new drive in a full root"
  expect_err 'signature in .* cannot be written' "new drive in a full root"
  # drives only looks: a full root is listed as any other.
  kc drives --data-root "$root"
  expect_rc 0 "drives in a full root"
  expect_out '^V: +internal +present +drv-0000 +[0-9] +8 ' "drives in a full root"
  ;;

read_only_root | read_only_root_tmpfs)
  if [ "$case_name" = read_only_root_tmpfs ]; then
    mount_small 2m || { echo "cannot mount a small file system here" >&2; exit 77; }
  fi
  fill_drive
  index_v
  if [ -n "$mounted" ]; then
    mount -o remount,ro "$WORK/mnt" || { echo "cannot remount read-only" >&2; exit 77; }
  else
    fault=read-only
  fi
  kc index --data-root "$root" V
  expect_rc 2 "index into a read-only root"
  expect_err 'cannot be written' "index into a read-only root"
  # drives only looks, so a read-only root is listed as any other.
  kc drives --data-root "$root"
  expect_rc 0 "drives on a read-only root"
  expect_out '^V: +internal +present +drv-0000 +[0-9] +8 ' "drives on a read-only root"
  kc find --data-root "$root" 'V:\docs\a.txt'
  expect_rc 0 "find reads a read-only root"
  expect_out '^path +V:\\docs\\a\.txt$' "find reads a read-only root"
  ;;

bad_fault_setting)
  fault=bogus
  kc drives --data-root "$root"
  expect_rc 2 "an unknown file fault"
  expect_err 'KORVEX_FILE_FAULT must be' "an unknown file fault"
  ;;

usage)
  for args in "index 12" "index V: --bogus" "find" "find a b" "drives extra" "index --data-root" "find --data-root="; do
    # shellcheck disable=SC2086
    kc $args
    expect_rc 2 "KorvexCmd $args"
    expect_err '^Usage: KorvexCmd (index|find|drives)' "KorvexCmd $args"
  done
  none=$(unmapped_letter) || { echo "no unmapped drive letter in the prefix" >&2; exit 77; }
  kc index --data-root "$root" "$none"
  expect_rc 2 "index of a letter without volume"
  expect_err "$none: is not a mounted" "index of a letter without volume"
  kc help
  expect_out 'drives \[--data-root DIR\]' "help"
  expect_out 'index \[--data-root DIR\] \[--verbose\] \[LETTER...\]' "help"
  expect_out 'find \[--data-root DIR\] \[--list\] PATH' "help"
  # Every verb explains itself, the same way by "help VERB" and by "VERB --help".
  for verb in drives index find segments search tabs text; do
    kc help "$verb"
    expect_rc 0 "help $verb"
    expect_out "^Usage: KorvexCmd $verb " "help $verb"
    expect_out '^Options:' "help $verb"
    help_text=$out
    kc "$verb" --help
    expect_rc 0 "$verb --help"
    [ "$out" = "$help_text" ] || fail "$verb --help differs from help $verb"
  done
  kc help search
  for topic in '--ext LIST ' 'blanks, commas or semicolons' '--in FOLDER .*Windows folder path with its drive letter' \
    '--scores .*engine score' '--near ' '--count ' '\*\.ext'; do
    expect_out "$topic" "help search explains $topic"
  done
  kc help bogus
  expect_rc 2 "help of an unknown verb"
  expect_err 'unknown verb "bogus"' "help of an unknown verb"
  ;;

*)
  echo "unknown case $case_name" >&2
  exit 2
  ;;
esac

if [ "$failures" -gt 0 ]; then
  exit 1
fi
echo "passed: $case_name"
