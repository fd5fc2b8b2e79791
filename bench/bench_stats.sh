# Sourced by the benchmark scripts: reading figures out of a benchmark program's
# "key=value" lines, statistics over all rounds, and running a step so that any
# failure stops the benchmark with its reason before a figure is printed.

# Command substitutions keep `set -e`, so a failure inside $(...) is not lost.
shopt -s inherit_errexit

field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p"; }

# Statistics of a column of numbers on stdin, one a line, over every round given.
# percentile P: the nearest-rank P-th percentile (P in 0..100).
percentile() {
  sort -g | awk -v p="$1" '{a[NR] = $1} END {
    if (NR == 0) exit 1
    i = int((p * NR + 99) / 100); if (i < 1) i = 1; if (i > NR) i = NR
    print a[i] }'
}
median() { percentile 50; }
# The smallest value: a best-of-N figure, to be labelled as one wherever it is shown.
best_of() { sort -g | head -1; }

# bench_fail REASON...: says why on stderr and ends the script with exit code 1, so
# that no figure of this run is printed. Call it in the script's own shell, never
# inside $(...), where exit would end only the subshell.
bench_fail() {
  echo "benchmark FAILED: $*" >&2
  exit 1
}

# children_ticks VAR: the CPU clock ticks (user + system) of every child process this
# shell has waited for, its children's included; read without starting a process, so
# that the difference around a step is the step's own.
children_ticks() {
  local _stat
  read -r _stat </proc/$$/stat
  _stat=${_stat##*) }
  local -a _fields
  read -ra _fields <<<"$_stat"
  printf -v "$1" '%s' $((_fields[13] + _fields[14]))
}

# bench_step VAR WHAT [--accept=CODES] CMD...: runs CMD and keeps its standard output in
# the variable VAR (its stderr is shown after it ends). An exit code other than 0 (or one of the
# comma-separated CODES) fails the benchmark with WHAT, the code and the command's last
# lines on stderr. bench_seconds holds the wall seconds the command took, its process
# start included; bench_cpu the CPU seconds (user + system) of its processes.
bench_seconds=0
bench_cpu=0
bench_step() {
  local _var=$1 _what=$2 _accept=0
  shift 2
  case ${1:-} in --accept=*) _accept=${1#--accept=}; shift ;; esac
  local _err _out _rc=0 _start _end _cpu_start _cpu_end
  _err=$(mktemp)
  children_ticks _cpu_start
  _start=$EPOCHREALTIME
  _out=$("$@" 2>"$_err") || _rc=$?
  _end=$EPOCHREALTIME
  children_ticks _cpu_end
  cat "$_err" >&2
  if [[ ",$_accept," != *",$_rc,"* ]]; then
    local _tail
    _tail=$(tail -n 3 "$_err" | tr '\n' ' ')
    rm -f "$_err"
    bench_fail "$_what: exit code $_rc${_tail:+ ($_tail)}"
  fi
  rm -f "$_err"
  bench_seconds=$(awk -v a="$_start" -v b="$_end" 'BEGIN {printf "%.6f", b - a}')
  bench_cpu=$(awk -v a="$_cpu_start" -v b="$_cpu_end" -v hz="$(getconf CLK_TCK)" 'BEGIN {printf "%.3f", (b - a) / hz}')
  printf -v "$_var" '%s' "$_out"
}

# bench_expect_field LINE KEY VALUE WHAT: fails the benchmark unless the program's line
# says KEY=VALUE (for example ok=1).
bench_expect_field() {
  local got
  got=$(echo "$1" | field "$2")
  [ "$got" = "$3" ] || bench_fail "$4: $2=${got:-missing}, expected $3 (line: $1)"
}

# bench_cross_check WHAT OURS THEIRS [BELOW [ABOVE]]: fails the benchmark unless
# THEIRS - BELOW <= OURS <= THEIRS + ABOVE (both 0 by default: equal counts). The
# tolerances are counts, stated by the caller with their reason.
bench_cross_check() {
  local what=$1 ours=$2 theirs=$3 below=${4:-0} above=${5:-0}
  [[ "$ours" =~ ^[0-9]+$ && "$theirs" =~ ^[0-9]+$ ]] || bench_fail "$what: not counts: ours '$ours', expected '$theirs'"
  if (( ours < theirs - below || ours > theirs + above )); then
    bench_fail "$what: ours $ours, expected $theirs (tolerance -$below/+$above)"
  fi
}

# bench_process_start VAR ROUNDS WHAT [--accept=CODES] CMD...: the median wall seconds of
# CMD doing trivial work (an empty tree, a query nothing matches) over ROUNDS runs, kept
# in VAR: what the peer pays to start on every run. Taking it off the peer's time gives
# the peer's work alone, the span our in-process figures measure.
bench_process_start() {
  local _var=$1 _rounds=$2 _what=$3
  shift 3
  local _times="" _ignored _i
  for _i in $(seq "$_rounds"); do
    bench_step _ignored "$_what" "$@" >/dev/null
    _times+="$bench_seconds"$'\n'
  done
  printf -v "$_var" '%s' "$(printf '%s' "$_times" | median)"
}

# ratio A B: A / B with two decimals ("n/a" when B is not above 0).
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "n/a" }'; }
# minus A B: A - B, never below 0 (a start time larger than a whole run is noise).
minus() { awk -v a="$1" -v b="$2" 'BEGIN { d = a - b; if (d < 0) d = 0; printf "%.6f", d }'; }

# Columns of figures, one value a round, kept by name so that every figure is taken
# over all rounds. column_add NAME VALUE; column_reset (before the next tree);
# column_figure NAME median|p90|best (best: the best of N, to be labelled so).
declare -gA bench_columns=()
column_add() { bench_columns[$1]+="$2"$'\n'; }
column_reset() { bench_columns=(); }
column_figure() {
  local values=${bench_columns[$1]:-}
  [ -n "$values" ] || { echo "no figures in column $1" >&2; return 1; }
  case $2 in
    median) printf '%s' "$values" | median ;;
    p90) printf '%s' "$values" | percentile 90 ;;
    best) printf '%s' "$values" | best_of ;;
  esac
}
# column_less OUT IN VALUE: OUT gets every round of IN less VALUE (a peer's time less
# its median start: the peer's work alone, round by round).
column_less() {
  local s
  while read -r s; do
    if [ -n "$s" ]; then column_add "$1" "$(minus "$s" "$3")"; fi
  done <<<"${bench_columns[$2]:-}"
}
