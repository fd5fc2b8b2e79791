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
  prefix=$(sed -n 's/^export WINEPREFIX="\(.*\)"$/\1/p' "$WINE_RUN")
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
  fill_drive
  kc index V
  kc drives
  expect_rc 0 "drives with a damaged dataroot.txt"
  expect_err 'remembered data root .* cannot be used' "drives with a damaged dataroot.txt"
  chosen=$(sed -n 's/^Data root: //p' <<<"$out" | tr -d '\r')
  [ -n "$chosen" ] || fail "no data root chosen"
  remembered=$(iconv -f UTF-16 -t UTF-8 "$list_dir/dataroot.txt" | tr -d '\r\n')
  [ "${remembered}Korvex.dat" = "$chosen" ] || fail "dataroot.txt holds \"$remembered\" for the root \"$chosen\""
  # A second run takes the remembered root without a note.
  kc drives
  expect_rc 0 "drives with the rewritten list"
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
  kc index --data-root "$root" Q
  expect_rc 2 "index of a letter without volume"
  expect_err 'Q: is not a mounted' "index of a letter without volume"
  kc help
  expect_out 'drives \[--data-root DIR\]' "help"
  expect_out 'index \[--data-root DIR\] \[LETTER...\]' "help"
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
