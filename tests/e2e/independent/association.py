#!/usr/bin/python3
"""Independent expected values of the association statistics and of the proportional-odds
score test for every reference case; writes association.json beside this script.

How the values are computed (nothing here is taken from qev's output):

- Each case's data.csv is read and the model of its program.qev is refitted here: a cumulative
  link model P(Y <= j) = F(alpha_j + offset + x'beta), F the logistic, normal or complementary
  log-log distribution, fitted by Newton-Raphson with analytic first and second derivatives
  until the step is below 1e-13 (step halving when the likelihood falls). CLASS variables get
  dummy columns against their first level in sorted order (the fitted probabilities do not
  depend on the coding). Response levels are ordered ascending, descending with DESCENDING;
  an events/trials observation gives an event record (level 0) and a nonevent record (level 1).
  A record's count is its FREQ (times events or nonevents), its likelihood weight the count
  times WEIGHT. Rows with a missing value in a used variable and counts below 1 are dropped.
- Association: every record's predicted probability of a level above the first,
  P_up = 1 - F(alpha_1 + eta), goes to bin floor(500 * P_up) (bin 499 for P_up = 1) with its
  count. A pair of observations with different levels is concordant when the one with the
  later level lies in the higher bin, discordant when it lies in the lower bin, tied when they
  share a bin. nc and nd count every pair once from each side; T = N^2 - sum n_i^2 (ordered
  pairs with different levels), A = N(N - 1). Percent concordant = 100 nc/T, discordant
  100 nd/T, tied 100 (T - nc - nd)/T, pairs T/2, c = (nc + (T - nc - nd)/2)/T,
  Somers' D = 2c - 1, gamma = (nc - nd)/(nc + nd), tau-a = (nc - nd)/A. The counts are
  recomputed with every P_up scaled by 1 +- 1e-9: a case whose counts move with that is
  reported as fragile (none is). The refit's -2 log L is checked against the case's
  expected.json (relative 1e-9) before anything is written.
- Separation cases (the maximum does not exist): the iteration runs until the log likelihood
  gains less than 1e-9, and the association is taken once it has stopped changing over the
  last five iterations (every pair's bin order has settled by then).
- Proportional odds (ordinal responses): the score test of equal slopes. The model gets one
  (intercept, slopes) block per cumulative probability; at the fitted common estimates the
  gradient g and the observed information I (minus the second derivatives) of the weighted log
  likelihood of that model are formed, and the statistic is g' I^-1 g with
  df = slopes x (levels - 2).

Run: /usr/bin/python3 tests/e2e/independent/association.py [reference cases folder]
"""

import csv
import json
import math
import os
import re
import sys

import numpy as np
from scipy import stats

BINS = 500


# ---- the statements -------------------------------------------------------------------------

def parse_program(text):
    statements = [s.strip() for s in text.split(";") if s.strip()]
    prog = {"descending": False, "class": [], "freq": None, "weight": None, "link": "LOGIT",
            "offset": None}
    for s in statements:
        word = s.split()[0].upper()
        rest = s[len(word):].strip()
        if word == "LOGISTIC":
            prog["descending"] = bool(re.search(r"\bDESC(ENDING)?\b", rest, re.I))
        elif word == "CLASS":
            prog["class"] = rest.split("/")[0].split()
        elif word == "FREQ":
            prog["freq"] = rest.split()[0]
        elif word == "WEIGHT":
            prog["weight"] = rest.split()[0]
        elif word == "MODEL":
            response, _, right = rest.partition("=")
            effects, _, options = right.partition("/")
            prog["response"] = response.strip()
            prog["effects"] = effects.split()
            m = re.search(r"\bLINK\s*=\s*(\w+)", options, re.I)
            if m:
                prog["link"] = m.group(1).upper()
            m = re.search(r"\bOFFSET\s*=\s*(\w+)", options, re.I)
            if m:
                prog["offset"] = m.group(1)
    return prog


# ---- the links: F, its survival function, density and the density's derivative --------------

def link_functions(name):
    if name == "LOGIT":
        def fn(z):
            F = 1.0 / (1.0 + np.exp(-z))
            S = 1.0 / (1.0 + np.exp(z))
            f = F * S
            return F, S, f, f * (S - F)
    elif name in ("NORMIT", "PROBIT"):
        def fn(z):
            f = stats.norm.pdf(z)
            return stats.norm.cdf(z), stats.norm.sf(z), f, -z * f
    elif name in ("CLOGLOG", "CLL"):
        def fn(z):
            e = np.exp(z)
            S = np.exp(-e)
            f = e * S
            return -np.expm1(-e), S, f, f * (1.0 - e)
    else:
        raise ValueError("link " + name)
    return fn


# ---- the records ---------------------------------------------------------------------------

def number(text):
    return float(text) if text.strip() != "" else None


def build_records(case_dir, prog):
    with open(os.path.join(case_dir, "data.csv"), newline="") as f:
        rows = list(csv.DictReader(f))
    effects = prog["effects"]
    trials = "/" in prog["response"]
    used = list(effects)
    if trials:
        events_var, trials_var = [v.strip() for v in prog["response"].split("/")]
        used += [events_var, trials_var]
    else:
        used.append(prog["response"])
    used += [v for v in (prog["freq"], prog["weight"], prog["offset"]) if v]
    rows = [r for r in rows if all(r[v].strip() != "" for v in used)]

    # CLASS levels in sorted order (numeric order for numbers, byte order for texts).
    levels = {}
    for v in prog["class"]:
        values = {r[v] for r in rows}
        try:
            levels[v] = sorted(values, key=float)
        except ValueError:
            levels[v] = sorted(values, key=lambda s: s.encode())

    def design(r):
        x = []
        for e in effects:
            if e in levels:
                x += [1.0 if r[e] == lv else 0.0 for lv in levels[e][1:]]
            else:
                x.append(float(r[e]))
        return x

    X, off, level, count, weight = [], [], [], [], []
    if trials:
        k = 1
    else:
        values = {number(r[prog["response"]]) for r in rows}
        order = sorted(values, reverse=prog["descending"])
        k = len(order) - 1
        index = {v: i for i, v in enumerate(order)}
    for r in rows:
        freq = math.floor(float(r[prog["freq"]])) if prog["freq"] else 1
        if freq < 1:
            continue
        w = float(r[prog["weight"]]) if prog["weight"] else 1.0
        o = float(r[prog["offset"]]) if prog["offset"] else 0.0
        x = design(r)
        if trials:
            e, n = float(r[events_var]), float(r[trials_var])
            parts = [(0, e), (1, n - e)]
        else:
            parts = [(index[number(r[prog["response"]])], 1.0)]
        for lv, c in parts:
            if c * freq * w <= 0.0:
                continue
            X.append(x)
            off.append(o)
            level.append(lv)
            count.append(freq * c)
            weight.append(freq * c * w)
    return {"X": np.array(X), "offset": np.array(off), "level": np.array(level, dtype=int),
            "count": np.array(count), "weight": np.array(weight), "k": k}


# ---- the likelihood of a cumulative model with linear predictors z = G theta + offset ---------

def likelihood(fn, rec, G, theta, derivatives=True):
    """G[i, j, :] is the gradient of z_{j+1} of record i. Returns the weighted log likelihood,
    and with derivatives its gradient and the observed information."""
    k, lv, w = rec["k"], rec["level"], rec["weight"]
    z = np.einsum("ijm,m->ij", G, theta) + rec["offset"][:, None]
    n = len(lv)
    rows = np.arange(n)
    hi = np.minimum(lv, k - 1)          # the index of z_{r+1}, valid when r < k
    lo = np.maximum(lv - 1, 0)          # the index of z_r, valid when r >= 1
    has_hi, has_lo = lv < k, lv >= 1
    Fh, Sh, fh, dfh = fn(z[rows, hi])
    Fl, Sl, fl, dfl = fn(z[rows, lo])
    D = np.where(has_hi & has_lo, Fh - Fl, np.where(has_hi, Fh, Sl))
    ll = float(np.sum(w * np.log(D)))
    if not derivatives:
        return ll
    fh = np.where(has_hi, fh, 0.0)
    dfh = np.where(has_hi, dfh, 0.0)
    fl = np.where(has_lo, fl, 0.0)
    dfl = np.where(has_lo, dfl, 0.0)
    a_h, a_l = fh / D, -fl / D
    h_hh = dfh / D - (fh / D) ** 2
    h_ll = -dfl / D - (fl / D) ** 2
    h_hl = fh * fl / D ** 2
    Gh, Gl = G[rows, hi, :], G[rows, lo, :]
    g = Gh.T @ (w * a_h) + Gl.T @ (w * a_l)
    H = (Gh.T * (w * h_hh)) @ Gh + (Gl.T * (w * h_ll)) @ Gl
    cross = (Gh.T * (w * h_hl)) @ Gl
    H = H + cross + cross.T
    return ll, g, -H


def common_design(rec):
    """Intercepts alpha_1..alpha_k, then the slopes common to every cumulative probability."""
    X, k = rec["X"], rec["k"]
    n, p = X.shape
    G = np.zeros((n, k, k + p))
    for j in range(k):
        G[:, j, j] = 1.0
        G[:, j, k:] = X
    return G


def separate_design(rec):
    """One block (intercept, slopes) per cumulative probability."""
    X, k = rec["X"], rec["k"]
    n, p = X.shape
    q = p + 1
    G = np.zeros((n, k, k * q))
    for j in range(k):
        G[:, j, j * q] = 1.0
        G[:, j, j * q + 1:(j + 1) * q] = X
    return G


def start_values(fn_name, rec):
    k, lv, c = rec["k"], rec["level"], rec["count"]
    total = c.sum()
    cum = np.array([c[lv <= j].sum() / total for j in range(k)])
    if fn_name == "LOGIT":
        alpha = np.log(cum / (1 - cum))
    elif fn_name in ("NORMIT", "PROBIT"):
        alpha = stats.norm.ppf(cum)
    else:
        alpha = np.log(-np.log1p(-cum))
    return np.concatenate([alpha, np.zeros(rec["X"].shape[1])])


def fit(fn, fn_name, rec, G, history=None):
    theta = start_values(fn_name, rec)
    ll = likelihood(fn, rec, G, theta, derivatives=False)
    for _ in range(500):
        _, g, info = likelihood(fn, rec, G, theta)
        step = np.linalg.lstsq(info, g, rcond=None)[0]
        t = 1.0
        while True:
            trial = theta + t * step
            new = likelihood(fn, rec, G, trial, derivatives=False)
            if np.isfinite(new) and new >= ll - 1e-12 * abs(ll):
                break
            t *= 0.5
            if t < 1e-10:
                return theta, False
        gain = new - ll
        theta, ll = trial, new
        if history is not None:
            history.append(theta.copy())
        if np.max(np.abs(t * step)) < 1e-13 * max(1.0, np.max(np.abs(theta))):
            return theta, True
        if history is not None and gain < 1e-9:
            return theta, False
    return theta, False


# ---- association ---------------------------------------------------------------------------

def p_up(fn, rec, theta):
    eta = rec["X"] @ theta[rec["k"]:] + rec["offset"]
    return fn(theta[0] + eta)[1]


def concordance(prob, rec, scale=1.0):
    k, lv, c = rec["k"], rec["level"], rec["count"]
    pr = np.minimum(prob * scale, 1.0)
    b = np.where(pr >= 1.0, BINS - 1, np.floor(BINS * pr)).astype(int)
    table = np.zeros((BINS, k + 1))
    np.add.at(table, (b, lv), c)
    table = table[table.sum(axis=1) > 0]
    nc = nd = 0.0
    if len(table) >= 2:
        below = np.cumsum(table, axis=0) - table       # counts in earlier bins, per level
        above = table.sum(axis=0) - below - table      # counts in later bins, per level
        for i in range(k + 1):
            for j in range(k + 1):
                if j < i:
                    nc += float(table[:, i] @ below[:, j])
                    nd += float(table[:, i] @ above[:, j])
                elif j > i:
                    nd += float(table[:, i] @ below[:, j])
                    nc += float(table[:, i] @ above[:, j])
    return nc, nd


def association(nc, nd, rec):
    lv, c = rec["level"], rec["count"]
    N = float(c.sum())
    T = N * N - sum(float(c[lv == i].sum()) ** 2 for i in range(rec["k"] + 1))
    A = N * (N - 1.0)
    ties = T - nc - nd
    cstat = (nc + 0.5 * ties) / T
    return {"concordant_count": nc, "discordant_count": nd, "different_pairs": T,
            "all_pairs": A,
            "percent_concordant": 100.0 * nc / T, "percent_discordant": 100.0 * nd / T,
            "percent_tied": 100.0 * ties / T, "pairs": 0.5 * T,
            "somers_d": 2.0 * (cstat - 0.5), "gamma": (nc - nd) / (nc + nd),
            "tau_a": (nc - nd) / A, "c": cstat}


# ---- one case -------------------------------------------------------------------------------

def run_case(case_dir):
    with open(os.path.join(case_dir, "program.qev")) as f:
        prog = parse_program(f.read())
    rec = build_records(case_dir, prog)
    fn = link_functions(prog["link"])
    G = common_design(rec)
    separated = os.path.basename(case_dir).startswith("separation") or \
        os.path.basename(case_dir) == "exact_2x2_zero"
    history = [] if separated else None
    theta, converged = fit(fn, prog["link"], rec, G, history)
    out = {"link": prog["link"], "levels": rec["k"] + 1, "records": int(len(rec["level"]))}
    if separated:
        # The association at the last few iterations of the diverging fit must agree.
        counts = [concordance(p_up(fn, rec, t), rec) for t in history[-5:]]
        if any(cn != counts[-1] for cn in counts):
            raise RuntimeError(case_dir + ": the association has not settled")
        out["fit"] = "diverging (separation); association taken where it no longer changes"
        nc, nd = counts[-1]
    else:
        if not converged:
            raise RuntimeError(case_dir + ": the fit did not converge")
        out["fit"] = "converged"
        # Self-check of the refit against the case's own reference -2 log L.
        with open(os.path.join(case_dir, "expected.json")) as f:
            reference = json.load(f)["values"].get("minus2logl")
        if reference is not None:
            m2ll = -2.0 * likelihood(fn, rec, G, theta, derivatives=False)
            if abs(m2ll - reference["model"]) > 1e-9 * abs(reference["model"]):
                raise RuntimeError(case_dir + ": -2 log L %r, reference %r" % (m2ll, reference["model"]))
        prob = p_up(fn, rec, theta)
        nc, nd = concordance(prob, rec)
        for scale in (1.0 + 1e-9, 1.0 - 1e-9):
            if concordance(prob, rec, scale) != (nc, nd):
                out["fragile_binning"] = True
    out["association"] = association(nc, nd, rec)

    if rec["k"] >= 2:
        Gs = separate_design(rec)
        p = rec["X"].shape[1]
        q = p + 1
        ext = np.zeros(rec["k"] * q)
        for j in range(rec["k"]):
            ext[j * q] = theta[j]
            ext[j * q + 1:(j + 1) * q] = theta[rec["k"]:]
        _, g, info = likelihood(fn, rec, Gs, ext)
        chisq = float(g @ np.linalg.solve(info, g))
        df = p * (rec["k"] - 1)
        out["proportional_odds"] = {"chisq": chisq, "df": df,
                                    "p_value": float(stats.chi2.sf(chisq, df))}
    return out


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    cases = sys.argv[1] if len(sys.argv) > 1 else \
        os.path.join(here, "..", "..", "..", "..", "shared", "reference", "cases")
    result = {"computed_with": "tests/e2e/independent/association.py (numpy " + np.__version__ +
              ", scipy): own Newton refit of each case, 500-bin concordance, score test of "
              "equal slopes with the observed information", "cases": {}}
    for name in sorted(os.listdir(cases)):
        d = os.path.join(cases, name)
        if os.path.isfile(os.path.join(d, "program.qev")):
            result["cases"][name] = run_case(d)
    with open(os.path.join(here, "association.json"), "w") as f:
        json.dump(result, f, indent=1, sort_keys=True)
        f.write("\n")


if __name__ == "__main__":
    main()
