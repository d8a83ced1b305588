#!/usr/bin/python3
"""Independent expected values for Williams' overdispersion estimate on the beetle mortality
cases (logit, probit and complementary log-log links); writes williams.json beside this script.

How the values are computed (nothing here is taken from qev's output): for a given phi every
observation with t trials gets the weight v = 1 / (1 + phi (t - 1)); the weighted binomial
model P(killed) = F(a + b dose) is fitted by Fisher scoring until the step is below 1e-13, and
the Pearson chi-square X2(phi) = sum v (e - t p)^2 / (t p (1 - p)) is formed at that fit.
Williams' estimate is the phi at which X2(phi) equals its degrees of freedom, m - 2, found here
by bisection on [0.999 phi_min, 1] to 1e-14, phi_min = -1 / (largest t - 1); when X2 at
0.999 phi_min is still below its degrees of freedom there is no estimate (phi null). The script records phi, the weighted fit's estimates and
their standard errors (inverse weighted information). Rerun it when a case's data change:
/usr/bin/python3 tests/e2e/independent/williams.py
"""
import csv, json, math, os

HERE = os.path.dirname(os.path.abspath(__file__))
CASES = os.environ.get("QEV_REFERENCE_DIR", os.path.join(HERE, "../../../../shared/reference")) + "/cases"


def cdf(link, x):
    if link == "logit":
        return 1.0 / (1.0 + math.exp(-x))
    if link == "probit":
        return 0.5 * math.erfc(-x / math.sqrt(2.0))
    return -math.expm1(-math.exp(x))


def pdf(link, x):
    if link == "logit":
        p = cdf(link, x)
        return p * (1.0 - p)
    if link == "probit":
        return math.exp(-0.5 * x * x) / math.sqrt(2.0 * math.pi)
    return math.exp(x - math.exp(x))


def fit(rows, link, phi):
    a, b = 0.0, 0.0
    for _ in range(500):
        g = [0.0, 0.0]
        info = [[0.0, 0.0], [0.0, 0.0]]
        for x, e, t in rows:
            v = 1.0 / (1.0 + phi * (t - 1.0))
            eta = a + b * x
            p, f = cdf(link, eta), pdf(link, eta)
            u = v * (e - t * p) * f / (p * (1.0 - p))
            w = v * t * f * f / (p * (1.0 - p))
            for i, xi in enumerate((1.0, x)):
                g[i] += u * xi
                for j, xj in enumerate((1.0, x)):
                    info[i][j] += w * xi * xj
        det = info[0][0] * info[1][1] - info[0][1] * info[1][0]
        inv = [[info[1][1] / det, -info[0][1] / det], [-info[1][0] / det, info[0][0] / det]]
        da = inv[0][0] * g[0] + inv[0][1] * g[1]
        db = inv[1][0] * g[0] + inv[1][1] * g[1]
        a, b = a + da, b + db
        if abs(da) + abs(db) < 1e-13 * (1.0 + abs(a) + abs(b)):
            break
    x2 = 0.0
    for x, e, t in rows:
        v = 1.0 / (1.0 + phi * (t - 1.0))
        p = cdf(link, a + b * x)
        x2 += v * (e - t * p) ** 2 / (t * p * (1.0 - p))
    return a, b, math.sqrt(inv[0][0]), math.sqrt(inv[1][1]), x2


def williams(rows, link):
    df = len(rows) - 2
    lo, hi = 0.999 * -1.0 / (max(t for _, _, t in rows) - 1.0), 1.0
    if fit(rows, link, lo)[4] < df:
        return {"phi": None, "df": df, "pearson_at_bound": fit(rows, link, lo)[4]}
    while hi - lo > 1e-14:
        mid = 0.5 * (lo + hi)
        if fit(rows, link, mid)[4] > df:
            lo = mid
        else:
            hi = mid
    phi = 0.5 * (lo + hi)
    a, b, sa, sb, x2 = fit(rows, link, phi)
    return {"phi": phi, "estimates": [a, b], "stderr": [sa, sb], "pearson": x2, "df": df}


out = {}
for case, link in (("beetle_trials_logit", "logit"), ("beetle_trials_probit", "probit"),
                   ("beetle_trials_cloglog", "cloglog")):
    with open(os.path.join(CASES, case, "data.csv")) as f:
        rows = [(float(r["dose"]), float(r["killed"]), float(r["trials"])) for r in csv.DictReader(f)]
    out[case] = williams(rows, link)
with open(os.path.join(HERE, "williams.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
