// The covariance and correlation matrices of the final model's estimates (COVB, CORRB), from
// the swept information matrix of the fit.
#include <cmath>

#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

int32_t logiCovarianceMatrix(LogiControl* ctl, const double* V, double* out, int32_t correlation) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    int32_t inModelSlopes = 0;
    for (int32_t i = d.k; i < d.n; i++) inModelSlopes += inModel(ctl->parmStatus[i]);
    const bool whole = inModelSlopes == d.p && !ctl->noInt;

    // The positions shown: all of them, or the in-model parameters in order.
    auto shown = [&](int32_t i) { return whole || inModel(ctl->parmStatus[i]); };
    int32_t dim = 0;
    int64_t at = 0;
    for (int32_t i = 0; i < d.n; i++) {
        if (!shown(i)) continue;
        dim++;
        for (int32_t j = 0; j <= i; j++) {
            if (!shown(j)) continue;
            bool estimable = ctl->sweepResult[i] != NOT_SWEPT && ctl->sweepResult[j] != NOT_SWEPT;
            out[at++] = estimable ? V[packedIndex(i, j)] : missing;
        }
    }
    if (!correlation) return dim;

    // Correlations, row by row from the last so that each row still reads the variances of
    // the rows above it. A variance that is not positive cannot scale a correlation: its row
    // and column are missing.
    auto usable = [](double v) { return !wzmis(v) && v > 0.0; };
    for (int32_t a = dim - 1; a >= 0; a--) {
        double* row = out + packedIndex(a, 0);
        const double vi = row[a];
        if (!usable(vi)) {
            for (int32_t c = 0; c <= a; c++) row[c] = missing;
            continue;
        }
        const double si = std::sqrt(vi);
        for (int32_t c = 0; c < a; c++) {
            const double vj = out[diagonalAt(c)];
            row[c] = usable(vj) && !wzmis(row[c]) ? row[c] / (si * std::sqrt(vj)) : missing;
        }
        row[a] = 1.0;
    }
    return dim;
}

int32_t logicov(LogiControl* ctl, const double* V) {
    // The printed matrix is built in the storage of the unswept information, which the fit no
    // longer needs.
    if (ctl->covb) logiCovarianceMatrix(ctl, V, ctl->information, 0);
    if (ctl->corrb) logiCovarianceMatrix(ctl, V, ctl->information, 1);
    return 0;
}
