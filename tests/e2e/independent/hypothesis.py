#!/usr/bin/python3
"""Independent expected values of the CONTRAST, TEST and GLM-coded Type 3 Wald statistics on
the birthwt reference case; writes hypothesis.json beside this script.

How the values are computed (nothing here is taken from qev's output):

- data.csv of the birthwt_logit reference case is read; the response is low = 1 (the event).
- Model R (reference coding): low ~ age + lwt + race + smoke + ptl + ht + ui with dummies for
  race 2 and 3 against race 1, fitted by statsmodels' binomial GLM (IRLS, tol 1e-13). Its
  estimates are checked against the case's expected.json (relative 1e-6). V = cov_params(),
  the inverse of the expected information. For a hypothesis L b = c: estimate L b, variance
  L V L', Wald chi-square (Lb - c)' (L V L')^-1 (Lb - c), p = upper chi-square tail with
  rank(L V L') degrees of freedom; Wald limits L b -+ z(0.975) se, and their exponentials.
- Model G: low ~ lwt + race + smoke + race*smoke. Its GLM-coded Type 3 hypotheses are the
  effects' columns under sum-to-zero (deviation) coding when every cell is observed, so the
  Type 3 chi-square of each effect is the Wald test of its deviation-coded columns. The
  CONTRAST row race 1 -1 0 under GLM coding spreads 1/2 and -1/2 onto the race*smoke cells;
  it is the difference of the race 1 and race 2 cell-mean logits averaged over smoke, i.e.
  a1 - a2 of the deviation coding (a3 = -a1 - a2).

Run: /usr/bin/python3 tests/e2e/independent/hypothesis.py [reference cases folder]
"""

import csv
import json
import os
import sys

import numpy as np
import statsmodels.api as sm
from scipy import stats

here = os.path.dirname(os.path.abspath(__file__))
cases = sys.argv[1] if len(sys.argv) > 1 else "/work/shared/reference/cases"
case = os.path.join(cases, "birthwt_logit")

rows = list(csv.DictReader(open(os.path.join(case, "data.csv"))))
col = lambda name: np.array([float(r[name]) for r in rows])
y = col("low")
race = col("race")
smoke = col("smoke")


def fit(X):
    res = sm.GLM(y, X, family=sm.families.Binomial()).fit(tol=1e-13, maxiter=200)
    return res.params, res.cov_params()


def wald(b, V, L, c=None):
    L = np.atleast_2d(np.array(L, dtype=float))
    c = np.zeros(L.shape[0]) if c is None else np.array(c, dtype=float)
    d = L @ b - c
    M = L @ V @ L.T
    rank = np.linalg.matrix_rank(M)
    chi = float(d @ np.linalg.pinv(M) @ d)
    return {"chisq": chi, "df": int(rank), "p_value": float(stats.chi2.sf(chi, rank))}


def row_estimate(b, V, l):
    l = np.array(l, dtype=float)
    est = float(l @ b)
    se = float(np.sqrt(l @ V @ l))
    z = stats.norm.ppf(0.975)
    return {"estimate": est, "stderr": se, "chisq": (est / se) ** 2,
            "p_value": float(stats.chi2.sf((est / se) ** 2, 1)),
            "lower": est - z * se, "upper": est + z * se,
            "exp_estimate": float(np.exp(est)), "exp_stderr": float(np.exp(est) * se),
            "exp_lower": float(np.exp(est - z * se)), "exp_upper": float(np.exp(est + z * se))}


# Model R: Intercept age lwt race2 race3 smoke ptl ht ui.
XR = np.column_stack([np.ones(len(y)), col("age"), col("lwt"), race == 2, race == 3, smoke,
                      col("ptl"), col("ht"), col("ui")]).astype(float)
bR, VR = fit(XR)
expected = json.load(open(os.path.join(case, "expected.json")))
for p, want in zip(bR, [e["estimate"] for e in expected["values"]["parameters"]]):
    assert abs(p - want) <= 1e-6 * abs(want), (p, want)

e = lambda j: [1.0 if i == j else 0.0 for i in range(9)]
sub = lambda a, b: [x - y for x, y in zip(a, b)]
out = {"reference": {
    "contrast_race2_vs_race3": dict(row_estimate(bR, VR, sub(e(3), e(4))), **{"test": wald(bR, VR, [sub(e(3), e(4))])}),
    "contrast_race_joint": wald(bR, VR, [e(3), e(4)]),
    "test_age_eq_lwt_smoke_eq_half": wald(bR, VR, [sub(e(1), e(2)), e(5)], [0.0, 0.5]),
    "test_race2_eq_race3_eq_0": wald(bR, VR, [sub(e(3), e(4)), e(4)]),
}}

# Model G under deviation coding: Intercept lwt a1 a2 s race*smoke(2).
a1 = (race == 1).astype(float) - (race == 3)
a2 = (race == 2).astype(float) - (race == 3)
s = (smoke == 0).astype(float) - (smoke == 1)
XG = np.column_stack([np.ones(len(y)), col("lwt"), a1, a2, s, a1 * s, a2 * s])
bG, VG = fit(XG)
g = lambda j: [1.0 if i == j else 0.0 for i in range(7)]
out["glm"] = {
    "type3": {"lwt": wald(bG, VG, [g(1)]), "race": wald(bG, VG, [g(2), g(3)]),
              "smoke": wald(bG, VG, [g(4)]), "race*smoke": wald(bG, VG, [g(5), g(6)])},
    "contrast_race1_vs_race2": dict(row_estimate(bG, VG, sub(g(2), g(3))), **{"test": wald(bG, VG, [sub(g(2), g(3))])}),
}

with open(os.path.join(here, "hypothesis.json"), "w") as f:
    json.dump(out, f, indent=1, sort_keys=True)
    f.write("\n")
