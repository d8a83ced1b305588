// Goodness of fit and the overdispersion scale: the deviance and Pearson chi-square over the
// subpopulation profiles of a BY group, the GoodnessOfFit table, and the scale that SCALE=
// chooses, by which the covariance matrix of the estimates is multiplied (an unscaled copy is
// kept for the diagnostics).
#include "inference/gof.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/records.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "core/triplesort.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/analysis_steps.h"
#include "numerics/numerics.h"

namespace {

constexpr int32_t MSG_PROFILES_OBSERVATIONS = 363;
constexpr int32_t MSG_PROFILES = 364;
constexpr int32_t MSG_SCALE_TOO_SMALL = 365;
constexpr int32_t MSG_SCALED = 366;
constexpr int32_t MSG_NO_STATISTICS = 379;
constexpr int32_t MSG_PROFILE_CONFLICT = 380;
constexpr int32_t MSG_NO_WILLIAMS_STATISTICS = 386;
constexpr int32_t MSG_WILLIAMS_FOOTNOTE = 407;

constexpr double EPS = 1.110223024625157e-16;
constexpr double TINY_VARIANCE = 2.812644285236322e-102;

// A double with -0 made +0, so that equal values compare equal bytewise.
inline double normalised(double x) { return x == 0.0 ? 0.0 : x; }

// Compares two arrays of n doubles in order of their values (-1, 0, 1); values that are not
// numbers compare by their bits.
int compareDoubles(const double* a, const double* b, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const double x = normalised(a[i]), y = normalised(b[i]);
        if (x < y) return -1;
        if (x > y) return 1;
        if (x != y) return std::memcmp(&x, &y, sizeof x);   // not numbers: by their bits
    }
    return 0;
}

// The accumulation of one profile into the statistics: level totals o_j at the estimates b.
void addProfile(LogiControl* ctl, const double* b, const double* row, const AnalysisRecord& L,
                const double* totals, ScaleRequest* sr) {
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const double s = ctl->weightFactor;
    LinkLikelihoodFn fn = logiActiveLinkFn(ctl);
    const double eta = logiRecordEta(L, row, b + k);
    double T = 0.0;
    for (int32_t j = 0; j <= k; j++) T += totals[j];
    T *= s;
    for (int32_t j = 0; j <= k; j++) {
        const double pi = std::exp(-logiLevelPiece(fn, b, k, j, eta));
        const double E = T * pi, O = s * totals[j];
        if (O >= EPS) {
            sr->pearson += (O - E) * (O / E - 1.0);
            sr->deviance += O * std::log(O / E);
        } else {
            sr->pearson += E;
        }
    }
}

}  // namespace

// Profiles from the analysis records: the records are sorted by their key (the AGGREGATE=
// values, or the design row with the offset) with the record sort, and each run of equal keys
// forms one profile, whose level totals give the deviance and the Pearson chi-square. 0, or 2
// when the profiles could not be formed.
int32_t logipfi(LogiControl* ctl, double* b) {
    ScaleRequest* sr = ctl->scaleRequest;
    const AnalysisRecord L = analysisRecordLayout(ctl);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const int32_t q = L.offsetAt >= 0 ? L.p + 1 : L.p;
    const bool byValues = ctl->aggregateCount > 0 && ctl->aggregateInfo != nullptr &&
                          ctl->aggregateFile != nullptr;
    const int32_t keyBytes = byValues ? static_cast<int32_t>(ctl->aggregateInfo->totalLength) : 0;
    sr->pearson = sr->deviance = 0.0;
    sr->profiles = 0;
    if (q == 0 && keyBytes == 0) {
        sr->profiles = 1;
        return 0;
    }
    const int64_t n = static_cast<int64_t>(ctl->nRecords);
    const int32_t recBytes = L.length * static_cast<int32_t>(sizeof(double));
    // A sorted record: the key values, padded to a whole number of doubles, then the record.
    const int32_t keyArea = (keyBytes + 7) / 8 * 8;
    const int32_t length = keyArea + recBytes;
    UtilFile* input = ctl->analysisFile;
    UtilFile* output = ctl->scratchFile2;
    AllocatorObject* pool = ctl->byPool;
    const size_t bufferBytes = 2 * static_cast<size_t>(length) + static_cast<size_t>(k + 1) * sizeof(double) +
                               static_cast<size_t>(q + 1) * sizeof(SortKey);
    char* buffer = static_cast<char*>(vmalcp_handler(pool, bufferBytes, 0));
    if (buffer == nullptr || output == nullptr || input == nullptr) {
        if (buffer == nullptr && xmemdef() > 0) xmemmsg();
        return 2;
    }
    char* current = buffer;                          // the open profile's first record
    char* next = buffer + length;                    // the record just read
    double* totals = reinterpret_cast<double*>(buffer + 2 * length);
    SortKey* keys = reinterpret_cast<SortKey*>(totals + k + 1);
    int32_t keyCount = 0;
    if (byValues) {
        // The AGGREGATE= values of each record before the record itself, on a work file; the
        // columns of effects outside the model count as 0.
        input = ctl->scratchFile;
        if (input == nullptr) return 2;
        xcpoint(input, UTIL_POINT_EMPTY);
        AnalysisRecordReader reader;
        beginAnalysisRecords(ctl, &reader);
        xcpoint(ctl->aggregateFile, UTIL_POINT_START);
        while (const double* rec = nextAnalysisRecord(&reader)) {
            std::memset(next, 0, static_cast<size_t>(keyArea));
            if (xcreadAll(ctl->aggregateFile, next, keyBytes) != 0) std::memset(next, 0, static_cast<size_t>(keyBytes));
            double* copy = reinterpret_cast<double*>(next + keyArea);
            std::memcpy(copy, rec, static_cast<size_t>(recBytes));
            for (int32_t j = 0; j < L.p && ctl->parmStatus != nullptr; j++)
                if (!inModel(ctl->parmStatus[k + j])) copy[j] = 0.0;
            xcwriteAll(input, next, length);
        }
        keys[keyCount++] = SortKey{0, static_cast<int16_t>(keyBytes), SORT_KEY_RAW, 0, 0};
    } else {
        for (int32_t j = 0; j < q; j++) keys[keyCount++] = SortKey{static_cast<uint32_t>(8 * j), 8, SORT_KEY_DOUBLE, 0, 0};
    }
    xcpoint(output, UTIL_POINT_EMPTY);
    const uint32_t sorted = n > 0 ? SortUtilFile(input, output, length, n, keys, keyCount) : 0;
    if (byValues) xcpoint(input, UTIL_POINT_EMPTY);
    if (sorted != 0) {
        xprlog(static_cast<int32_t>(sorted));
        xcpoint(output, UTIL_POINT_EMPTY);
        return 2;
    }

    // One profile per run of equal keys; a run whose design rows differ cannot be a profile.
    auto sameKey = [&](const char* x, const char* y) {
        if (keyBytes > 0) return std::memcmp(x, y, static_cast<size_t>(keyBytes)) == 0;
        return compareDoubles(reinterpret_cast<const double*>(x), reinterpret_cast<const double*>(y), q) == 0;
    };
    auto row = [&](const char* x) { return reinterpret_cast<const double*>(x + keyArea); };
    int32_t status = 0;
    bool open = false;
    xcpoint(output, UTIL_POINT_START);
    for (int64_t i = 0; i < n && status == 0; i++) {
        if (xcreadAll(output, next, length) != 0) break;
        if (open && !sameKey(current, next)) {
            addProfile(ctl, b, row(current), L, totals, sr);
            sr->profiles++;
            open = false;
        }
        if (!open) {
            std::memcpy(current, next, static_cast<size_t>(length));
            std::fill(totals, totals + k + 1, 0.0);
            open = true;
        } else if (byValues && compareDoubles(row(current), row(next), q) != 0) {
            status = 1;
            break;
        }
        const double level = row(next)[L.levelAt];
        if (level >= 0.0 && level <= k) totals[static_cast<int32_t>(level)] += row(next)[L.weightAt];
    }
    if (open && status == 0) {
        addProfile(ctl, b, row(current), L, totals, sr);
        sr->profiles++;
    }
    xcpoint(output, UTIL_POINT_EMPTY);
    vmfree_handler(pool, buffer, static_cast<long>(bufferBytes), 0);
    if (status != 0) {
        sr->pearson = sr->deviance = 0.0;
        sr->profiles = 0;
        xpmlog(PROC_MSG_SET, MSG_PROFILE_CONFLICT);
        return 2;
    }
    sr->deviance *= 2.0;
    if (sr->pearson < 0.0) sr->pearson = 0.0;
    if (sr->deviance < 0.0) sr->deviance = 0.0;
    return 0;
}

// Events/trials with every observation its own profile: re-reads the BY group's observations
// through the design request and sums the Pearson and deviance terms of each.
void noaggregate(LogiControl* ctl, double* b, ScaleRequest* sr) {
    sr->pearson = sr->deviance = 0.0;
    sr->profiles = 0;
    if (!ctl->eventsTrials) return;
    LevRegRequest* r = &ctl->design;
    const int32_t p = static_cast<int32_t>(ctl->nSlopes);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const double s = ctl->weightFactor;
    const bool williams = sr->method == SCALE_WILLIAMS;
    const double phi = sr->constant;
    LinkLikelihoodFn fn = logiActiveLinkFn(ctl);
    const size_t rowBytes = static_cast<size_t>(p > 0 ? p : 1) * sizeof(double);
    double* row = static_cast<double*>(vmalcp_handler(ctl->byPool, rowBytes, 0));
    if (row == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }
    const int32_t at = ctl->hasOffset ? 1 : 0;
    double pearson = 0.0, deviance = 0.0, m = 0.0;
    if (r->GetInit(r) == 0) {
        while (r->GetNext(r) != 0) {
            double responses[3] = {0.0, 0.0, 0.0};
            double W = 1.0, F = 1.0;
            if (zlevrgd(r, responses, ctl->hasWeight ? &W : nullptr, ctl->hasFreq ? &F : nullptr) != 0)
                continue;
            const double e = responses[at], t = responses[at + 1];
            const double f = std::floor(F);
            if (!(t > 0.0 && e >= 0.0 && e <= t && W > 0.0 && f >= 1.0)) continue;
            zlevrgx(r, nullptr, nullptr, row);
            double v = f * W * s;
            if (williams) v /= 1.0 + phi * (t - 1.0);
            double x = b[0] + (ctl->hasOffset ? responses[0] : 0.0) + zinner(p, row, 1, b + k, 1);
            double out = 0.0;
            fn(-2, &x, nullptr, &out);
            const double P = std::exp(-out);
            double E = t * P, N = t - E, V = P * N;
            if (V < TINY_VARIANCE) {
                if (E < TINY_VARIANCE) {
                    E = V = TINY_VARIANCE;
                    N = t;
                } else {
                    N = -std::expm1(-out) * t;
                    if (N < TINY_VARIANCE) N = TINY_VARIANCE;
                    V = N * P;
                    if (V < TINY_VARIANCE) V = TINY_VARIANCE;
                }
            }
            pearson += v * (e - E) * (e - E) / V;
            double d = 0.0;
            if (e > 0.0) d += e * std::log(e / E);
            if (t - e > 0.0) d += (t - e) * std::log((t - e) / N);
            deviance += v * d;
            m += f;
        }
    }
    vmfree_handler(ctl->byPool, row, static_cast<long>(rowBytes), 0);
    sr->profiles = static_cast<uint32_t>(m);
    sr->pearson = pearson > 0.0 ? pearson : 0.0;
    sr->deviance = 2.0 * deviance > 0.0 ? 2.0 * deviance : 0.0;
}

// The degrees of freedom of the statistics: profiles times response functions less the
// estimated parameters.
double GoodnessOfFitDF(const LogiControl* ctl, uint32_t profiles) {
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const int32_t kPrime = ctl->noInt ? k - 1 : k;
    return static_cast<double>(profiles) * k - (kPrime + static_cast<double>(ctl->nEstimableSlopes));
}

// The scale that multiplies the covariance matrix, from the method and the statistics; the
// label that names it is written to `label` (32 characters and a NUL).
double ChooseScale(const ScaleRequest* sr, bool haveStatistics, double df, char label[33]) {
    const double missing = hostMissing();
    std::snprintf(label, 33, "%s", "");
    switch (sr->method) {
    case SCALE_CONSTANT:
        std::snprintf(label, 33, "(square of SCALE=%g)", std::sqrt(sr->constant));
        return sr->constant;
    case SCALE_DEVIANCE:
        std::snprintf(label, 33, "%s", "(Deviance / DF)");
        return haveStatistics && df > 0.1 ? sr->deviance / df : missing;
    case SCALE_PEARSON:
        std::snprintf(label, 33, "%s", "(Pearson Chi-Square / DF)");
        return haveStatistics && df > 0.1 ? sr->pearson / df : missing;
    default:
        return missing;
    }
}

// Goodness of fit at the estimates b and the overdispersion scale of the covariance matrix.
// 0, or 1 when the profiles could not be formed (the scale is then missing).
int32_t logiovd(LogiControl* ctl, double* b) {
    ScaleRequest* sr = ctl->scaleRequest;
    if (sr == nullptr) return 0;
    const double missing = hostMissing();
    const bool byObservation = sr->noAggregate != 0;
    if (byObservation) {
        noaggregate(ctl, b, sr);
    } else if (logipfi(ctl, b) != 0) {
        sr->scale = missing;
        return 1;
    }

    const bool haveStatistics = !byObservation || ctl->eventsTrials;
    double df = 0.0;
    if (haveStatistics) {
        df = GoodnessOfFitDF(ctl, sr->profiles);
        if (ctl->outputManager != nullptr && sr->scaleTable != nullptr) {
            double* row = reportRow(ctl);
            void* inst = openReportInstance(ctl, sr->scaleTable, "Plov.Logistic.GoodnessOfFit");
            const char* names[2] = {"Deviance", "Pearson "};
            const double values[2] = {sr->deviance, sr->pearson};
            for (int32_t i = 0; i < 2; i++) {
                std::memset(ctl->nameText, ' ', sizeof ctl->nameText);
                std::memcpy(ctl->nameText, names[i], 8);
                row[0] = df;
                row[1] = values[i];
                row[2] = df > 0.1 ? values[i] / df : missing;
                row[3] = df > 0.1 ? zpgx2(values[i], static_cast<int>(df)) : missing;
                emitReportRow(inst);
            }
            if (inst != nullptr)
                closeReportInstance(
                    ctl, inst, true,
                    {ruxmsgs(PROC_MSG_SET, byObservation ? MSG_PROFILES_OBSERVATIONS : MSG_PROFILES, {hostInt(sr->profiles)}),
                     sr->method == SCALE_WILLIAMS ? ruxmsgs(PROC_MSG_SET, MSG_WILLIAMS_FOOTNOTE, {hostDouble(sr->constant)})
                                                  : nullptr});
        }
    }

    char label[33];
    sr->scale = ChooseScale(sr, haveStatistics, df, label);
    if (!haveStatistics && sr->method != SCALE_CONSTANT)
        xpmlog(PROC_MSG_SET, sr->method == SCALE_WILLIAMS ? MSG_NO_WILLIAMS_STATISTICS : MSG_NO_STATISTICS);
    if (wzmis(sr->scale)) return 0;

    const int32_t n = static_cast<int32_t>(ctl->nIntercepts + ctl->nSlopes);
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
    if (ctl->covarianceUnscaled != nullptr && ctl->covariance != nullptr)
        std::memcpy(ctl->covarianceUnscaled, ctl->covariance, cells * sizeof(double));
    if (sr->scale < 1e-12) {
        xpmlog(PROC_MSG_SET, MSG_SCALE_TOO_SMALL, {hostText(label)});
        sr->scale = 1.0;
        return 0;
    }
    if (ctl->outputManager != nullptr)
        addReportNote(ctl, 1, ruxmsgs(PROC_MSG_SET, MSG_SCALED, {hostText(label), hostDouble(sr->scale)}));
    for (size_t i = 0; ctl->covariance != nullptr && i < cells; i++) ctl->covariance[i] *= sr->scale;
    return 0;
}
