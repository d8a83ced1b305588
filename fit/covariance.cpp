// The covariance and correlation matrices of the final model's estimates (COVB, CORRB), from
// the swept information matrix of the fit.
#include <cmath>

#include "fit/fit.h"
#include "fit/loop.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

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

namespace {

// One printed matrix: COVB (title 69, storage "sb", attribute 278 = 8, message 241) or CORRB
// (title 70, "sf", 7, message 242), named by the fitted parameters.
void printMatrix(LogiControl* ctl, const double* values, int32_t dim, int32_t correlation) {
    const char* name = correlation ? "CorrB" : "CovB";
    OutAttr a[16]{};
    int32_t n = 0;
    outAttrText(a[n++], OK_TEMPLATE, ruxtxt("Plov.Logistic.Matrix", 20));
    outAttrText(a[n++], OK_NAME, ruxtxt(name, correlation ? 5 : 4));
    outAttrText(a[n++], OK_TITLE, ruxmsg(PROC_MSG_SET, correlation ? 70 : 69));
    outAttrArray(a[n++], OK_MATRIX_VALUES, OAT_DOUBLES, values);
    outAttrInt(a[n++], 278, correlation ? 7 : 8);
    outAttrInt(a[n++], OK_MATRIX_ROWS, dim);
    outAttrInt(a[n++], OK_MATRIX_COLUMNS, dim);
    outAttrCounted(a[n++], OK_STORAGE, correlation ? "sf" : "sb", 2);
    if (ctl->parmNameList != nullptr) {
        outAttrArray(a[n++], OK_ROW_LABELS, OAT_LABELS, nameLabels(ctl->parmNameList));
        outAttrArray(a[n++], OK_COLUMN_LABELS, OAT_LABELS, nameLabels(ctl->parmNameList));
    }
    outAttrInt(a[n++], OK_LEVEL, 2);
    outAttrText(a[n++], 267, ruxmsg(PROC_MSG_SET, correlation ? 242 : 241));
    outAttrInt(a[n++], 280, 1);
    outAttrInt(a[n++], 366, 1);
    outAttrText(a[n++], 393, ruxmsg(PROC_MSG_SET, 240));
    int32_t rc = wobmth(ctl->outputManager, nullptr, OM_OUTPUT_MATRIX, n, a);
    if (rc < 0) xprlog(rc);
}

}  // namespace

int32_t logicov(LogiControl* ctl, const double* V) {
    // The printed matrix is built in the storage of the unswept information, which the fit no
    // longer needs.
    if (ctl->outputManager == nullptr) return 0;
    for (int32_t correlation = 0; correlation <= 1; correlation++) {
        if (!(correlation ? ctl->corrb : ctl->covb)) continue;
        int32_t dim = logiCovarianceMatrix(ctl, V, ctl->information, correlation);
        printMatrix(ctl, ctl->information, dim, correlation);
    }
    return 0;
}
