# Sourced by the KorvexCmd script tests: running the program under Wine, and checks of
# its exit code and output. Needs KORVEX_CMD, WINE_RUN and WORK set.

failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# The Windows path (through Z:) of a Linux path.
win() { local p; p=$(readlink -f "$1"); echo "Z:${p//\//\\}"; }

# The build's Wine prefix: wine-run sources its environment with the build folder as argument.
wine_prefix() { sed -n 's/^source "[^"]*wine-env\.sh" "\(.*\)"$/\1\/wine/p' "$WINE_RUN"; }
# A drive letter the prefix does not map (a bench may have mapped Q: to a real tree).
unmapped_letter() {
  local prefix l
  prefix=$(wine_prefix)
  [ -n "$prefix" ] || return 1
  for l in q p o n m l; do
    [ -e "$prefix/dosdevices/$l:" ] || [ -L "$prefix/dosdevices/$l:" ] || { echo "${l^^}"; return 0; }
  done
  return 1
}

# Runs KorvexCmd with the given arguments, standard input from $STDIN (none by
# default) and the extra environment of $KORVEX_ENV; sets rc, out and err.
run_korvex() {
  env ${KORVEX_ENV:-} "$WINE_RUN" "$KORVEX_CMD" "$@" <"${STDIN:-/dev/null}" >"$WORK/out" 2>"$WORK/err"
  rc=$?
  out=$(tr -d '\r' <"$WORK/out")
  err=$(tr '\r' '\n' <"$WORK/err" | grep -v '^wine: ' || true)
}
expect_rc() { [ "$rc" = "$1" ] || fail "$2: exit code $rc, wanted $1; stdout: $out; stderr: $err"; }
expect_out() { grep -qE -- "$1" <<<"$out" || fail "$2: stdout lacks /$1/: $out"; }
expect_err() { grep -qiE -- "$1" <<<"$err" || fail "$2: stderr lacks /$1/: $err"; }
