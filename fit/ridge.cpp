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

int32_t logirid(LogiControl* ctl, double* b, int32_t mode, void* table, const double* startPass) {
    const int32_t n = fitDims(ctl).n;
    const int32_t m = mode == 0 ? n : fitDims(ctl).k;
    const bool check = mode == 0 && !ctl->noCheck && !ctl->hasWeight;
    double lambda = ctl->ridgeInit;
    double lambdaMin = RIDGE_FIRST_MIN;
    const double ceiling = RIDGE_CEILING_FACTOR * (ctl->ridgeInit > 1.0 ? ctl->ridgeInit : 1.0);

    ctl->ridgeValue = 0.0;
    LoopState st;
    beginLoop(ctl, &st, b, mode, m, true, check, table, startPass);
    double* bPrev = st.bPrev;
    int32_t outcome = FIT_FAILURE;
    while (iterationHead(ctl, &st, &outcome)) {
        const double f = st.f;
        const double fTry = trialNeg2LogL(ctl, &st);
        const double tol = acceptanceTolerance(f);
        if (fTry - f < tol) {
            ctl->ridgeValue = 0.0;
            acceptTrial(ctl, &st, fTry);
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
                    // The covariance the fit reports belongs to b, not to a ridge.
                    resweepAtEstimates(ctl, &st);
                    outcome = FIT_NO_BETTER;
                    break;
                }
                ctl->ridgeValue = lambda;
            }
            for (int32_t i = 0; i < n; i++) std::swap(b[i], bPrev[i]);
            st.fresh = true;
        }
        nextIteration(ctl, &st);
    }
    return endLoop(ctl, &st, outcome, true);
}
