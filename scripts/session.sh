# Sourced by the scripts: a persistent wineserver (so that each Windows process
# starts in milliseconds) and a virtual display for window tests.
# Needs scripts/wine-env.sh sourced first.

# Fixture drives: T:, U: and V: are folders of the build (build/drives/t ...), so that
# tests can index whole volumes they fill themselves. Wine sees a new drive letter
# only from the next wineserver start, so the links are made before it starts.
KORVEX_FIXTURE_DRIVES="t u v"

korvex_map_drives() {
  local build=$1 d
  for d in $KORVEX_FIXTURE_DRIVES; do
    mkdir -p "$build/drives/$d"
    if [ "$(readlink "$WINEPREFIX/dosdevices/$d:" 2>/dev/null)" != "$build/drives/$d" ]; then
      rm -f "$WINEPREFIX/dosdevices/$d:"
      ln -s "$build/drives/$d" "$WINEPREFIX/dosdevices/$d:"
    fi
  done
}

korvex_session_start() {
  local build=$1
  korvex_map_drives "$build"
  if [ -z "${DISPLAY:-}" ] && command -v Xvfb >/dev/null; then
    local n
    for n in $(seq 91 120); do
      [ -e "/tmp/.X$n-lock" ] && continue
      Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >/dev/null 2>&1 &
      KORVEX_XVFB_PID=$!
      export DISPLAY=":$n"
      break
    done
  fi
  # A wineserver left from an earlier run would not see new drive letters.
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  wineserver -p
  # One quick process brings the prefix's services up before the first timed test.
  wine cmd /c exit >/dev/null 2>&1 || true
}

korvex_session_stop() {
  wineserver -k 2>/dev/null || true
  if [ -n "${KORVEX_XVFB_PID:-}" ]; then
    kill "$KORVEX_XVFB_PID" 2>/dev/null || true
  fi
}
