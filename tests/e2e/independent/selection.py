#!/usr/bin/python3
"""Independent expected values of forward, backward, stepwise and best-subset score selection
on the birthwt reference data; writes selection.json beside this script.

How the values are computed (nothing here is taken from qev's output):

- data.csv of the birthwt_logit case is read; the response is low = 1 as the event. Each
  effect is a block of design columns: a continuous variable one column, the CLASS variable race
  two dummy columns (levels 2 and 3 against level 1), the interaction smoke*race the products
  of those dummies with smoke. Score and Wald statistics do not depend on the coding inside an
  effect's block, nor on the sign of the response.
- Every candidate model is fitted by Newton-Raphson (numpy, analytic gradient and Hessian)
  until the step is below 1e-12.
- The score chi-square of a set C of columns at the fit of model M is g_C' (I_CC -
  I_CM I_MM^-1 I_MC)^-1 g_C with g and I the gradient and information (intercept included in
  M) at the fitted M; the residual chi-square is that of every column outside M. The Wald
  chi-square of an effect E of the fitted model is b_E' V_EE^-1 b_E with V the inverse
  information. p-values are upper chi-square tails (scipy-free: regularized gamma by series
  and continued fraction).
- The selection rules follow the procedure's documented behaviour: forward enters the
  candidate with the smallest score p-value while it is below SLENTRY; backward removes the
  effect with the largest Wald p-value while it is at least SLSTAY; stepwise alternates an
  entry with removals of effects whose p-value is at least SLSTAY; INCLUDE= effects are never
  candidates; START= effects start in the model; STOP= bounds the number of effects;
  HIERARCHY=SINGLE lets an interaction enter only when every effect it contains is in;
  under HIERARCHY=MULTIPLE a candidate is tested and enters together with the effects it
  contains that are still out (one score test of all their columns).
- Best subsets: for every size the BEST column subsets with the largest score chi-square at
  the intercept-only fit; with INCLUDE= only the subsets that hold the included effects.
- STEPWISE ends when the step number after a change passes MAXSTEP=, when a backward phase
  removes only the effect entered last, when the model equals that of an earlier step, and,
  under FAST, when one elimination removes exactly the effects entered just before it; FAST
  removes, from one fit's estimates and covariance, the effect with the largest Type 3 p-value
  and then each effect by the Wald chi-square it adds to the removed set.
"""
import csv
import itertools
import json
import math
import os

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
DATA = os.path.join(os.environ.get("QEV_REFERENCE_DIR", "/work/shared/reference"), "cases", "birthwt_logit", "data.csv")


def gammq(a, x):
    """Upper regularized gamma Q(a, x)."""
    if x <= 0:
        return 1.0
    gln = math.lgamma(a)
    if x < a + 1:
        ap, s, d = a, 1.0 / a, 1.0 / a
        for _ in range(10000):
            ap += 1
            d *= x / ap
            s += d
            if abs(d) < abs(s) * 1e-16:
                break
        return 1.0 - s * math.exp(-x + a * math.log(x) - gln)
    b = x + 1 - a
    c = 1.0 / 1e-300
    d = 1.0 / b
    h = d
    for i in range(1, 10000):
        an = -i * (i - a)
        b += 2
        d = an * d + b
        d = 1e-300 if abs(d) < 1e-300 else d
        c = b + an / c
        c = 1e-300 if abs(c) < 1e-300 else c
        d = 1.0 / d
        de = d * c
        h *= de
        if abs(de - 1) < 1e-16:
            break
    return math.exp(-x + a * math.log(x) - gln) * h


def pchi(x, df):
    return gammq(0.5 * df, 0.5 * x)


def load():
    rows = list(csv.DictReader(open(DATA)))
    y = np.array([float(r["low"]) for r in rows])
    col = {v: np.array([float(r[v]) for r in rows]) for v in ["age", "lwt", "race", "smoke", "ptl", "ht", "ui"]}
    blocks = {v: [col[v]] for v in ["age", "lwt", "smoke", "ptl", "ht", "ui"]}
    blocks["race"] = [(col["race"] == 2).astype(float), (col["race"] == 3).astype(float)]
    blocks["age*ht"] = [col["age"] * col["ht"]]
    blocks["lwt*race"] = [blocks["race"][0] * col["lwt"], blocks["race"][1] * col["lwt"]]
    return y, blocks


def interaction_design():
    """A response that depends on a*b alone (80 simulated rows, written to interaction.csv
    beside this script): the interaction is significant by itself, while a*b, a and b
    together are not, so HIERARCHY=MULTIPLE removes the three as one group."""
    rng = np.random.default_rng(0)
    a = np.round(rng.normal(size=80), 2)
    b = np.round(rng.normal(size=80), 2)
    y = (rng.random(80) < 1 / (1 + np.exp(-0.7 * a * b))).astype(float)
    with open(os.path.join(HERE, "interaction.csv"), "w") as f:
        f.write("y,a,b\n")
        for row in zip(y, a, b):
            f.write("%d,%.2f,%.2f\n" % row)
    return Design(y, {"a": [a], "b": [b], "a*b": [a * b]}, ["a*b", "a", "b"])


class Design:
    def __init__(self, y, blocks, effects):
        self.y = y
        self.effects = effects
        cols = [np.ones_like(y)]
        self.span = {}
        for e in effects:
            start = len(cols)
            cols.extend(blocks[e])
            self.span[e] = list(range(start, len(cols)))
        self.X = np.column_stack(cols)

    def columns(self, effects):
        return [0] + [c for e in self.effects if e in effects for c in self.span[e]]

    def fit(self, effects):
        idx = self.columns(effects)
        X = self.X[:, idx]
        b = np.zeros(len(idx))
        for _ in range(200):
            p = 1 / (1 + np.exp(-X @ b))
            g = X.T @ (self.y - p)
            H = X.T @ (X * (p * (1 - p))[:, None])
            step = np.linalg.solve(H, g)
            b += step
            if np.max(np.abs(step)) < 1e-12:
                break
        full = np.zeros(self.X.shape[1])
        full[idx] = b
        return full, idx

    def score(self, effects, cand_effects):
        b, idx = self.fit(effects)
        p = 1 / (1 + np.exp(-self.X @ b))
        g = self.X.T @ (self.y - p)
        I = self.X.T @ (self.X * (p * (1 - p))[:, None])
        C = [c for e in self.effects if e in cand_effects for c in self.span[e]]
        M = idx
        A = I[np.ix_(C, C)] - I[np.ix_(C, M)] @ np.linalg.solve(I[np.ix_(M, M)], I[np.ix_(M, C)])
        s = float(g[C] @ np.linalg.solve(A, g[C]))
        return s, len(C)

    def wald(self, effects, effect):
        b, idx = self.fit(effects)
        X = self.X[:, idx]
        p = 1 / (1 + np.exp(-X @ b[idx]))
        V = np.linalg.inv(X.T @ (X * (p * (1 - p))[:, None]))
        pos = [idx.index(c) for c in self.span[effect]]
        be = b[idx][pos]
        w = float(be @ np.linalg.solve(V[np.ix_(pos, pos)], be))
        return w, len(pos)


def contains(outer, inner):
    return outer != inner and set(inner.split("*")) <= set(outer.split("*"))


def forward_step(d, model, include, stop, slentry, hierarchy):
    if len(model) >= stop:
        return None
    best = None
    for e in d.effects:
        if e in model:
            continue
        if hierarchy == "SINGLE" and any(contains(e, f) and f not in model for f in d.effects):
            continue
        members = [e]
        if hierarchy == "MULTIPLE":
            members += [f for f in d.effects if contains(e, f) and f not in model]
            if len(members) > 1 and len(model) + len(members) > stop:
                continue
        s, df = d.score(model, members)
        p = pchi(s, df)
        if best is None or math.log(best[2]) - math.log(p) > 1e-12:
            best = (e, s, p, df, members)
    if best is None or not best[2] < slentry:
        return None
    return best


def forward_sequential(d, slentry):
    """SEQUENTIAL: the candidates are taken in model order; the next one enters while its
    score p-value is below SLENTRY."""
    model, steps = [], []
    for e in d.effects:
        sc, df = d.score(model, [e])
        p = pchi(sc, df)
        if not p < slentry:
            break
        model.append(e)
        steps.append({"entered": e, "score": sc, "p": p, "df": df, "inModel": len(model)})
    return {"steps": steps, "final": model}


def residual(d, model):
    out = [e for e in d.effects if e not in model]
    if not out:
        return None
    s, df = d.score(model, out)
    return [s, df, pchi(s, df)]


def backward_step(d, model, include, slstay, hierarchy="SINGLE"):
    best = None
    for e in d.effects:
        if e not in model or e in include:
            continue
        if any(contains(f, e) and f in model for f in d.effects):
            continue
        w, df = d.wald(model, e)
        p = pchi(w, df)
        if best is None or p - best[2] > 1e-12:
            best = (e, w, p, df)
    if best is None or best[2] < slstay:
        return None
    return best


def forward(d, include=(), start=0, stop=None, slentry=0.05, hierarchy="NONE"):
    model = list(d.effects[:max(len(include), start)])
    stop = len(d.effects) if stop is None else stop
    steps, residuals = [], [residual(d, model)]
    while True:
        st = forward_step(d, model, include, stop, slentry, hierarchy)
        if st is None:
            break
        model.extend(st[4])
        steps.append({"entered": st[0], "score": st[1], "p": st[2], "df": st[3], "inModel": len(model)})
        residuals.append(residual(d, model))
    return {"steps": steps, "residuals": residuals, "final": model}


def backward(d, include=(), slstay=0.05):
    model = list(d.effects)
    steps = []
    while True:
        st = backward_step(d, model, include, slstay)
        if st is None:
            break
        model.remove(st[0])
        steps.append({"removed": st[0], "wald": st[1], "p": st[2], "df": st[3], "inModel": len(model)})
    return {"steps": steps, "final": model}


def backward_stopres(d, slstay):
    """STOPRES: the least significant effect is removed whatever its p-value, and the removal
    stands while the residual chi-square of every removed effect (at the reduced model's fit)
    has a p-value above SLSTAY."""
    model = list(d.effects)
    steps = []
    while model:
        best = None
        for e in model:
            w, df = d.wald(model, e)
            p = pchi(w, df)
            if best is None or p - best[2] > 1e-12:
                best = (e, w, p, df)
        reduced = [e for e in model if e != best[0]]
        res = residual(d, reduced)
        if not res[2] > slstay:
            break
        model = reduced
        steps.append({"removed": best[0], "wald": best[1], "p": best[2], "df": best[3], "inModel": len(model)})
    b, idx = d.fit(model)
    p = 1 / (1 + np.exp(-d.X[:, idx] @ b[idx]))
    m2ll = float(-2 * np.sum(d.y * np.log(p) + (1 - d.y) * np.log(1 - p)))
    return {"steps": steps, "final": model, "minus2logl": m2ll}


def wald_quadratic(d, model):
    """Fits `model`; returns the function that gives b_C' V_CC^-1 b_C for a set C of its design
    columns, with b the estimates and V the inverse information of that fit."""
    b, idx = d.fit(model)
    X = d.X[:, idx]
    p = 1 / (1 + np.exp(-X @ b[idx]))
    V = np.linalg.inv(X.T @ (X * (p * (1 - p))[:, None]))
    bb = b[idx]

    def quad(cols):
        if not cols:
            return 0.0
        pos = [idx.index(c) for c in cols]
        return float(bb[pos] @ np.linalg.solve(V[np.ix_(pos, pos)], bb[pos]))
    return quad


def fast(d, slstay):
    """FAST: from the full model's estimates b and covariance V alone, effects leave one after
    another; removing e after the set R costs b_{R+e}' V_{R+e}^-1 b_{R+e} - b_R' V_R^-1 b_R,
    and the effect with the largest p-value leaves while that p-value is above SLSTAY. Every
    removal belongs to step 1."""
    model = list(d.effects)
    quad = wald_quadratic(d, model)

    removed_cols, steps = [], []
    while model:
        base = quad(removed_cols)
        best = None
        for e in model:
            w = quad(removed_cols + d.span[e]) - base
            pv = pchi(w, len(d.span[e]))
            if best is None or pv > best[2]:
                best = (e, w, pv, len(d.span[e]))
        if not best[2] > slstay:
            break
        model.remove(best[0])
        removed_cols += d.span[best[0]]
        steps.append({"removed": best[0], "wald": best[1], "p": best[2], "df": best[3], "inModel": len(model), "step": 1})
    return {"steps": steps, "final": model}


def stepwise(d, slentry, slstay):
    """Entries alternate with backward phases; a phase that removes only the effect entered
    last ends the selection (it would enter again)."""
    model, steps = [], []
    last_entered = None
    for _ in range(4 * len(d.effects)):
        removed = []
        while True:
            st = backward_step(d, model, (), slstay) if model else None
            if st is None:
                break
            model.remove(st[0])
            removed.append(st[0])
            steps.append({"removed": st[0], "wald": st[1], "p": st[2], "df": st[3], "inModel": len(model)})
        if removed == [last_entered]:
            break
        st = forward_step(d, model, (), len(d.effects), slentry, "NONE")
        if st is None:
            break
        model.append(st[0])
        last_entered = st[0]
        steps.append({"entered": st[0], "score": st[1], "p": st[2], "df": st[3], "inModel": len(model)})
    return {"steps": steps, "final": model}


def backward_stop(d, stop):
    """STOP= under BACKWARD: no removal once the model holds STOP effects or fewer."""
    model, steps = list(d.effects), []
    while len(model) > stop:
        st = backward_step(d, model, (), 0.05)
        if st is None:
            break
        model.remove(st[0])
        steps.append({"removed": st[0], "wald": st[1], "p": st[2], "df": st[3], "inModel": len(model)})
    return {"steps": steps, "final": model}


def wald_columns(d, effects, cols):
    """The Wald chi-square of a set of design columns of the fitted model, and its DF."""
    return wald_quadratic(d, effects)(cols), len(cols)


def backward_multiple(d, slstay=0.05):
    """HIERARCHY=MULTIPLE under BACKWARD: an effect that no effect in the model contains is
    tested alone and together with the effects it contains (one Wald test of all their
    columns); the largest p-value, the single test first on ties, is removed when it is at
    least SLSTAY, the group all at once."""
    model, steps = list(d.effects), []
    while model:
        best = None
        for e in model:
            if any(contains(f, e) for f in model):
                continue
            w, df = wald_columns(d, model, d.span[e])
            if best is None or pchi(w, df) - best[2] > 1e-12:
                best = (e, w, pchi(w, df), df, [e])
            group = [e] + [f for f in model if contains(e, f)]
            if len(group) > 1:
                w, df = wald_columns(d, model, [c for f in group for c in d.span[f]])
                if pchi(w, df) - best[2] > 1e-12:
                    best = (e, w, pchi(w, df), df, group)
        if best is None or best[2] < slstay:
            break
        for f in best[4]:
            model.remove(f)
        steps.append({"removed": best[0], "wald": best[1], "p": best[2], "df": best[3], "inModel": len(model)})
    return {"steps": steps, "final": model}


def fast_removals(d, model, last_entered, slstay):
    """One FAST elimination from the fit of `model`: the effect with the largest Type 3
    p-value first, then each next one by the Wald chi-square it adds to the removed set,
    from that fit's estimates and covariance alone, while the p-value is above SLSTAY; a
    first removal of the effect entered last ends it."""
    quad = wald_quadratic(d, model)

    best = None
    for e in model:
        w, df = d.wald(model, e)
        if best is None or pchi(w, df) - best[2] > 1e-12:
            best = (e, w, pchi(w, df), df)
    out, cols, left = [], [], list(model)
    while best is not None and best[2] > slstay:
        left.remove(best[0])
        cols += d.span[best[0]]
        out.append(best)
        if len(out) == 1 and best[0] == last_entered:
            break
        base, best = quad(cols), None
        for e in left:
            w = quad(cols + d.span[e]) - base
            if best is None or pchi(w, len(d.span[e])) > best[2]:
                best = (e, w, pchi(w, len(d.span[e])), len(d.span[e]))
    return out


def stepwise_ending(d, slentry, slstay, maxstep=None, fast=False):
    """STEPWISE with its endings: MAXSTEP= (the step number after a change passes MAXSTEP),
    a backward phase that removes only the effect entered last, a model equal to that of an
    earlier step (without FAST), and a FAST elimination that removes exactly the effects
    entered in the steps just before it (a cycle). Every FAST removal of one phase shares
    its step number. The ending is recorded as the number of its note."""
    model, steps, sets = [], [], []
    number, last_entered = 1, None

    def record(s):
        s["step"] = number
        s["inModel"] = len(model)
        steps.append(s)
        sets.append(frozenset(model))

    while True:
        if maxstep is not None and number > maxstep:
            return {"steps": steps, "final": model, "ending": 53}
        removed, limit = [], False
        if fast and model:
            out = fast_removals(d, model, last_entered, slstay)
            for e, w, pv, df in out:
                model.remove(e)
                removed.append(e)
                record({"removed": e, "wald": w, "p": pv, "df": df})
            if out:
                r = len(out)
                before = [s.get("entered") for s in steps[-2 * r:-r]] if len(steps) >= 2 * r else []
                if r >= 2 and sorted(removed) == sorted(e for e in before if e is not None):
                    return {"steps": steps, "final": model, "ending": 713}
                number += 1
                limit = maxstep is not None and number > maxstep
        while model and not fast:
            st = backward_step(d, model, (), slstay)
            if st is None:
                break
            model.remove(st[0])
            removed.append(st[0])
            record({"removed": st[0], "wald": st[1], "p": st[2], "df": st[3]})
            number += 1
            if maxstep is not None and number > maxstep:
                limit = True
                break
        if removed == [last_entered]:
            return {"steps": steps, "final": model, "ending": 739}
        if not fast and len(sets) >= 2 and sets[-1] in sets[:-1]:
            return {"steps": steps, "final": model, "ending": 740}
        if limit:
            return {"steps": steps, "final": model, "ending": 53}
        st = forward_step(d, model, (), len(d.effects), slentry, "NONE")
        if st is None:
            return {"steps": steps, "final": model, "ending": 0}
        model.append(st[0])
        last_entered = st[0]
        record({"entered": st[0], "score": st[1], "p": st[2], "df": st[3]})
        number += 1


def best_subsets(d, best, include=()):
    out = []
    cont = d.effects
    for size in range(max(1, len(include)), len(cont) + 1):
        scores = []
        for sub in itertools.combinations(cont, size):
            if not set(include) <= set(sub):
                continue
            s, _ = d.score([], list(sub))
            scores.append((s, " ".join(sub)))
        scores.sort(key=lambda t: -t[0])
        out.append([[s, names] for s, names in scores[:best]])
    return out


def main():
    y, blocks = load()
    main_effects = ["age", "lwt", "race", "smoke", "ptl", "ht", "ui"]
    d = Design(y, blocks, main_effects)
    result = {
        "forward": forward(d),
        "forward_sequential": forward_sequential(Design(y, blocks, ["lwt", "ht", "race", "age", "ui"]), 0.1),
        "forward_include_start_stop": forward(d, include=["age"], start=2, stop=4),
        "backward": backward(d),
        "backward_slstay": backward(d, slstay=0.2),
        "backward_fast": fast(d, 0.05),
        "stepwise": stepwise(d, 0.3, 0.2),
        "stepwise_removal": stepwise(d, 0.2, 0.1),
    }
    h = Design(y, blocks, ["lwt*race", "race", "lwt"])
    result["hierarchy_single"] = forward(h, slentry=1.0, hierarchy="SINGLE")
    result["hierarchy_none"] = forward(h, slentry=1.0, hierarchy="NONE")
    result["hierarchy_multiple"] = forward(Design(y, blocks, ["age*ht", "age", "ht"]), slentry=1.0, hierarchy="MULTIPLE")
    result["backward_stopres"] = backward_stopres(d, slstay=0.05)
    s = Design(y, blocks, ["age", "lwt", "smoke", "ptl", "ht", "ui"])
    result["score_best2"] = best_subsets(s, 2)
    result["score_include_best2"] = best_subsets(s, 2, include=["age"])
    result["stepwise_maxstep"] = stepwise_ending(d, 0.2, 0.1, maxstep=7)
    result["stepwise_maxstep1"] = stepwise_ending(d, 0.2, 0.1, maxstep=1)
    result["backward_stop"] = backward_stop(d, 6)
    c = Design(y, blocks, ["age", "race", "ptl"])
    result["stepwise_earlier_model"] = stepwise_ending(c, 0.3, 0.07)
    result["stepwise_fast_cycle"] = stepwise_ending(c, 0.3, 0.07, fast=True)
    result["backward_multiple"] = backward_multiple(interaction_design(), 0.05)
    # The faithful loop gives the plain stepwise scenarios' steps too.
    for key, (se, ss) in (("stepwise", (0.3, 0.2)), ("stepwise_removal", (0.2, 0.1))):
        again = stepwise_ending(d, se, ss)["steps"]
        assert [s.get("entered", s.get("removed")) for s in again] == \
            [s.get("entered", s.get("removed")) for s in result[key]["steps"]], key
    with open(os.path.join(HERE, "selection.json"), "w") as f:
        json.dump(result, f, indent=1)


if __name__ == "__main__":
    main()
