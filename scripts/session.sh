# Sourced by the scripts: a persistent wineserver (so that each Windows process
# starts in milliseconds) and a virtual display for window tests.
# Needs scripts/wine-env.sh sourced first.

korvex_session_start() {
  local build=$1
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
