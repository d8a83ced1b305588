// Exact inference on the conditional distribution of one exact test: the probability and score
// tests with exact and mid p-values, the conditional maximum-likelihood estimate (or the median
// unbiased estimate when the observed statistic lies at an end of the support) and exact
// confidence limits, each limit solving a tail equation of the distribution weighted by
// exp(beta * v). The searches work on the standardized statistic u = (v - mid)/halfRange with a
// reference point r = sign(beta), so that no weight exp(beta * (u - r)) exceeds 1; the counts
// are relative to a common power of two and summed in long double, so no sum overflows.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "exact/network.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

namespace {

constexpr double TINY_SLOPE = 1e-10;
constexpr double START_FLOOR = 1e-10;
// The likelihood equation is solved when E_beta[u] is this close to u_t, relative to the
// distance at the start.
constexpr double MLE_RELATIVE_ROOT = 1e-12;
// A search whose function value no longer changes has converged only this close to its root
// (relative to the target, or to the likelihood equation's value at the start).
constexpr double NEAR_ROOT = 1e-6;

// True for a missing value.
bool isMissing(double v) { return std::isnan(v); }

// The one-parameter distribution a search works on (statistics scaled).
struct SearchData {
    const std::vector<double>* v;        // support values
    const std::vector<long double>* c;   // relative counts
    double t;                            // observed value
    long double ct;                      // its relative count
    double mid, halfRange;
    double scale;                        // the parameter's scale (0: none)
    int32_t maxIter;
    double fconv, absfconv, xconv;
};

// A support value moved to the centre of its range and divided by the half range.
double standardized(const SearchData& d, double v) { return (v - d.mid) / d.halfRange; }

// The weight of a point of standardized value u at beta, relative to the reference end r.
long double weight(const SearchData& d, size_t i, double beta, double r) {
    return (*d.c)[i] * std::exp(static_cast<long double>(beta) * (standardized(d, (*d.v)[i]) - r));
}

// Tail probability at or beyond t (kind 1: below, kind 0: above) under the weights, and its
// slope in beta.
void ComputeCiF(double* F, double* dF, double beta, const SearchData& d, int32_t kind) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    long double W = 0, Wu = 0, tail = 0, tailU = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        const double u = standardized(d, (*d.v)[i]);
        const long double w = weight(d, i, beta, r);
        W += w;
        Wu += w * u;
        bool inTail = kind == 1 ? u <= ut + EXACT_KEY_TOLERANCE : u >= ut - EXACT_KEY_TOLERANCE;
        if (inTail) {
            tail += w;
            tailU += w * u;
        }
    }
    const long double p = tail / W;
    *F = static_cast<double>(p);
    *dF = static_cast<double>((tailU - p * Wu) / W);
}

// Point probability of t under the weights, and its slope.
void ComputeMueF(double* F, double* dF, double beta, const SearchData& d) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    long double W = 0, Wdiff = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        const long double w = weight(d, i, beta, r);
        W += w;
        Wdiff += w * (ut - standardized(d, (*d.v)[i]));
    }
    const long double p = d.ct * std::exp(static_cast<long double>(beta) * (ut - r)) / W;
    *F = static_cast<double>(p);
    *dF = static_cast<double>(p * Wdiff / W);
}

// The likelihood equation, normalised by the sum of the weights: E_beta[u] - u_t, and its
// slope, the variance of u under beta (both passes over the points, the mean first).
void ComputeMleF(double* F, double* dF, double beta, const SearchData& d) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    long double W = 0, Wu = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        const long double w = weight(d, i, beta, r);
        W += w;
        Wu += w * (standardized(d, (*d.v)[i]) - ut);
    }
    const long double mean = Wu / W;
    long double Wvv = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        const long double e = standardized(d, (*d.v)[i]) - ut - mean;
        Wvv += weight(d, i, beta, r) * e * e;
    }
    *F = static_cast<double>(mean);
    *dF = static_cast<double>(Wvv / W);
}

// The first beta of a search on the standardized scale, kept at least START_FLOOR from zero.
double startValue(double start, const SearchData& d, int32_t kind) {
    double beta;
    if (isMissing(start))
        beta = START_FLOOR;
    else
        beta = (kind == 2 || d.scale == 0) ? start * d.halfRange : start * d.halfRange * d.scale;
    if (std::fabs(beta) < START_FLOOR) beta = beta < 0 ? -START_FLOOR : START_FLOOR;
    return beta;
}

// A beta on the standardized scale taken back to the parameter's own units.
double toOwnUnits(double beta, const SearchData& d) {
    return d.scale == 0 ? beta / d.halfRange : beta / (d.halfRange * d.scale);
}

// True when the step is below xconv, relative to beta unless beta is near zero.
bool smallStep(double step, double beta, double xconv) {
    return std::fabs(beta) >= 0.01 ? std::fabs(step / beta) < xconv : std::fabs(step) < xconv;
}

// The slope kept at least TINY_SLOPE from zero, its sign unchanged.
double limitSlope(double dF) {
    if (std::fabs(dF) < TINY_SLOPE) return dF < 0 ? -TINY_SLOPE : TINY_SLOPE;
    return dF;
}

// Where a search goes next: the Newton point when it lies inside the bracket [lo, hi]
// of the root, else the bracket's middle, or twice as far from the one finite end.
double safeguarded(double beta, double newton, double lo, double hi) {
    if (newton >= lo && newton <= hi) return newton;
    const double inf = std::numeric_limits<double>::infinity();
    if (lo > -inf && hi < inf) return lo + (hi - lo) / 2;
    if (lo > -inf) return beta + std::max(beta - lo, 1.0);
    return beta - std::max(hi - beta, 1.0);
}

// The state of one root search: the bracket, the previous function value, the stop rules.
struct RootSearch {
    double lo = -std::numeric_limits<double>::infinity();
    double hi = std::numeric_limits<double>::infinity();
    double Fprev = 0;
    // Narrows the bracket by the sign of the function (rising with beta when `rising`).
    void bracket(double beta, double excess, bool rising) {
        if (excess == 0) lo = hi = beta;
        else if ((excess > 0) == rising) hi = std::min(hi, beta);
        else lo = std::max(lo, beta);
    }
    // The FCONV and ABSFCONV tests on the change of the function.
    bool stalled(double F, const SearchData& d) const {
        const double change = std::fabs(F - Fprev);
        return change / (std::fabs(Fprev) + 1e-6) <= d.fconv || change < d.absfconv;
    }
};

// Newton search on the logit of a tail probability (kind 0 lower limit, 1 upper limit) or of
// the point probability (kind 2, the median unbiased estimate) for the level target, kept
// inside a bracket of the root. Returns beta in the parameter's units, or the host missing
// value (failure bit 1 << kind set).
double Search(int32_t kind, const SearchData& d, double target, double start, bool rising, int32_t* failBits) {
    double beta = startValue(start, d, kind);
    RootSearch s;
    for (int32_t it = 0; it < d.maxIter; it++) {
        double F, dF;
        if (kind == 2)
            ComputeMueF(&F, &dF, beta, d);
        else
            ComputeCiF(&F, &dF, beta, d, kind);
        if (dF == 0) return toOwnUnits(beta, d);
        s.bracket(beta, F - target, rising);
        if (s.lo == s.hi) return toOwnUnits(beta, d);
        const double p = std::min(std::max(F, 1e-10), 1 - 1e-10);
        const double step = std::log(target * (1 - p) / ((1 - target) * p)) * p * (1 - p) / limitSlope(dF);
        const double next = safeguarded(beta, beta + step, s.lo, s.hi);
        // A flat stretch far from the root is no convergence: the change test needs F near the target.
        const bool nearTarget = std::fabs(F - target) <= NEAR_ROOT * target;
        if ((s.stalled(F, d) && nearTarget) || smallStep(next - beta, beta, d.xconv)) return toOwnUnits(next, d);
        s.Fprev = F;
        beta = next;
    }
    *failBits |= 1 << kind;
    return hostMissing();
}

// Newton search for the root of the conditional likelihood equation, from 0, kept inside a
// bracket of the root.
double SearchMLE(const SearchData& d, int32_t* failBits) {
    double beta = startValue(0.0, d, 0);
    RootSearch s;
    double F0 = 0;
    for (int32_t it = 0; it < d.maxIter; it++) {
        double F, dF;
        ComputeMleF(&F, &dF, beta, d);
        if (it == 0) F0 = std::fabs(F);
        if (dF == 0) return toOwnUnits(beta, d);
        s.bracket(beta, F, true);
        if (s.lo == s.hi) return toOwnUnits(beta, d);
        const double next = safeguarded(beta, beta - F / limitSlope(dF), s.lo, s.hi);
        if (smallStep(next - beta, beta, d.xconv) || (s.stalled(F, d) && std::fabs(F) <= NEAR_ROOT * F0) ||
            std::fabs(F) < MLE_RELATIVE_ROOT * F0)
            return toOwnUnits(next, d);
        s.Fprev = F;
        beta = next;
    }
    *failBits |= 8;
    return hostMissing();
}

// Writes the distribution records of a test (values in the data's units, count, score,
// probability) at the noted position of the exact utility file.
void ExactOut(const ExactTest* test, const ExactDistribution& dist, const std::vector<double>& scores,
              const std::vector<double>& probs, UtilFile* file, int64_t* positionNote) {
    const int32_t n = test->nparms;
    const size_t npoints = static_cast<size_t>(dist.npoints);
    if (file == nullptr || test->outdistSlot == nullptr) return;
    xcpntd(file, *positionNote);
    test->outdistSlot->first = *positionNote;
    test->outdistSlot->count = static_cast<int64_t>(npoints);
    std::vector<double> record(static_cast<size_t>(n) + 3);
    const int exponent = static_cast<int>(std::clamp<int64_t>(dist.exponent, -100000, 100000));
    for (size_t i = 0; i < npoints; i++) {
        for (int32_t q = 0; q < n; q++) record[q] = dist.values[i * dist.nparm + test->parms[q]];
        // A count past the largest double is written as the largest double.
        record[n] = static_cast<double>(std::min<long double>(std::ldexp(dist.counts[i], exponent), DBL_MAX));
        record[n + 1] = scores[i];
        record[n + 2] = probs[i];
        xcwriteAll(file, record.data(), static_cast<int64_t>(record.size()) * 8);
    }
    *positionNote = xcnote(file);
}

// One test's statistics over its distribution: its components in the order of its parameter
// list, the observed point and the counts' total.
struct TestPoints {
    int32_t n;
    std::vector<double> values;   // npoints × n, scaled
    std::vector<double> tv;       // n
    long double N = 0;
    long double ct = 0;
};

// The test's own columns of the distribution's points, their total count and the observed values.
TestPoints CollectPoints(const ExactTest* test, const ExactDistribution& dist, const double* t, long double ct) {
    TestPoints p;
    p.n = test->nparms;
    const size_t npoints = static_cast<size_t>(dist.npoints);
    p.values.resize(npoints * p.n);
    p.tv.resize(static_cast<size_t>(p.n));
    for (size_t i = 0; i < npoints; i++) {
        for (int32_t q = 0; q < p.n; q++) p.values[i * p.n + q] = dist.keys[i * dist.nparm + test->parms[q]];
        p.N += dist.counts[i];
    }
    for (int32_t q = 0; q < p.n; q++) p.tv[q] = t[test->parms[q]];
    p.ct = ct;
    return p;
}

// The probability test: the point probability of t, and the exact and mid p-values over the
// points no more probable than t.
void ProbabilityTest(ExactResult* res, const ExactDistribution& dist, const TestPoints& p, std::vector<double>* probs) {
    long double le = 0;
    for (size_t i = 0; i < dist.counts.size(); i++) {
        if (dist.counts[i] <= p.ct) le += dist.counts[i];
        (*probs)[i] = static_cast<double>(dist.counts[i] / p.N);
    }
    res->pointProb = static_cast<double>(p.ct / p.N);
    res->probP = static_cast<double>(le / p.N);
    res->probMidP = static_cast<double>((le - 0.5L * p.ct) / p.N);
}

// The score test: (v - mu)' V^- (v - mu) with the mean and covariance of the distribution (two
// passes, the mean first), the exact and mid p-values over the points scoring at least t.
void ScoreTest(ExactResult* res, const ExactDistribution& dist, const TestPoints& p, std::vector<double>* scores) {
    const int32_t n = p.n;
    const size_t npoints = dist.counts.size();
    std::vector<long double> mul(static_cast<size_t>(n), 0.0L);
    for (size_t i = 0; i < npoints; i++)
        for (int32_t q = 0; q < n; q++) mul[q] += dist.counts[i] / p.N * p.values[i * n + q];
    std::vector<double> mu(mul.begin(), mul.end());
    std::vector<long double> Vl(static_cast<size_t>(n) * (n + 1) / 2, 0.0L);
    for (size_t i = 0; i < npoints; i++)
        for (int32_t a = 0; a < n; a++)
            for (int32_t b = 0; b <= a; b++)
                Vl[packedIndex(a, b)] += dist.counts[i] / p.N * (p.values[i * n + a] - mul[a]) * (p.values[i * n + b] - mul[b]);
    std::vector<double> V(Vl.begin(), Vl.end());
    std::vector<char> flags(static_cast<size_t>(n), '0');
    if (n == 1) {
        if (V[0] < 0) {
            xpmlog(PROC_MSG_SET, 844);
            return;
        }
        if (V[0] == 0) {
            if (!res->degenerate) xpmlog(PROC_MSG_SET, 845);
            return;
        }
        V[0] = 1.0 / V[0];
        flags[0] = '1';
    } else {
        std::vector<double> diag(static_cast<size_t>(n)), work(static_cast<size_t>(n));
        zsweepr(V.data(), 0, n - 1, n, flags.data(), diag.data(), work.data(), 1e-10, nullptr, "d0");
        bool any = false;
        for (char f : flags) any = any || f == '1';
        if (!any) {
            if (!res->degenerate) xpmlog(PROC_MSG_SET, 845);
            return;
        }
    }
    // Quadratic form of the difference from the mean over the swept components, whose block of
    // the swept matrix is the (generalized) inverse.
    std::vector<double> diff(static_cast<size_t>(n));
    auto score = [&](const double* v) {
        for (int32_t q = 0; q < n; q++) diff[q] = flags[q] == '1' ? v[q] - mu[q] : 0.0;
        double s = 0;
        for (int32_t a = 0; a < n; a++)
            for (int32_t b = 0; b < n; b++)
                if (diff[a] != 0 && diff[b] != 0) s += diff[a] * V[packedIndex(a, b)] * diff[b];
        return s;
    };
    res->scoreValue = score(p.tv.data());
    long double ge = 0;
    for (size_t i = 0; i < npoints; i++) {
        (*scores)[i] = score(p.values.data() + i * n);
        // One parameter: the squared distances from the mean are compared.
        const double* v = p.values.data() + i * n;
        bool extreme = n == 1 ? (v[0] - mu[0]) * (v[0] - mu[0]) >= (p.tv[0] - mu[0]) * (p.tv[0] - mu[0]) - EXACT_KEY_TOLERANCE
                              : (*scores)[i] >= res->scoreValue - EXACT_KEY_TOLERANCE;
        if (extreme) ge += dist.counts[i];
    }
    res->scoreP = static_cast<double>(ge / p.N);
    res->scoreMidP = static_cast<double>((ge - 0.5L * p.ct) / p.N);
}

// The point estimate: missing when degenerate, the conditional MLE when t lies inside the
// support, else the median unbiased estimate.
void PointEstimate(ExactResult* res, const SearchData& d, bool atLow, bool atHigh) {
    res->estimate = hostMissing();
    if (res->degenerate) {
        res->estimateType = 1;
    } else if (!atLow && !atHigh) {
        res->estimateType = 1;
        res->estimate = SearchMLE(d, &res->failBits);
    } else {
        res->estimateType = 0;
        res->estimate = Search(2, d, 0.5, 0.0, atHigh, &res->failBits);
    }
}

// The confidence limits of every wanted request, with the p-value from the tails at beta = 0
// (a point within the tolerance of t counts in both).
void ConfidenceLimits(const ExactTest* test, ExactResult* res, const SearchData& d, const TestPoints& p,
                      bool atLow, bool atHigh) {
    const double missing = hostMissing();
    long double L = 0, U = 0;
    for (size_t i = 0; i < d.c->size(); i++) {
        if (p.values[i] <= d.t + EXACT_KEY_TOLERANCE) L += (*d.c)[i];
        if (p.values[i] >= d.t - EXACT_KEY_TOLERANCE) U += (*d.c)[i];
    }
    const double smaller = static_cast<double>(std::min(L, U) / p.N);
    ExactInterval* iv = res->intervals;
    for (ExactRequest* rq = test->requests; rq != nullptr && iv != nullptr; rq = rq->next) {
        if (!rq->wanted) continue;
        iv->alpha = rq->alpha;
        if (res->degenerate) {
            iv->sides = rq->onesided;
            iv->pValue = iv->lower = iv->upper = missing;
        } else if (rq->onesided) {
            iv->sides = 1;
            iv->pValue = smaller;
            if (L <= U) {
                iv->lower = hostSpecial(SPECIAL_LOWER_INF);
                iv->upper = Search(1, d, rq->alpha, res->estimate, false, &res->failBits);
            } else {
                iv->lower = Search(0, d, rq->alpha, res->estimate, true, &res->failBits);
                iv->sides = -1;
                iv->upper = hostSpecial(SPECIAL_LARGEST);
            }
        } else {
            iv->sides = 0;
            iv->pValue = std::min(2 * smaller, 1.0);
            const double a = rq->alpha / 2;
            iv->lower = atLow ? hostSpecial(SPECIAL_LOWER_INF) : Search(0, d, a, res->estimate, true, &res->failBits);
            iv->upper = atHigh ? hostSpecial(SPECIAL_LARGEST) : Search(1, d, a, res->estimate, false, &res->failBits);
        }
        iv = iv->next;
    }
}

}  // namespace

// Exact tests, estimate and limits of one test from its distribution (points in key order,
// statistics scaled). Returns 0, 1 on memory shortage, 2 when estimates are asked for a test
// without a request.
int32_t zxclpvl(ExactProblem* problem, ExactTest* test, const ExactDistribution& dist, const double* t,
                long double observedCount, UtilFile* exactFile, int64_t* positionNote) {
    ExactResult* res = test->result;
    if (res == nullptr || test->nparms < 1) return 0;
    const double missing = hostMissing();
    const double* scales = ExactWorkScale(problem);
    const size_t npoints = static_cast<size_t>(dist.npoints);
    try {
        TestPoints p = CollectPoints(test, dist, t, observedCount);
        res->degenerate = npoints == 1 ? 1 : 0;
        std::vector<double> scores(npoints, missing), probs(npoints, missing);
        if (test->testsWanted > 0) {
            ProbabilityTest(res, dist, p, &probs);
            ScoreTest(res, dist, p, &scores);
        }
        ExactOut(test, dist, scores, probs, exactFile, positionNote);

        if (test->estimateKind < 1 || p.n != 1) return 0;
        if (test->requests == nullptr) {
            xpmlog(PROC_MSG_SET, 846);
            return 2;
        }
        double vmin = 0, vmax = 0;
        if (npoints > 0) {
            vmin = *std::min_element(p.values.begin(), p.values.end());
            vmax = *std::max_element(p.values.begin(), p.values.end());
        }
        SearchData d{&p.values, &dist.counts, p.tv[0], p.ct, (vmax + vmin) / 2, (vmax - vmin) / 2,
                     scales[test->parms[0]], problem->maxIter, problem->fconv, problem->absfconv,
                     problem->xconv};
        res->failBits = 0;
        const bool atLow = std::fabs(d.t - vmin) <= EXACT_KEY_TOLERANCE;
        const bool atHigh = std::fabs(d.t - vmax) <= EXACT_KEY_TOLERANCE;
        PointEstimate(res, d, atLow, atHigh);
        ConfidenceLimits(test, res, d, p, atLow, atHigh);
        if (res->failBits != 0) xpmlog(PROC_MSG_SET, 847, {hostInt(problem->maxIter)});
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
