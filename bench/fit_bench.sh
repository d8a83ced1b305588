#!/bin/sh
# Whole qev runs of a large fit, reading included, side by side with Python's statsmodels on
# the same file and machine:
#   - a binary logit on ROWS rows by 20 covariates (default 1,000,000),
#   - a cumulative logit with 4 response levels on the same covariates,
#   - the binary logit on a quarter of the rows, to show that the cost grows linearly,
#   - statsmodels read_csv + Logit.fit (Newton) on the full file.
# The data come from a seeded generator: x1..x20 standard normal, y from a logistic model,
# y4 a logistic latent variable cut at -1, 0 and 1.
#
#   bench/fit_bench.sh [build dir] [rows]
set -eu

build=${1:-build}
rows=${2:-1000000}
qev="$(cd "$build" 2>/dev/null && pwd)/qev"
dir=${TMPDIR:-/tmp}/qev-fit-bench
python=${PYTHON:-/usr/bin/python3}   # Debian's, where python3-statsmodels installs
mkdir -p "$dir"

[ -x "$qev" ] || { echo "no qev in $build; build first" >&2; exit 2; }
"$python" -c 'import numpy, pandas, statsmodels' 2>/dev/null ||
    { echo "needs python3-numpy, python3-pandas and python3-statsmodels" >&2; exit 2; }

generate() {   # rows file
    "$python" - "$1" "$2" <<'EOF'
import sys
import numpy as np
rows, path = int(sys.argv[1]), sys.argv[2]
rng = np.random.default_rng(20260117)
x = np.round(rng.standard_normal((rows, 20)), 6)
b = np.array([(-1) ** j * 0.1 * (j % 5 + 1) for j in range(20)])
eta = 0.2 + x @ b
y = (rng.random(rows) < 1.0 / (1.0 + np.exp(-eta))).astype(int)
latent = eta + rng.logistic(size=rows)
y4 = 1 + (latent > -1).astype(int) + (latent > 0).astype(int) + (latent > 1).astype(int)
with open(path, "w") as f:
    f.write(",".join(["y", "y4"] + ["x%d" % (j + 1) for j in range(20)]) + "\n")
    np.savetxt(f, np.column_stack([y, y4, x]), delimiter=",",
               fmt=["%d", "%d"] + ["%.6f"] * 20)
EOF
}

covariates="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20"

seconds() {   # command...: wall-clock seconds of one run
    start=$(date +%s.%N)
    "$@" >/dev/null 2>"$dir/stderr.txt" || { cat "$dir/stderr.txt" >&2; exit 1; }
    end=$(date +%s.%N)
    echo "$end - $start" | bc
}

qevRun() {   # statements
    (cd "$dir" && "$qev" --listing - -e "$1")
}

[ -f "$dir/full.csv" ] && [ "$(($(wc -l <"$dir/full.csv") - 1))" -eq "$rows" ] || generate "$rows" "$dir/full.csv"
quarter=$((rows / 4))
[ -f "$dir/quarter.csv" ] && [ "$(($(wc -l <"$dir/quarter.csv") - 1))" -eq "$quarter" ] ||
    generate "$quarter" "$dir/quarter.csv"

binary="LOGISTIC DATA=full DESCENDING; MODEL y = $covariates; RUN;"
ordinal="LOGISTIC DATA=full; MODEL y4 = $covariates; RUN;"
small="LOGISTIC DATA=quarter DESCENDING; MODEL y = $covariates; RUN;"

t_binary=$(seconds qevRun "$binary")
t_ordinal=$(seconds qevRun "$ordinal")
t_small=$(seconds qevRun "$small")
t_python=$(seconds "$python" -c "
import pandas as pd, statsmodels.api as sm
d = pd.read_csv('$dir/full.csv')
sm.Logit(d['y'], sm.add_constant(d[['x%d' % j for j in range(1, 21)]])).fit(disp=0)
")

printf 'rows: %d, covariates: 20\n' "$rows"
printf 'qev binary logit (whole run):          %6.2f s\n' "$t_binary"
printf 'qev 4-level cumulative logit:          %6.2f s\n' "$t_ordinal"
printf 'qev binary logit on %d rows:      %6.2f s (x4 = %.2f s)\n' "$quarter" "$t_small" "$(echo "$t_small * 4" | bc)"
printf 'statsmodels read_csv + Logit.fit:      %6.2f s\n' "$t_python"
printf 'qev binary / statsmodels:              %6.2f\n' "$(echo "$t_binary / $t_python" | bc -l)"
