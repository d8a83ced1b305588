// Exact inference on the conditional distribution of one exact test: the probability and score
// tests with exact and mid p-values, the conditional maximum-likelihood estimate (or the median
// unbiased estimate when the observed statistic lies at an end of the support) and exact
// confidence limits, each limit solving a tail equation of the distribution weighted by
// exp(beta * v). The searches work on the standardized statistic u = (v - mid)/halfRange with a
// reference point r = sign(beta), so that no weight exp(beta * (u - r)) exceeds 1.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "exact/network.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

namespace {

constexpr double TINY_SLOPE = 1e-10;
constexpr double START_FLOOR = 1e-10;

bool isMissing(double v) { return std::isnan(v); }

// The one-parameter distribution a search works on (statistics scaled).
struct SearchData {
    const std::vector<double>* v;   // support values
    const std::vector<double>* c;   // counts
    double t, ct;                   // observed value and its count
    double mid, halfRange;
    double scale;                   // the parameter's scale (0: none)
    int32_t maxIter;
    double fconv, absfconv, xconv;
};

double standardized(const SearchData& d, double v) { return (v - d.mid) / d.halfRange; }

// Tail probability at or beyond t (kind 1: below, kind 0: above) under the weights, and its
// slope in beta.
void ComputeCiF(double* F, double* dF, double beta, const SearchData& d, int32_t kind) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    double W = 0, Wu = 0, tail = 0, tailU = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        double u = standardized(d, (*d.v)[i]);
        double w = (*d.c)[i] * std::exp(beta * (u - r));
        W += w;
        Wu += w * u;
        bool inTail = kind == 1 ? u <= ut + EXACT_KEY_TOLERANCE : u >= ut - EXACT_KEY_TOLERANCE;
        if (inTail) {
            tail += w;
            tailU += w * u;
        }
    }
    *F = tail / W;
    *dF = (tailU - *F * Wu) / W;
}

// Point probability of t under the weights, and its slope.
void ComputeMueF(double* F, double* dF, double beta, const SearchData& d) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    double W = 0, Wdiff = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        double u = standardized(d, (*d.v)[i]);
        double w = (*d.c)[i] * std::exp(beta * (u - r));
        W += w;
        Wdiff += w * (ut - u);
    }
    *F = d.ct * std::exp(beta * (ut - r)) / W;
    *dF = *F * Wdiff / W;
}

// The likelihood equation: the weighted sum of (u - u_t) over the points other than t, with
// weights relative to the observed point, and its slope.
void ComputeMleF(double* F, double* dF, double beta, const SearchData& d) {
    const double r = beta >= 0 ? 1.0 : -1.0;
    const double ut = standardized(d, d.t);
    double f = 0, df = 0;
    for (size_t i = 0; i < d.v->size(); i++) {
        if (std::fabs((*d.v)[i] - d.t) <= EXACT_KEY_TOLERANCE) continue;
        double u = standardized(d, (*d.v)[i]);
        double w = ((*d.c)[i] / d.ct) * std::exp(beta * (u - r));
        f += w * (u - ut);
        df += w * (u - ut) * (u - ut);
    }
    *F = f;
    *dF = df;
}

double startValue(double start, const SearchData& d, int32_t kind) {
    double beta;
    if (isMissing(start))
        beta = START_FLOOR;
    else
        beta = (kind == 2 || d.scale == 0) ? start * d.halfRange : start * d.halfRange * d.scale;
    if (std::fabs(beta) < START_FLOOR) beta = beta < 0 ? -START_FLOOR : START_FLOOR;
    return beta;
}

double toOwnUnits(double beta, const SearchData& d) {
    return d.scale == 0 ? beta / d.halfRange : beta / (d.halfRange * d.scale);
}

bool smallStep(double step, double beta, double xconv) {
    return std::fabs(beta) >= 0.01 ? std::fabs(step / beta) < xconv : std::fabs(step) < xconv;
}

double limitSlope(double dF) {
    if (std::fabs(dF) < TINY_SLOPE) return dF < 0 ? -TINY_SLOPE : TINY_SLOPE;
    return dF;
}

// Newton search on the logit of a tail probability (kind 0 lower limit, 1 upper limit) or of
// the point probability (kind 2, the median unbiased estimate) for the level target. Returns
// beta in the parameter's units, or the host missing value (failure bit 1 << kind set).
double Search(int32_t kind, const SearchData& d, double target, double start, int32_t* failBits) {
    double beta = startValue(start, d, kind);
    double step = 0, Fprev = 0;
    for (int32_t it = 0; it < d.maxIter; it++) {
        beta += step;
        double F, dF;
        if (kind == 2)
            ComputeMueF(&F, &dF, beta, d);
        else
            ComputeCiF(&F, &dF, beta, d, kind);
        if (dF == 0) return toOwnUnits(beta, d);
        dF = limitSlope(dF);
        double change = std::fabs(F - Fprev);
        if (change / (std::fabs(Fprev) + 1e-6) <= d.fconv || change < d.absfconv) return toOwnUnits(beta, d);
        Fprev = F;
        double p = std::min(std::max(F, 1e-10), 1 - 1e-10);
        step = std::log(target * (1 - p) / ((1 - target) * p)) * p * (1 - p) / dF;
        if (smallStep(step, beta, d.xconv)) return toOwnUnits(beta, d);
    }
    *failBits |= 1 << kind;
    return hostMissing();
}

// Newton search for the root of the conditional likelihood equation, from 0.
double SearchMLE(const SearchData& d, int32_t* failBits) {
    double beta = startValue(0.0, d, 0);
    double step = 0, Fprev = 0, F0 = 0;
    for (int32_t it = 0; it < d.maxIter; it++) {
        beta += step;
        double F, dF;
        ComputeMleF(&F, &dF, beta, d);
        if (it == 0) F0 = std::fabs(F);
        if (dF == 0) return toOwnUnits(beta, d);
        dF = limitSlope(dF);
        step = -F / dF;
        double change = std::fabs(F - Fprev);
        if (smallStep(step, beta, d.xconv) || change / (std::fabs(Fprev) + 1e-6) <= d.fconv ||
            change < d.absfconv || std::fabs(F) < 1e-12 * F0)
            return toOwnUnits(beta, d);
        Fprev = F;
    }
    *failBits |= 8;
    return hostMissing();
}

// Writes the distribution records of a test (values in the parameters' units, count, score,
// probability) at the noted position of the exact utility file.
void ExactOut(const ExactTest* test, const std::vector<double>& values, const std::vector<double>& counts,
              const std::vector<double>& scores, const std::vector<double>& probs, const double* scales,
              UtilFile* file, int64_t* positionNote) {
    const int32_t n = test->nparms;
    const size_t npoints = counts.size();
    if (file == nullptr || test->outdistSlot == nullptr) return;
    xcpntd(file, *positionNote);
    test->outdistSlot->first = *positionNote;
    test->outdistSlot->count = static_cast<int64_t>(npoints);
    std::vector<double> record(static_cast<size_t>(n) + 3);
    for (size_t i = 0; i < npoints; i++) {
        for (int32_t q = 0; q < n; q++) {
            double s = scales[test->parms[q]];
            double v = values[i * n + q];
            record[q] = s == 0 ? v : v * s;
        }
        record[n] = counts[i];
        record[n + 1] = scores[i];
        record[n + 2] = probs[i];
        xcwriteAll(file, record.data(), static_cast<int64_t>(record.size()) * 8);
    }
    *positionNote = xcnote(file);
}

}  // namespace

// Exact tests, estimate and limits of one test from its distribution (points in key order,
// statistics scaled). Returns 0, 1 on memory shortage, 2 when estimates are asked for a test
// without a request.
int32_t zxclpvl(ExactProblem* problem, ExactTest* test, const ExactDistribution& dist, const double* t,
                double observedCount, UtilFile* exactFile, int64_t* positionNote) {
    ExactResult* res = test->result;
    if (res == nullptr || test->nparms < 1) return 0;
    const int32_t n = test->nparms;
    const int32_t nparm = dist.nparm;
    const double missing = hostMissing();
    const double* scales = ExactWorkScale(problem);
    const size_t npoints = static_cast<size_t>(dist.npoints);
    try {
        // The test's components of each point, in the order of its parameter list.
        std::vector<double> values(npoints * n), tv(static_cast<size_t>(n));
        const std::vector<double>& counts = dist.counts;
        double N = 0;
        for (size_t i = 0; i < npoints; i++) {
            for (int32_t q = 0; q < n; q++) values[i * n + q] = dist.keys[i * nparm + test->parms[q]];
            N += counts[i];
        }
        for (int32_t q = 0; q < n; q++) tv[q] = t[test->parms[q]];
        const double ct = observedCount;
        res->degenerate = npoints == 1 ? 1 : 0;
        double vmin = 0, vmax = 0;
        if (n == 1 && npoints > 0) {
            vmin = *std::min_element(values.begin(), values.end());
            vmax = *std::max_element(values.begin(), values.end());
        }
        std::vector<double> scores(npoints, missing), probs(npoints, missing);

        if (test->testsWanted > 0) {
            res->pointProb = ct / N;
            double le = 0;
            for (size_t i = 0; i < npoints; i++) {
                if (counts[i] <= ct) le += counts[i];
                probs[i] = counts[i] / N;
            }
            res->probP = le / N;
            res->probMidP = res->probP - 0.5 * ct / N;

            // Mean and covariance of the statistics (two passes: the mean first).
            std::vector<double> mu(static_cast<size_t>(n), 0.0);
            for (size_t i = 0; i < npoints; i++)
                for (int32_t q = 0; q < n; q++) mu[q] += counts[i] / N * values[i * n + q];
            std::vector<double> V(static_cast<size_t>(n) * (n + 1) / 2, 0.0);
            for (size_t i = 0; i < npoints; i++)
                for (int32_t a = 0; a < n; a++)
                    for (int32_t b = 0; b <= a; b++)
                        V[packedIndex(a, b)] += counts[i] / N * (values[i * n + a] - mu[a]) *
                                                (values[i * n + b] - mu[b]);
            bool scoreOk = true;
            std::vector<char> flags(static_cast<size_t>(n), '0');
            if (n == 1) {
                if (V[0] < 0) {
                    xpmlog(372, 844);
                    scoreOk = false;
                } else if (V[0] == 0) {
                    if (!res->degenerate) xpmlog(372, 845);
                    scoreOk = false;
                } else {
                    V[0] = 1.0 / V[0];
                    flags[0] = '1';
                }
            } else {
                std::vector<double> diag(static_cast<size_t>(n)), work(static_cast<size_t>(n));
                zsweepr(V.data(), 0, n - 1, n, flags.data(), diag.data(), work.data(), 1e-10, nullptr, "d0");
                bool any = false;
                for (char f : flags) any = any || f == '1';
                if (!any) {
                    if (!res->degenerate) xpmlog(372, 845);
                    scoreOk = false;
                }
            }
            if (scoreOk) {
                // Quadratic form of the difference from the mean over the swept components,
                // whose block of the swept matrix is the (generalized) inverse.
                std::vector<double> diff(static_cast<size_t>(n));
                auto score = [&](const double* v) {
                    for (int32_t q = 0; q < n; q++) diff[q] = flags[q] == '1' ? v[q] - mu[q] : 0.0;
                    double s = 0;
                    for (int32_t a = 0; a < n; a++)
                        for (int32_t b = 0; b < n; b++)
                            if (diff[a] != 0 && diff[b] != 0) s += diff[a] * V[packedIndex(a, b)] * diff[b];
                    return s;
                };
                res->scoreValue = score(tv.data());
                double ge = 0;
                for (size_t i = 0; i < npoints; i++) {
                    scores[i] = score(values.data() + i * n);
                    // One parameter: the squared distances from the mean are compared.
                    bool extreme = n == 1 ? (values[i] - mu[0]) * (values[i] - mu[0]) >=
                                                (tv[0] - mu[0]) * (tv[0] - mu[0]) - EXACT_KEY_TOLERANCE
                                          : scores[i] >= res->scoreValue - EXACT_KEY_TOLERANCE;
                    if (extreme) ge += counts[i];
                }
                res->scoreP = ge / N;
                res->scoreMidP = res->scoreP - 0.5 * ct / N;
            }
        }
        ExactOut(test, values, counts, scores, probs, scales, exactFile, positionNote);

        if (test->estimateKind < 1 || n != 1) return 0;
        if (test->requests == nullptr) {
            xpmlog(372, 846);
            return 2;
        }
        SearchData d{&values, &counts, tv[0], ct, (vmax + vmin) / 2, (vmax - vmin) / 2,
                     scales[test->parms[0]], problem->maxIter, problem->fconv, problem->absfconv,
                     problem->xconv};
        res->failBits = 0;
        res->estimate = missing;
        const bool atLow = std::fabs(d.t - vmin) <= EXACT_KEY_TOLERANCE;
        const bool atHigh = std::fabs(d.t - vmax) <= EXACT_KEY_TOLERANCE;
        if (res->degenerate) {
            res->estimateType = 1;
        } else if (!atLow && !atHigh) {
            res->estimateType = 1;
            res->estimate = SearchMLE(d, &res->failBits);
        } else {
            res->estimateType = 0;
            res->estimate = Search(2, d, 0.5, 0.0, &res->failBits);
        }

        // Tails at beta = 0, a point within the tolerance of t counting in both.
        double L = 0, U = 0;
        for (size_t i = 0; i < npoints; i++) {
            if (values[i] <= d.t + EXACT_KEY_TOLERANCE) L += counts[i];
            if (values[i] >= d.t - EXACT_KEY_TOLERANCE) U += counts[i];
        }
        ExactInterval* iv = res->intervals;
        for (ExactRequest* rq = test->requests; rq != nullptr && iv != nullptr; rq = rq->next) {
            if (!rq->wanted) continue;
            iv->alpha = rq->alpha;
            if (res->degenerate) {
                iv->sides = rq->onesided;
                iv->pValue = iv->lower = iv->upper = missing;
            } else if (rq->onesided) {
                iv->sides = 1;
                iv->pValue = std::min(L, U) / N;
                if (L <= U) {
                    iv->lower = hostSpecial(SPECIAL_LOWER_INF);
                    iv->upper = Search(1, d, rq->alpha, res->estimate, &res->failBits);
                } else {
                    iv->lower = Search(0, d, rq->alpha, res->estimate, &res->failBits);
                    iv->sides = -1;
                    iv->upper = hostSpecial(SPECIAL_LARGEST);
                }
            } else {
                iv->sides = 0;
                iv->pValue = std::min(2 * std::min(L, U) / N, 1.0);
                const double a = rq->alpha / 2;
                iv->lower = atLow ? hostSpecial(SPECIAL_LOWER_INF) : Search(0, d, a, res->estimate, &res->failBits);
                iv->upper = atHigh ? hostSpecial(SPECIAL_LARGEST) : Search(1, d, a, res->estimate, &res->failBits);
            }
            iv = iv->next;
        }
        if (res->failBits != 0) xpmlog(372, 847, {hostInt(problem->maxIter)});
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}
