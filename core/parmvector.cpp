// The sweep of a bordered information matrix over the pivots that the status strings select.
#include "core/parmvector.h"

#include <cstring>

#include "host/hostcalls.h"

int64_t logiPassWorkSize(int32_t k, int32_t p) {
    // Per-level link values of the ordinal pass (f, u, the sums u_j + u_{j+1}, C and one
    // spare row, k + 1 each), its packed slope block, and an explicit design vector of
    // n = k + p doubles with a spare, used by every pass.
    int64_t n = static_cast<int64_t>(k) + p;
    return 5 * (static_cast<int64_t>(k) + 2) + static_cast<int64_t>(p) * (p + 1) / 2 + n + 2;
}

int32_t logiswp(LogiControl* ctl, double* matrix, int32_t mode) {
    const FitDims d = fitDims(ctl);
    const int32_t order = d.n + 1;
    char* result = ctl->sweepResult;
    std::memset(result, NOT_SWEPT, static_cast<size_t>(order));
    double* tol = ctl->sweepDiagonal;
    for (int32_t i = 0; i < d.n; i++) {
        double diag = matrix[diagonalAt(i)];
        tol[i] = diag > 0.0 ? ctl->singular * diag : ctl->singular;
    }
    for (int32_t i = 0; i < d.n; i++) {
        bool wanted = mode == 0 ? ctl->sweepMask[i] == SWEPT : inModel(ctl->parmStatus[i]);
        if (wanted) zsweep(matrix, i, order, result, ctl->sweepWork, tol[i]);
    }
    int32_t swept = 0;
    for (int32_t i = 0; i < d.n; i++) swept += result[i] == SWEPT;
    return swept;
}

void copyBordered(const double* from, double* to, int32_t n) {
    std::memcpy(to, from, static_cast<size_t>(borderedSize(n)) * sizeof(double));
}
