// The intercept-only model of a BY group: the start vector of every later fit and the −2 log L
// that the likelihood-ratio test compares with. Without an OFFSET both come in closed form from
// the weighted response-level totals; with one, clusters of the observations give weighted
// least-squares start values from which the intercept-only model is iterated.
#include <cmath>
#include <cstring>

#include "core/parmvector.h"
#include "core/records.h"
#include "core/requests.h"
#include "design/levmodel.h"
#include "fit/analysis.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "numerics/numerics.h"

namespace {

// This is 2^-53, half the spacing of doubles at 1. clampCumulative multiplies it by 1000, so a
// proportion counts as 0 or 1 within about 1.1e-13, which absorbs the rounding of summed
// quotients.
constexpr double EPSILON = 1.110223024625157e-16;
// nm subtracts this twice in its exponent, so that exp(−(y² + 2c)) is the square of the normal
// density at y.
constexpr double LOG_SQRT_2PI = 0.9189385332046728;
constexpr double E_MINUS_1 = 0.36787944117144233;   // exp(−1) = 1 − F(0) under CLOGLOG
constexpr int32_t MSG_NO_SLOPES = 243;
constexpr int32_t MSG_START_NOT_INCREASING = 238;
constexpr int32_t MSG_MISSING_START = 237;
constexpr int32_t MSG_CONSTANT_FAILED = 398;
constexpr int32_t MSG_NULL_NO_BETTER = 400;
constexpr int32_t MSG_NULL_FAILED = 448;
constexpr int32_t MSG_NULL_MAXITER = 550;
constexpr int32_t MSG_NULL_MISSING = 553;
constexpr int32_t MSG_NULL_QUESTIONABLE = 626;
constexpr uint32_t CLASS_WARNING = 2;
constexpr uint32_t CLASS_FAILED = 3;
constexpr int32_t WORK_POOL_FLAGS = 2;

// w·log w, with 0·log 0 = 0 so that an empty level adds nothing.
double xlogx(double w) { return w > 0.0 ? w * std::log(w) : 0.0; }

// A cumulative proportion kept away from 0 and 1 so that its link stays finite.
double clampCumulative(double c) {
    // A sum of quotients can land just beside 1, hence the two-sided test. With weights 4, 6, 0
    // the second cumulative proportion is 1 and becomes 0.9999, whose logit is about 9.21 instead
    // of infinite.
    if (std::fabs(c - 1.0) <= EPSILON * 1000.0) return 0.9999;
    if (c < EPSILON * 1000.0) return 0.0001;
    return c;
}

// The closed form without an OFFSET.
void closedForm(LogiControl* ctl) {
    // levelWeight holds the weights of the k + 1 response levels at 0..k and their total at k + 1.
    // The slopes in the start vector stay 0, as the intercept-only model demands.
    const FitDims d = fitDims(ctl);
    const double* W = ctl->levelWeight;
    const double total = W[d.k + 1];
    double* s = ctl->startVector;
    for (int32_t i = 0; i < d.n; i++) s[i] = 0.0;
    if (!(total > 0.0)) {
        // No weight at all: nothing to estimate from; the start stays at 0.
        ctl->neg2LogL0 = 0.0;
        return;
    }
    if (!ctl->noInt) {
        double c = 0.0;
        double sum = 0.0;
        for (int32_t j = 0; j < d.k; j++) {
            // The clamped value is carried into the next sum, so an empty first level still leaves
            // the later intercepts above it: weights 0, 4, 6 give 0.0001 and then 0.4001.
            c += W[j] / total;
            c = clampCumulative(c);
            s[j] = linkfn(ctl->link, c);
        }
        for (int32_t j = 0; j <= d.k; j++) sum += xlogx(W[j]);
        // This is −2 Σ W log(W / total) with the quotient taken apart. Weights 2, 3, 5 give
        // cumulative proportions 0.2 and 0.5, logits −1.386 and 0, and −2 log L = 20.59. The
        // clamping does not enter here.
        ctl->neg2LogL0 = -2.0 * (sum - xlogx(total));
        return;
    }
    const bool cloglog = ctl->link == LINK_CLOGLOG;
    if (d.k == 1) {
        // With one intercept held at 0 nothing is free. Under CLOGLOG level 1 has probability
        // exp(−1), whose log is −1, hence the plain −W[1]; under the other links both levels have
        // probability 0.5.
        ctl->neg2LogL0 = cloglog ? -2.0 * (W[0] * std::log(1.0 - E_MINUS_1) - W[1])
                                 : -2.0 * total * std::log(0.5);
        return;
    }
    // The first intercept is held at 0: level 0 has probability F(0) = 1 − u.
    const double u = cloglog ? E_MINUS_1 : 0.5;
    const double rest = total - W[0];
    double cum = 0.0;
    for (int32_t j = 1; j < d.k; j++) {
        cum += W[j];
        // Levels 1..k share the remaining probability u in proportion to their weights. Weights 2,
        // 3, 5 under LOGIT give rest = 8 and c = 0.5 + 0.5·3/8 = 0.6875, so s[1] = log(2.2) =
        // 0.788 while s[0] stays 0.
        double c = (1.0 - u) + (rest > 0.0 ? u * cum / rest : 0.0);
        s[j] = linkfn(ctl->link, clampCumulative(c));
    }
    double sum = 0.0;
    for (int32_t j = 1; j <= d.k; j++) sum += xlogx(W[j]);
    // Level j ≥ 1 has probability u·W[j] / rest. Summing W[j] times its log leaves Σ W log W −
    // rest·(log rest − log u), and the second term is this tail.
    double tail = rest > 0.0 ? rest * (std::log(rest) - std::log(u)) : 0.0;
    ctl->neg2LogL0 = -2.0 * (W[0] * std::log(1.0 - u) + sum - tail);
}

// The status of the intercept-only fit as the one row of IConvergenceStatus.
void nullStatusRow(LogiControl* ctl, int32_t message) {
    if (!logiPrinting(ctl)) return;
    // With slopes in the model the failure of this fit is only a warning, since the full model can
    // still be fitted; without slopes the intercept-only model is all there is. Both status fields
    // stay untouched when nothing is printed.
    ctl->fitClass = fitDims(ctl).p > 0 ? CLASS_WARNING : CLASS_FAILED;
    ctl->fitMode = 1;
    std::memset(ctl->textBuffer, ' ', sizeof ctl->textBuffer);
    xpmstr(ctl->textBuffer, sizeof ctl->textBuffer, PROC_MSG_SET, message);
    logiConvergenceRow(ctl, "Plov.Logistic.IConvergenceStatus");
}

// The intercept-only fit when an offset is present: iterates from the given or estimated start.
void withOffset(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    double* b = ctl->beta;
    double* s = ctl->startVector;
    std::memset(b, 0, sizeof(double) * static_cast<size_t>(d.n));
    for (int32_t i = 0; i < d.n; i++) s[i] = 0.0;
    const ConstantList* constants = static_cast<const ConstantList*>(ctl->constants);
    // The cluster system is skipped only when constants supply this start and another source
    // supplies the later one. Otherwise startInfo is built even if constants are used here,
    // because StartValues solves it for intercepts and slopes when startSource is neither 1 nor 3.
    if (!(constants != nullptr && ctl->startSource != 0) && ctl->startInfo != nullptr) {
        int32_t clusters = static_cast<int32_t>(ctl->nCluster);
        // The default count depends on the data size: with n = 4 the limit is 70, so a total
        // frequency of 60 gives 9 clusters and one of 100 gives 14.
        if (clusters == 0) clusters = ctl->totalFreq < 5.0 * (d.n + 10) ? d.n + 5 : d.n + 10;
        logiclu(ctl, clusters, ctl->startInfo);
    }
    // The only intercept is fixed at 0, so there is nothing to iterate: one evaluation at the zero
    // vector yields −2 log L, and the start vector stays at 0.
    if (ctl->noInt && d.k == 1) {
        logilrt(ctl, b);
        ctl->neg2LogL0 = ctl->neg2LogL;
        return;
    }

    int32_t status = 0;
    if (constants != nullptr) {
        // A list shorter than k leaves the remaining intercepts at 0, and they still have to pass
        // the order check below.
        for (uint32_t i = 0; i < constants->count && i < static_cast<uint32_t>(d.k); i++)
            b[i] = constants->values[i];
        for (int32_t i = 0; i < d.k && status == 0; i++)
            if (wzmis(b[i])) status = FIT_MISSING_START;
        // Equal neighbours are refused too, since they would give the level between them
        // probability 0. Under NOINT the check begins with intercepts 1 and 2. The value −1 is a
        // local status for a start that is not increasing.
        for (int32_t j = ctl->noInt ? 2 : 1; j < d.k && status == 0; j++)
            if (!(b[j] > b[j - 1])) status = -1;
    } else if (ctl->startInfo != nullptr) {
        // The solve works on a copy, because startInfo is needed again for the later start with
        // all n parameters. Here only the first k positions are solved.
        copyBordered(ctl->startInfo, ctl->covariance, d.n);
        if (logitas(ctl, 1, ctl->covariance, d.k, b, b) == -1) status = -1;
    }
    if (status == 0) {
        void* table = ctl->itprint && logiPrinting(ctl) ? logipr5(ctl, 1, 1) : nullptr;
        status = logirid(ctl, b, 1, table);
        logiConvergenceRow(ctl, table != nullptr ? "Plov.Logistic.ConvergenceStatus"
                                                 : "Plov.Logistic.IConvergenceStatus");
    }

    const double missing = hostMissing();
    auto keep = [&]() {
        for (int32_t i = 0; i < d.k; i++) s[i] = b[i];
        ctl->neg2LogL0 = ctl->neg2LogL;
    };
    // Missing intercepts are how a failure reaches the main fit: GlobalScore finds them in the
    // start vector, takes its other branch and sets the global score statistic to missing.
    auto lose = [&]() {
        for (int32_t i = 0; i < d.k; i++) s[i] = missing;
        ctl->neg2LogL0 = missing;
    };
    const int32_t failedMessage = constants != nullptr ? MSG_CONSTANT_FAILED : MSG_NULL_FAILED;
    switch (status) {
    case FIT_CONVERGED:
        keep();
        if (d.p == 0) logiNote(ctl, MSG_NO_SLOPES, 'c');
        break;
    case -1:
        nullStatusRow(ctl, MSG_START_NOT_INCREASING);
        xpmlog(PROC_MSG_SET, failedMessage);
        lose();
        break;
    case FIT_NO_BETTER:
    case FIT_MAXITER: {
        const int32_t first = status == FIT_NO_BETTER ? MSG_NULL_NO_BETTER : MSG_NULL_MAXITER;
        logiNote(ctl, first, 'l');
        logiNote(ctl, MSG_NULL_QUESTIONABLE, 'l');
        xpmlog(PROC_MSG_SET, first);
        xpmlog(PROC_MSG_SET, MSG_NULL_QUESTIONABLE);
        // The last estimates are kept despite the two warnings, so the later fit and the
        // likelihood-ratio test still have values to work with.
        keep();
        break;
    }
    case FIT_MISSING_START:
        nullStatusRow(ctl, MSG_MISSING_START);
        xpmlog(PROC_MSG_SET, MSG_NULL_MISSING);
        // The given start holds a missing value, so there is no −2 log L to keep.
        for (int32_t i = 0; i < d.k; i++) s[i] = b[i];
        ctl->neg2LogL0 = missing;
        break;
    default:
        xpmlog(PROC_MSG_SET, failedMessage);
        lose();
        break;
    }
}

// The squared Euclidean distance of x to a seed, stopped once it reaches `bound`.
double distanceTo(const double* x, const double* seed, int32_t nvar, double bound) {
    double sum = 0.0;
    for (int32_t j = 0; j < nvar && sum < bound; j++) {
        double t = x[j] - seed[j];
        sum += t * t;
    }
    // After an early stop the sum is only a lower bound of the distance, though at least `bound`.
    // Callers therefore use it just to reject a candidate, or pass HUGE_VAL to get the full
    // distance.
    return sum;
}

// The seed nearest to x (the first of equals), and its squared distance in *best.
int32_t nearestSeed(const double* x, const double* seeds, int32_t count, int32_t nvar, double* best) {
    // With no seeds the result is −1 and *best stays HUGE_VAL, so callers must check before using
    // it as an index.
    int32_t at = -1;
    *best = HUGE_VAL;
    for (int32_t s = 0; s < count; s++) {
        double t = distanceTo(x, seeds + static_cast<size_t>(s) * nvar, nvar, *best);
        if (t < *best) {
            *best = t;
            at = s;
        }
    }
    return at;
}

// The nearest other seed of seed i.
void nearestOf(int32_t i, int32_t nvar, int32_t count, const double* seeds, int32_t* nearest,
               double* dist) {
    // A lone seed keeps −1 and HUGE_VAL, which zfast reads as having no partner.
    nearest[i] = -1;
    dist[i] = HUGE_VAL;
    for (int32_t j = 0; j < count; j++) {
        if (j == i) continue;
        double t = distanceTo(seeds + static_cast<size_t>(i) * nvar, seeds + static_cast<size_t>(j) * nvar,
                              nvar, dist[i]);
        if (t < dist[i]) {
            dist[i] = t;
            nearest[i] = j;
        }
    }
}

}  // namespace

// The inverse of the link's distribution function. p must lie strictly between 0 and 1, or the
// result is infinite or undefined; closedForm ensures this through clampCumulative.
double linkfn(uint32_t link, double p) {
    switch (link) {
    case LINK_NORMIT: return zprobit(p);
    case LINK_CLOGLOG: return std::log(-std::log(1.0 - p));
    default: return std::log(p / (1.0 - p));
    }
}

// The logit working response and weight for an observed proportion. As in nm and wb, the weight is
// total·f² / (p(1 − p)) with f the density at y; for the logit f = p(1 − p), which leaves
// total·p(1 − p). A proportion of 0.25 with total 8 gives y = −1.099 and weight 1.5.
void lg(double phat, double total, double* y, double* weight) {
    *y = std::log(phat) - zln1px(-phat);
    *weight = total * phat * (1.0 - phat);
}

// The normit working response and weight for an observed proportion.
void nm(double phat, double total, double* y, double* weight) {
    *y = zprobit(phat);
    *weight = total * std::exp(-(*y * *y + 2.0 * LOG_SQRT_2PI)) / (phat * (1.0 - phat));
}

// The complementary log-log working response and weight for an observed proportion.
void wb(double phat, double total, double* y, double* weight) {
    // l is log(1 − phat) and so negative, which makes −l a valid argument for the outer log.
    double l = zln1px(-phat);
    *y = std::log(-l);
    *weight = total * (1.0 - phat) * l * l / phat;
}

// Offers one observation to the seed list. Returns 1 when the observation is unusable and 0
// otherwise, whether or not a seed changed. Mode 0 only adds seeds, mode 1 also averages x into
// its nearest seed, and modes 2 and 3 may exchange a seed once the list is full; mode 4 may do so
// earlier. Distances are squared throughout.
int32_t zfast(int32_t mode, int32_t nvar, int32_t maxseeds, double radius, double weight,
              const double* x, int32_t* nearest, double* dist, double* wsum, double* seeds,
              int32_t* nseeds) {
    if (!(weight > 0.0)) return 1;
    for (int32_t j = 0; j < nvar; j++)
        if (wzmis(x[j]) || std::isnan(x[j])) return 1;
    const double r2 = radius * radius;
    int32_t count = *nseeds;
    double bestDist = HUGE_VAL;
    const int32_t best = nearestSeed(x, seeds, count, nvar, &bestDist);
    if ((mode == 0 || mode == 2) && best >= 0 && bestDist <= r2) return 0;
    if (count < maxseeds && (best < 0 || bestDist > r2)) {
        double* seed = seeds + static_cast<size_t>(count) * nvar;
        std::memcpy(seed, x, sizeof(double) * static_cast<size_t>(nvar));
        wsum[count] = weight;
        *nseeds = ++count;
        // The new seed gets its nearest neighbour from a full search, while an older seed needs
        // only a comparison with the newcomer, since adding a seed can only shorten its distance.
        nearestOf(count - 1, nvar, count, seeds, nearest, dist);
        for (int32_t s = 0; s < count - 1; s++) {
            double t = distanceTo(seed, seeds + static_cast<size_t>(s) * nvar, nvar, HUGE_VAL);
            if (t < dist[s]) {
                dist[s] = t;
                nearest[s] = count - 1;
            }
        }
        return 0;
    }
    if (mode == 0 || best < 0) return 0;
    if (mode == 1) {
        double* seed = seeds + static_cast<size_t>(best) * nvar;
        double w = wsum[best];
        // A running weighted mean: a seed at 2 with weight 3 that takes x = 6 with weight 1 moves
        // to 3.
        for (int32_t j = 0; j < nvar; j++) seed[j] = (seed[j] * w + x[j] * weight) / (w + weight);
        wsum[best] = w + weight;
        return 0;
    }
    if (count < maxseeds && mode != 4) return 0;
    // Full: x replaces one seed of the closest pair when it lies farther from every seed than
    // the two seeds of that pair lie from each other. Of the pair, the seed nearer to x goes.
    int32_t a = 0;
    for (int32_t s = 1; s < count; s++)
        if (dist[s] < dist[a]) a = s;
    // Seeds 0, 1, 5 and x = 8 on one axis: x is 9 from its nearest seed, the closest pair is 1
    // apart, and 1 is nearer to x than 0 is, so 8 replaces 1. The smallest squared separation
    // rises from 1 to 9.
    if (count < 2 || nearest[a] < 0 || bestDist <= dist[a]) return 0;
    int32_t b = nearest[a];
    double da = distanceTo(x, seeds + static_cast<size_t>(a) * nvar, nvar, HUGE_VAL);
    double db = distanceTo(x, seeds + static_cast<size_t>(b) * nvar, nvar, HUGE_VAL);
    int32_t gone = da <= db ? a : b;
    std::memcpy(seeds + static_cast<size_t>(gone) * nvar, x, sizeof(double) * static_cast<size_t>(nvar));
    wsum[gone] = weight;
    // The seed that left may have been the nearest of several others, so every neighbour is
    // searched anew.
    for (int32_t s = 0; s < count; s++) nearestOf(s, nvar, count, seeds, nearest, dist);
    return 0;
}

// Builds the weighted least-squares system of the clusters in `out`: the packed lower triangle of
// Z'VZ, with Z'Vy in the border. A row holds p column means, the offset mean, the weights of
// levels 0..k−1 and the total weight; level k shows only in the total.
int32_t wls(LogiControl* ctl, const double* clusters, int32_t rows, double* out) {
    const FitDims d = fitDims(ctl);
    const int32_t q = d.p + 1;
    const int32_t width = d.k + q + 1;
    std::memset(out, 0, sizeof(double) * static_cast<size_t>(borderedSize(d.n)));
    void (*callback)(double, double, double*, double*) =
        ctl->link == LINK_NORMIT ? nm : ctl->link == LINK_CLOGLOG ? wb : lg;
    double* z = ctl->sweepWork;   // n + 1 doubles, free before the first sweep
    double* gradient = out + gradientAt(d.n);
    for (int32_t c = 0; c < rows; c++) {
        const double* row = clusters + static_cast<size_t>(c) * width;
        const double total = row[q + d.k];
        if (!(total > 0.0)) continue;   // an empty cluster carries no information
        double cum = 0.0;
        for (int32_t j = 0; j < d.k; j++) {
            cum += row[q + j];
            // The added 0.5 and 1 keep the proportion inside (0, 1) even when a cluster lacks a
            // level. Level weights 3 and 2 of a total of 10 give 3.5/11 = 0.318 and 5.5/11 = 0.5.
            double phat = (cum + 0.5) / (total + 1.0);
            double y = 0.0, v = 0.0;
            callback(phat, total, &y, &v);
            // The offset has a fixed coefficient of 1, so its mean is taken off the response
            // instead of getting a column.
            y -= row[d.p];
            // Each cut contributes its own row with a 1 at its intercept; the k cuts of a cluster
            // are treated as independent observations.
            for (int32_t i = 0; i < d.k; i++) z[i] = i == j ? 1.0 : 0.0;
            for (int32_t i = 0; i < d.p; i++) z[d.k + i] = row[i];
            for (int32_t i = 0; i < d.n; i++) {
                double vi = v * z[i];
                if (vi == 0.0) continue;
                double* r = out + packedIndex(i, 0);
                for (int32_t m = 0; m <= i; m++) r[m] += vi * z[m];
                gradient[i] += vi * y;
            }
        }
    }
    return 0;
}

// Groups the observations by their design columns and offset and passes the group means to wls.
// One pass over the records picks seeds, further passes move them to the weighted means of their
// observations, and the means then return to the original units.
int32_t logiclu(LogiControl* ctl, int32_t clusters, double* out) {
    const FitDims d = fitDims(ctl);
    const int32_t q = d.p + 1;
    const int32_t width = d.k + q + 1;
    const int32_t passes = ctl->maxIter > 10 ? static_cast<int32_t>(ctl->maxIter) : 10;
    if (clusters < 1) clusters = 1;

    // The work areas live in a pool of their own, deleted once the system is built.
    AllocatorObject* pool = xmpoolc(nullptr, 1024, WORK_POOL_FLAGS);
    auto doubles = [&](int64_t count) {
        return static_cast<double*>(fitAlloc(ctl, pool, sizeof(double) * static_cast<size_t>(count)));
    };
    double* scale = doubles(q);
    double* seeds = doubles(static_cast<int64_t>(clusters) * q);
    double* wsum = doubles(clusters);
    double* dist = doubles(clusters);
    double* rows = doubles(static_cast<int64_t>(clusters) * width);
    double* x = doubles(q);
    int32_t* nearest = static_cast<int32_t*>(fitAlloc(ctl, pool, sizeof(int32_t) * static_cast<size_t>(clusters)));
    // Scales: the coordinates' standard deviations, adjusted for a WEIGHT variable.
    const LevModel* m = ctl->design.model;
    const int32_t nCont = m != nullptr ? m->nCont : 0;
    double threshold = 0.0;
    double weightAdjust = 1.0;
    if (ctl->hasWeight) {
        double totalWeight = ctl->levelWeight[d.k + 1];
        // Brings the standard deviations to the scale of the frequencies: a total frequency of 100
        // with a total weight of 400 gives 0.5. The small constant prevents a division by zero.
        weightAdjust = std::sqrt(ctl->totalFreq / (totalWeight + 1e-08));
    }
    for (int32_t j = 0; j < q; j++) {
        scale[j] = 1.0;
        double sd = 0.0;
        if (ctl->columnStats != nullptr)
            sd = j < d.p ? ctl->columnStats[nCont + 1 + d.p + j] : ctl->columnStats[nCont];
        sd *= weightAdjust;
        // A constant coordinate keeps scale 1, which avoids dividing by 0, and adds nothing to the
        // threshold. Four varying coordinates give 0.04, a squared distance, so the passes end
        // once no seed moves more than 0.2 in scaled units.
        if (sd > 1e-12 && !wzmis(sd)) {
            scale[j] = sd;
            threshold += 0.01;
        }
    }

    int32_t nseeds = 0;

    auto coordinates = [&](const double* rec, const AnalysisRecord& lay) {
        for (int32_t j = 0; j < d.p; j++) x[j] = rec[j] / scale[j];
        x[d.p] = (lay.offsetAt >= 0 ? rec[lay.offsetAt] : 0.0) / scale[d.p];
    };

    AnalysisRecordReader reader;
    if (beginAnalysisRecords(ctl, &reader) == 0) {
        while (const double* rec = nextAnalysisRecord(&reader)) {
            coordinates(rec, reader.layout);
            double w = rec[reader.layout.weightAt] * ctl->weightFactor;
            zfast(3, q, clusters, 0.01, w, x, nearest, dist, wsum,
                  seeds, &nseeds);
        }
    }

    // At least one seed is required, because the index from nearestSeed is used unchecked below.
    for (int32_t pass = 1; pass <= passes && nseeds > 0; pass++) {
        std::memset(rows, 0, sizeof(double) * static_cast<size_t>(clusters) * width);
        if (beginAnalysisRecords(ctl, &reader) != 0) break;
        while (const double* rec = nextAnalysisRecord(&reader)) {
            coordinates(rec, reader.layout);
            double w = rec[reader.layout.weightAt] * ctl->weightFactor;
            double bestDist = HUGE_VAL;
            const int32_t best = nearestSeed(x, seeds, nseeds, q, &bestDist);
            double* row = rows + static_cast<size_t>(best) * width;
            for (int32_t j = 0; j < q; j++) row[j] += w * x[j];
            row[q + d.k] += w;
            int32_t r = static_cast<int32_t>(rec[reader.layout.levelAt]);
            // The last level has no slot of its own; its weight is in the total only, as wls
            // expects.
            if (r >= 0 && r < d.k) row[q + r] += w;
        }
        double largest = 0.0;
        for (int32_t s = 0; s < nseeds; s++) {
            double* row = rows + static_cast<size_t>(s) * width;
            double* seed = seeds + static_cast<size_t>(s) * q;
            const double total = row[q + d.k];
            if (total > 0.0) {
                for (int32_t j = 0; j < q; j++) row[j] /= total;
            } else {
                // A seed that attracted no weight keeps its place.
                for (int32_t j = 0; j < q; j++) row[j] = seed[j];
            }
            double t = distanceTo(row, seed, q, HUGE_VAL);
            if (t > largest) largest = t;
        }
        // Leaving before the seeds are overwritten keeps this pass's means and level weights in
        // `rows`, which wls needs. Another pass would clear them first.
        if (largest <= threshold || pass == passes) break;
        for (int32_t s = 0; s < nseeds; s++)
            std::memcpy(seeds + static_cast<size_t>(s) * q,
                        rows + static_cast<size_t>(s) * width, sizeof(double) * static_cast<size_t>(q));
    }

    for (int32_t s = 0; s < nseeds; s++) {
        double* row = rows + static_cast<size_t>(s) * width;
        // Only the means are scaled back, so that the coefficients refer to the unscaled columns;
        // the weights behind them were not scaled.
        for (int32_t j = 0; j < q; j++) row[j] *= scale[j];
    }
    // This also runs without any seeds and then leaves `out` all zero. The rows live in the pool,
    // so it has to come before the deletion.
    wls(ctl, rows, nseeds, out);
    xmpoold(pool);
    return 1;
}

// Must run before the iteration of the group, which reads the start vector, neg2LogL0 and, with an
// offset, startInfo. The result is 0 even after a failed fit; the missing values in the start
// vector carry that.
int32_t InitialValues(LogiControl* ctl) {
    if (ctl->hasOffset) withOffset(ctl);
    else closedForm(ctl);
    return 0;
}
