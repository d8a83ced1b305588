// The objective of the fit: one pass over the BY group's analysis records at a parameter
// vector gives −2 log L alone (logilrt) or together with the information matrix and the
// gradient of log L in a BorderedInfo (logiscp and its variants).
//
// Model: P(Y ≤ level j) = F(α_j + η), η = offset + x′β, with F the cdf of the link; response
// level r (0-based) has probability π_{r+1} = F(α_{r+1} + η) − F(α_r + η) (F(α_0 + η) = 0,
// F(α_{k+1} + η) = 1). Every pass adds w · (−log π_{r+1}) to S and stores 2S.
//
// Each record's design vector v = (intercept part, x) is built explicitly in the pass's own
// work area; a record with zero weight is read but adds nothing (its −log π may be infinite,
// and 0 · ∞ must not reach the sums). The passes run over blocks of records (blockpass.h): a
// block's slot holds its share of the BorderedInfo, then S, so the sums do not depend on the
// number of threads.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/records.h"
#include "fit/blockpass.h"
#include "fit/fit.h"
#include "host/hostcalls.h"
#include "numerics/numerics.h"
#include "numerics/packed.h"

namespace {

constexpr double EXP_CAP_EXPONENT = 308.0;                  // exp of more is capped
constexpr double BIG = NUM_BIG_SCALE;                       // 1.3407807929943e154
constexpr double ORDINAL_CAP = 0.75 * NUM_EXP_LIMIT;       // 532.3370346700425

typedef int (*LinkDerivativeFn)(int mode, double* x, void* unused, double* out);

// The derivative routine of the run's link.
LinkDerivativeFn passDerivativeFn(const LogiControl* ctl) {
    switch (ctl->link) {
    case LINK_NORMIT: return zprbwnm;
    case LINK_CLOGLOG: return zprbwwb;
    default: return zprbwlg;
    }
}


// The design vector of a binary record: 1 for the intercept, then the design row.
inline void binaryDesignVector(double* v, const double* rec, int32_t p) {
    v[0] = 1.0;
    std::memcpy(v + 1, rec, static_cast<size_t>(p) * sizeof(double));
}


}  // namespace

LinkLikelihoodFn logiActiveLinkFn(const LogiControl* ctl) {
    return ctl->linkFn != nullptr ? ctl->linkFn : logiLinkFn(ctl->link);
}

double logiRecordEta(const AnalysisRecord& L, const double* rec, const double* slopes) {
    double eta = L.offsetAt >= 0 ? rec[L.offsetAt] : 0.0;
    for (int32_t j = 0; j < L.p; j++) eta += rec[j] * slopes[j];
    return eta;
}

int32_t logiLevelArgument(const double* b, int32_t k, int32_t r, double eta, double x[2]) {
    if (r == 0 || r == k) {
        x[0] = b[r == 0 ? 0 : k - 1] + eta;
        x[1] = 0.0;
        return r == 0 ? -2 : -1;
    }
    x[0] = (b[r - 1] + b[r]) * 0.5 + eta;
    x[1] = (b[r] - b[r - 1]) * 0.5;
    return -3;
}

double logiLevelPiece(LinkLikelihoodFn fn, const double* b, int32_t k, int32_t r, double eta) {
    double x[2], out = 0.0;
    fn(logiLevelArgument(b, k, r, eta, x), x, nullptr, &out);
    return out;
}

void logiPassLevels(PassLevels* levels, LinkLikelihoodFn fn, const double* b, int32_t k) {
    levels->fn = fn;
    levels->b = b;
    levels->k = k;
    levels->logit = fn == zprbllg;
    levels->intervals.clear();
    levels->centres.clear();
    if (!levels->logit) return;
    double x[2];
    for (int32_t r = 1; r < k; r++) {
        logiLevelArgument(b, k, r, 0.0, x);   // the piece reads the centre's magnitude only
        levels->centres.push_back(x[0]);
        levels->intervals.push_back(logisticInterval(x[1]));
    }
}

double logiFirstLevelProbability(LinkLikelihoodFn fn, const AnalysisRecord& L, const double* rec,
                                 const double* b, int32_t k) {
    return std::exp(-logiLevelPiece(fn, b, k, 0, logiRecordEta(L, rec, b + k)));
}

namespace {

// What the record routines of a pass read.
struct PassContext {
    const double* b;
    FitDims d;
    LinkLikelihoodFn fn;
    LinkDerivativeFn D;
    int64_t sumAt;        // where S stands in a slot
    int64_t slopeAt;      // the ordinal pass's slope block in a slot
    PassLevels levels;    // the level pieces at b
};

// What a data pass needs: the estimates, dimensions, link routines and where its sums go.
PassContext passContext(const LogiControl* ctl, const double* b, int64_t sumAt) {
    PassContext c{};
    c.b = b;
    c.d = fitDims(ctl);
    c.fn = logiActiveLinkFn(ctl);
    c.D = passDerivativeFn(ctl);
    c.sumAt = sumAt;
    c.slopeAt = borderedSize(c.d.n);
    logiPassLevels(&c.levels, c.fn, b, c.d.k);
    return c;
}

// Runs the pass; the BorderedInfo goes to A (when given) and 2S to the control block.
int32_t runPass(LogiControl* ctl, const PassContext& c, int64_t slotSize, int64_t workSize, PassRecordFn add,
                PassBlockEndFn end, double* A) {
    std::vector<double> total(static_cast<size_t>(slotSize));
    int32_t status = logiBlockPass(ctl, c.b, slotSize, workSize, add, &c, total.data(), false, end);
    if (A != nullptr) std::memcpy(A, total.data(), static_cast<size_t>(borderedSize(c.d.n)) * sizeof(double));
    ctl->neg2LogL = 2.0 * total[static_cast<size_t>(c.sumAt)];
    return status;
}

// Adds a record's weighted log-likelihood piece.
void likelihoodRecord(const void* context, const PassRecord& s, double* slot, double*) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    slot[0] += s.w * logiPassLevelPiece(c.levels, s.r, s.eta);
}

// Rank-one terms waiting in a work area to be added to a PackedMatrix of order m: their count,
// RANK_ONE_BATCH factors, then as many vectors of m doubles. They are added in record order
// (addRankOnes), a full batch at a time and the rest at the end of the block: the same doubles
// as one rank-one update a record, for a matrix that nothing else adds to.
int64_t waitingTermsSize(int32_t m) { return 1 + RANK_ONE_BATCH + static_cast<int64_t>(RANK_ONE_BATCH) * m; }

// Where the next term's vector goes.
double* nextTermVector(int32_t m, double* terms) {
    return terms + 1 + RANK_ONE_BATCH + static_cast<int64_t>(terms[0]) * m;
}

// Adds the waiting terms to P.
void addWaitingTerms(int32_t m, double* terms, double* P) {
    const int32_t count = static_cast<int32_t>(terms[0]);
    if (count > 0) addRankOnes(m, count, terms + 1, terms + 1 + RANK_ONE_BATCH, m, P);
    terms[0] = 0.0;
}

// The term alpha·v v′, v already at nextTermVector, joins the waiting ones; a full batch is added.
void waitTerm(int32_t m, double* terms, double alpha, double* P) {
    const int32_t count = static_cast<int32_t>(terms[0]);
    terms[1 + count] = alpha;
    terms[0] = count + 1;
    if (count + 1 == RANK_ONE_BATCH) addWaitingTerms(m, terms, P);
}

// Binary logit: expected and observed information coincide, w F(1 − F) v v′. Work area: the
// information's waiting terms.
void logitRecord(const void* context, const PassRecord& s, double* A, double* terms) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    const int32_t n = c.d.n;
    double* g = A + gradientAt(n);
    double t, F, Fc, L, eta = c.b[0] + s.eta;
    // F = 1/(1 + e^−η) and 1 − F from an exponential of a non-positive argument.
    if (eta > 0.0) {
        t = std::exp(-eta);
        F = 1.0 / (1.0 + t);
        Fc = t / (1.0 + t);
        L = std::log1p(t);
    } else {
        t = std::exp(eta);
        Fc = 1.0 / (1.0 + t);
        F = t / (1.0 + t);
        L = std::log1p(t);
    }
    double* v = nextTermVector(n, terms);
    binaryDesignVector(v, s.rec, c.d.p);
    if (s.r == 0) {
        addScaledRow(g, s.w * Fc, v, n);
        A[c.sumAt] += s.w * (eta > 0.0 ? L : L - eta);
    } else {
        addScaledRow(g, -s.w * F, v, n);
        A[c.sumAt] += s.w * (eta > 0.0 ? L + eta : L);
    }
    waitTerm(n, terms, s.w * F * Fc, A);
}

// Binary normit or cloglog, expected information f²/(F(1 − F)) from the three link pieces.
// Work area: the information's waiting terms.
void binaryRecord(const void* context, const PassRecord& s, double* A, double* terms) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    const int32_t n = c.d.n;
    double* g = A + gradientAt(n);
    double x[2] = {c.b[0] + s.eta, 0.0};
    double a = 0.0, u = 0.0, l = 0.0;
    c.fn(0, x, nullptr, &a);
    c.fn(-1, x, nullptr, &u);
    c.fn(-2, x, nullptr, &l);
    double A1 = l - a;   // log(f / F)
    double B1 = u - a;   // log(f / (1 − F))
    // Written so that a NaN exponent takes the cap, as an overflowing one does.
    double weight = A1 + B1 <= EXP_CAP_EXPONENT ? std::exp(A1 + B1) : BIG;
    double multiplier;
    if (s.r == 0) multiplier = A1 <= EXP_CAP_EXPONENT ? std::exp(A1) : BIG;
    else multiplier = B1 <= EXP_CAP_EXPONENT ? -std::exp(B1) : -BIG;
    double* v = nextTermVector(n, terms);
    binaryDesignVector(v, s.rec, c.d.p);
    addScaledRow(g, s.w * multiplier, v, n);
    A[c.sumAt] += s.w * (s.r == 0 ? l : u);
    waitTerm(n, terms, s.w * weight, A);
}

// The weight over a level's probability, w·exp(out) for out = −log π, capped at w·exp(T).
inline double weightedReciprocal(double w, double out) {
    const double cap = std::exp(ORDINAL_CAP);
    return w * (out >= ORDINAL_CAP ? cap : std::exp(out));
}

// The cumulative pass's values of one record at the levels: f[1 .. k] the densities at
// α_j + η, u[1 .. k+1] the weight over each level's probability; returns −log π of the
// observed level.
double cumulativeLevels(const PassContext& c, const PassRecord& s, double* f, double* u) {
    const int32_t k = c.d.k;
    double arg[2], out = 0.0, observedOut = 0.0;
    for (int32_t j = 1; j <= k; j++) {
        arg[0] = c.b[j - 1] + s.eta;
        c.fn(0, arg, nullptr, &out);
        f[j] = std::exp(-out);
    }
    for (int32_t j = 1; j <= k + 1; j++) {
        out = logiPassLevelPiece(c.levels, j - 1, s.eta);   // level j − 1
        if (j == s.r + 1) observedOut = out;
        u[j] = weightedReciprocal(s.w, out);
    }
    return observedOut;
}

// The same under the logit link: one l = log(1 + e^−|t|) at each α_j + η gives the density
// there and the tail of the first or last level, the middle levels come from the pass's
// intervals. l: k + 2 doubles of work.
double cumulativeLogitLevels(const PassContext& c, const PassRecord& s, double* f, double* u, double* l) {
    const int32_t k = c.d.k;
    for (int32_t j = 1; j <= k; j++) {
        const double t = c.b[j - 1] + s.eta;
        l[j] = logisticTailLog(t);
        f[j] = std::exp(-logisticDensityPiece(t, l[j]));
    }
    double observedOut = 0.0;
    for (int32_t j = 1; j <= k + 1; j++) {
        double out;
        if (j == 1) out = logisticLowerPiece(c.b[0] + s.eta, l[1]);
        else if (j == k + 1) out = logisticUpperPiece(c.b[k - 1] + s.eta, l[k]);
        else out = logiPassLevelPiece(c.levels, j - 1, s.eta);
        if (j == s.r + 1) observedOut = out;
        u[j] = weightedReciprocal(s.w, out);
    }
    return observedOut;
}

// The cumulative pass's work area: f[0 .. k+1] (f[0] = f[k+1] = 0), u[1 .. k+1], C[1 .. k],
// k + 2 doubles for the logit link's pieces, then the slope block's waiting terms.
int64_t cumulativeWorkSize(const FitDims& d) { return 4 * (d.k + 2) + waitingTermsSize(d.p); }
double* slopeTerms(const FitDims& d, double* work) { return work + 4 * (d.k + 2); }

// The end of a block of the cumulative pass: the slope terms still waiting.
void cumulativeBlockEnd(const void* context, double* A, double* work) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    addWaitingTerms(c.d.p, slopeTerms(c.d, work), A + c.slopeAt);
}

// The end of a block of a binary expected-information pass: the information terms still waiting.
void binaryBlockEnd(const void* context, double* A, double* work) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    addWaitingTerms(c.d.n, work, A);
}

// Cumulative model (k ≥ 2), expected information: a tridiagonal intercept block, cross terms
// per intercept, and the slope block accumulated apart as one rank-one term per record (a
// batch of them at a time).
NUM_VECTOR_CLONES
void cumulativeRecord(const void* context, const PassRecord& s, double* A, double* work) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    const int32_t k = c.d.k, p = c.d.p, n = c.d.n;
    double* f = work;
    double* u = f + (k + 2);
    double* C = u + (k + 2);
    double* slopeBlock = A + c.slopeAt;
    double* g = A + gradientAt(n);
    const double w = s.w;
    const double* x = s.rec;
    const double observedOut = logiPassLevelsShared(c.levels) ? cumulativeLogitLevels(c, s, f, u, C + (k + 2))
                                                      : cumulativeLevels(c, s, f, u);
    double sumC = 0.0;
    for (int32_t j = 1; j <= k; j++) {
        A[diagonalAt(j - 1)] += (u[j] + u[j + 1]) * f[j] * f[j];
        if (j >= 2) A[packedIndex(j - 1, j - 2)] -= u[j] * f[j] * f[j - 1];
        C[j] = f[j] * ((f[j] - f[j - 1]) * u[j] - (f[j + 1] - f[j]) * u[j + 1]);
        sumC += C[j];
    }
    for (int32_t i = 0; i < p; i++) addScaledRow(A + packedIndex(k + i, 0), x[i], C + 1, k);
    double* terms = slopeTerms(c.d, work);
    std::memcpy(nextTermVector(p, terms), x, static_cast<size_t>(p) * sizeof(double));
    waitTerm(p, terms, sumC, slopeBlock);
    const int32_t r = s.r;
    double slopeFactor;
    if (r == 0) {
        g[0] += f[1] * u[1];
        slopeFactor = f[1] * u[1];
    } else if (r == k) {
        g[k - 1] -= f[k] * u[k + 1];
        slopeFactor = -f[k] * u[k + 1];
    } else {
        g[r - 1] -= f[r] * u[r + 1];
        g[r] += f[r + 1] * u[r + 1];
        slopeFactor = (f[r + 1] - f[r]) * u[r + 1];
    }
    addScaledRow(g + k, slopeFactor, x, p);
    A[c.sumAt] += w * observedOut;
}

// Observed information (TECHNIQUE=NEWTON), any k: the second derivatives of −log π from the
// link's derivative routine, by the chain rule through centre and half-width for a middle level.
// Work area: the design vector, whose intercept part is zero between records.
void observedRecord(const void* context, const PassRecord& s, double* A, double* v) {
    const PassContext& c = *static_cast<const PassContext*>(context);
    const int32_t k = c.d.k, p = c.d.p, n = c.d.n;
    double* g = A + gradientAt(n);
    const double w = s.w;
    const int32_t r = s.r;
    std::memcpy(v + k, s.rec, static_cast<size_t>(p) * sizeof(double));
    double arg[2], out = 0.0, der[5] = {0, 0, 0, 0, 0};
    const int32_t mode = logiLevelArgument(c.b, k, r, s.eta, arg);
    c.fn(mode, arg, nullptr, &out);
    c.D(mode, arg, nullptr, der);
    if (mode != -3) {
        const int32_t at = r == 0 ? 0 : k - 1;
        v[at] = 1.0;
        zscp(n, w * der[1], v, A);
        addScaledRow(g, -w * der[0], v, n);
        v[at] = 0.0;
    } else {
        const double Dc = w * der[0], Dcc = w * der[1], Dh = w * der[2], Dch = w * der[3],
                     Dhh = w * der[4];
        const int32_t lo = r - 1, hi = r;   // positions of α_r and α_{r+1}
        g[lo] -= 0.5 * (Dc - Dh);
        g[hi] -= 0.5 * (Dc + Dh);
        addScaledRow(g + k, -Dc, v + k, p);
        zscp(n, Dcc, v, A);   // the intercept part of v is zero: the slope block only
        for (int32_t i = 0; i < p; i++) {
            double* row = A + packedIndex(k + i, 0);
            row[lo] += v[k + i] * 0.5 * (Dcc - Dch);
            row[hi] += v[k + i] * 0.5 * (Dcc + Dch);
        }
        A[diagonalAt(lo)] += 0.25 * (Dcc + Dhh) - 0.5 * Dch;
        A[packedIndex(hi, lo)] += 0.25 * (Dcc - Dhh);
        A[diagonalAt(hi)] += 0.25 * (Dcc + Dhh) + 0.5 * Dch;
    }
    A[c.sumAt] += w * out;
}

// The slot of a pass with a BorderedInfo: the matrix, then S. A binary expected-information
// pass keeps its information terms waiting (end), the observed one works on the design vector.
int32_t borderedPass(LogiControl* ctl, const double* b, double* A, PassRecordFn add, PassBlockEndFn end) {
    const int32_t n = fitDims(ctl).n;
    PassContext c = passContext(ctl, b, borderedSize(n));
    return runPass(ctl, c, borderedSize(n) + 1, end != nullptr ? waitingTermsSize(n) : n + 1, add, end, A);
}

}  // namespace

// −2 log L at b.
int32_t logilrt(LogiControl* ctl, const double* b) {
    PassContext c = passContext(ctl, b, 0);
    return runPass(ctl, c, 1, 1, likelihoodRecord, nullptr, nullptr);
}

// The information pass of the fit: Newton's observed information, else the expected one.
int32_t logiscp(LogiControl* ctl, const double* b, double* A) {
    if (ctl->newton) return sscp3(ctl, b, A);
    return logisc0(ctl, b, A);
}

// The expected-information pass whatever the technique.
int32_t logisc0(LogiControl* ctl, const double* b, double* A) {
    if (ctl->nIntercepts > 1) return sscp2(ctl, b, A);
    if (ctl->link == LINK_LOGIT) return sscp0(ctl, b, A);
    return sscp1(ctl, b, A);
}

// Binary logit.
int32_t sscp0(LogiControl* ctl, const double* b, double* A) { return borderedPass(ctl, b, A, logitRecord, binaryBlockEnd); }

// Binary normit or cloglog.
int32_t sscp1(LogiControl* ctl, const double* b, double* A) { return borderedPass(ctl, b, A, binaryRecord, binaryBlockEnd); }

// Cumulative model, expected information: the slot holds the BorderedInfo, the slope block,
// then S; the slope block is added into the matrix at the end.
int32_t sscp2(LogiControl* ctl, const double* b, double* A) {
    const FitDims d = fitDims(ctl);
    const int32_t k = d.k, p = d.p;
    const int64_t slopeSize = static_cast<int64_t>(p) * (p + 1) / 2;
    PassContext c = passContext(ctl, b, borderedSize(d.n) + slopeSize);
    std::vector<double> total(static_cast<size_t>(c.sumAt + 1));
    int32_t status = logiBlockPass(ctl, b, c.sumAt + 1, cumulativeWorkSize(d), cumulativeRecord, &c,
                                   total.data(), false, cumulativeBlockEnd);
    std::memcpy(A, total.data(), static_cast<size_t>(borderedSize(d.n)) * sizeof(double));
    const double* slopeBlock = total.data() + c.slopeAt;
    for (int32_t i = 0; i < p; i++) {
        double* row = A + packedIndex(k + i, k);
        const double* from = slopeBlock + packedIndex(i, 0);
        for (int32_t j = 0; j <= i; j++) row[j] += from[j];
    }
    ctl->neg2LogL = 2.0 * total[static_cast<size_t>(c.sumAt)];
    return status;
}

// Observed information (TECHNIQUE=NEWTON), any k.
int32_t sscp3(LogiControl* ctl, const double* b, double* A) { return borderedPass(ctl, b, A, observedRecord, nullptr); }
