#!/usr/bin/env bash
# Benchmark of the web digest: latency from request to reply through Netpick (the
# web-fetch client thread, the shared block, the download, decoding and the digest)
# against a loopback server, beside curl fetching the same page from the same server
# in the same run. The first request includes Netpick's start; then ROUNDS warm
# requests. Target: warm median at most 2 x curl's median + 5 ms.
#
# Spans: work alone is our request-to-reply in process beside curl's own transfer time
# (time_total: its process start excluded); end to end is our first request (Netpick's
# start included) beside curl as a whole process. Cross-checks: every request gives a
# digest with one Netpick, and curl receives exactly the page served. A failed step
# ends the script with "benchmark FAILED: <reason>" and exit code 1, and no figure.
#
# Usage: bash bench/web_digest.sh [ROUNDS]    (KORVEX_BUILD selects the build folder)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")
build=$(realpath -m "${KORVEX_BUILD:-$root/build}")
rounds=${1:-${ROUNDS:-200}}
source "$here/bench_stats.sh"

fail() { bench_fail "$@"; }

bash "$root/scripts/setup.sh" "$build"
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" >/dev/null
fi
cmake --build "$build" --target web_digest_bench Netpick > "$build/web_digest_bench.log" 2>&1 ||
  { cat "$build/web_digest_bench.log" >&2; fail "the build failed"; }

if ! command -v curl >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y curl >/dev/null 2>&1 || fail "cannot install curl"
fi

work="$build/bench-web"
rm -rf "$work"
mkdir -p "$work"
# A result page of the size of a real one: styles and scripts in the head, ten
# results with links in the list.
{
  printf '<!DOCTYPE html><html><head><meta charset="utf-8"><title>query - Search</title><style>'
  for i in $(seq 400); do printf '.c%d{margin:%dpx;padding:0 %dpx;color:#%06x}' "$i" "$i" "$i" "$((i * 997))"; done
  printf '</style><script>'
  for i in $(seq 300); do printf 'var v%d=function(a){return a*%d+"%d";};' "$i" "$i" "$i"; done
  printf '</script></head><body><header><form action="/results"><input name="q"></form></header>'
  printf '<div id="b_content"><ol id="b_results">'
  printf '<li class="b_ans"><div class="b_hide">hidden answer</div></li>'
  for i in $(seq 10); do
    printf '<li class="b_algo"><h2><a href="https://site%d.example/page?id=%d&amp;x=1">Result %d title</a></h2>' "$i" "$i" "$i"
    printf '<div class="b_caption"><p>Caf\xc3\xa9 result %d: the text of the result with <strong>words</strong> ' "$i"
    printf 'and a <a href="/search?q=more+%d">related search</a>, as a result page shows it.</p></div></li>' "$i"
  done
  printf '</ol></div><footer>'
  for i in $(seq 200); do printf '<a href="/f%d">footer %d</a> ' "$i" "$i"; done
  printf '</footer></body></html>'
} > "$work/page.html"
page_bytes=$(stat -c %s "$work/page.html")

winpath() { echo "Z:$1" | sed 's|/|\\|g'; }
"$build/wine-run" "$build/bench/web_digest_bench.exe" "$(winpath "$build/cli/Netpick.exe")" \
  "$(winpath "$work/page.html")" "$(winpath "$work/port.txt")" "$(winpath "$work/done.txt")" "$rounds" \
  > "$work/korvex.txt" 2> "$work/korvex.err" &
bench_pid=$!
trap 'touch "$work/done.txt"; wait $bench_pid 2>/dev/null || true' EXIT

# Wait for the digest figures (the program then serves on for curl).
while ! grep -q '^rounds=' "$work/korvex.txt" 2>/dev/null; do
  if ! kill -0 "$bench_pid" 2>/dev/null; then
    cat "$work/korvex.err" >&2
    fail "the digest benchmark failed"
  fi
  sleep 0.2
done
port=$(tr -d '\r\n' < "$work/port.txt")
url="http://127.0.0.1:$port/results?q=query"

# curl: the same page from the same server, one process per fetch; its own transfer
# time (time_total) and the wall time of the whole process.
curl -s -o /dev/null "$url" || fail "curl cannot fetch $url"
: > "$work/curl-total.txt"
: > "$work/curl-wall.txt"
for i in $(seq "$rounds"); do
  start=$(date +%s%N)
  t=$(curl -s -o "$work/curl-page.html" -w '%{time_total}' "$url?n=$i") || fail "curl failed on round $i"
  end=$(date +%s%N)
  echo "$t" | awk '{printf "%.3f\n", $1 * 1000}' >> "$work/curl-total.txt"
  echo "$start $end" | awk '{printf "%.3f\n", ($2 - $1) / 1e6}' >> "$work/curl-wall.txt"
done
cmp -s "$work/curl-page.html" "$work/page.html" || fail "curl received another page than the one served"
touch "$work/done.txt"
wait "$bench_pid" || { cat "$work/korvex.err" >&2; fail "the digest benchmark failed after the peer"; }
trap - EXIT

p95() { percentile 95; }
first=$(field first_ms < "$work/korvex.txt")
warm_median=$(field warm_median_ms < "$work/korvex.txt")
warm_p95=$(field warm_p95_ms < "$work/korvex.txt")
curl_median=$(median < "$work/curl-total.txt")
curl_p95=$(p95 < "$work/curl-total.txt")
wall_median=$(median < "$work/curl-wall.txt")
wall_p95=$(p95 < "$work/curl-wall.txt")

echo "page: $page_bytes bytes, $rounds warm requests (2 shared cores: figures are noisy)"
printf '%-42s %9s %9s\n' '' 'median ms' 'p95 ms'
printf '%-42s %9.2f %9.2f\n' 'work alone: digest through Netpick, warm' "$warm_median" "$warm_p95"
printf '%-42s %9.2f %9.2f\n' 'work alone: curl transfer (time_total)' "$curl_median" "$curl_p95"
printf '%-42s %9.2f\n' 'end to end: first digest, Netpick start' "$first"
printf '%-42s %9.2f %9.2f\n' 'end to end: curl as a process (wall)' "$wall_median" "$wall_p95"
awk -v w="$warm_median" -v c="$curl_median" -v f="$first" -v cw="$wall_median" 'BEGIN {
  limit = 2 * c + 5
  printf "\nwork alone: warm/curl %.2f x; end to end: first/curl process %.2f x\n", w / c, f / cw
  printf "target warm <= 2 x curl + 5 ms = %.2f ms: %s\n", limit, (w <= limit) ? "met" : "NOT met"
}'
