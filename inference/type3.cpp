// Type 3 and Wald subset tests from the fitted covariance matrix.
#include "inference/type3.h"

#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "design/levmodel.h"
#include "host/hostcalls.h"
#include "numerics/numerics.h"

double borderedWald(double* matrix, int32_t n, const int32_t* pivots, int32_t count,
                    const double* reference, double factor, char* status, double* work,
                    int32_t* swept) {
    std::memset(status, NOT_SWEPT, static_cast<size_t>(n) + 1);
    int32_t taken = 0;
    for (int32_t q = 0; q < count; q++) {
        int32_t i = pivots[q];
        taken += zsweep(matrix, i, n + 1, status, work, factor * reference[i]);
    }
    *swept = taken;
    double chi = -matrix[cornerAt(n)];
    return chi == 0.0 ? 0.0 : chi;   // a zero corner reads as 0, never as -0
}

namespace {

// The p-value of a chi-square with df degrees of freedom; missing without any.
double waldPValue(double chi, int32_t df) { return df > 0 ? zpgx2(chi, df) : hostMissing(); }

}  // namespace

// Type 3 Wald chi-squares of the effects in the model: each effect's estimable columns are
// swept out of the covariance matrix bordered by the estimates.
void logity3(LogiControl* ctl) {
    const FitDims d = fitDims(ctl);
    const LevModel* model = ctl->design.model;
    if (model == nullptr || ctl->type3Results == nullptr || ctl->covariance == nullptr) return;
    double* V = ctl->covariance;
    double* W = ctl->information;
    for (int32_t i = 0; i < d.n; i++) {
        V[gradientAt(d.n) + i] = ctl->beta[i];
        ctl->sweepDiagonal[i] = V[diagonalAt(i)];
    }
    std::vector<int32_t> pivots;
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (!inModel(ctl->effectStatus[e])) continue;
        const LevEffect& eff = model->effects[e];
        pivots.clear();
        for (int32_t j = 0; j < eff.nColumns; j++) {
            int32_t i = d.k + eff.firstColumn + j;
            if (ctl->sweepResult[i] == SWEPT) pivots.push_back(i);
        }
        copyBordered(V, W, d.n);
        W[cornerAt(d.n)] = 0.0;
        int32_t swept = 0;
        double chi = borderedWald(W, d.n, pivots.data(), static_cast<int32_t>(pivots.size()),
                                  ctl->sweepDiagonal, ctl->singular, ctl->sweepResult2,
                                  ctl->sweepWork, &swept);
        Type3Result& r = ctl->type3Results[e];
        r.chiSq = chi;
        r.df = swept;
        r.pValue = waldPValue(chi, swept);
    }
}

// The Wald chi-square of the flagged slopes.
void logibvb(LogiControl*, WaldRequest* request, const uint8_t* flags, double* result) {
    const int32_t n = request->n;
    const int32_t k = request->firstSlope;
    double* W = request->matrix;
    std::memcpy(W, request->covariance, sizeof(double) * static_cast<size_t>(gradientAt(n)));
    for (int32_t i = 0; i < n; i++) W[gradientAt(n) + i] = request->beta[i];
    W[cornerAt(n)] = 0.0;
    std::vector<int32_t> pivots;
    for (int32_t j = 0; k + j < n; j++)
        if (flags[j] != 0) pivots.push_back(k + j);
    int32_t swept = 0;
    double chi = borderedWald(W, n, pivots.data(), static_cast<int32_t>(pivots.size()),
                              request->reference, 1e-12, request->status, request->work, &swept);
    result[0] = chi;
    result[1] = zpgx2(chi, swept);
    result[2] = swept;
}
