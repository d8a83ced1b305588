// The report of one fitted model in its fixed order: fit statistics, R-square, the global
// tests, the ROC points, the Type 3 tests, the standard errors, the estimates with their odds
// ratios, the association statistics and the confidence limits.
#include "report/modelreport.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "host/helpers.h"
#include "inference/type3.h"
#include "numerics/numerics.h"
#include "report/association.h"

namespace {

// This is 2^-53, half the gap between 1 and the next larger double.
constexpr double kEps = 1.110223024625157e-16;

// A criterion or test name from the catalogue, blank-padded into LogiControl.nameText.
void nameFromCatalogue(LogiControl* ctl, int32_t width, int32_t number) {
    // The whole buffer is blanked, not just width characters, so that an 8-character criterion
    // name leaves nothing of a 32-character test name behind it.
    std::memset(ctl->nameText, ' ', sizeof ctl->nameText);
    xpmstr(ctl->nameText, width, PROC_MSG_SET, number);
}

// The RSquare factoid: the generalized R-square and its max-rescaled form.
constexpr int32_t MSG_RSQUARE_TITLE = 531;
constexpr FactoidField RSQUARE{FACTOID_LEFT, 532, 6, 4};
constexpr FactoidField RSQUARE_RESCALED{FACTOID_RIGHT, 533, 6, 4};

// The R-square factoid: the generalized R-square and its rescaled form.
void printRSquare(LogiControl* ctl, double r2, double rescaled) {
    void* factoid =
        createReportFactoid(ctl, "RSquare", ruxmsg(PROC_MSG_SET, MSG_RSQUARE_TITLE), "Plov.Logistic.Factoid");
    if (factoid == nullptr) return;
    addFactoidEntry(factoid, RSQUARE, r2);
    addFactoidEntry(factoid, RSQUARE_RESCALED, rescaled);
    reportRc(wobmth(factoid, nullptr, OM_END_ROWS, 0, nullptr));
    reportRc(endGroup(factoid));
}

// The GlobalScore table of a NOFIT run.
void printGlobalScore(LogiControl* ctl, int32_t m) {
    double* row = reportRow(ctl);
    // The score goes out as stored, without the scale factor that printFitAndGlobalTests applies
    // to it.
    row[0] = ctl->globalScore;
    row[1] = m;
    row[2] = zpgx2(ctl->globalScore, m);
    void* t = openReportInstance(ctl, ctl->globalScoreTable, "Plov.Logistic.GlobalScore");
    emitReportRow(t);
    closeReportInstance(ctl, t, false);
}

// FitStatistics, RSquare and GlobalTests of a model with m estimable slopes, e of them swept
// by the final sweep.
void printFitAndGlobalTests(LogiControl* ctl, int32_t m, int32_t e, int32_t kPrime) {
    const FitDims d = fitDims(ctl);
    const double missing = hostMissing();
    double A0 = ctl->neg2LogL0;
    const bool haveA0 = !wzmis(A0);
    // f is the reciprocal of a given scale and multiplies the -2 log L values, the likelihood
    // ratio and the score alike: with scale 2, a -2 log L of 100 becomes 50. A missing or zero
    // scale leaves f at 1.
    double f = 1.0;
    if (ctl->scaleGiven && ctl->scaleRequest != nullptr && !wzmis(ctl->scaleRequest->scale) &&
        ctl->scaleRequest->scale != 0.0)
        f = 1.0 / ctl->scaleRequest->scale;
    double LR = ctl->lrChiSq;
    if (haveA0) {
        // A likelihood ratio between about -1.1e-13 and 0 is rounding error and becomes 0; a more
        // negative value is kept.
        if (LR < 0 && LR > -1000 * kEps) LR = 0.0;
        A0 *= f;
        LR *= f;
    }
    const double A = ctl->neg2LogL * f;
    const double lnN = std::log(ctl->totalFreq);
    double* row = reportRow(ctl);

    void* t = openReportInstance(ctl, ctl->fitStatsTable, "Plov.Logistic.FitStatistics");
    nameFromCatalogue(ctl, 8, 331);
    // Penalties are 2 per parameter here and ln N per parameter in the next row. For A0 = 120, A =
    // 100, m = 2, kPrime = 1 and N = 100 the rows are 122 and 106, then about 124.6 and 113.8.
    row[0] = haveA0 ? A0 + 2.0 * kPrime : missing;
    row[1] = A + 2.0 * (m + kPrime);
    emitReportRow(t);
    nameFromCatalogue(ctl, 8, 332);
    row[0] = haveA0 ? A0 + kPrime * lnN : missing;
    row[1] = A + (m + kPrime) * lnN;
    emitReportRow(t);
    nameFromCatalogue(ctl, 8, 333);
    row[0] = A0;
    row[1] = A;
    emitReportRow(t);
    closeReportInstance(ctl, t);

    if (ctl->rsquare) {
        double r2 = missing, rescaled = missing;
        if (haveA0) rSquare(A0, A, ctl->levelFreq[d.k + 1], &r2, &rescaled);
        printRSquare(ctl, r2, rescaled);
    }

    t = openReportInstance(ctl, ctl->globalTestsTable, "Plov.Logistic.GlobalTests");
    nameFromCatalogue(ctl, 32, 510);
    row[2] = LR;
    row[3] = m;
    row[4] = zpgx2(LR, m);
    emitReportRow(t);
    nameFromCatalogue(ctl, 32, 334);
    // Cells 0 and 1 still hold A0 and A from the last FitStatistics row; cleared here, they stay
    // missing for the Wald row too.
    row[0] = row[1] = missing;
    row[2] = haveA0 ? ctl->globalScore * f : missing;
    row[3] = m;
    row[4] = zpgx2(row[2], m);
    emitReportRow(t);
    nameFromCatalogue(ctl, 32, 344);
    // The Wald test needs every estimable slope swept. With m = 3 and e = 2 the statistic is
    // missing, the degrees of freedom show 2, and the note and warning below follow.
    if (m <= e) {
        const double W = Wald(ctl, d.n, ctl->beta, ctl->covariance, ctl->sweepResult);
        row[2] = W;
        row[3] = m;
        row[4] = zpgx2(W, m);
    } else {
        row[2] = row[4] = missing;
        row[3] = e;
    }
    emitReportRow(t);
    closeReportInstance(ctl, t);
    if (m > e) {
        addReportNote(ctl, 2, ruxmsg(PROC_MSG_SET, 156));
        raiseReturnCode(ctl, RC_WARNING);
    }
}

}  // namespace

void rSquare(double A0, double A, double T, double* r2, double* rescaled) {
    if (wzmis(A0) || wzmis(A) || !(T > 0)) {
        *r2 = *rescaled = hostMissing();
        return;
    }
    // expm1 keeps precision when the exponent is near 0. For A0 = 100, A = 80 and T = 100, rMax is
    // 0.6321, r2 is 0.1813 and the rescaled value 0.2868.
    const double rMax = -std::expm1(-A0 / T);
    *r2 = -std::expm1((A - A0) / T);
    *rescaled = rMax > 0 ? *r2 / rMax : hostMissing();
}

// The global Wald chi-square of the swept slopes.
double Wald(LogiControl* ctl, int32_t n, const double* beta, const double* V,
            const char* sweepResult) {
    // The sweep works in ctl->information, whose former contents are lost, so that V itself stays
    // intact. The packed matrix is followed by beta as its border and a zero corner, where the
    // quadratic form builds up.
    double* W = ctl->information;
    std::memcpy(W, V, sizeof(double) * static_cast<size_t>(gradientAt(n)));
    for (int32_t i = 0; i < n; i++) {
        W[gradientAt(n) + i] = beta[i];
        ctl->sweepDiagonal[i] = V[diagonalAt(i)];
    }
    W[cornerAt(n)] = 0.0;
    std::vector<int32_t> pivots;
    // Starting after the intercepts restricts the test to slopes, and unswept ones are left out as
    // pivots.
    for (int32_t i = static_cast<int32_t>(ctl->nIntercepts); i < n; i++)
        if (sweepResult[i] == SWEPT) pivots.push_back(i);
    int32_t swept = 0;
    return borderedWald(W, n, pivots.data(), static_cast<int32_t>(pivots.size()),
                        ctl->sweepDiagonal, ctl->singular, ctl->sweepResult2, ctl->sweepWork,
                        &swept);
}

// The report of one model.
int32_t logiprt(LogiControl* ctl, double* V, int32_t level) {
    const FitDims d = fitDims(ctl);
    const int32_t m = static_cast<int32_t>(ctl->nEstimableSlopes);
    int32_t e = 0;
    for (int32_t i = d.k; i < d.n; i++)
        if (ctl->sweepResult[i] == SWEPT) e++;

    if (ctl->noFit) {
        if (!ctl->noPrint) printGlobalScore(ctl, m);
        return 0;
    }
    // Without an intercept the parameter count in the criteria drops by one: d.k = 1 counts 0, d.k
    // = 3 counts 2.
    const int32_t kPrime = ctl->noInt ? d.k - 1 : d.k;
    bool rocAndOn = true;   // steps from the ROC points on
    // noPrint does not return at once: the ROC step and logity3 still run, and PrintEstimates then
    // ends the report through REPORT_NOTHING.
    if (ctl->noPrint) {
        level = REPORT_NOTHING;
    } else if (level == REPORT_FULL) {
        if (ctl->modelBuilding)
            level = ctl->details || ctl->printI ? REPORT_STEP_DETAILS : REPORT_NOTHING;
        if (m > 0) printFitAndGlobalTests(ctl, m, e, kPrime);
    } else {
        rocAndOn = false;
    }
    // The ROC step needs exactly one intercept, and either no slopes or all estimable slopes
    // swept.
    if (rocAndOn && ctl->outrocSet != nullptr && d.k == 1 && (m == 0 || (1 <= m && m <= e)))
        compileroc(ctl);

    logity3(ctl);

    // The standard errors use the second stretch of n work values. A variance that is not positive
    // becomes 0, which PrintEstimates treats as no usable standard error.
    double* se = ctl->workVectors + d.n;
    for (int32_t i = 0; i < d.n; i++) {
        const double v = V[diagonalAt(i)];
        se[i] = v > 0 ? std::sqrt(v) : 0.0;
    }
    if (PrintEstimates(ctl, level, ctl->beta, se) != 0) return 0;
    if (!ctl->noRankCorr && level != REPORT_FINAL_DETAILS && m != 0) PrintAssociation(ctl);
    // Step details end here, after the association; confidence limits are left to the remaining
    // levels.
    if (level == REPORT_STEP_DETAILS || level == REPORT_NOTHING) return 0;
    if (ctl->clRequest != nullptr) PrintConfidenceLimits(ctl);
    return 0;
}
