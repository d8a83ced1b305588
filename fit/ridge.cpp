// The iteration loop with ridging (RIDGING=RELATIVE, the default, or ABSOLUTE): a step that
// does not lower −2 log L is recomputed from the information with a ridge on its diagonal,
// the ridge growing by 4 until the likelihood improves or the ridge passes its ceiling.
#include <cstring>
#include <utility>

#include "fit/fit.h"
#include "fit/loop.h"

namespace {

constexpr double RIDGE_FIRST_MIN = 1e-4;                 // smallest ridge tried, at the start
constexpr double RIDGE_FLOOR = 1.110223024625157e-16;    // the smallest ridge tried never falls below
constexpr double RIDGE_GROWTH = 4.0;
constexpr double RIDGE_CEILING_FACTOR = 2000.0;

// The ridged step from b into out; −2 log L there, or FIT_HUGE when its intercepts are not
// increasing.
double ridgedTrial(LogiControl* ctl, int32_t mode, int32_t m, double lambda, const double* b,
                   double* out) {
    const int32_t n = fitDims(ctl).n;
    double* C = ctl->covariance;
    copyBordered(ctl->information, C, n);
    ridgeit(C, m, lambda, ctl->ridging == RIDGE_ABSOLUTE);
    if (logitas(ctl, mode, C, m, b, out) == -1) return FIT_HUGE;
    logilrt(ctl, out);
    return ctl->neg2LogL;
}

}  // namespace

void ridgeit(double* matrix, int32_t m, double lambda, int32_t absolute) {
    for (int32_t i = 0; i < m; i++) {
        double& d = matrix[diagonalAt(i)];
        if (absolute) d += lambda;
        else d *= 1.0 + lambda;
    }
}

int32_t logirid(LogiControl* ctl, double* b, int32_t mode, void* table) {
    const FitDims d = fitDims(ctl);
    const int32_t n = d.n;
    const int32_t m = mode == 0 ? n : d.k;
    double* bPrev = previousEstimates(ctl);
    double* bTry = trialEstimates(ctl);
    double* I = ctl->information;
    double* C = ctl->covariance;
    const bool check = mode == 0 && !ctl->noCheck && !ctl->hasWeight;
    const uint32_t maxIter = ctl->maxIter;
    const size_t bytes = static_cast<size_t>(n) * sizeof(double);

    double lambda = ctl->ridgeInit;
    double lambdaMin = RIDGE_FIRST_MIN;
    const double ceiling = RIDGE_CEILING_FACTOR * (ctl->ridgeInit > 1.0 ? ctl->ridgeInit : 1.0);

    ctl->iteration = 0;
    ctl->ridgeValue = 0.0;
    bool fresh = true;
    double f = 0.0, fPrev = 0.0;
    int32_t outcome = FIT_FAILURE;
    uint32_t criterion = 0;
    std::memcpy(bPrev, b, bytes);
    IterationOutput output;
    openIterationHistory(ctl, table, &output);

    while (ctl->iteration <= maxIter) {
        const uint32_t t = ctl->iteration;
        if (fresh) {
            logiscp(ctl, b, I);
            f = ctl->neg2LogL;
        }
        double fNext = f;
        emitIterationRow(ctl, &output);
        copyBordered(I, C, n);
        int32_t pivots = logitas(ctl, mode, C, m, b, bTry);
        criterion = convergedCriterion(ctl, t, f, fPrev, C, b, bPrev, true);
        if (criterion != 0) {
            outcome = FIT_CONVERGED;
            break;
        }
        if (check && t >= 8) {
            int32_t sep = logisep(ctl, b, C);
            if (sep > 0) {
                outcome = sep;
                break;
            }
        }
        if (t == maxIter) {
            outcome = FIT_MAXITER;
            break;
        }
        double fTry = FIT_HUGE;
        if (pivots >= 1) {
            logiscp(ctl, bTry, C);
            fTry = ctl->neg2LogL;
        }
        const double tol = acceptanceTolerance(f);
        if (fTry - f < tol) {
            ctl->ridgeValue = 0.0;
            copyBordered(C, I, n);
            std::memcpy(bPrev, b, bytes);
            std::memcpy(b, bTry, bytes);
            fresh = false;
            fNext = fTry;
        } else {
            if (lambda < lambdaMin) lambda = lambdaMin;
            double fr = ridgedTrial(ctl, mode, m, lambda, b, bPrev);
            if (fr - f < tol) {
                ctl->ridgeValue = lambda;
                if (lambda > 0.0) {
                    lambda /= RIDGE_GROWTH;
                    if (lambda < lambdaMin / 2.0) {
                        lambda = 0.0;
                        lambdaMin = lambdaMin / RIDGE_GROWTH > RIDGE_FLOOR
                                        ? lambdaMin / RIDGE_GROWTH
                                        : RIDGE_FLOOR;
                    }
                }
            } else {
                bool failed = false;
                while (!(fr - f < tol)) {
                    if (lambda >= lambdaMin && RIDGE_GROWTH * lambda > ceiling) {
                        failed = true;
                        break;
                    }
                    lambda = lambda < lambdaMin ? lambdaMin : RIDGE_GROWTH * lambda;
                    fr = ridgedTrial(ctl, mode, m, lambda, b, bPrev);
                }
                if (failed) {
                    // C keeps the last ridged information at b, swept: the fit reports it.
                    outcome = FIT_NO_BETTER;
                    break;
                }
                ctl->ridgeValue = lambda;
            }
            for (int32_t i = 0; i < n; i++) std::swap(b[i], bPrev[i]);
            fresh = true;
        }
        fPrev = f;
        f = fNext;
        ctl->iteration += 1;
    }
    ctl->neg2LogL = f;
    closeIterationHistory(ctl, &output, fPrev - f, mode, m);
    finishFit(ctl, outcome, criterion, mode, true);
    return outcome;
}
