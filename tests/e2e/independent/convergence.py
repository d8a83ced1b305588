#!/usr/bin/python3
"""Independent replay of the maximum-likelihood iteration on the birthwt reference data, for
the tests of which iteration the convergence criteria XCONV=, FCONV= and ABSFCONV= stop at;
writes convergence.json beside this script.

How the values are computed (nothing here is taken from qev's output): the model is
low = age lwt race smoke ptl ht ui with race as two indicators (levels 2 and 3 against 1) and
low = 1 as the event. Iteration 0 is the intercept-only start (intercept log(n1/n0), slopes 0);
each iteration takes the full Fisher-scoring step b + I^-1 g (for the logit link the same as
Newton's; every step lowers -2 log L here, so no step is shortened). At iteration t >= 1, with
f_t = -2 log L at b_t:
  ABSFCONV: 0.5 |f_t - f_(t-1)|
  FCONV:    |f_t - f_(t-1)| / (f_(t-1) + 2e-6)
  XCONV:    max over the parameters of |b_t,i - b_(t-1),i|, divided by |b_t,i| unless
            |b_t,i| < 0.01
and the fit stops at the first t whose value is below the option's threshold. For each
scenario the script records the stopping iteration, -2 log L there, and the criterion's values
at every iteration, so that each threshold can be seen to lie far from the values around it.
Rerun with /usr/bin/python3 tests/e2e/independent/convergence.py.
"""
import csv
import json
import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.environ.get("QEV_REFERENCE_DIR", "/work/shared/reference"), "cases", "birthwt_logit", "data.csv")

rows = list(csv.DictReader(open(DATA)))
y = np.array([float(r["low"]) for r in rows])
race = np.array([float(r["race"]) for r in rows])
cols = [np.ones_like(y)] + [np.array([float(r[v]) for r in rows]) for v in ("age", "lwt")]
cols += [(race == 2).astype(float), (race == 3).astype(float)]
cols += [np.array([float(r[v]) for r in rows]) for v in ("smoke", "ptl", "ht", "ui")]
X = np.column_stack(cols)


def m2ll(b):
    eta = X @ b
    return float(2 * np.sum(np.logaddexp(0, eta) - y * eta))


b = np.zeros(X.shape[1])
b[0] = math.log(y.sum() / (len(y) - y.sum()))
history = [(b.copy(), m2ll(b))]
for _ in range(12):
    p = 1 / (1 + np.exp(-X @ b))
    g = X.T @ (y - p)
    info = X.T @ (X * (p * (1 - p))[:, None])
    b = b + np.linalg.solve(info, g)
    history.append((b.copy(), m2ll(b)))


def criterion(name, t):
    (b1, f1), (b0, f0) = history[t], history[t - 1]
    if name == "ABSFCONV":
        return 0.5 * abs(f1 - f0)
    if name == "FCONV":
        return abs((f1 - f0) / (f0 + 2e-6))
    d = np.abs(b1 - b0)
    scale = np.where(np.abs(b1) < 0.01, 1.0, np.abs(b1))
    return float(np.max(d / scale))


out = {}
# Thresholds chosen so that a criterion computed a little differently (absolute instead of
# relative, without the factor 0.5, tested from iteration 2 only) stops at another iteration.
for name, threshold in (("XCONV", 0.06), ("XCONV", 1e-6), ("FCONV", 0.2), ("FCONV", 1e-3), ("ABSFCONV", 1.0),
                        ("ABSFCONV", 1e-7)):
    values = [criterion(name, t) for t in range(1, len(history))]
    stop = next(t for t in range(1, len(history)) if values[t - 1] < threshold)
    out["%s=%g" % (name, threshold)] = {"criterion": name, "threshold": threshold, "iteration": stop,
                                         "minus2logl": history[stop][1], "values": values[:stop + 1]}
with open(os.path.join(HERE, "convergence.json"), "w") as f:
    json.dump(out, f, indent=1)
    f.write("\n")
