#!/bin/sh
# Peak memory of whole qev runs against the number of BY groups, the listing printed:
#   LOGISTIC DATA=groups; MODEL y = x; BY g; RUN;
# on data sets of 10 rows per group with 1,000, 10,000 and 100,000 groups (BYGROUPS overrides
# the list), and the same runs with NOPRINT and without BY (the memory of the data alone).
# Each line gives the peak resident set size from /usr/bin/time. A second qev (and the folder
# of its module) can be given to set its figures beside the first's.
# The data come from a seeded generator: x standard normal, y from a logistic model on x,
# the first two rows of a group 0 and 1 so that every group has both responses.
#
#   bench/bygroup_memory_bench.sh [build dir] [other qev] [other module folder]
set -eu

build=${1:-build}
qev="$(cd "$build" 2>/dev/null && pwd)/qev"
other=${2:-}
otherModule=${3:-}
groups=${BYGROUPS:-"1000 10000 100000"}
dir=${TMPDIR:-/tmp}/qev-bygroup-bench
python=${PYTHON:-python3}
mkdir -p "$dir"

[ -x "$qev" ] || { echo "no qev in $build; build first" >&2; exit 2; }
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)" >&2; exit 2; }

generate() {   # groups file
    "$python" - "$1" "$2" <<'PY'
import math, random, sys
groups, path = int(sys.argv[1]), sys.argv[2]
rng = random.Random(20261219)
with open(path, "w") as f:
    f.write("g,x,y\n")
    for g in range(1, groups + 1):
        for i in range(10):
            x = rng.gauss(0.0, 1.0)
            y = i if i < 2 else int(rng.random() < 1.0 / (1.0 + math.exp(-x)))
            f.write("%d,%.6f,%d\n" % (g, x, y))
PY
}

peak() {   # qev module statements: peak resident set size in MB
    if [ -n "$2" ]; then
        (cd "$dir" && /usr/bin/time -f '%M' -o "$dir/time.txt" "$1" --module "$2" -e "$3" >/dev/null 2>"$dir/log.txt")
    else
        (cd "$dir" && /usr/bin/time -f '%M' -o "$dir/time.txt" "$1" -e "$3" >/dev/null 2>"$dir/log.txt")
    fi || [ $? -eq 4 ] || { tail -3 "$dir/log.txt" >&2; exit 1; }   # 4: a group warned
    echo "scale=1; $(tail -1 "$dir/time.txt") / 1024" | bc
}

row() {   # label statements
    this=$(peak "$qev" "" "$2")
    if [ -n "$other" ]; then
        printf '%-34s %8s MB %8s MB\n' "$1" "$this" "$(peak "$other" "$otherModule" "$2")"
    else
        printf '%-34s %8s MB\n' "$1" "$this"
    fi
}

if [ -n "$other" ]; then printf '%-34s %11s %11s\n' "" "this qev" "other"; fi
for n in $groups; do
    [ -f "$dir/groups$n.csv" ] || generate "$n" "$dir/groups$n.csv"
    row "$n groups, printed" "LOGISTIC DATA=groups$n; MODEL y = x; BY g; RUN;"
    row "$n groups, NOPRINT" "LOGISTIC DATA=groups$n NOPRINT; MODEL y = x; BY g; RUN;"
    row "$((n * 10)) rows, no BY, NOPRINT" "LOGISTIC DATA=groups$n NOPRINT; MODEL y = x; RUN;"
done
