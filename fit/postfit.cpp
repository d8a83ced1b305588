// The post-fit pass (logiprd): −2 log L of the fitted model and the likelihood-ratio
// chi-square, the predicted probabilities binned for the rank-correlation statistics, and the
// score test of proportional odds for an ordinal response.
#include "fit/postfit.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "core/records.h"
#include "fit/blockpass.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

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
    char* status;
    double* sweepWork;
    size_t bytes;
    void* block;
};

// Doubles of the score test's bordered matrix.
int64_t propOddsSize(const PropOddsWork& w) { return static_cast<int64_t>(w.m + 1) * (w.m + 2) / 2; }

// Sizes the score test's work for k blocks of p slopes and takes its memory; false when none.
bool beginPropOdds(LogiControl* ctl, PropOddsWork* w, int32_t k, int32_t p) {
    w->k = k;
    w->p = p;
    w->q = p + 1;
    w->m = k * w->q;
    const int64_t order = w->m + 1;
    const size_t matrix = static_cast<size_t>(propOddsSize(*w));
    w->bytes = (matrix + static_cast<size_t>(order)) * sizeof(double) + static_cast<size_t>(order) + 8;
    w->block = postfitBlock(ctl, w->bytes);
    if (w->block == nullptr) return false;
    w->A = static_cast<double*>(w->block);
    w->sweepWork = w->A + matrix;
    w->status = reinterpret_cast<char*>(w->sweepWork + order);
    return true;
}

// Adds one record to the score test's matrix A: the gradient and the observed information of
// w·log(F(z_{r+1}) − F(z_r)), z_j = α_j + η, over the blocks r and r + 1 (1-based, those that
// exist). u: q doubles of work for (1, x).
NUM_VECTOR_CLONES
void addPropOdds(const PropOddsWork& w, double* A, double* u, uint32_t link, const double* b,
                 const double* x, int32_t r, double eta, double weight, double D) {
    const int32_t k = w.k, q = w.q, m = w.m;
    u[0] = 1.0;
    std::memcpy(u + 1, x, static_cast<size_t>(w.p) * sizeof(double));
    // Block j (1-based) holds its intercept at (j − 1)·q and its slopes after it.
    double F, fUp = 0.0, fpUp = 0.0, fLo = 0.0, fpLo = 0.0;
    const bool hasUp = r + 1 <= k, hasLo = r >= 1;
    if (hasUp) logicpd(link, b[r] + eta, &F, &fUp, &fpUp);
    if (hasLo) logicpd(link, b[r - 1] + eta, &F, &fLo, &fpLo);
    if (!(D > 0.0)) return;
    const bool scaled = std::fabs(1.0 - weight) > WEIGHT_EPS;
    const double s = scaled ? weight : 1.0;
    double* g = A + static_cast<int64_t>(m) * (m + 1) / 2;
    const double gUp = s * fUp / D, gLo = -s * fLo / D;
    const double hUp = s * (fUp * fUp / (D * D) - fpUp / D);
    const double hLo = s * (fLo * fLo / (D * D) + fpLo / D);
    const double hCross = -s * fUp * fLo / (D * D);
    const int32_t up = r * q, lo = (r - 1) * q;
    // Element (i, j) of a block gets (h·u_i)·u_j.
    if (hasUp) {
        addScaledRow(g + up, gUp, u, q);
        for (int32_t i = 0; i < q; i++) {
            double* row = A + packedIndex(up + i, 0);
            addScaledRow(row + up, hUp * u[i], u, i + 1);
            if (hasLo) addScaledRow(row + lo, hCross * u[i], u, q);
        }
    }
    if (hasLo) {
        addScaledRow(g + lo, gLo, u, q);
        for (int32_t i = 0; i < q; i++) addScaledRow(A + packedIndex(lo + i, lo), hLo * u[i], u, i + 1);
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

namespace {

// What the post-fit pass's record routine reads. A block's slot holds S, then the bins (when
// there are any), then the score test's matrix (when the test runs).
struct PostfitContext {
    const double* b;
    int32_t k;
    int32_t levels;
    uint32_t link;
    LinkLikelihoodFn fn;
    PassLevels pieces;
    int32_t countAt;
    int64_t binsAt;      // -1: no bins
    int64_t propOddsAt;  // -1: no score test
    PropOddsWork propOdds;
};

// One record of the post-fit pass: its −log π to S, its score-test terms, its count to the bin
// of its predicted probability of a level above the first. Records of zero weight are binned
// only.
// Under the logit link one l at α_1 + η serves the bin's upper tail and the −log π of the first
// level (and of the second of a binary response).
void postfitRecord(const void* context, const PassRecord& s, double* slot, double* work) {
    const PostfitContext& c = *static_cast<const PostfitContext*>(context);
    const double t = c.b[0] + s.eta;
    double piece, upper = 0.0;
    if (logiPassLevelsShared(c.pieces)) {
        const double l = logisticTailLog(t);
        upper = logisticUpperPiece(t, l);
        piece = s.r == 0                ? logisticLowerPiece(t, l)
                : s.r == 1 && c.k == 1 ? upper
                                       : logiPassLevelPiece(c.pieces, s.r, s.eta);
    } else {
        piece = logiLevelPiece(c.fn, c.b, c.k, s.r, s.eta);
        if (c.binsAt >= 0) {
            double x[2] = {t, 0.0};
            c.fn(-1, x, nullptr, &upper);
        }
    }
    if (s.w != 0.0) {
        slot[0] += s.w * piece;
        if (c.propOddsAt >= 0)
            addPropOdds(c.propOdds, slot + c.propOddsAt, work, c.link, c.b, s.rec, s.r, s.eta, s.w,
                        std::exp(-piece));
    }
    if (c.binsAt >= 0)
        slot[c.binsAt + static_cast<int64_t>(associationBin(std::exp(-upper))) * c.levels + s.r] +=
            s.rec[c.countAt];
}

}  // namespace

// The post-fit pass over the analysis records at the estimates b, in blocks (blockpass.h).
int32_t logiprd(LogiControl* ctl, const double* b) {
    if (ctl->noPrint) return 0;
    const FitDims d = fitDims(ctl);
    const int32_t levels = d.k + 1;

    // The bins, then two work rows of the counts.
    const int64_t binCount = static_cast<int64_t>(ASSOCIATION_BINS) * levels;
    const size_t binBytes = static_cast<size_t>(ASSOCIATION_BINS + 2) * levels * sizeof(double);
    double* bins = static_cast<double*>(postfitBlock(ctl, binBytes));

    bool slopeInModel = false;
    for (int32_t t = d.k; t < d.n; t++) slopeInModel = slopeInModel || inModel(ctl->parmStatus[t]);
    PostfitContext c{};
    c.b = b;
    c.k = d.k;
    c.levels = levels;
    c.link = ctl->link;
    c.fn = logiActiveLinkFn(ctl);
    logiPassLevels(&c.pieces, c.fn, b, d.k);
    c.countAt = analysisRecordLayout(ctl).countAt;
    const bool propOdds = ctl->propOddsTest && d.k > 1 && slopeInModel &&
                          beginPropOdds(ctl, &c.propOdds, d.k, d.p);
    int64_t slotSize = 1;
    c.binsAt = bins != nullptr ? slotSize : -1;
    if (bins != nullptr) slotSize += binCount;
    c.propOddsAt = propOdds ? slotSize : -1;
    if (propOdds) slotSize += propOddsSize(c.propOdds);

    std::vector<double> total(static_cast<size_t>(slotSize));
    logiBlockPass(ctl, b, slotSize, propOdds ? c.propOdds.q : 1, postfitRecord, &c, total.data(), true);
    ctl->neg2LogL = 2.0 * total[0];
    ctl->lrChiSq = wzmis(ctl->neg2LogL0) ? hostMissing() : ctl->neg2LogL0 - ctl->neg2LogL;
    if (bins != nullptr)
        std::memcpy(bins, total.data() + c.binsAt, static_cast<size_t>(binCount) * sizeof(double));

    if (propOdds) {
        std::memcpy(c.propOdds.A, total.data() + c.propOddsAt,
                    static_cast<size_t>(propOddsSize(c.propOdds)) * sizeof(double));
        ctl->propOddsChiSq = finishPropOdds(ctl, &c.propOdds);
        releaseBlock(ctl, c.propOdds.block, c.propOdds.bytes);
    }

    ctl->concordant = ctl->discordant = 0.0;
    if (ctl->observedK != 0 && bins != nullptr)
        concordanceCounts(bins, ASSOCIATION_BINS, levels, bins + binCount, &ctl->concordant,
                          &ctl->discordant);
    releaseBlock(ctl, bins, binBytes);
    return 0;
}
