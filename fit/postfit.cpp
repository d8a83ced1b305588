// The post-fit pass (logiprd): −2 log L of the fitted model and the likelihood-ratio
// chi-square, the predicted probabilities binned for the rank-correlation statistics, and the
// score test of proportional odds for an ordinal response.
#include "fit/postfit.h"

#include <cmath>
#include <cstring>

#include "core/parmvector.h"
#include "core/records.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr double WEIGHT_EPS = 1.110223024625157e-16;
constexpr double PO_SINGULAR = 1e-12;

// The pool of the pass's own work areas: the analysis pool when there is one.
AllocatorObject* postfitPool(LogiControl* ctl) {
    AllocatorObject* pool = ctl->analysisPool ? ctl->analysisPool
                            : ctl->byPool     ? ctl->byPool
                                              : ctl->poolA;
    return pool != nullptr ? pool : v_global_gcb_anchor->allocator;
}

// A zeroed block from the post-fit pool; null when memory runs out.
void* postfitBlock(LogiControl* ctl, size_t bytes) {
    void* p = vmalcp_handler(postfitPool(ctl), bytes, 0);
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// Returns a block to the post-fit pool.
void releaseBlock(LogiControl* ctl, void* p, size_t bytes) {
    if (p != nullptr) vmfree_handler(postfitPool(ctl), p, static_cast<long>(bytes), 0);
}

// The work of the proportional-odds score test: the bordered matrix of the model with one
// (intercept, slopes) block per cumulative probability, its sweep status and work vector.
struct PropOddsWork {
    int32_t k, p, q, m;     // q = p + 1 per block, m = k·q parameters
    double* A;              // order m + 1, the last row the gradient
    double* u;              // (1, x) of the record
    char* status;
    double* sweepWork;
    size_t bytes;
    void* block;
};

// Sizes the score test's work for k blocks of p slopes and takes its memory; false when none.
bool beginPropOdds(LogiControl* ctl, PropOddsWork* w, int32_t k, int32_t p) {
    w->k = k;
    w->p = p;
    w->q = p + 1;
    w->m = k * w->q;
    const int64_t order = w->m + 1;
    const size_t matrix = static_cast<size_t>(order * (order + 1) / 2);
    w->bytes = (matrix + static_cast<size_t>(w->q) + static_cast<size_t>(order)) * sizeof(double) +
               static_cast<size_t>(order) + 8;
    w->block = postfitBlock(ctl, w->bytes);
    if (w->block == nullptr) return false;
    w->A = static_cast<double*>(w->block);
    w->u = w->A + matrix;
    w->sweepWork = w->u + w->q;
    w->status = reinterpret_cast<char*>(w->sweepWork + order);
    return true;
}

// Adds one record: the gradient and the observed information of w·log(F(z_{r+1}) − F(z_r)),
// z_j = α_j + η, over the blocks r and r + 1 (1-based, those that exist).
void addPropOdds(PropOddsWork* w, uint32_t link, const double* b, const double* x, int32_t r,
                 double eta, double weight, double D) {
    const int32_t k = w->k, q = w->q, m = w->m;
    w->u[0] = 1.0;
    std::memcpy(w->u + 1, x, static_cast<size_t>(w->p) * sizeof(double));
    // Block j (1-based) holds its intercept at (j − 1)·q and its slopes after it.
    double F, fUp = 0.0, fpUp = 0.0, fLo = 0.0, fpLo = 0.0;
    const bool hasUp = r + 1 <= k, hasLo = r >= 1;
    if (hasUp) logicpd(link, b[r] + eta, &F, &fUp, &fpUp);
    if (hasLo) logicpd(link, b[r - 1] + eta, &F, &fLo, &fpLo);
    if (!(D > 0.0)) return;
    const bool scaled = std::fabs(1.0 - weight) > WEIGHT_EPS;
    const double s = scaled ? weight : 1.0;
    double* g = w->A + static_cast<int64_t>(m) * (m + 1) / 2;
    const double gUp = s * fUp / D, gLo = -s * fLo / D;
    const double hUp = s * (fUp * fUp / (D * D) - fpUp / D);
    const double hLo = s * (fLo * fLo / (D * D) + fpLo / D);
    const double hCross = -s * fUp * fLo / (D * D);
    const int32_t up = r * q, lo = (r - 1) * q;
    for (int32_t i = 0; i < q; i++) {
        if (hasUp) {
            g[up + i] += gUp * w->u[i];
            double* row = w->A + packedIndex(up + i, 0);
            for (int32_t j = 0; j <= i; j++) row[up + j] += hUp * w->u[i] * w->u[j];
            if (hasLo)
                for (int32_t j = 0; j < q; j++) row[lo + j] += hCross * w->u[i] * w->u[j];
        }
        if (hasLo) {
            g[lo + i] += gLo * w->u[i];
            double* row = w->A + packedIndex(lo + i, 0);
            for (int32_t j = 0; j <= i; j++) row[lo + j] += hLo * w->u[i] * w->u[j];
        }
    }
}

// Sweeps every pivot but the slopes outside the model or not estimable; the statistic is
// minus the corner.
double finishPropOdds(const LogiControl* ctl, PropOddsWork* w) {
    const int32_t order = w->m + 1;
    std::memset(w->status, '0', static_cast<size_t>(order));
    for (int32_t pos = 0; pos < w->m; pos++) {
        const int32_t within = pos % w->q;
        if (within > 0) {
            const int32_t t = w->k + within - 1;
            if (!inModel(ctl->parmStatus[t]) || ctl->sweepResult[t] != SWEPT) continue;
        }
        const double tol = PO_SINGULAR * w->A[packedIndex(pos, pos)];
        zsweep(w->A, pos, order, w->status, w->sweepWork, tol);
    }
    return -w->A[packedIndex(w->m, w->m)];
}

}  // namespace

int32_t associationBin(double pUp) {
    if (!(pUp > 0.0)) return 0;
    if (pUp >= 1.0) return ASSOCIATION_BINS - 1;
    int32_t bin = static_cast<int32_t>(std::floor(ASSOCIATION_BINS * pUp));
    return bin >= ASSOCIATION_BINS ? ASSOCIATION_BINS - 1 : bin;
}

void concordanceCounts(const double* bins, int32_t nBins, int32_t levels, double* work,
                       double* concordant, double* discordant) {
    *concordant = 0.0;
    *discordant = 0.0;
    double* totals = work;
    double* belowSums = work + levels;
    for (int32_t j = 0; j < levels; j++) totals[j] = belowSums[j] = 0.0;
    int32_t nonEmpty = 0;
    for (int32_t b = 0; b < nBins; b++) {
        bool any = false;
        for (int32_t j = 0; j < levels; j++) {
            totals[j] += bins[static_cast<int64_t>(b) * levels + j];
            any = any || bins[static_cast<int64_t>(b) * levels + j] != 0.0;
        }
        nonEmpty += any;
    }
    if (nonEmpty < 2) return;
    double nc = 0.0, nd = 0.0;
    for (int32_t b = 0; b < nBins; b++) {
        const double* row = bins + static_cast<int64_t>(b) * levels;
        for (int32_t i = 0; i < levels; i++) {
            const double c = row[i];
            if (c == 0.0) continue;
            for (int32_t j = 0; j < levels; j++) {
                if (j == i) continue;
                const double lower = belowSums[j];
                const double higher = totals[j] - belowSums[j] - row[j];
                if (j < i) {
                    nc += c * lower;
                    nd += c * higher;
                } else {
                    nd += c * lower;
                    nc += c * higher;
                }
            }
        }
        for (int32_t j = 0; j < levels; j++) belowSums[j] += row[j];
    }
    *concordant = nc;
    *discordant = nd;
}

// The post-fit pass over the analysis records at the estimates b.
int32_t logiprd(LogiControl* ctl, const double* b) {
    if (ctl->noPrint) return 0;
    const FitDims d = fitDims(ctl);
    const int32_t levels = d.k + 1;
    LinkLikelihoodFn fn = logiActiveLinkFn(ctl);

    // The bins, then two work rows of the counts.
    const size_t binBytes = static_cast<size_t>(ASSOCIATION_BINS + 2) * levels * sizeof(double);
    double* bins = static_cast<double*>(postfitBlock(ctl, binBytes));

    bool slopeInModel = false;
    for (int32_t t = d.k; t < d.n; t++) slopeInModel = slopeInModel || inModel(ctl->parmStatus[t]);
    PropOddsWork po{};
    bool propOdds = ctl->propOddsTest && d.k > 1 && slopeInModel &&
                    beginPropOdds(ctl, &po, d.k, d.p);

    AnalysisRecordReader reader;
    beginAnalysisRecords(ctl, &reader);
    const AnalysisRecord& L = reader.layout;
    double S = 0.0;
    const double* rec;
    while ((rec = nextAnalysisRecord(&reader)) != nullptr) {
        const double level = rec[L.levelAt];
        if (!(level >= 0.0 && level <= d.k)) continue;
        const int32_t r = static_cast<int32_t>(level);
        const double w = rec[L.weightAt] * ctl->weightFactor;
        const double eta = logiRecordEta(L, rec, b + d.k);
        const double piece = logiLevelPiece(fn, b, d.k, r, eta);
        if (w != 0.0) S += w * piece;
        if (propOdds && w != 0.0)
            addPropOdds(&po, ctl->link, b, rec, r, eta, w, std::exp(-piece));
        if (bins != nullptr) {
            double x[2] = {b[0] + eta, 0.0}, out = 0.0;
            fn(-1, x, nullptr, &out);
            bins[static_cast<int64_t>(associationBin(std::exp(-out))) * levels + r] +=
                rec[L.countAt];
        }
    }
    ctl->neg2LogL = 2.0 * S;
    ctl->lrChiSq = wzmis(ctl->neg2LogL0) ? hostMissing() : ctl->neg2LogL0 - ctl->neg2LogL;

    if (propOdds) {
        ctl->propOddsChiSq = finishPropOdds(ctl, &po);
        releaseBlock(ctl, po.block, po.bytes);
    }

    ctl->concordant = ctl->discordant = 0.0;
    if (ctl->observedK != 0 && bins != nullptr)
        concordanceCounts(bins, ASSOCIATION_BINS, levels,
                          bins + static_cast<int64_t>(ASSOCIATION_BINS) * levels, &ctl->concordant,
                          &ctl->discordant);
    releaseBlock(ctl, bins, binBytes);
    return 0;
}
