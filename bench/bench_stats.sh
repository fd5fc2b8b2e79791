# Sourced by the benchmark scripts: reading figures out of a benchmark program's
# "key=value" lines and the median of a column of numbers.
field() { sed -n "s/.*\b$1=\([0-9.]*\).*/\1/p"; }
median() { sort -g | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
