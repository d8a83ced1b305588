// The classification table of CTABLE: the one-step-deletion event probabilities of the
// observations classified at a series of cut-points, with sensitivity, specificity and the
// false positive and negative rates, optionally under prior event probabilities (PEVENT=).
#include <cmath>
#include <cstring>

#include "core/reportout.h"
#include "design/levalloc.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/perobs.h"

namespace {

constexpr double GRID_STEP = 0.02;
constexpr double GRID_SCALE = 50.0;
constexpr double GRID_TOLERANCE = 1e-12;
constexpr int32_t GRID_TOP = 50;

// A cut-point record: the cut, then the counts of correct events (events at or above it),
// incorrect nonevents (events below), incorrect events (nonevents at or above) and correct
// nonevents (nonevents below).
enum CutField { CUT = 0, CORRECT_EVENTS, INCORRECT_NONEVENTS, INCORRECT_EVENTS, CORRECT_NONEVENTS,
                CUT_FIELDS };

// The classification record of the utility file.
struct ClassificationRecord {
    double event;
    double probability;
    double count;
};

// The m cut-point records of the classification table, in the BY-group pool.
double** newCuts(LogiControl* ctl, CtableRequest* request, int32_t m) {
    double* records = levNew<double>(ctl->byPool, static_cast<size_t>(m > 0 ? m : 1) * CUT_FIELDS);
    double** cuts = levNew<double*>(ctl->byPool, static_cast<size_t>(m > 0 ? m : 1));
    for (int32_t i = 0; i < m; i++) cuts[i] = records + static_cast<size_t>(i) * CUT_FIELDS;
    request->cuts = cuts;
    return cuts;
}

// Adds an observation's count to a cut point: correct or incorrect, as an event or a nonevent,
// by whether its probability reaches the cut.
void countInto(double* cut, double event, double probability, double count) {
    const bool above = probability >= cut[CUT];
    if (event != 0.0) cut[above ? CORRECT_EVENTS : INCORRECT_NONEVENTS] += count;
    else cut[above ? INCORRECT_EVENTS : CORRECT_NONEVENTS] += count;
}

// 100 part / whole, or missing when the whole is not positive.
double percent(double part, double whole) { return whole > 0.0 ? 100.0 * part / whole : hostMissing(); }

// The rates of one row from its counts, with the prior pi (missing: none).
void rates(CtableRequest* r, bool prior, double pi) {
    const double missing = hostMissing();
    const double E = r->correctEvents + r->incorrectNonevents;
    const double N = r->incorrectEvents + r->correctNonevents;
    const double T = E + N;
    r->sensitivity = percent(r->correctEvents, E);
    r->specificity = percent(r->correctNonevents, N);
    if (!prior) {
        r->correct = percent(r->correctEvents + r->correctNonevents, T);
        r->falsePositive = percent(r->incorrectEvents, r->correctEvents + r->incorrectEvents);
        r->falseNegative = percent(r->incorrectNonevents, r->incorrectNonevents + r->correctNonevents);
        return;
    }
    if (!(N > 0.0)) {
        r->correct = r->falsePositive = r->falseNegative = missing;
        return;
    }
    // Without events the sensitivity is unknown; the Bayes rates then cannot be formed.
    if (!(E > 0.0)) {
        r->correct = r->falsePositive = r->falseNegative = missing;
        return;
    }
    const double se = r->correctEvents / E;
    const double fpr = r->incorrectEvents / N;
    const double sp = 1.0 - fpr;
    const double positive = fpr + pi * (se - fpr);
    r->falsePositive = positive > 0.0 ? 100.0 * (1.0 - pi) * fpr / positive : missing;
    const double negative = sp - pi * (se - fpr);
    r->falseNegative = negative > 0.0 ? 100.0 * pi * (1.0 - se) / negative : missing;
    r->correct = 100.0 * (pi * se + (1.0 - pi) * sp);
}

}  // namespace

void ctableCuts(LogiControl* ctl, CtableRequest* request) {
    const int32_t m = static_cast<int32_t>(request->nPprob);
    double** cuts = newCuts(ctl, request, m);
    for (int32_t i = 0; i < m; i++) cuts[i][CUT] = request->pprob[i];
}

void ctableCount(CtableRequest* request, double event, double probability, double count) {
    for (uint32_t i = 0; i < request->nPprob; i++) countInto(request->cuts[i], event, probability, count);
}

// The cut-points run from 0.02 trunc(50 pmin) upward in steps of 0.02 to cover pmax; a last
// cut-point at 1 is moved just above 1, so that no probability reaches it.
int32_t calc(LogiControl* ctl, CtableRequest* request, double pmin, double pmax, int64_t records) {
    if (records <= 0 || !(pmin <= pmax)) {
        newCuts(ctl, request, 0);
        return 0;
    }
    pmin = std::fmin(std::fmax(pmin, 0.0), 1.0);
    pmax = std::fmin(std::fmax(pmax, 0.0), 1.0);
    const int32_t lo = static_cast<int32_t>(GRID_SCALE * pmin);
    int32_t hi = static_cast<int32_t>(GRID_SCALE * pmax);
    if (hi < GRID_TOP && pmax - GRID_STEP * hi > GRID_TOLERANCE) hi++;
    const int32_t m = hi - lo + 1;
    double** cuts = newCuts(ctl, request, m);
    double cut = GRID_STEP * lo;
    for (int32_t i = 0; i < m; i++) {
        cuts[i][CUT] = cut;
        cut += GRID_STEP;
    }
    if (cuts[m - 1][CUT] > 1.0 - GRID_TOLERANCE) cuts[m - 1][CUT] = 1.0 + GRID_TOLERANCE;

    UtilFile* file = request->classificationFile;
    if (file == nullptr) return m;
    xcpoint(file, UTIL_POINT_START);
    ClassificationRecord rec;
    for (int64_t r = 0; r < records; r++) {
        if (xcreadAll(file, &rec, sizeof rec) != 0) break;
        for (int32_t i = 0; i < m; i++) countInto(cuts[i], rec.event, rec.probability, rec.count);
    }
    return m;
}

void logicls(LogiControl* ctl, CtableRequest* request, double pmin, double pmax, int64_t records) {
    void* instance = openReportInstance(ctl, ctl->classificationTable, "Plov.Logistic.Classification");
    const int32_t m = request->nPprob > 0 ? static_cast<int32_t>(request->nPprob)
                                          : calc(ctl, request, pmin, pmax, records);
    const uint32_t blocks = request->nPevent > 0 ? request->nPevent : 1;
    for (uint32_t b = 0; b < blocks; b++) {
        const bool prior = request->nPevent > 0;
        const double pi = prior ? request->pevent[b] : hostMissing();
        request->probEvent = pi;
        for (int32_t i = 0; i < m; i++) {
            const double* cut = request->cuts[i];
            request->control = (i == 0 && b > 0) ? '1' : '0';
            request->probLevel = cut[CUT];
            request->correctEvents = cut[CORRECT_EVENTS];
            request->incorrectNonevents = cut[INCORRECT_NONEVENTS];
            request->incorrectEvents = cut[INCORRECT_EVENTS];
            request->correctNonevents = cut[CORRECT_NONEVENTS];
            rates(request, prior, pi);
            emitReportRow(instance);
        }
    }
    closeReportInstance(ctl, instance);
}
