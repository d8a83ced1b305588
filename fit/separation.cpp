// The separation check: whether the current estimates separate the response levels
// completely (every record's level is its most probable one) or quasi-completely (the
// probability of the observed levels approaches 1 while a standardized variance explodes).
#include <cstring>

#include "core/records.h"
#include "design/levmodel.h"
#include "fit/fit.h"
#include "numerics/numerics.h"

namespace {

constexpr double QUASI_PROBABILITY = 0.95;
constexpr double QUASI_VARIANCE = 5000.0;

typedef double (*CdfFn)(double);

// The cumulative distribution function of a link.
CdfFn linkCdf(uint32_t link) {
    switch (link) {
    case LINK_NORMIT: return zprbnrm;
    case LINK_CLOGLOG: return logicwb;
    default: return logiclg;
    }
}

// Standard deviation of design column j from the column statistics block: the continuous
// variables' slots and the offset slot, p means, then p standard deviations.
double columnStdDev(const LogiControl* ctl, int32_t j) {
    const LevModel* model = ctl->design.model;
    int32_t nCont = model != nullptr ? model->nCont : 0;
    return ctl->columnStats[nCont + 1 + static_cast<int32_t>(ctl->nSlopes) + j];
}

// Whether some in-model column's variance, standardized by its column's spread, exceeds the
// bound.
bool varianceExplodes(const LogiControl* ctl, const double* M) {
    const LevModel* model = ctl->design.model;
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    if (model == nullptr || ctl->columnStats == nullptr) return false;
    for (int32_t e = 0; e < model->nEffects; e++) {
        if (ctl->effectStatus != nullptr && !inModel(ctl->effectStatus[e])) continue;
        const LevEffect& effect = model->effects[e];
        for (int32_t c = 0; c < effect.nColumns; c++) {
            int32_t column = effect.firstColumn + c;
            double s = columnStdDev(ctl, column);
            if (M[diagonalAt(k + column)] * s * s > QUASI_VARIANCE) return true;
        }
    }
    return false;
}

}  // namespace

int32_t logisep(LogiControl* ctl, const double* b, const double* M) {
    const FitDims d = fitDims(ctl);
    const int32_t k = d.k;
    CdfFn F = linkCdf(ctl->link);
    double* prob = ctl->passWork;          // π_1 .. π_{k+1}, at 0 .. k
    double* predicted = prob + (k + 1);    // correctly predicted counts per level
    std::memset(predicted, 0, static_cast<size_t>(k + 1) * sizeof(double));
    double largest = 0.0;

    AnalysisRecordReader reader;
    beginAnalysisRecords(ctl, &reader);
    const AnalysisRecord& L = reader.layout;
    while (const double* rec = nextAnalysisRecord(&reader)) {
        double level = rec[L.levelAt];
        if (!(level >= 0.0 && level <= k)) continue;
        const int32_t r = static_cast<int32_t>(level);
        const double eta = logiRecordEta(L, rec, b + k);
        double below = 0.0;
        for (int32_t j = 0; j < k; j++) {
            double Fj = F(b[j] + eta);
            prob[j] = Fj - below;
            below = Fj;
        }
        prob[k] = 1.0 - below;
        int32_t best = 0;
        for (int32_t j = 1; j <= k; j++)
            if (prob[j] > prob[best]) best = j;
        if (best == r) predicted[r] += rec[L.countAt];
        if (prob[r] > largest) largest = prob[r];
    }

    bool complete = true;
    for (int32_t j = k; j >= 0 && complete; j--)
        complete = static_cast<int64_t>(predicted[j]) == static_cast<int64_t>(ctl->levelFreq[j]);
    if (complete) return FIT_COMPLETE_SEPARATION;

    if (largest > ctl->maxProb) ctl->maxProb = largest;
    else if (!(largest > QUASI_PROBABILITY)) return 0;
    return varianceExplodes(ctl, M) ? FIT_QUASI_SEPARATION : -1;
}
