// Goodness of fit and the overdispersion scale: the deviance and Pearson chi-square over the
// subpopulation profiles of a BY group, the GoodnessOfFit table, and the scale that SCALE=
// chooses, by which the covariance matrix of the estimates is multiplied (an unscaled copy is
// kept for the diagnostics).
#include "inference/gof.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "fit/fit.h"
#include "fit/records.h"
#include "frame/requests.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/analysis_steps.h"
#include "numerics/numerics.h"
#include "report/reportout.h"

namespace {

constexpr int32_t MSG_SET = 372;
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

// One analysis record with the key it is grouped by.
struct ProfileItem {
    const double* record;
    const char* key;      // AGGREGATE= values, or null when keyed by the design row
};

struct ProfileKey {
    int32_t q;            // design values (and offset) in the key
    int32_t keyBytes;     // bytes of AGGREGATE= values, 0 without
};

// A double with -0 made +0, so that equal values compare equal bytewise.
inline double normalised(double x) { return x == 0.0 ? 0.0 : x; }

int compareDoubles(const double* a, const double* b, int32_t n) {
    for (int32_t i = 0; i < n; i++) {
        const double x = normalised(a[i]), y = normalised(b[i]);
        if (x < y) return -1;
        if (x > y) return 1;
        if (x != y) return std::memcmp(&x, &y, sizeof x);   // not numbers: by their bits
    }
    return 0;
}

int compareKeys(const ProfileKey& k, const ProfileItem& a, const ProfileItem& b) {
    if (k.keyBytes > 0) return std::memcmp(a.key, b.key, static_cast<size_t>(k.keyBytes));
    return compareDoubles(a.record, b.record, k.q);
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

// Profiles from the analysis records: records with equal keys (the AGGREGATE= values, or the
// design row with the offset) form one profile, whose level totals give the deviance and the
// Pearson chi-square. 0, or 2 when the profiles could not be formed.
int32_t logipfi(LogiControl* ctl, double* b) {
    ScaleRequest* sr = ctl->scaleRequest;
    const AnalysisRecord L = analysisRecordLayout(ctl);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    ProfileKey key{L.offsetAt >= 0 ? L.p + 1 : L.p, 0};
    const bool byValues = ctl->aggregateCount > 0 && ctl->aggregateInfo != nullptr &&
                          ctl->aggregateFile != nullptr;
    if (byValues) key.keyBytes = static_cast<int32_t>(ctl->aggregateInfo->totalLength);
    sr->pearson = sr->deviance = 0.0;
    sr->profiles = 0;
    if (key.q == 0 && key.keyBytes == 0) {
        sr->profiles = 1;
        return 0;
    }
    const int64_t n = static_cast<int64_t>(ctl->nRecords);
    const size_t recBytes = static_cast<size_t>(L.length) * sizeof(double);
    const size_t bytes = static_cast<size_t>(n) * (recBytes + sizeof(ProfileItem) +
                                                   static_cast<size_t>(key.keyBytes));
    char* block = static_cast<char*>(vmalcp_handler(ctl->byPool, bytes > 0 ? bytes : 1, 0));
    if (block == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return 2;
    }
    ProfileItem* items = reinterpret_cast<ProfileItem*>(block);
    double* copies = reinterpret_cast<double*>(block + static_cast<size_t>(n) * sizeof(ProfileItem));
    char* keys = reinterpret_cast<char*>(copies) + static_cast<size_t>(n) * recBytes;

    // Every record with its key; the columns of effects outside the model count as 0.
    AnalysisRecordReader reader;
    beginAnalysisRecords(ctl, &reader);
    if (byValues) xcpoint(ctl->aggregateFile, UTIL_POINT_START);
    int64_t used = 0;
    while (const double* rec = nextAnalysisRecord(&reader)) {
        if (used >= n) break;
        double* copy = copies + used * L.length;
        std::memcpy(copy, rec, recBytes);
        for (int32_t j = 0; j < L.p && ctl->parmStatus != nullptr; j++)
            if (!inModel(ctl->parmStatus[k + j])) copy[j] = 0.0;
        char* kv = nullptr;
        if (byValues) {
            kv = keys + used * key.keyBytes;
            if (xcread(ctl->aggregateFile, kv, key.keyBytes) != 0)
                std::memset(kv, 0, static_cast<size_t>(key.keyBytes));
        }
        items[used++] = ProfileItem{copy, kv};
    }
    std::stable_sort(items, items + used, [&](const ProfileItem& a, const ProfileItem& c) {
        return compareKeys(key, a, c) < 0;
    });

    // One profile per run of equal keys; a run whose design rows differ cannot be a profile.
    double* totals = static_cast<double*>(vmalcp_handler(ctl->byPool, static_cast<size_t>(k + 1) * sizeof(double), 0));
    if (totals == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return 2;
    }
    int32_t status = 0;
    for (int64_t i = 0; i < used && status == 0;) {
        std::fill(totals, totals + k + 1, 0.0);
        int64_t j = i;
        for (; j < used && compareKeys(key, items[i], items[j]) == 0; j++) {
            if (byValues && compareDoubles(items[i].record, items[j].record, key.q) != 0) {
                status = 1;
                break;
            }
            const double level = items[j].record[L.levelAt];
            if (level >= 0.0 && level <= k) totals[static_cast<int32_t>(level)] += items[j].record[L.weightAt];
        }
        if (status != 0) break;
        addProfile(ctl, b, items[i].record, L, totals, sr);
        sr->profiles++;
        i = j;
    }
    vmfree_handler(ctl->byPool, totals, static_cast<long>(static_cast<size_t>(k + 1) * sizeof(double)), 0);
    vmfree_handler(ctl->byPool, block, static_cast<long>(bytes), 0);
    if (status != 0) {
        sr->pearson = sr->deviance = 0.0;
        sr->profiles = 0;
        xpmlog(MSG_SET, MSG_PROFILE_CONFLICT);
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
            if (inst != nullptr) {
                OutAttr e[1]{};
                outAttrInt(e[0], OK_END_ROWS, 1);
                reportRc(wobmth(inst, nullptr, OM_END_ROWS, 1, e));
                OutAttr c[3]{};
                int32_t count = 0;
                outAttrObject(c[count++], OK_OBJECT, inst);
                outAttrText(c[count++], OK_FOOTNOTE,
                            ruxmsgs(MSG_SET, byObservation ? MSG_PROFILES_OBSERVATIONS : MSG_PROFILES,
                                    {hostInt(sr->profiles)}));
                if (sr->method == SCALE_WILLIAMS)
                    outAttrText(c[count++], OK_FOOTNOTE, ruxmsgs(MSG_SET, MSG_WILLIAMS_FOOTNOTE, {hostDouble(sr->constant)}));
                reportRc(wobmth(ctl->outputManager, nullptr, OM_CLOSE_INSTANCE, count, c));
                if (ctl->currentInstance == inst) ctl->currentInstance = nullptr;
            }
        }
    }

    char label[33];
    sr->scale = ChooseScale(sr, haveStatistics, df, label);
    if (!haveStatistics && sr->method != SCALE_CONSTANT)
        xpmlog(MSG_SET, sr->method == SCALE_WILLIAMS ? MSG_NO_WILLIAMS_STATISTICS : MSG_NO_STATISTICS);
    if (wzmis(sr->scale)) return 0;

    const int32_t n = static_cast<int32_t>(ctl->nIntercepts + ctl->nSlopes);
    const size_t cells = static_cast<size_t>(n) * static_cast<size_t>(n + 1) / 2;
    if (ctl->covarianceUnscaled != nullptr && ctl->covariance != nullptr)
        std::memcpy(ctl->covarianceUnscaled, ctl->covariance, cells * sizeof(double));
    if (sr->scale < 1e-12) {
        xpmlog(MSG_SET, MSG_SCALE_TOO_SMALL, {hostText(label)});
        sr->scale = 1.0;
        return 0;
    }
    if (ctl->outputManager != nullptr)
        addReportNote(ctl, 1, ruxmsgs(MSG_SET, MSG_SCALED, {hostText(label), hostDouble(sr->scale)}));
    for (size_t i = 0; ctl->covariance != nullptr && i < cells; i++) ctl->covariance[i] *= sr->scale;
    return 0;
}
