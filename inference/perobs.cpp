// The per-observation pass, the last step of a BY group's asymptotic analysis: it re-reads
// every observation of the group from the input data set, codes it with the fitted model's
// design, and writes its OUTPUT row(s) (predicted probabilities with limits, the linear
// predictor and its standard error, the regression diagnostics, the PREDPROBS values), adds
// its one-step-deletion probabilities to the classification counts, and keeps its diagnostics
// for the Influence table.
#include "inference/perobs.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "core/datainput.h"
#include "core/outputrow.h"
#include "core/parmvector.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levpass.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/threads.h"
#include "inference/analysis_steps.h"
#include "numerics/numerics.h"
#include "numerics/packed.h"

namespace {

constexpr int32_t MSG_ALPHA_HIGH = 46;
constexpr int32_t MSG_ALPHA_LOW = 47;
constexpr int32_t MSG_ALPHA_WIDE = 245;
constexpr int32_t MSG_NO_PARAMETERS = 253;
constexpr int32_t MSG_NO_CTABLE = 254;
constexpr int32_t MSG_NO_INFLUENCE = 255;
constexpr int32_t MSG_NO_IPLOTS = 256;
constexpr int32_t MSG_ORDINAL_NO_DIAGNOSTICS = 258;
constexpr double ALPHA_LOW = 0.0001;
constexpr double ALPHA_HIGH = 0.9999;
constexpr double CLOGLOG_WEIGHT_FLOOR = -708.3964185;
constexpr double TWO_LN_SQRT_2PI = 2.0 * 0.9189385332046728;
constexpr int32_t MAX_CASES = 2147483647;
constexpr int64_t PASS_BLOCK_OBSERVATIONS = 2048;

// What the observations of one block leave for the thread that owns the pass to do in reading
// order: their OUTPUT rows, their influence records, their classification parts and the
// extremes of their diagnostics. An observation computes into the block of its pass; the
// blocks are fixed runs of observations, so the rows, records and tables come out the same
// whatever the number of threads.
struct ObsBlock {
    std::vector<int32_t> rowsOf;          // per observation: how many OUTPUT rows it has
    std::vector<double> rows;             // per OUTPUT row: the row buffer, then the PREDPROBS buffer
    std::vector<int32_t> levels;          // per OUTPUT row: the response level of its _LEVEL_
    std::vector<double> influence;        // per observation: x, then the row slots 0 .. p + 11
    std::vector<double> classified;       // (event, probability, count) parts for the classification table
    std::vector<double> minima, maxima;   // per row slot: the extremes of the diagnostics
    bool lastCumulativeMissing = false;   // an ordinal observation could not be scored
};

// The state of one pass: the thread that owns it, or a worker computing blocks of it.
struct Pass {
    LogiControl* ctl;
    LevRegRequest* r;
    LevModel* m;
    int32_t k, p, n;
    int32_t responseClass;
    double* x;               // the coded design row
    double* xfull;           // intercept indicators, then x
    double* row;             // the OUTPUT row buffer
    double* pred;            // the PREDPROBS buffer
    int32_t rowSlots;        // slots of the row buffer the pass fills: 0 .. p + 13
    int32_t predSlots;       // doubles of the PREDPROBS buffer, 0 without PREDPROBS
    ObsBlock* block;         // where the current observation's results go
    const double* V;         // covariance of the OUTPUT limits
    const double* V0;        // covariance of the diagnostics and deletions
    LinkTermsFn terms;
    CdfFn cdf;
    LinkLikelihoodFn fn;
    double z;
    bool output;             // an OUTPUT data set exists
    bool predprobs;
    bool cross;
    bool statistics;         // the diagnostics are computed
    bool influenceRecords;   // the influence records are kept for the Influence table or the index plots
    int32_t textLength;      // of _FROM_ and _INTO_
    double responses[3];
    double weight, freq;
    double missing;
};

// The quadratic form x' V x of the full design row with a packed matrix.
double quadratic(const Pass& s, const double* V) {
    double q = 0.0;
    for (int32_t i = 0; i < s.n; i++) {
        if (s.xfull[i] == 0.0) continue;
        double t = 0.0;
        for (int32_t j = 0; j < s.n; j++) t += V[packedIndex(i, j)] * s.xfull[j];
        q += s.xfull[i] * t;
    }
    return q;
}

// Sets row cells from..to to missing.
void setMissing(Pass& s, int32_t from, int32_t to) {
    for (int32_t i = from; i <= to; i++) s.row[i] = s.missing;
}

// The formatted response value of the current observation.
const char* responseText(const Pass& s) {
    return s.r->formattedValues + static_cast<size_t>(s.responseClass) * LEV_TEXT;
}

// Copies a text into a blank-padded field of the width.
void putText(char* field, int32_t width, const char* text, int32_t length) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (text != nullptr && length > 0) std::memcpy(field, text, static_cast<size_t>(length < width ? length : width));
}

// _FROM_: the observation's formatted response value, left-justified.
void setFrom(Pass& s) {
    if (s.ctl->eventsTrials || s.responseClass < 0) return;
    char* from = predFrom(s.ctl, s.pred);
    putText(from, s.textLength, responseText(s), LEV_TEXT);
    wzstjus(from, s.textLength, 'l');
}

// The PREDPROBS values of an observation that cannot be scored.
void unscoredPredProbs(Pass& s) {
    if (!s.predprobs) return;
    putText(predInto(s.ctl, s.pred), s.textLength, nullptr, 0);
    const int32_t L = static_cast<int32_t>(s.ctl->responseLevels);
    const int32_t count = s.ctl->eventsTrials ? 3 * L + 2 : 3 * L;
    for (int32_t i = 0; i < count; i++) s.pred[i] = s.missing;
    setFrom(s);
}

// Whether the observation falls on a CLASS level or a design column without usable data in
// the BY group.
bool atEmptyLevel(const Pass& s) {
    for (const EmptyClassLevel* e = static_cast<const EmptyClassLevel*>(s.ctl->emptyClassLevels); e != nullptr;
         e = e->next) {
        const int32_t level = s.r->levelIndex[e->classIndex];
        for (int32_t j = 0; j < e->count; j++)
            if (e->levels[j] == level) return true;
    }
    for (const EmptyParmColumn* c = static_cast<const EmptyParmColumn*>(s.ctl->emptyParmColumns); c != nullptr;
         c = c->next)
        if (c->slope >= 0 && c->slope < s.p && s.x[c->slope] == 1.0) return true;
    return false;
}

// Writes the OUTPUT row of the control block's buffers with _LEVEL_ the raw value of the given
// response level; a level below 0 (a group without fit data) leaves _LEVEL_ missing or blank.
void writeRow(Pass& s, int32_t level) {
    if (!s.output || s.ctl->outputWriter == nullptr) return;
    LogiControl* ctl = s.ctl;
    if (ctl->rawResponse != nullptr && ctl->responseVar != nullptr) {
        const VarDesc* d = ctl->responseVar->var;
        const size_t width = d->type == 1 ? 8 : static_cast<size_t>(d->length > 0 ? d->length : 1);
        if (level < 0) {
            if (d->type == 1) *static_cast<double*>(ctl->rawResponse) = s.missing;
            else std::memset(ctl->rawResponse, ' ', width);
        } else if (ctl->levelValues != nullptr) {
            std::memcpy(ctl->rawResponse, static_cast<const char*>(ctl->levelValues) + static_cast<size_t>(level) * width,
                        width);
        }
    }
    if (xyvput(static_cast<VarWriter*>(ctl->outputWriter)) != 0) xofprc(ctl->outputSet, 4);
}

// Keeps the pass's OUTPUT row, as its buffers now hold it, with its response level for the block.
void emitRow(Pass& s, int32_t level) {
    if (!s.output) return;
    ObsBlock& b = *s.block;
    b.rows.insert(b.rows.end(), s.row, s.row + s.rowSlots);
    b.rows.insert(b.rows.end(), s.pred, s.pred + s.predSlots);
    b.levels.push_back(level);
    b.rowsOf.back()++;
}

// The linear part beta' xfull (+ offset) with the columns of unswept parameters left out.
void fillDesign(Pass& s) {
    for (int32_t j = 0; j < s.p; j++) s.xfull[s.k + j] = s.x[j];
    if (s.ctl->nEstimableSlopes < static_cast<uint32_t>(s.p) && s.ctl->sweepMask != nullptr)
        for (int32_t j = s.k; j < s.n; j++)
            if (s.ctl->sweepMask[j] == '0') s.xfull[j] = 0.0;
}

// The current observation's offset, or 0 without OFFSET=.
double offsetValue(const Pass& s) { return s.ctl->hasOffset ? s.responses[0] : 0.0; }

// What the thread that owns the pass gathers from the blocks, in reading order: the range of
// the classification probabilities and the records written, the extremes of the diagnostics,
// the influence records' file, and whether CP of the group's last level is missing.
struct PassTotals {
    double pmin = DBL_MAX, pmax = -DBL_MAX;
    int64_t written = 0;          // classification records on the file
    double* minima = nullptr;
    double* maxima = nullptr;
    InfluenceFile* influenceFile = nullptr;
    bool lastCumulativeMissing = false;
    int64_t observations = 0;     // the observations taken, the last case number
};

// Keeps an observation's part of the classification table for the block.
void classify(Pass& s, double event, double probability, double count) {
    if (s.ctl->ctableRequest == nullptr) return;
    s.block->classified.insert(s.block->classified.end(), {event, probability, count});
}

// Counts a block's parts into the classification table: into the PPROB= cut points directly, or
// onto the classification file for the cuts chosen later, keeping the probabilities' range.
void takeClassified(LogiControl* ctl, PassTotals& c, const std::vector<double>& parts) {
    CtableRequest* req = ctl->ctableRequest;
    if (req == nullptr || parts.empty()) return;
    if (req->nPprob > 0) {
        for (size_t i = 0; i + 2 < parts.size(); i += 3) ctableCount(req, parts[i], parts[i + 1], parts[i + 2]);
        return;
    }
    if (req->classificationFile == nullptr) return;
    xcwriteAll(req->classificationFile, parts.data(), static_cast<int64_t>(parts.size() * sizeof(double)));
    for (size_t i = 0; i + 2 < parts.size(); i += 3) {
        const double probability = parts[i + 1];
        c.written++;
        if (probability < c.pmin) c.pmin = probability;
        if (probability > c.pmax) c.pmax = probability;
    }
}

// The PREDPROBS buffer of the pass, or null when PREDPROBS is not asked for.
double* crossValidated(const Pass& s) { return s.predprobs ? predXP(s.ctl, s.pred) : nullptr; }

// The linear predictor's row values: x'b, its standard error, the predicted probability and
// its limits (only the prediction without an OUTPUT data set). Returns the quadratic form of
// the covariance at x, 0 without an OUTPUT data set.
double binaryPredictions(Pass& s, double eta, const LinkTerms& t) {
    double* row = s.row;
    const int32_t p = s.p;
    row[ROW_PREDICTED] = t.A;
    if (!s.output) return 0.0;
    const double q = quadratic(s, s.V);
    const double se = std::sqrt(q > 0.0 ? q : 0.0);
    row[rowXbeta(p)] = eta;
    row[rowStdxbeta(p)] = se;
    row[ROW_LOWER] = s.cdf(eta - s.z * se);
    row[ROW_UPPER] = s.cdf(eta + s.z * se);
    return q;
}

// The PREDPROBS values of a binary or events/trials observation, with _INTO_ (and _FROM_).
void binaryPredProbs(Pass& s, const LinkTerms& t) {
    LogiControl* ctl = s.ctl;
    double* ip = predIP(ctl, s.pred);
    double* cp = predCP(ctl, s.pred);
    double* xp = predXP(ctl, s.pred);
    ip[0] = cp[0] = xp[0] = t.A;
    ip[1] = xp[1] = t.B;
    cp[1] = 1.0;
    char* into = predInto(ctl, s.pred);
    if (ctl->eventsTrials) {
        putText(into, s.textLength, t.A > t.B ? "Event   " : "Nonevent", 8);
    } else {
        const LevVar& v = s.m->classVars[s.responseClass];
        const char* text = v.levelTexts != nullptr ? v.levelTexts + static_cast<size_t>(t.A > t.B ? 0 : 1) * LEV_TEXT : nullptr;
        putText(into, s.textLength, text, text != nullptr ? LEV_TEXT : 0);
        setFrom(s);
    }
}

// The observation's response, frequency and weight, and whether they allow diagnostics.
struct BinaryResponse {
    double c0 = 0.0;          // the frequency, truncated
    double w = 0.0;           // the weight (under Williams' method divided by its factor)
    double events = 0.0, trials = 1.0, nonevents = 0.0;
    double y = 0.0;           // 1 for the first level of a binary response
    bool valid = false;
};

// The current observation's response as events and nonevents, with its frequency and weight
// (Williams-adjusted) and whether it is valid for the binary statistics.
BinaryResponse binaryResponse(const Pass& s, int32_t bits) {
    const LogiControl* ctl = s.ctl;
    BinaryResponse r;
    r.c0 = std::floor(s.freq);
    r.w = s.weight;
    if (ctl->eventsTrials) {
        const int32_t at = ctl->hasOffset ? 1 : 0;
        r.events = s.responses[at];
        r.trials = s.responses[at + 1];
        r.valid = !(bits & (LEV_BAD_RESPONSE | LEV_BAD_WEIGHT)) && !wzmis(r.c0) && !wzmis(r.w) && s.freq > 0.0 &&
                  r.w > 0.0 && r.events >= 0.0 && r.trials >= r.events && r.trials > 0.0;
        if (r.valid) {
            r.nonevents = r.trials - r.events;
            if (ctl->scaleGiven && ctl->scaleRequest != nullptr && ctl->scaleRequest->method == SCALE_WILLIAMS &&
                !wzmis(ctl->williamsPhi)) {
                const double divisor = 1.0 + ctl->williamsPhi * (r.trials - 1.0);
                if (divisor > 0.0) r.w /= divisor;
            }
        }
    } else {
        const int32_t level = s.r->levelIndex[s.responseClass];
        r.valid = !(bits & (LEV_BAD_RESPONSE | LEV_BAD_WEIGHT)) && (level == 0 || level == 1) && !wzmis(r.c0) &&
                  !wzmis(r.w) && s.freq > 0.0 && r.w > 0.0;
        r.y = level == 0 ? 1.0 : 0.0;
    }
    return r;
}

// Predicts with the observation deleted, by one step from the full fit (weight w, quadratic
// form q0): the cross-validated PREDPROBS and the CTABLE classification.
void binaryDeletion(Pass& s, const LinkTerms& t, double eta, double q0, double w,
                    const BinaryResponse& r) {
    LogiControl* ctl = s.ctl;
    double* xp = crossValidated(s);
    const double W0 = ctl->levelWeight[0];
    const double T = ctl->levelWeight[0] + ctl->levelWeight[1];
    const bool slopes = s.p > 0 && ctl->nEstimableSlopes > 0;
    if (ctl->eventsTrials) {
        double pE, pN;
        if (slopes) {
            pE = s.cdf(eta - q0 * w * t.B / (1.0 - q0 * w * (t.E + t.B * t.D)));
            pN = s.cdf(eta + q0 * w * t.A / (1.0 - q0 * w * (t.E - t.A * t.D)));
        } else {
            pE = (W0 - w) / (T - w);
            pN = W0 / (T - w);
        }
        if (xp != nullptr && s.cross) {
            xp[0] = r.events > 0.0 ? pE : t.A;
            xp[1] = r.events > 0.0 ? 1.0 - pE : t.B;
            xp[2] = r.nonevents > 0.0 ? pN : t.A;
            xp[3] = r.nonevents > 0.0 ? 1.0 - pN : t.B;
        }
        if (ctl->ctable) {
            if (r.events != 0.0) classify(s, 1.0, pE, r.events * r.c0);
            if (r.nonevents != 0.0) classify(s, 0.0, pN, r.nonevents * r.c0);
        }
    } else {
        double pD;
        if (slopes) {
            const double d = r.y - t.A;
            pD = s.cdf(eta - q0 * w * d / (1.0 - q0 * w * (t.E + d * t.D)));
        } else {
            pD = r.y == 1.0 ? (W0 - w) / (T - w) : W0 / (T - w);
        }
        if (xp != nullptr && s.cross) {
            xp[0] = pD;
            xp[1] = 1.0 - pD;
        }
        if (ctl->ctable) classify(s, r.y, pD, r.c0);
    }
}

// One observation of a binary or events/trials response: its predictions, PREDPROBS, the
// one-step deletion and the diagnostics, then its row. An observation with a missing
// explanatory value (or after a failed fit) or at a level without usable observations gets
// missing statistics; one whose response, frequency or weight cannot be used keeps its
// predictions and gets missing diagnostics.
void binaryStatistics(Pass& s) {
    LogiControl* ctl = s.ctl;
    const bool et = ctl->eventsTrials != 0;
    double* row = s.row;
    const int32_t p = s.p;
    s.weight = s.freq = 1.0;
    const int32_t bits = Modified_zlevrgd(s.r, s.responseClass, ctl->hasOffset, s.responses,
                                          ctl->hasWeight ? &s.weight : nullptr, ctl->hasFreq ? &s.freq : nullptr);
    // Path A: an explanatory value is missing, or the fit failed.
    if ((bits & LEV_BAD_DESIGN) || ctl->fitFailed) {
        GetPartialMissingX(s.r, s.x, ctl->effectStatus);
        setMissing(s, ROW_PREDICTED, rowStdxbeta(p));
        unscoredPredProbs(s);
        emitRow(s, 0);
        return;
    }
    zlevrgx(s.r, nullptr, nullptr, s.x);
    // Path C: a level without usable observations in the BY group.
    if (atEmptyLevel(s)) {
        setMissing(s, ROW_PREDICTED, rowStdxbeta(p));
        unscoredPredProbs(s);
        emitRow(s, 0);
        return;
    }
    fillDesign(s);
    double eta = offsetValue(s);
    for (int32_t j = 0; j < s.n; j++) eta += ctl->beta[j] * s.xfull[j];
    double a = 0.0, b = 0.0, arg[2] = {eta, 0.0};
    s.fn(-2, arg, nullptr, &a);
    arg[0] = eta;
    s.fn(-1, arg, nullptr, &b);
    LinkTerms t;
    s.terms(ctl->newton ? 1 : 0, eta, a, b, &t);

    const double q = binaryPredictions(s, eta, t);
    if (s.predprobs) binaryPredProbs(s, t);

    const BinaryResponse r = binaryResponse(s, bits);
    if (!r.valid) {
        // Path B: predictions stay, diagnostics are missing.
        setMissing(s, ROW_RESCHI, rowDifchisq(p));
        double* xp = crossValidated(s);
        if (xp != nullptr && s.cross) {
            xp[0] = t.A;
            xp[1] = t.B;
            if (et) {
                xp[2] = t.A;
                xp[3] = t.B;
            }
        }
        emitRow(s, 0);
        return;
    }

    const double w = r.w * ctl->weightFactor;
    const double q0 = (s.V0 != s.V || !s.output) ? quadratic(s, s.V0) : q;
    if (s.cross || ctl->ctable) binaryDeletion(s, t, eta, q0, w, r);

    // Computes the diagnostics.
    if (s.statistics) {
        ObsDiagInput in{t, w, et ? r.trials : 1.0, et ? r.events : r.y, q0, a, b, et ? 1 : 0};
        obsDiagnostics(ctl, in, s.xfull, s.V0, s.n, row);
        ObsBlock& block = *s.block;
        if (!block.minima.empty()) {
            for (int32_t slot = ROW_RESCHI; slot <= rowDifchisq(p); slot++) {
                const double v = row[slot];
                if (wzmis(v)) continue;
                if (v > block.maxima[slot]) block.maxima[slot] = v;
                if (v < block.minima[slot]) block.minima[slot] = v;
            }
        }
    }
    emitRow(s, 0);
}

// The next observation of a binary or events/trials response: its case number, its
// statistics and row, and its influence records.
void binaryObservation(Pass& s) {
    s.row[ROW_CASE] += 1.0;
    s.block->rowsOf.push_back(0);
    binaryStatistics(s);
    if (!s.influenceRecords) return;
    std::vector<double>& records = s.block->influence;
    records.insert(records.end(), s.x, s.x + s.p);
    records.insert(records.end(), s.row, s.row + s.p + 12);
}

// k = 0: no usable fit data; every row has missing statistics.
int32_t noFitRows(Pass& s) {
    LogiControl* ctl = s.ctl;
    if (!s.output) return 0;
    setMissing(s, ROW_PREDICTED, rowStdxbeta(s.p));
    if (s.predprobs) {
        putText(predInto(ctl), s.textLength, nullptr, 0);
        const int32_t count = predDoubles(ctl);
        for (int32_t i = 0; i < count; i++) s.pred[i] = s.missing;
    }
    s.row[ROW_CASE] = 0.0;
    if (s.r->GetInit(s.r) != 0) return 0;
    while (s.r->GetNext(s.r) != 0) {
        s.row[ROW_CASE] += 1.0;
        s.weight = s.freq = 1.0;
        Modified_zlevrgd(s.r, s.responseClass, ctl->hasOffset, s.responses, ctl->hasWeight ? &s.weight : nullptr,
                         ctl->hasFreq ? &s.freq : nullptr);
        if (s.predprobs && s.responseClass >= 0) setFrom(s);
        writeRow(s, -1);
    }
    return 0;
}

// The next observation of an ordinal response: one row per cumulative level when a
// level-dependent statistic was asked for, else the row of the first level.
void ordinalObservation(Pass& s) {
    LogiControl* ctl = s.ctl;
    const int32_t p = s.p, k = s.k;
    s.block->rowsOf.push_back(0);
    s.weight = s.freq = 1.0;
    const int32_t bits = Modified_zlevrgd(s.r, s.responseClass, ctl->hasOffset, s.responses,
                                          ctl->hasWeight ? &s.weight : nullptr, ctl->hasFreq ? &s.freq : nullptr);
    bool unscored = (bits & LEV_BAD_DESIGN) || ctl->fitFailed;
    if (!unscored) {
        zlevrgx(s.r, nullptr, nullptr, s.x);
        unscored = atEmptyLevel(s);
    }
    if (unscored) {
        setMissing(s, ROW_CASE, rowStdxbeta(p));
        unscoredPredProbs(s);
        if (s.predprobs) s.block->lastCumulativeMissing = true;
        emitRow(s, 0);
        if (ctl->outputFlags & OUT_LEVEL_STATS)
            for (int32_t j = 1; j < k; j++) emitRow(s, j);
        return;
    }
    fillDesign(s);
    for (int32_t j = 0; j < k; j++) s.xfull[j] = 0.0;
    double xb = offsetValue(s);
    for (int32_t j = 0; j < p; j++) xb += ctl->beta[k + j] * s.xfull[k + j];
    if (s.predprobs) {
        const int32_t level = Predict(s.cdf, k, ctl->beta, xb, predIP(ctl, s.pred), predCP(ctl, s.pred));
        setFrom(s);
        const LevVar& v = s.m->classVars[s.responseClass];
        putText(predInto(ctl, s.pred), s.textLength,
                v.levelTexts != nullptr ? v.levelTexts + static_cast<size_t>(level) * LEV_TEXT : nullptr,
                v.levelTexts != nullptr ? LEV_TEXT : 0);
    }
    auto levelRow = [&](int32_t j, double eta) {
        setMissing(s, ROW_CASE, ROW_LOWER);
        const double q = quadratic(s, s.V);
        const double se = std::sqrt(q > 0.0 ? q : 0.0);
        s.row[rowXbeta(p)] = eta;
        s.row[rowStdxbeta(p)] = se;
        s.row[ROW_PREDICTED] = s.cdf(eta);
        s.row[ROW_LOWER] = s.cdf(eta - s.z * se);
        s.row[ROW_UPPER] = s.cdf(eta + s.z * se);
        emitRow(s, j);
    };
    double eta0 = xb;
    if (!ctl->noInt) {
        eta0 = ctl->beta[0] + xb;
        s.xfull[0] = 1.0;
    }
    levelRow(0, eta0);
    s.xfull[0] = 0.0;
    if (ctl->outputFlags & OUT_LEVEL_STATS) {
        for (int32_t j = 1; j < k; j++) {
            s.xfull[j] = 1.0;
            levelRow(j, ctl->beta[j] + xb);
            s.xfull[j] = 0.0;
        }
    }
}

typedef void (*ObserveFn)(Pass& s);

// Empties a block for the pass's next observations.
void clearBlock(ObsBlock& b) {
    b.rowsOf.clear();
    b.rows.clear();
    b.levels.clear();
    b.influence.clear();
    b.classified.clear();
    b.lastCumulativeMissing = false;
    if (b.minima.empty()) return;
    std::fill(b.maxima.begin(), b.maxima.end(), -DBL_MAX);
    std::fill(b.minima.begin(), b.minima.end(), DBL_MAX);
}

// Does what a block's observations leave, in their order: writes their OUTPUT rows from the
// control block's buffers, with the data set stepped to each observation first when `step` is
// set (the rows copy its input variables), their influence records and classification parts,
// and adds the extremes of their diagnostics.
void takeBlock(Pass& s, PassTotals& c, const ObsBlock& b, bool step) {
    LogiControl* ctl = s.ctl;
    const size_t image = static_cast<size_t>(s.rowSlots + s.predSlots);
    const size_t record = static_cast<size_t>(2 * s.p + 12);
    const bool lastMissing = c.lastCumulativeMissing && s.predSlots > 0 && static_cast<uint32_t>(s.k) < ctl->responseLevels;
    size_t row = 0;
    for (size_t o = 0; o < b.rowsOf.size(); o++) {
        if (step) s.r->GetNext(s.r);
        for (int32_t i = 0; i < b.rowsOf[o]; i++, row++) {
            const double* at = b.rows.data() + row * image;
            std::memcpy(ctl->outputRow, at, static_cast<size_t>(s.rowSlots) * sizeof(double));
            if (s.predSlots > 0) std::memcpy(ctl->predProbs, at + s.rowSlots, static_cast<size_t>(s.predSlots) * sizeof(double));
            // CP of the group's last level, missing from the first observation that could not
            // be scored on, as the one buffer of a pass read in turn keeps it.
            if (lastMissing) predCP(ctl)[s.k] = s.missing;
            writeRow(s, b.levels[row]);
        }
        if (c.influenceFile != nullptr && !b.influence.empty()) {
            const double* at = b.influence.data() + o * record;
            writeInfluenceCase(c.influenceFile, at, s.p, at + s.p);
        }
    }
    takeClassified(ctl, c, b.classified);
    if (c.minima != nullptr) {
        for (size_t slot = 0; slot < b.minima.size(); slot++) {
            if (b.maxima[slot] > c.maxima[slot]) c.maxima[slot] = b.maxima[slot];
            if (b.minima[slot] < c.minima[slot]) c.minima[slot] = b.minima[slot];
        }
    }
    c.lastCumulativeMissing = c.lastCumulativeMissing || b.lastCumulativeMissing;
    c.observations += static_cast<int64_t>(b.rowsOf.size());
}

// A worker's pass: the pass's dimensions and settings, with a design request reading by
// position and buffers of its own (from the BY-group pool, on the thread that owns the pass);
// false when no worker can stand in for the pass's reading.
bool workerPass(const Pass& s, int32_t worker, Pass* w) {
    LogiControl* ctl = s.ctl;
    *w = s;
    w->r = LevWorkerRequest(s.r, worker, ctl->byPool);
    if (w->r == nullptr) return false;
    w->m = w->r->model;
    w->x = levNew<double>(ctl->byPool, static_cast<size_t>(s.p > 0 ? s.p : 1));
    w->xfull = levNew<double>(ctl->byPool, static_cast<size_t>(s.n > 0 ? s.n : 1));
    std::memcpy(w->xfull, s.xfull, static_cast<size_t>(s.n) * sizeof(double));
    w->row = levNew<double>(ctl->byPool, static_cast<size_t>(s.rowSlots));
    w->pred = s.predSlots > 0 ? levNew<double>(ctl->byPool, static_cast<size_t>(s.predSlots)) : nullptr;
    return true;
}

// A thread that computes the next round while this one takes the last; joined before the
// rounds it fills go away, also when taking a round ends the run.
struct RoundAhead {
    std::thread thread;
    void join() {
        if (thread.joinable()) thread.join();
    }
    ~RoundAhead() { join(); }
};

// The pass over the group's observations on the procedure's threads: the workers compute
// whole blocks of observations read by position, a round of blocks at a time, each block from
// the buffers as they were before the first observation; this thread takes the round's blocks
// in reading order, stepping the data set through the same observations, while the workers
// compute the next round. False when the group is read through readers no worker can stand in
// for (or there is one thread).
bool observeInParallel(Pass& s, PassTotals& c, ObserveFn observe, const ObsBlock& empty) {
    int32_t threads = moduleThreads();
    int64_t first = 0, count = 0;
    if (threads <= 1 || LevRequestPositions(s.r, &first, &count) != 0) return false;
    const int64_t blocks = (count + PASS_BLOCK_OBSERVATIONS - 1) / PASS_BLOCK_OBSERVATIONS;
    if (blocks < 2) return false;
    threads = static_cast<int32_t>(std::min<int64_t>(threads, blocks));
    std::vector<Pass> workers(static_cast<size_t>(threads));
    for (int32_t w = 0; w < threads; w++)
        if (!workerPass(s, w, &workers[static_cast<size_t>(w)])) return false;
    const std::vector<double> row(s.row, s.row + s.rowSlots);
    const std::vector<double> pred(s.pred, s.pred + s.predSlots);
    if (s.r->GetInit(s.r) != 0) return true;
    const int64_t roundBlocks = std::min<int64_t>(blocks, threads);
    std::vector<ObsBlock> rounds[2] = {std::vector<ObsBlock>(static_cast<size_t>(roundBlocks), empty),
                                       std::vector<ObsBlock>(static_cast<size_t>(roundBlocks), empty)};
    // Computes the round of blocks from `done` on into `round`.
    auto compute = [&](int64_t done, std::vector<ObsBlock>& round) {
        runTasks(threads, std::min(roundBlocks, blocks - done), [&, done](int64_t task, int32_t worker) {
            Pass& w = workers[static_cast<size_t>(worker)];
            ObsBlock& b = round[static_cast<size_t>(task)];
            const int64_t from = (done + task) * PASS_BLOCK_OBSERVATIONS;
            clearBlock(b);
            w.block = &b;
            std::copy(row.begin(), row.end(), w.row);
            std::copy(pred.begin(), pred.end(), w.pred);
            w.row[ROW_CASE] = static_cast<double>(from);   // the case number before the block
            LevWorkerRange(w.r, first + from, std::min(first + from + PASS_BLOCK_OBSERVATIONS, first + count));
            while (w.r->GetNext(w.r) != 0) observe(w);
        });
    };
    compute(0, rounds[0]);
    RoundAhead ahead;
    for (int64_t done = 0, r = 0; done < blocks; done += roundBlocks, r++) {
        std::vector<ObsBlock>& taking = rounds[r % 2];
        std::vector<ObsBlock>& next = rounds[(r + 1) % 2];
        const int64_t following = done + roundBlocks;
        bool computed = following >= blocks;
        if (!computed) {
            try {
                ahead.thread = std::thread(compute, following, std::ref(next));
                computed = true;
            } catch (const std::system_error&) {
            }
        }
        const int64_t n = std::min(roundBlocks, blocks - done);
        for (int64_t b = 0; b < n; b++) takeBlock(s, c, taking[static_cast<size_t>(b)], true);
        ahead.join();
        if (!computed) compute(following, next);   // no thread could be started for it
    }
    s.r->GetNext(s.r);   // past the group's last observation, as reading in turn leaves it
    return true;
}

// The pass over the group's observations: on the procedure's threads, or one observation after
// the other on this thread, each taken as soon as it is computed.
void observeGroup(Pass& s, PassTotals& c, ObserveFn observe, const ObsBlock& empty) {
    if (observeInParallel(s, c, observe, empty)) return;
    if (s.r->GetInit(s.r) != 0) return;
    ObsBlock b = empty;
    s.block = &b;
    while (s.r->GetNext(s.r) != 0) {
        clearBlock(b);
        observe(s);
        takeBlock(s, c, b, false);
    }
}

// k >= 2: one row per cumulative level.
int32_t ordinalRows(Pass& s) {
    LogiControl* ctl = s.ctl;
    if (ctl->ctable || ctl->influence || ctl->iplots) {
        char text[256];
        int32_t n = xpmstr(text, sizeof text - 40, PROC_MSG_SET, MSG_ORDINAL_NO_DIAGNOSTICS);
        if (n < 0) n = 0;
        std::string line(text, static_cast<size_t>(n));
        if (ctl->ctable) line += " CTABLE";
        if (ctl->influence) line += " INFLUENCE";
        if (ctl->iplots) line += " IPLOTS";
        line += ".";
        xpslog("%3z%*s", {hostInt(static_cast<int64_t>(line.size())), hostText(line.data(), static_cast<int32_t>(line.size()))});
    }
    if (!s.output) return 0;
    setMissing(s, ROW_RESCHI, rowDifchisq(s.p));
    PassTotals c;
    observeGroup(s, c, ordinalObservation, ObsBlock{});
    return 0;
}

// True when at least one slope was estimated.
bool anySlopeEstimable(const LogiControl* ctl) { return ctl->nEstimableSlopes > 0; }

}  // namespace

// Link terms of the logit: p, 1 - p, p(1 - p), no Newton correction, weight p(1 - p).
void lg(int32_t, double, double a, double b, LinkTerms* out) {
    out->A = std::exp(-a);
    out->B = std::exp(-b);
    out->Cv = std::exp(-(a + b));
    out->D = 0.0;
    out->E = out->Cv;
}

// Link terms of the normit: the Fisher weight phi^2 / (p(1 - p)) and, under Newton, the
// correction g (eta + (1 - 2p) g) with g = phi / (p(1 - p)).
void nm(int32_t newton, double eta, double a, double b, LinkTerms* out) {
    out->A = std::exp(-a);
    out->B = std::exp(-b);
    out->Cv = std::exp(-(a + b));
    const double phi2 = std::exp(-eta * eta - TWO_LN_SQRT_2PI);
    out->E = out->Cv > 0.0 ? phi2 / out->Cv : 0.0;
    if (newton) {
        const double g = std::exp(-(eta * eta + TWO_LN_SQRT_2PI) / 2.0 + a + b);
        out->D = g * (eta + (1.0 - 2.0 * out->A) * g);
    } else {
        out->D = 0.0;
    }
}

// Link terms of the complementary log-log, where e^eta = b: the weight e^(2 eta)(1 - p)/p and,
// under Newton, the correction e^(2 eta)(1 - p)/p^2 - e^eta / p.
void wb(int32_t newton, double, double a, double b, LinkTerms* out) {
    out->A = std::exp(-a);
    out->B = std::exp(-b);
    out->Cv = std::exp(-(a + b));
    out->E = a - b <= CLOGLOG_WEIGHT_FLOOR ? 0.0 : std::exp(a - b) * b * b;
    if (newton && out->A > 0.0) out->D = out->E / out->A - b / out->A;
    else out->D = 0.0;
}

int32_t Predict(CdfFn cdf, int32_t k, const double* alpha, double xb, double* ip, double* cp) {
    double previous = 0.0;
    for (int32_t i = 0; i < k; i++) {
        const double F = cdf(alpha[i] + xb);
        cp[i] = F;
        ip[i] = i == 0 ? F : F - previous;
        previous = F;
    }
    ip[k] = 1.0 - previous;
    int32_t best = 0;
    for (int32_t i = 1; i <= k; i++)
        if (ip[i] > ip[best]) best = i;
    return best;
}

int32_t Modified_zlevrgd(LevRegRequest* request, int32_t responseClass, int32_t hasOffset, double* y, double* w,
                         double* f) {
    LevRegRequest* r = request;
    LevModel* m = r->model;
    // The values, levels, standardized continuous values and effect products come from the
    // ordinary coding; only the meaning of the bits differs.
    int32_t bits = zlevrgd(r, y, w, f) & LEV_BAD_WEIGHT;
    for (int32_t i = 0; i < m->nClass; i++)
        if (r->levelIndex[i] < 0) bits |= i == responseClass ? LEV_BAD_RESPONSE : LEV_BAD_DESIGN;
    for (int32_t i = 0; i < m->nCont; i++)
        if (wzmis(r->contValues[i])) bits |= LEV_BAD_DESIGN;
    if (y != nullptr) {
        for (uint32_t i = 0; i < r->nResponse; i++)
            if (wzmis(y[i])) bits |= (hasOffset && i == 0) ? LEV_BAD_DESIGN : LEV_BAD_RESPONSE;
    }
    if ((bits & LEV_BAD_DESIGN) || (m->flags & LEV_FULL_RANK)) return bits;
    // GLM cells, also for an observation whose response alone is missing.
    for (int32_t e = 0; e < m->nEffects; e++) {
        const int32_t cell = zlevwel(&m->effects[e], r->levelIndex);
        m->effectValues[e].cell = cell;
        if (cell < 0 || cell >= m->effects[e].nCells) bits |= LEV_BAD_DESIGN;
    }
    return bits;
}

void GetPartialMissingX(LevRegRequest* request, double* x, const char* effectStatus) {
    LevRegRequest* r = request;
    LevModel* m = r->model;
    const double missing = hostMissing();
    for (int32_t j = 0; j < m->nColumns; j++) x[j] = missing;
    for (int32_t e = 0; e < m->nEffects; e++) {
        if (effectStatus != nullptr && !inModel(effectStatus[e])) continue;
        const LevEffect& eff = m->effects[e];
        double product = 1.0;
        bool known = true;
        for (int32_t c = 0; c < eff.nCont && known; c++) {
            const double v = r->contValues[eff.contVars[c]];
            if (wzmis(v)) known = false;
            else product *= v;
        }
        for (int32_t c = 0; c < eff.nClass && known; c++)
            if (r->levelIndex[eff.classVars[c]] < 0) known = false;
        if (!known) continue;
        int32_t cell = 0;
        if (eff.nClass > 0) {
            cell = zlevwel(&eff, r->levelIndex);
            if (!(m->flags & LEV_FULL_RANK) && (cell < 0 || cell >= eff.nCells)) continue;
        }
        m->effectValues[e].product = product;
        m->effectValues[e].cell = cell;
        double* columns = x + eff.firstColumn;
        for (int32_t j = 0; j < eff.nColumns; j++) columns[j] = 0.0;
        zlevpar(r, e, columns);
    }
}

namespace {

// A model with no parameters at all: its notes, a warning return code and no rows.
int32_t noParameters(LogiControl* ctl) {
    xpmlog(PROC_MSG_SET, MSG_NO_PARAMETERS);
    if (ctl->ctable) xpmlog(PROC_MSG_SET, MSG_NO_CTABLE);
    if (ctl->influence) xpmlog(PROC_MSG_SET, MSG_NO_INFLUENCE);
    if (ctl->iplots) xpmlog(PROC_MSG_SET, MSG_NO_IPLOTS);
    raiseReturnCode(ctl, RC_WARNING);
    return 1;
}

// The pass's view of the group: the design request, the dimensions, the OUTPUT row and what
// the OUTPUT statement asks for.
Pass passOf(LogiControl* ctl, int32_t k) {
    Pass s{};
    s.ctl = ctl;
    s.r = &ctl->design;
    s.m = ctl->design.model;
    s.k = k;
    s.p = s.m != nullptr ? s.m->nColumns : 0;
    s.n = s.k + s.p;
    s.row = ctl->outputRow;
    s.pred = ctl->predProbs;
    s.rowSlots = rowStdxbeta(s.p) + 1;
    s.missing = hostMissing();
    s.output = ctl->outputSet != nullptr && ctl->outputWriter != nullptr;
    s.predprobs = s.output && (ctl->outputFlags & OUT_PREDPROBS) && ctl->predProbs != nullptr;
    s.predSlots = s.predprobs ? predBufferDoubles(ctl) : 0;
    s.cross = s.predprobs && (ctl->outputFlags & OUT_CROSSVALIDATE);
    s.textLength = predProbsTextLength(ctl);
    s.responseClass = ctl->eventsTrials ? -1 : static_cast<int32_t>(ctl->responseIndex);
    return s;
}

// The link's routines, and the covariance matrices: V the fit's, V0 the unscaled one when
// SCALE= (other than WILLIAMS) rescaled it, else the same.
void linkAndCovariance(Pass& s) {
    LogiControl* ctl = s.ctl;
    s.fn = logiActiveLinkFn(ctl);
    switch (ctl->link) {
    case LINK_NORMIT: s.terms = nm; s.cdf = zprbnrm; break;
    case LINK_CLOGLOG: s.terms = wb; s.cdf = logicwb; break;
    default: s.terms = lg; s.cdf = logiclg; break;
    }
    s.V = ctl->covariance;
    s.V0 = s.V;
    const ScaleRequest* scale = ctl->scaleGiven ? ctl->scaleRequest : nullptr;
    if (scale != nullptr && scale->method != SCALE_NONE && scale->method != SCALE_WILLIAMS && !wzmis(scale->scale) &&
        scale->scale > 0.0 && ctl->covarianceUnscaled != nullptr)
        s.V0 = ctl->covarianceUnscaled;
}

// The confidence level of the OUTPUT limits: ALPHA= kept within its bounds, with notes, and
// the normal quantile of the limits.
void outputConfidence(Pass& s) {
    LogiControl* ctl = s.ctl;
    const double given = ctl->outputAlpha;
    if (given > ALPHA_HIGH) {
        xpmlog(PROC_MSG_SET, MSG_ALPHA_HIGH);
        ctl->outputAlpha = ALPHA_HIGH;
    } else if (given < ALPHA_LOW) {
        xpmlog(PROC_MSG_SET, MSG_ALPHA_LOW);
        ctl->outputAlpha = ALPHA_LOW;
    }
    if (given > 0.5) xpmlog(PROC_MSG_SET, MSG_ALPHA_WIDE, {hostDouble(100.0 * (1.0 - ctl->outputAlpha))});
    s.z = zprobit(1.0 - ctl->outputAlpha / 2.0);
}

// The PREDPROBS values of the levels beyond the BY group's: cumulative 1, the others missing.
void levelsBeyondGroup(Pass& s) {
    LogiControl* ctl = s.ctl;
    const int32_t k = s.k;
    const uint32_t L = ctl->responseLevels;
    double* ip = predIP(ctl);
    double* cp = predCP(ctl);
    double* xp = predXP(ctl);
    if (static_cast<uint32_t>(k) < L) cp[k] = 1.0;
    for (uint32_t i = static_cast<uint32_t>(k) + 1; i < L; i++) ip[i] = cp[i] = s.missing;
    for (uint32_t i = 0; i < L; i++) xp[i] = s.missing;
}

// The rows of a binary or events/trials response, with the classification table and the
// influence statistics and index plots they feed when those are printed.
int32_t binaryRows(Pass& s, bool printing) {
    LogiControl* ctl = s.ctl;
    PassTotals c;
    const bool diagnosticsOut = (ctl->influence || ctl->iplots) && printing;
    ObsBlock empty;
    if (diagnosticsOut) {
        const size_t m = static_cast<size_t>(s.p) + 12;
        c.maxima = levNew<double>(ctl->byPool, m);
        c.minima = levNew<double>(ctl->byPool, m);
        for (size_t i = 0; i < m; i++) {
            c.maxima[i] = -DBL_MAX;
            c.minima[i] = DBL_MAX;
        }
        empty.maxima.assign(m, -DBL_MAX);
        empty.minima.assign(m, DBL_MAX);
    }
    CtableRequest* req = ctl->ctable ? ctl->ctableRequest : nullptr;
    if (req != nullptr) {
        if (req->nPprob > 0) ctableCuts(ctl, req);
        else if (req->classificationFile != nullptr) xcpoint(req->classificationFile, UTIL_POINT_EMPTY);
    }
    InfluenceFile influenceFile{};
    if (diagnosticsOut) beginInfluenceFile(ctl, &influenceFile);
    s.row[ROW_CASE] = 0.0;
    s.xfull[0] = ctl->noInt ? 0.0 : 1.0;
    s.statistics = ctl->influence || ctl->iplots || s.output;
    s.influenceRecords = influenceFile.file != nullptr;
    c.influenceFile = s.influenceRecords ? &influenceFile : nullptr;
    observeGroup(s, c, binaryObservation, empty);
    const double cases = static_cast<double>(c.observations);
    const int32_t ncases = cases >= MAX_CASES ? MAX_CASES : static_cast<int32_t>(cases);
    if (printing) {
        if (req != nullptr) logicls(ctl, req, c.pmin, c.pmax, c.written);
        if (ctl->influence && influenceFile.file != nullptr) influence(ctl, &influenceFile, ncases, c.minima, c.maxima);
        if (ctl->iplots && influenceFile.file != nullptr) indexplots(ctl, &influenceFile, ncases, c.minima, c.maxima);
    }
    endInfluenceFile(&influenceFile);
    return 0;
}

}  // namespace

// The per-observation pass of the BY group; 0, or 1 when the model has no parameters.
int32_t logiifl(LogiControl* ctl) {
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    if (ctl->noInt && k == 1 && !anySlopeEstimable(ctl)) return noParameters(ctl);
    Pass s = passOf(ctl, k);
    if (s.row == nullptr || s.m == nullptr) return 0;
    linkAndCovariance(s);
    // Printing needs a successful fit.
    const bool printing = !ctl->noPrint && !ctl->fitFailed && ctl->outputManager != nullptr;

    // Lets the in-memory analysis records go; the analysis file takes the pass's scratch
    // records unless the exact analysis still reads it.
    if (ctl->exactOptions == nullptr) {
        ctl->recordsInMemory = nullptr;
        if (ctl->analysisFile != nullptr) xcpoint(ctl->analysisFile, UTIL_POINT_EMPTY);
    }
    // Allocates the work areas.
    s.xfull = levNew<double>(ctl->byPool, static_cast<size_t>(s.n > 0 ? s.n : 1));
    s.x = levNew<double>(ctl->byPool, static_cast<size_t>(s.p > 0 ? s.p : 1));

    if (s.output) outputConfidence(s);
    if (s.predprobs) levelsBeyondGroup(s);

    if (k == 0) return noFitRows(s);
    if (k >= 2) return ordinalRows(s);
    return binaryRows(s, printing);
}
