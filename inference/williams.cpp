// Williams' method for overdispersed events/trials data: each observation with t trials gets
// the weight 1/(1 + φ(t − 1)), and φ is estimated so that the Pearson chi-square of the
// weighted binomial fit equals its degrees of freedom. The estimate alternates iteratively
// reweighted least squares from the empirical link values with a moment update of φ. It runs
// while a BY group is read, before its analysis records are written with those weights.
#include "inference/williams.h"

#include <cmath>
#include <cstring>

#include "core/parmvector.h"
#include "core/requests.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/analysis_steps.h"
#include "numerics/numerics.h"
#include "numerics/packed.h"

namespace {

constexpr int32_t MSG_NO_DATA = 50;
constexpr int32_t MSG_NO_DATA_OFFSET = 10;
constexpr int32_t MSG_ONE_TRIAL = 384;
constexpr int32_t MSG_LINK_FAILED = 385;
constexpr int32_t MSG_PHI_ABOVE_ONE = 405;
constexpr int32_t MSG_PHI_AT_BOUND = 417;
constexpr int32_t MSG_TOO_FEW = 419;

constexpr double TINY_VARIANCE = 2.812644285236322e-102;
constexpr double EXP_LIMIT = 709.78271289339;
constexpr double LOG_SQRT_2PI = 0.9189385332046728;

// One valid observation of the input as the estimate uses it.
struct WilliamsObs {
    double f, W, e, t, offset;
    const double* row;      // the design row (LevModel column order)
};

// Reads the current BY group's observations through the design request and calls `use` for
// each valid one: complete design row, floor(FREQ) >= 1, e >= 0, t > 0 and t >= e.
template <typename Use>
void forEachValid(LogiControl* ctl, double* row, Use use) {
    LevRegRequest* r = &ctl->design;
    const int32_t at = ctl->hasOffset ? 1 : 0;
    if (r->GetInit(r) != 0) return;
    while (r->GetNext(r) != 0) {
        double responses[3] = {0.0, 0.0, 0.0};
        double W = 1.0, F = 1.0;
        if (zlevrgd(r, responses, ctl->hasWeight ? &W : nullptr, ctl->hasFreq ? &F : nullptr) != 0)
            continue;
        WilliamsObs o{std::floor(F), W, responses[at], responses[at + 1],
                      ctl->hasOffset ? responses[0] : 0.0, row};
        if (!(o.f >= 1.0 && o.e >= 0.0 && o.t > 0.0 && o.t >= o.e)) continue;
        zlevrgx(r, nullptr, nullptr, row);
        use(o);
    }
}

}  // namespace

// The empirical link value z and IRLS weight w at the observed proportion p̂ with t trials.
void lg1(double p, double t, double* z, double* w) {
    *z = std::log(p) - std::log1p(-p);
    *w = t * p * (1.0 - p);
}
// As lg1, for the normit link.
void nm1(double p, double t, double* z, double* w) {
    *z = zprobit(p);
    *w = t * std::exp(-(*z * *z + 2.0 * LOG_SQRT_2PI)) / (p * (1.0 - p));
}
// As lg1, for the complementary log-log link.
void wb1(double p, double t, double* z, double* w) {
    const double l = std::log1p(-p);
    *z = std::log(-l);
    *w = t * (1.0 - p) * l * l / p;
}

// The fitted mean μ, the variance function V and dη/dμ D at η; 1 when they cannot be computed.
int32_t lg2(double eta, double* mu, double* V, double* D) {
    *mu = eta >= 0.0 ? 1.0 / (1.0 + std::exp(-eta)) : std::exp(eta) / (1.0 + std::exp(eta));
    *V = *mu * (1.0 - *mu);
    if (*V < TINY_VARIANCE) return 1;
    *D = 1.0 / *V;
    return 0;
}
// As lg2, for the normit link.
int32_t nm2(double eta, double* mu, double* V, double* D) {
    *mu = zprbnrm(eta);
    *V = *mu * zprbnrm(-eta);
    const double a = 0.5 * eta * eta + LOG_SQRT_2PI;
    if (*V < TINY_VARIANCE || a > EXP_LIMIT) return 1;
    *D = std::exp(a);
    return 0;
}
// As lg2, for the complementary log-log link.
int32_t wb2(double eta, double* mu, double* V, double* D) {
    if (eta > EXP_LIMIT) return 1;
    const double e = std::exp(eta), g = std::exp(-e);
    *mu = -std::expm1(-e);
    *V = *mu * g;
    if (*V < TINY_VARIANCE) return 1;
    *D = 1.0 / (e * g);
    return 0;
}

// The pair of link routines for the run's link; the logit's for LINK=LOGIT.
WilliamsLink williamsLink(uint32_t link) {
    switch (link) {
    case LINK_NORMIT: return WilliamsLink{nm1, nm2};
    case LINK_CLOGLOG: return WilliamsLink{wb1, wb2};
    default: return WilliamsLink{lg1, lg2};
    }
}

// Σ f·t / Σ f·W·t over the valid observations: the NORMALIZE factor of the weights.
double normalize(LogiControl* ctl) {
    const int32_t p = static_cast<int32_t>(ctl->nSlopes);
    double* row = static_cast<double*>(vmalcp_handler(ctl->byPool, static_cast<size_t>(p + 1) * sizeof(double), 0));
    if (row == nullptr) return 1.0;
    double ft = 0.0, fwt = 0.0;
    forEachValid(ctl, row, [&](const WilliamsObs& o) {
        ft += o.f * o.t;
        fwt += o.f * o.W * o.t;
    });
    return fwt > 0.0 ? ft / fwt : 1.0;
}

int32_t oneiter(WilliamsState* s) {
    const int32_t r = s->r;
    const int32_t stride = r + WILLIAMS_TAIL;
    double* A = s->xwx;
    for (int32_t i = 0; i <= r; i++) zchol(i, A, 1e-12);
    for (int32_t j = 0; j < r; j++) s->beta[j] = A[packedIndex(r, j)];
    zbaksub(r, A, s->beta);

    double chiSq = 0.0, a = 0.0, b = 0.0;
    for (int64_t i = 0; i < s->m; i++) {
        double* rec = s->records + i * stride;
        double* tail = rec + r;
        const double f = tail[0], W = tail[1], e = tail[2], t = tail[3];
        double eta = tail[6];
        for (int32_t j = 0; j < r; j++) eta += rec[j] * s->beta[j];
        double mu, V, D;
        if (s->link.fitted(eta, &mu, &V, &D) != 0) return -1;
        const double c = 1.0 + s->phi * (t - 1.0);
        const double resid = e / t - mu;
        chiSq += f * W * resid * resid / ((V / t) * c);
        const double wOld = tail[5];
        const double wNew = W * t / (V * D * D);
        for (int32_t j = 0; j < r; j++) s->work[j] = rec[j];
        zchol2(r, A, s->work);
        const double h = wOld * zinner(r, s->work, 1, s->work, 1);
        const double ratio = f * (wOld / wNew) * (1.0 - h);
        a += ratio;
        b += ratio * (t - 1.0);
        tail[4] = (eta - tail[6]) + resid * D;
        tail[5] = wNew;
    }
    s->chiSq = chiSq;
    if (std::fabs(chiSq - s->previous) < s->tolerance) return 0;
    s->previous = chiSq;
    s->phi = b != 0.0 ? (chiSq - a) / b : s->phi;
    if (s->phi < s->phiMin) s->phi = 0.999 * s->phiMin;

    std::memset(A, 0, static_cast<size_t>(packedIndex(r, r) + 1) * sizeof(double));
    for (int64_t i = 0; i < s->m; i++) {
        double* rec = s->records + i * stride;
        double* tail = rec + r;
        tail[5] = tail[5] / (1.0 + s->phi * (tail[3] - 1.0));
        WilliamsAccumulate(s, rec);
    }
    return 1;
}

void WilliamsAccumulate(WilliamsState* s, const double* rec) {
    const int32_t r = s->r;
    const double* tail = rec + r;
    const double fw = tail[0] * tail[5];
    double* A = s->xwx;
    for (int32_t i = 0; i < r; i++) {
        for (int32_t j = 0; j <= i; j++) A[packedIndex(i, j)] += fw * rec[i] * rec[j];
        A[packedIndex(r, i)] += fw * tail[4] * rec[i];
    }
    A[packedIndex(r, r)] += fw * tail[4] * tail[4];
}

int32_t WilliamsIterate(WilliamsState* s, uint32_t maxIter) {
    int32_t result = oneiter(s);
    for (uint32_t i = 0; result == 1 && i < maxIter; i++) result = oneiter(s);
    return result;
}

namespace {

// A refused allocation: the host's memory message when it has one, and the fit's return code.
int32_t noMemory(LogiControl* ctl) {
    if (xmemdef() > 0) xmemmsg();
    raiseReturnCode(ctl, RC_FIT_FAILED);
    return 1;
}

// The full design vector of a design row: 1 for the intercept (unless NOINT), then the p slopes.
void designVector(const LogiControl* ctl, int32_t p, const double* x, double* v) {
    int32_t at = 0;
    if (!ctl->noInt) v[at++] = 1.0;
    for (int32_t j = 0; j < p; j++) v[at++] = x[j];
}

// The group's valid observations counted, their largest trial count, and the estimable columns
// of the full design: a pivot of the cross products weighted by f·W·t that is not above 1e-12
// of its diagonal depends on the columns before it. Returns the number of estimable columns.
int32_t estimableColumns(LogiControl* ctl, double* row, int32_t p, int32_t full, int32_t* columns, double* v,
                         double* P, int64_t* m, double* tMax) {
    forEachValid(ctl, row, [&](const WilliamsObs& o) {
        designVector(ctl, p, o.row, v);
        const double wt = o.f * o.W * o.t;
        for (int32_t i = 0; i < full; i++)
            for (int32_t j = 0; j <= i; j++) P[packedIndex(i, j)] += wt * v[i] * v[j];
        (*m)++;
        if (o.t > *tMax) *tMax = o.t;
    });
    int32_t r = 0;
    for (int32_t i = 0; i < full; i++) {
        const double diagonal = P[packedIndex(i, i)];
        zchol(i, P, 1e-12 * diagonal);
        if (P[packedIndex(i, i)] > 0.0) columns[r++] = i;
    }
    return r;
}

// 0 when m observations with at most tMax trials can estimate φ with r columns; else 1, with
// the message and the return code.
int32_t checkUsable(LogiControl* ctl, int64_t m, int32_t r, double tMax) {
    if (m == 0) {
        xpmlog(PROC_MSG_SET, ctl->hasOffset ? MSG_NO_DATA_OFFSET : MSG_NO_DATA);
        raiseReturnCode(ctl, RC_GROUP_UNUSABLE);
        return 1;
    }
    if (m <= r) {
        xpmlog(PROC_MSG_SET, MSG_TOO_FEW);
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 1;
    }
    if (tMax - 1.0 <= 1e-12) {
        xpmlog(PROC_MSG_SET, MSG_ONE_TRIAL);
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 1;
    }
    return 0;
}

// The work records of the iteration, one per valid observation: its estimable columns, then
// f, the weight, events, trials, the working response less the offset, its weight and the
// offset, each added to the normal equations. Returns the number of records.
int64_t fillRecords(LogiControl* ctl, double* row, WilliamsState* s, int32_t p, const int32_t* columns, double* v) {
    const int32_t r = s->r;
    const int32_t stride = r + WILLIAMS_TAIL;
    int64_t at = 0;
    forEachValid(ctl, row, [&](const WilliamsObs& o) {
        if (at >= s->m) return;
        designVector(ctl, p, o.row, v);
        double* rec = s->records + at * stride;
        for (int32_t j = 0; j < r; j++) rec[j] = v[columns[j]];
        double* tail = rec + r;
        const double phat = (o.e + 0.5) / (o.t + 1.0);
        double z, w;
        s->link.empirical(phat, o.t, &z, &w);
        tail[0] = o.f;
        tail[1] = o.W * ctl->weightFactor;
        tail[2] = o.e;
        tail[3] = o.t;
        tail[4] = z - o.offset;
        tail[5] = w * tail[1];
        tail[6] = o.offset;
        WilliamsAccumulate(s, rec);
        at++;
    });
    return at;
}

// The outcome of the iteration: 0 when φ was estimated; 2 a link computation failed, 3 φ above
// 1, 4 φ stuck at its lower bound, each with the message and the return code.
int32_t checkEstimate(LogiControl* ctl, const WilliamsState& s, int32_t result) {
    if (result == -1) {
        xpmlog(PROC_MSG_SET, MSG_LINK_FAILED);
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 2;
    }
    const double df = static_cast<double>(s.m - s.r);
    if (s.phi - 1.0 > 1e-12) {
        xpmlog(PROC_MSG_SET, MSG_PHI_ABOVE_ONE, {hostDouble(s.phi)});
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 3;
    }
    if (std::fabs(df - s.chiSq) > 0.5 && std::fabs(s.phi - 0.999 * s.phiMin) < 1e-12) {
        xpmlog(PROC_MSG_SET, MSG_PHI_AT_BOUND, {hostDouble(s.phiMin)});
        raiseReturnCode(ctl, RC_FIT_FAILED);
        return 4;
    }
    return 0;
}

}  // namespace

// Williams' estimate of φ for the current BY group (or, with φ given, only the weight factor).
// 0 success; 1 no usable data; 2 a link computation failed; 3 φ above 1; 4 φ stuck at its
// lower bound. The procedure return code is raised on failure.
int32_t logiwil(LogiControl* ctl) {
    ScaleRequest* sr = ctl->scaleRequest;
    const int32_t p = static_cast<int32_t>(ctl->nSlopes);
    const int32_t full = p + (ctl->noInt ? 0 : 1);   // intercept column, then the design row
    AllocatorObject* pool = ctl->byPool;
    double* row = static_cast<double*>(vmalcp_handler(pool, static_cast<size_t>(p + 1) * sizeof(double), 0));
    if (row == nullptr) return noMemory(ctl);
    ctl->weightFactor = ctl->normalize ? normalize(ctl) : 1.0;
    if (sr == nullptr || sr->phiGiven) return 0;

    const size_t fullCells = static_cast<size_t>(full + 1) * static_cast<size_t>(full + 2) / 2;
    double* P = static_cast<double*>(vmalcp_handler(pool, fullCells * sizeof(double), 0));
    int32_t* columns = static_cast<int32_t*>(vmalcp_handler(pool, static_cast<size_t>(full + 1) * sizeof(int32_t), 0));
    double* v = static_cast<double*>(vmalcp_handler(pool, static_cast<size_t>(full + 1) * sizeof(double), 0));
    if (P == nullptr || columns == nullptr || v == nullptr) return noMemory(ctl);
    std::memset(P, 0, fullCells * sizeof(double));
    int64_t m = 0;
    double tMax = 0.0;
    const int32_t r = estimableColumns(ctl, row, p, full, columns, v, P, &m, &tMax);
    if (checkUsable(ctl, m, r, tMax) != 0) return 1;

    WilliamsState s{};
    s.r = r;
    s.m = m;
    s.link = williamsLink(ctl->link);
    s.tolerance = sr->williamsConv > 0.0 ? sr->williamsConv : 1e-4;
    const int32_t stride = r + WILLIAMS_TAIL;
    const size_t recordBytes = static_cast<size_t>(m) * static_cast<size_t>(stride) * sizeof(double);
    const size_t cells = static_cast<size_t>(r + 1) * static_cast<size_t>(r + 2) / 2;
    s.records = static_cast<double*>(vmalcp_handler(pool, recordBytes, 0));
    s.xwx = static_cast<double*>(vmalcp_handler(pool, cells * sizeof(double), 0));
    s.beta = static_cast<double*>(vmalcp_handler(pool, static_cast<size_t>(r + 1) * sizeof(double), 0));
    s.work = static_cast<double*>(vmalcp_handler(pool, static_cast<size_t>(r + 1) * sizeof(double), 0));
    if (s.records == nullptr || s.xwx == nullptr || s.beta == nullptr || s.work == nullptr) return noMemory(ctl);
    std::memset(s.xwx, 0, cells * sizeof(double));
    s.m = fillRecords(ctl, row, &s, p, columns, v);
    s.phiMin = -1.0 / (tMax - 1.0);
    s.phi = 0.0;
    s.previous = 0.0001 * -2.0;

    const int32_t status = checkEstimate(ctl, s, WilliamsIterate(&s, ctl->maxIter));
    if (status != 0) return status;
    sr->constant = s.phi;
    return 0;
}
