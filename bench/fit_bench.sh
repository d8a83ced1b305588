#!/bin/sh
# Whole qev runs of large fits, reading the CSV included, side by side with a previous build of
# qev (OTHER, a folder holding its qev and libqevlogis.so; skipped when not given) and with
# Python's statsmodels on the same files and machine:
#   - a binary logit on ROWS rows by 20 covariates (default 1,000,000), with and without NOFIT,
#     with THREADS=1 beside it,
#   - a cumulative logit with 4 response levels on the same covariates,
#   - a binary logit on 10 covariates at ROWS, also with profile-likelihood limits, and at ten
#     times ROWS, to show that the cost grows linearly, with the peak memory beside the CSV
#     file's size,
#   - the same logit with an OUTPUT= data set of ROWS rows (P, XBETA, RESCHI, H; then also every
#     DFBETA), and a 4-level cumulative logit's with one row per level (P, L, U, XBETA), with
#     THREADS=1 beside the first,
#   - a 200,000-row binary logit with and without a 5,000-level CLASS variable,
#   - a 6-row CSV of 33,000 columns with MODEL y = v1-v20, and the bar expansion v1|...|v14 read
#     up to the end of the statements,
#   - statsmodels read_csv + Logit.fit (Newton) on the 20-covariate file.
# The data come from seeded generators: x standard normal, y from a logistic model, y4 a logistic
# latent variable cut at -1, 0 and 1. Each figure is the median of RUNS runs (default 3).
#
#   bench/fit_bench.sh [build dir] [rows]        OTHER=/path/to/previous RUNS=5 bench/fit_bench.sh
set -eu

build=${1:-build}
rows=${2:-1000000}
runs=${RUNS:-3}
qev="$(cd "$build" 2>/dev/null && pwd)/qev"
other=${OTHER:-}
dir=${TMPDIR:-/tmp}/qev-fit-bench
python=${PYTHON:-/usr/bin/python3}   # Debian's, where python3-statsmodels installs
mkdir -p "$dir"

[ -x "$qev" ] || { echo "no qev in $build; build first" >&2; exit 2; }
"$python" -c 'import numpy, pandas, statsmodels' 2>/dev/null ||
    { echo "needs python3-numpy, python3-pandas and python3-statsmodels" >&2; exit 2; }

generate() {   # rows covariates file
    "$python" - "$1" "$2" "$3" <<'EOF'
import sys
import numpy as np
rows, p, path = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
rng = np.random.default_rng(20260117)
b = np.array([(-1) ** j * 0.1 * (j % 5 + 1) for j in range(p)])
with open(path, "w") as f:
    f.write(",".join(["y", "y4"] + ["x%d" % (j + 1) for j in range(p)]) + "\n")
    for start in range(0, rows, 1000000):
        n = min(1000000, rows - start)
        x = np.round(rng.standard_normal((n, p)), 6)
        eta = 0.2 + x @ b
        y = (rng.random(n) < 1.0 / (1.0 + np.exp(-eta))).astype(int)
        latent = eta + rng.logistic(size=n)
        y4 = 1 + (latent > -1).astype(int) + (latent > 0).astype(int) + (latent > 1).astype(int)
        np.savetxt(f, np.column_stack([y, y4, x]), delimiter=",", fmt=["%d", "%d"] + ["%.6f"] * p)
EOF
}

generateLevels() {   # file: 200,000 rows, x and a 5,000-level c
    "$python" - "$1" <<'EOF'
import sys
import numpy as np
rng = np.random.default_rng(13)
n = 200000
x = np.round(rng.standard_normal(n), 6)
c = rng.integers(0, 5000, n)
y = (rng.random(n) < 1 / (1 + np.exp(-0.3 * x))).astype(int)
with open(sys.argv[1], "w") as f:
    f.write("y,x,c\n")
    np.savetxt(f, np.column_stack([y, x, c]), delimiter=",", fmt=["%d", "%.6f", "%d"])
EOF
}

generateWide() {   # file: 6 rows by 33,000 columns
    "$python" - "$1" <<'EOF'
import sys
import numpy as np
rng = np.random.default_rng(5)
cols = 33000
with open(sys.argv[1], "w") as f:
    f.write("y," + ",".join("v%d" % (i + 1) for i in range(cols)) + "\n")
    for r in range(6):
        f.write(str(r % 2) + "," + ",".join("%.3f" % v for v in rng.random(cols)) + "\n")
EOF
}

lines() { [ -f "$1" ] && echo $(($(wc -l <"$1") - 1)) || echo -1; }

[ "$(lines "$dir/full.csv")" -eq "$rows" ] || generate "$rows" 20 "$dir/full.csv"
[ "$(lines "$dir/ten.csv")" -eq "$rows" ] || generate "$rows" 10 "$dir/ten.csv"
[ "$(lines "$dir/tenfold.csv")" -eq "$((rows * 10))" ] || generate "$((rows * 10))" 10 "$dir/tenfold.csv"
[ "$(lines "$dir/levels.csv")" -eq 200000 ] || generateLevels "$dir/levels.csv"
[ "$(lines "$dir/wide.csv")" -eq 6 ] || generateWide "$dir/wide.csv"

# One run: its wall-clock seconds and peak memory (MB), from GNU time. (The statements of the
# bar expansion end in an error on purpose: the exit status is not looked at.)
measure() {   # command...
    /usr/bin/time -f '%e %M' -o "$dir/time.txt" "$@" >/dev/null 2>"$dir/stderr.txt" || true
    tail -n 1 "$dir/time.txt" | awk '{ printf "%s %.0f\n", $1, $2 / 1024 }'
}

# The median seconds and the largest peak of `runs` runs.
median() {   # command...
    i=0
    : >"$dir/runs.txt"
    while [ "$i" -lt "$runs" ]; do measure "$@" >>"$dir/runs.txt"; i=$((i + 1)); done
    sort -n "$dir/runs.txt" | awk -v n="$runs" '{ t[NR] = $1; if ($2 > m) m = $2 }
        END { printf "%6.2f s %6d MB", t[int((n + 1) / 2)], m }'
}

covariates="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10 x11 x12 x13 x14 x15 x16 x17 x18 x19 x20"
ten="x1 x2 x3 x4 x5 x6 x7 x8 x9 x10"
bar=$(seq -s'|' -f 'v%g' 1 14)

row() {   # label statements [extra qev options]
    label=$1 statements=$2
    shift 2
    mine=$(cd "$dir" && median "$qev" --listing - "$@" -e "$statements")
    if [ -n "$other" ]; then
        previous=$(cd "$dir" && median "$other/qev" --module "$other" --listing - "$@" -e "$statements")
        printf '%-44s %s   previous: %s\n' "$label" "$mine" "$previous"
    else
        printf '%-44s %s\n' "$label" "$mine"
    fi
}

printf 'rows: %d; CSV sizes: 20 covariates %d MB, 10 covariates %d MB, tenfold %d MB\n' "$rows" \
    $(($(stat -c %s "$dir/full.csv") >> 20)) $(($(stat -c %s "$dir/ten.csv") >> 20)) \
    $(($(stat -c %s "$dir/tenfold.csv") >> 20))
row "binary logit, 20 covariates" "LOGISTIC DATA=full DESCENDING; MODEL y = $covariates; RUN;"
row "  the same with THREADS=1" "LOGISTIC DATA=full DESCENDING; MODEL y = $covariates; RUN;" --option THREADS=1
row "  the same with NOFIT" "LOGISTIC DATA=full DESCENDING; MODEL y = $covariates / NOFIT; RUN;"
row "4-level cumulative logit, 20 covariates" "LOGISTIC DATA=full; MODEL y4 = $covariates; RUN;"
row "binary logit, 10 covariates" "LOGISTIC DATA=ten DESCENDING; MODEL y = $ten; RUN;"
row "  with profile-likelihood limits (CLPARM=PL)" "LOGISTIC DATA=ten DESCENDING; MODEL y = $ten / CLPARM=PL; RUN;"
row "  the same on ten times the rows" "LOGISTIC DATA=tenfold DESCENDING; MODEL y = $ten; RUN;"
output="OUTPUT OUT=o P=p XBETA=xb RESCHI=r H=h"
row "  with OUTPUT= P XBETA RESCHI H" "LOGISTIC DATA=ten DESCENDING; MODEL y = $ten; $output; RUN;"
row "    the same with THREADS=1" "LOGISTIC DATA=ten DESCENDING; MODEL y = $ten; $output; RUN;" --option THREADS=1
row "    and DFBETAS=_ALL_" "LOGISTIC DATA=ten DESCENDING; MODEL y = $ten; $output DFBETAS=_ALL_; RUN;"
row "  4-level cumulative, OUTPUT= P L U XBETA" "LOGISTIC DATA=ten; MODEL y4 = $ten; OUTPUT OUT=o P=p L=l U=u XBETA=xb; RUN;"
rm -f "$dir/o.csv" "$dir/o.schema.json"
row "200,000 rows, no CLASS variable" "LOGISTIC DATA=levels; MODEL y = x / NOFIT; RUN;"
row "  with a 5,000-level CLASS variable" "LOGISTIC DATA=levels; CLASS c; MODEL y = x / NOFIT; RUN;"
row "6 x 33,000 CSV, MODEL y = v1-v20" "LOGISTIC DATA=wide; MODEL y = v1-v20 / NOFIT; RUN;"
row "v1|...|v14 (16,383 effects), statements" "LOGISTIC DATA=wide; MODEL y = $bar; UNITS nosuch=1;"
python=$(median "$python" -c "
import pandas as pd, statsmodels.api as sm
d = pd.read_csv('$dir/full.csv')
sm.Logit(d['y'], sm.add_constant(d[['x%d' % j for j in range(1, 21)]])).fit(disp=0)
")
printf '%-44s %s\n' "statsmodels read_csv + Logit.fit, 20 cov." "$python"
