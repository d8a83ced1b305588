// Profile-likelihood confidence limits (logilci, prci and the search's callbacks).
//
// The search works on the compact vector θ of the estimable parameters (SweepMask '1'). For a
// limit of l′θ it looks for a point where −log L equals the target T = f̂ + q/2 and its gradient
// is parallel to l. Each Newton step solves, with H the information and g the gradient of
// −log L at θ, for the multiplier λ = ±√(2(δ + a/2)/b) (δ = T − f, a = g′H⁻¹g, b = l′H⁻¹l) and
// moves by H⁻¹(g + λl). A step that leads to an impossible point, a growing distance from the
// target, a singular information, or no real λ is shortened by halving. Every likelihood
// evaluation and every shortening counts as an iteration against MAXITER, and one step is
// shortened at most PL_MAX_SHORTENINGS times, so that no search can run without end.
#include "inference/profile.h"

#include <cfloat>
#include <cmath>
#include <cstring>

#include "core/parmvector.h"
#include "design/levmodel.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "numerics/numerics.h"
#include "numerics/packed.h"

namespace {

constexpr double IMPOSSIBLE = DBL_MAX;   // −log L of a point that cannot be taken
constexpr double TINY_B = 1.491668147e-154;
constexpr double DEFAULT_SINGULAR = 1e-12;

// The profile-likelihood work vectors of the request, or null.
PlWork* workOf(LogiControl* ctl) {
    return ctl->clRequest != nullptr ? ctl->clRequest->plWork : nullptr;
}

// The largest parameter count of the run.
int64_t runCapacity(const LogiControl* ctl) {
    int64_t n = static_cast<int64_t>(ctl->nIntercepts) + ctl->nSlopes;
    if (ctl->parseModels != nullptr) {
        const int64_t kAll = ctl->responseLevels > 1 ? ctl->responseLevels - 1 : ctl->responseLevels;
        const int64_t all = kAll + ctl->parseModels[0].nColumns;
        if (all > n) n = all;
    }
    return n;
}

// The work vectors of PlWork, made here from the run pool when the group set-up has not made
// them (sized for the largest parameter count of the run, so they serve every BY group).
// False when there is no memory.
bool ensureWorkVectors(LogiControl* ctl, PlWork* w) {
    if (w->lower != nullptr && w->theta != nullptr && w->theta2 != nullptr &&
        w->gradient != nullptr && w->hessian != nullptr && w->direction != nullptr &&
        w->results[0] != nullptr && w->results[1] != nullptr && w->upper != nullptr)
        return true;
    const int64_t N = runCapacity(ctl);
    const int64_t doubles = 8 * N + 2 + (N + 1) * (N + 2) / 2;
    const size_t bytes = static_cast<size_t>(doubles) * sizeof(double);
    AllocatorObject* pool = ctl->poolA != nullptr ? ctl->poolA : v_global_gcb_anchor->allocator;
    double* p = static_cast<double*>(vmalcp_handler(pool, bytes, 0));
    if (p == nullptr) return false;
    std::memset(p, 0, bytes);
    w->theta = p;            p += N;
    w->theta2 = p;           p += N;
    w->gradient = p;         p += N;
    w->direction = p;        p += N;
    w->results[0] = p;       p += N + 1;
    w->results[1] = p;       p += N + 1;
    w->lower = p;            p += N;
    w->upper = p;            p += N;
    w->hessian = p;
    return true;
}

// The search's own vectors, for one call of prci.
struct SearchArea {
    double* thetaHat;        // the start of both passes
    double* previous;        // θ from which the last step was taken
    double* step;            // the last step
    double* solveG;          // H⁻¹g
    double* solveL;          // H⁻¹l
    int32_t* pivots;         // the U D U′ interchanges
    void* block;
    size_t bytes;
    AllocatorObject* pool;
};

// The search's work vectors of m entries (estimates, previous point, step, two solves, pivots)
// in one block of the analysis pool, else the BY-group pool; false when it is refused.
bool beginSearchArea(LogiControl* ctl, int32_t m, SearchArea* a) {
    a->pool = ctl->analysisPool ? ctl->analysisPool : ctl->byPool ? ctl->byPool : ctl->poolA;
    if (a->pool == nullptr) a->pool = v_global_gcb_anchor->allocator;
    const size_t mm = static_cast<size_t>(m > 0 ? m : 1);
    a->bytes = 6 * mm * sizeof(double);
    a->block = vmalcp_handler(a->pool, a->bytes, 0);
    if (a->block == nullptr) return false;
    double* p = static_cast<double*>(a->block);
    a->thetaHat = p;
    a->previous = p + mm;
    a->step = p + 2 * mm;
    a->solveG = p + 3 * mm;
    a->solveL = p + 4 * mm;
    a->pivots = reinterpret_cast<int32_t*>(p + 5 * mm);
    return true;
}

// Frees the search's work vectors.
void endSearchArea(SearchArea* a) { vmfree_handler(a->pool, a->block, static_cast<long>(a->bytes), 0); }

// The scale that divides the likelihood and its derivatives, or 1.
double likelihoodScale(const LogiControl* ctl) {
    if (!ctl->scaleGiven || ctl->scaleRequest == nullptr) return 1.0;
    const double s = ctl->scaleRequest->scale;
    return wzmis(s) || !(s > 0.0) ? 1.0 : s;
}

// u′H⁻¹v with the factor in the work block; x receives H⁻¹v.
double solveWith(const PlWork* w, const SearchArea* area, const double* v, double* x) {
    const int32_t m = static_cast<int32_t>(w->nEstimable);
    std::memcpy(x, v, static_cast<size_t>(m) * sizeof(double));
    zudusol(m, 1, 1, w->hessian, x, area->pivots);
    double s = 0.0;
    for (int32_t i = 0; i < m; i++) s += v[i] * x[i];
    return s;
}

// True when the intercepts of the full vector strictly increase.
bool interceptsIncrease(const LogiControl* ctl, const double* full) {
    for (uint32_t j = 1; j < ctl->nIntercepts; j++)
        if (!(full[j] > full[j - 1])) return false;
    return true;
}

// One limit: the pass with multiplier sign s. Returns true when it converged.
bool searchLimit(LogiControl* ctl, PlWork* w, SearchArea* area, double s, double q,
                 PlLikelihoodFn ll, PlDerivativesFn gh, PlHistoryFn hist, PlPlaceFn place,
                 double* result) {
    const int32_t m = static_cast<int32_t>(w->nEstimable);
    const size_t bytes = static_cast<size_t>(m) * sizeof(double);
    const double target = w->target + 0.5 * q;
    double* theta = w->theta;
    std::memcpy(theta, area->thetaHat, bytes);
    std::memcpy(area->previous, theta, bytes);
    std::memset(area->step, 0, bytes);
    double h = 1.0, deltaPrev = 0.5 * q;
    int32_t shortenings = 0;
    *w->iteration = 0;

    // θ := θ_prev − h·step with h halved; false once the step was shortened too often.
    auto shorten = [&]() {
        h *= 0.5;
        for (int32_t i = 0; i < m; i++) theta[i] = area->previous[i] - h * area->step[i];
        return ++shortenings <= PL_MAX_SHORTENINGS;
    };

    while (*w->iteration < w->maxIter) {
        place(ctl);
        if (ctl->nIntercepts > 1) {
            if (!interceptsIncrease(ctl, w->theta2)) {
                *w->iteration += 1;
                if (!shorten()) return false;
                continue;
            }
        }
        if (w->history) hist(ctl);
        const double f = ll(ctl);
        *w->iteration += 1;
        if (f == IMPOSSIBLE || std::isnan(f)) {
            if (!shorten()) return false;
            continue;
        }
        const double delta = target - f;
        if (std::fabs(delta) > 1.5 * std::fmin(std::fabs(deltaPrev), 0.5 * q)) {
            if (!shorten()) return false;
            continue;
        }
        if (gh(ctl) != 0) {
            if (!shorten()) return false;
            continue;
        }
        double maxDiag = 0.0;
        for (int32_t i = 0; i < m; i++)
            maxDiag = std::fmax(maxDiag, std::fabs(w->hessian[packedIndex(i, i)]));
        const double tol = (w->singular > 0.0 ? w->singular : DEFAULT_SINGULAR) * maxDiag;
        if (zududec(m, tol, nullptr, w->hessian, area->pivots) != 0) {
            if (!shorten()) return false;
            continue;
        }
        const double a = solveWith(w, area, w->gradient, area->solveG);
        const double b = solveWith(w, area, w->direction, area->solveL);
        if (std::fabs(b) <= TINY_B) {
            if (!shorten()) return false;
            continue;
        }
        const double c = 2.0 * (delta + 0.5 * a) / b;
        if (c < 0.0 || std::isnan(c)) {
            if (!shorten()) return false;
            continue;
        }
        const double lambda = s * std::sqrt(c);
        // v = g + λl, step = H⁻¹v = H⁻¹g + λH⁻¹l, v′H⁻¹v.
        double vHv = 0.0;
        for (int32_t i = 0; i < m; i++) {
            area->step[i] = area->solveG[i] + lambda * area->solveL[i];
            vHv += (w->gradient[i] + lambda * w->direction[i]) * area->step[i];
        }
        if (std::fmax(std::fabs(delta), std::fabs(vHv)) <= w->plConv) {
            double value = 0.0;
            for (int32_t i = 0; i < m; i++) value += w->direction[i] * theta[i];
            result[0] = value;
            std::memcpy(result + 1, theta, bytes);
            return true;
        }
        std::memcpy(area->previous, theta, bytes);
        for (int32_t i = 0; i < m; i++) theta[i] -= area->step[i];
        h = 1.0;
        deltaPrev = delta;
        shortenings = 0;
    }
    return false;
}

// Searches one direction (already in w->direction) and stores its limits at parameter t.
void searchDirection(LogiControl* ctl, PlWork* w, int32_t t) {
    const int32_t status = prci(ctl, w, llentry, ghentry, ithist, myfnt);
    const double missing = hostMissing();
    if (status == 1) {
        w->lower[t] = w->upper[t] = missing;
        return;
    }
    w->lower[t] = w->results[0][0];
    w->upper[t] = w->results[1][0];
}

// True for an effect of one continuous variable alone.
bool singleContinuous(const LevEffect& e) { return e.nClass == 0 && e.nCont == 1; }

}  // namespace

// θ into the full parameter vector: zeros where the parameter is not estimable.
void myfnt(LogiControl* ctl) {
    PlWork* w = workOf(ctl);
    const FitDims d = fitDims(ctl);
    int32_t c = 0;
    for (int32_t i = 0; i < d.n; i++)
        w->theta2[i] = ctl->sweepMask[i] == SWEPT ? w->theta[c++] : 0.0;
}

// −log L at θ, divided by the scale when one applies.
double llentry(LogiControl* ctl) {
    logilrt(ctl, workOf(ctl)->theta2);
    return 0.5 * ctl->neg2LogL / likelihoodScale(ctl);
}

// The gradient of −log L and the information at θ over the estimable positions; nonzero when
// the records could not be read.
int32_t ghentry(LogiControl* ctl) {
    PlWork* w = workOf(ctl);
    const FitDims d = fitDims(ctl);
    double* A = w->hessian;
    const int32_t status = logiscp(ctl, w->theta2, A);
    const double inv = 1.0 / likelihoodScale(ctl);
    const double* g = A + gradientAt(d.n);
    for (int32_t i = 0, c = 0; i < d.n; i++)
        if (ctl->sweepMask[i] == SWEPT) w->gradient[c++] = -g[i] * inv;
    // Compact the information in place: a compact position never lies after its full one.
    for (int32_t i = 0, ci = 0; i < d.n; i++) {
        if (ctl->sweepMask[i] != SWEPT) continue;
        for (int32_t j = 0, cj = 0; j <= i; j++) {
            if (ctl->sweepMask[j] != SWEPT) continue;
            A[packedIndex(ci, cj)] = A[packedIndex(i, j)] * inv;
            cj++;
        }
        ci++;
    }
    return status;
}

void ithist(LogiControl*) {}

int32_t prci(LogiControl* ctl, PlWork* work, PlLikelihoodFn ll, PlDerivativesFn gh,
             PlHistoryFn hist, PlPlaceFn place) {
    const double missing = hostMissing();
    const int32_t m = static_cast<int32_t>(work->nEstimable);
    SearchArea area;
    if (work->iteration == nullptr || work->theta == nullptr || !beginSearchArea(ctl, m, &area))
        return 1;
    std::memcpy(area.thetaHat, work->theta, static_cast<size_t>(m) * sizeof(double));
    double q = 0.0;
    zqc(1.0 - work->alpha, 1.0, &q);
    int32_t rc = 0;
    const double signs[2] = {1.0, -1.0};
    for (int32_t pass = 0; pass < 2; pass++) {
        double* result = work->results[pass];
        if (!searchLimit(ctl, work, &area, signs[pass], q, ll, gh, hist, place, result)) {
            result[0] = missing;
            rc = 2;
        }
    }
    std::memcpy(work->theta, area.thetaHat, static_cast<size_t>(m) * sizeof(double));
    endSearchArea(&area);
    return rc;
}

int32_t logilci(LogiControl* ctl, int32_t mode, int32_t effect) {
    PlWork* w = workOf(ctl);
    if (w == nullptr) return 1;
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    if (!ensureWorkVectors(ctl, w)) {
        xmemmsg();
        return 1;
    }
    // The estimates at the compact positions (SweepMask '1').
    int32_t m = 0;
    for (int32_t i = 0; i < d.n; i++) {
        if (ctl->sweepMask[i] == SWEPT) w->theta[m++] = ctl->beta[i];
    }
    auto compactOf = [&](int32_t t) {
        if (ctl->sweepMask[t] != SWEPT) return -1;
        int32_t c = 0;
        for (int32_t i = 0; i < t; i++) c += ctl->sweepMask[i] == SWEPT;
        return c;
    };
    w->nEstimable = static_cast<uint32_t>(m);
    w->maxIter = ctl->maxIter;
    w->iteration = &ctl->iteration;
    if (w->singular <= 0.0) w->singular = ctl->singular;
    w->target = 0.5 * ctl->finalNeg2LogL / likelihoodScale(ctl);
    if (w->plConv <= 0.0) w->plConv = ctl->clRequest->plConv > 0.0 ? ctl->clRequest->plConv : 1e-4;
    if (w->alpha <= 0.0) w->alpha = ctl->clRequest->alpha > 0.0 ? ctl->clRequest->alpha : 0.05;

    // The passes overwrite the fit's −2 log L and iteration count: keep them for the report.
    const double savedNeg2LogL = ctl->neg2LogL;
    const uint32_t savedIteration = ctl->iteration;
    const LevModel* model = ctl->design.model;
    std::memset(w->direction, 0, static_cast<size_t>(m) * sizeof(double));

    if (mode == 0 || mode == 1) {
        for (int32_t t = 0; t < d.n; t++) {
            w->lower[t] = w->upper[t] = missing;
            bool wanted = true;
            if (mode == 1 && t >= d.k && model != nullptr) {
                wanted = false;
                for (int32_t e = 0; e < model->nEffects; e++) {
                    const LevEffect& E = model->effects[e];
                    const int32_t col = t - d.k;
                    if (col >= E.firstColumn && col < E.firstColumn + E.nColumns)
                        wanted = singleContinuous(E);
                }
            }
            const int32_t c = compactOf(t);
            if (!wanted || c < 0) continue;
            w->direction[c] = 1.0;
            searchDirection(ctl, w, t);
            w->direction[c] = 0.0;
        }
    } else if (mode == 2 && model != nullptr && effect >= 0 && effect < model->nEffects) {
        const LevEffect& E = model->effects[effect];
        const int32_t first = d.k + E.firstColumn;
        const int32_t last = first + E.nColumns - 1;
        bool allEstimable = true;
        for (int32_t j = 0; j < E.nColumns; j++) allEstimable = allEstimable && compactOf(first + j) >= 0;
        if (!ctl->glmCoding && E.nClass > 0 && model->classVars != nullptr &&
            model->classVars[E.classVars[0]].param == LEV_PARAM_EFFECT && allEstimable) {
            // Under effect coding the last level's parameter is minus the sum of the others.
            for (int32_t j = 0; j < E.nColumns; j++) w->direction[compactOf(first + j)] = 1.0;
        } else if (ctl->glmCoding && E.nColumns > 0 && compactOf(last) >= 0) {
            w->direction[compactOf(last)] = -1.0;
        }
        for (int32_t j = 0; j < E.nColumns; j++) {
            const int32_t t = first + j, c = compactOf(t);
            w->lower[t] = w->upper[t] = missing;
            if (c < 0) continue;
            w->direction[c] += 1.0;
            bool any = false;
            for (int32_t i = 0; i < m; i++) any = any || w->direction[i] != 0.0;
            if (any) searchDirection(ctl, w, t);
            w->direction[c] -= 1.0;
        }
    }
    ctl->neg2LogL = savedNeg2LogL;
    ctl->iteration = savedIteration;
    return 1;
}
