#!/bin/sh
# Whole qev runs of the exact conditional analysis on data from a seeded generator:
#   - joint test of three binary covariates, n = 200 (and n = 100);
#   - joint test of three covariates in {0..3}, n = 100 and n = 200;
#   - a single binary covariate, n = 1000, NOFREQLIMIT, with estimate and limits.
# Each line is the command's wall time and peak memory from /usr/bin/time; a run still going
# after LIMIT seconds (default 300) is stopped and shown as such.
#
#   bench/exact_bench.sh [build dir] [module dir]
set -eu

build=${1:-build}
qev="$(cd "$build" 2>/dev/null && pwd)/qev"
module=${2:-$(dirname "$qev")}
dir=${TMPDIR:-/tmp}/qev-exact-bench
mkdir -p "$dir"
[ -x "$qev" ] || { echo "no qev in $build; build first" >&2; exit 2; }

generate() {   # name rows levels
    python3 - "$dir/$1.csv" "$2" "$3" <<'PYEOF'
import math, random, sys
path, rows, levels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(20261219 + rows * 10 + levels)
with open(path, "w") as f:
    f.write("y,x1,x2,x3\n")
    for _ in range(rows):
        x = [rng.randrange(levels) for _ in range(3)]
        eta = -0.3 + 0.4 * x[0] - 0.3 * x[1] + 0.2 * x[2]
        y = 1 if rng.random() < 1 / (1 + math.exp(-eta)) else 0
        f.write("%d,%d,%d,%d\n" % (y, x[0], x[1], x[2]))
PYEOF
}

generate_single() {   # name rows
    python3 - "$dir/$1.csv" "$2" <<'PYEOF'
import random, sys
path, rows = sys.argv[1], int(sys.argv[2])
rng = random.Random(20261219 + rows)
with open(path, "w") as f:
    f.write("y,x\n")
    for _ in range(rows):
        x = rng.randrange(2)
        y = 1 if rng.random() < (0.55 if x else 0.45) else 0
        f.write("%d,%d\n" % (y, x))
PYEOF
}

run() {   # label data program
    out=$(cd "$dir" && /usr/bin/time -f '%e %M' timeout "${LIMIT:-300}" "$qev" --module "$module" --listing - \
        --log "$dir/last.log" -e "$3" 2>&1 >/dev/null | tail -1)
    set -- "$1" $out
    status=$(grep -c "return code" "$dir/last.log" || true)
    [ "$status" -gt 0 ] || set -- "$1" "stopped after $2" "$3"
    printf '%-44s %8s s %8.0f MB\n' "$1" "$2" "$(echo "$3 / 1024" | bc -l)"
}

generate bin100 100 2
generate bin200 200 2
generate four100 100 4
generate four200 200 4
generate_single single1000 1000

joint='LOGISTIC DATA=%s DESCENDING; MODEL y = x1 x2 x3; EXACT x1 x2 x3 / JOINTONLY; RUN;'
run "n=100, 3 binary, joint" bin100 "$(printf "$joint" bin100)"
run "n=200, 3 binary, joint" bin200 "$(printf "$joint" bin200)"
run "n=100, 3 in {0..3}, joint" four100 "$(printf "$joint" four100)"
run "n=200, 3 in {0..3}, joint" four200 "$(printf "$joint" four200)"
run "n=1000, 1 binary, NOFREQLIMIT, estimate" single1000 \
    'LOGISTIC DATA=single1000 DESCENDING EXACTOPTIONS(NOFREQLIMIT); MODEL y = x; EXACT x / ESTIMATE; RUN;'
