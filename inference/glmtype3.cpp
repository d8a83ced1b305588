// The GLM set-up of a BY group for Type 3 tests and CONTRAST statements: the contrast model
// gets one intercept column per intercept, and the Hermite matrix H = A^- A of the information
// matrix at the intercept-only start tells which linear functions are estimable. Also the
// Wald computation of hypothesis rows that the Type 3, CONTRAST and TEST printers share.
#include <cmath>
#include <cstring>
#include <vector>

#include "core/parmvector.h"
#include "design/levalloc.h"
#include "design/levhyp.h"
#include "design/levmodel.h"
#include "fit/analysis.h"
#include "fit/fit.h"
#include "host/hostcalls.h"
#include "inference/analysis_steps.h"
#include "inference/hypothesis.h"
#include "numerics/numerics.h"

namespace {

constexpr double kEps = 1.110223024625157e-16;
constexpr double kZeta = 1e-08;

// Widens the intercept effect of the contrast model to k columns; later effects move along.
void ModifyInterceptTerm(LevModel* model, int32_t k) {
    if (k < 2 || model->nEffects == 0) return;
    model->nColumns += k - 1;
    model->effects[0].nColumns = k;
    for (int32_t e = 1; e < model->nEffects; e++)
        model->effects[e].firstColumn = model->effects[e - 1].firstColumn + model->effects[e - 1].nColumns;
}

}  // namespace

void hermite(LogiControl* ctl, int32_t n, double* H, int16_t* marks) {
    const FitDims d = fitDims(ctl);
    std::vector<double> b(static_cast<size_t>(n), 0.0);
    const double total = ctl->levelWeight[d.k + 1];
    double cumulative = 0.0;
    for (int32_t j = 0; j < d.k && j < n; j++) {
        cumulative += ctl->levelWeight[j];
        double c = total > 0.0 ? cumulative / total : 0.5;
        if (std::fabs(c - 1.0) <= kEps * 1000) c = 0.9999;
        else if (c < kEps * 1000) c = 0.0001;
        b[static_cast<size_t>(j)] = linkfn(ctl->link, c);
    }
    if (ctl->noInt && n > 0) b[0] = 0.0;
    std::vector<double> A(static_cast<size_t>(borderedSize(n)), 0.0);
    logiscp(ctl, b.data(), A.data());

    // [A ; A] of order 2n swept on the first n pivots: the lower-left block becomes A A^-.
    const int32_t m = 2 * n;
    std::vector<double> P(static_cast<size_t>(m) * static_cast<size_t>(m + 1) / 2, 0.0);
    for (int32_t i = 0; i < n; i++)
        for (int32_t j = 0; j < n; j++) {
            const double a = A[static_cast<size_t>(packedIndex(i, j))];
            if (j <= i) P[static_cast<size_t>(packedIndex(i, j))] = a;
            P[static_cast<size_t>(packedIndex(n + i, j))] = a;
        }
    std::vector<char> status(static_cast<size_t>(m), NOT_SWEPT);
    std::vector<double> work(static_cast<size_t>(m));
    for (int32_t i = ctl->noInt ? 1 : 0; i < n; i++)
        zsweep(P.data(), i, m, status.data(), work.data(), 1e-12 * A[static_cast<size_t>(diagonalAt(i))]);
    // H = (A A^-)' = A^- A; the rows of unswept pivots are those of the zero rows of A^-.
    for (int32_t i = 0; i < n; i++) {
        marks[i] = status[static_cast<size_t>(i)] == SWEPT ? 1 : 0;
        for (int32_t j = 0; j < n; j++)
            H[static_cast<size_t>(i) * static_cast<size_t>(n) + j] =
                marks[i] ? P[static_cast<size_t>(packedIndex(n + j, i))] : 0.0;
    }
}

// Per BY group after the data are read: widen the contrast model's intercept effect and make
// the Hermite block.
void logit3m(LogiControl* ctl) {
    ctl->hermiteBlock = nullptr;
    LevModel* model = ctl->fullModel;
    if (model == nullptr || ctl->levelWeight == nullptr) return;
    const FitDims d = fitDims(ctl);
    if (d.k >= 2) {
        if (ctl->glmCoding) model->flags = static_cast<uint8_t>(model->flags | LEV_NO_INTERCEPT);
        ModifyInterceptTerm(model, d.k);
    }
    const int32_t n = model->nColumns;
    if (n != d.n || n <= 0) return;
    AllocatorObject* pool = ctl->byPool != nullptr ? ctl->byPool : ctl->poolB;
    HermiteBlock* h = levNew<HermiteBlock>(pool, 1);
    const size_t nn = static_cast<size_t>(n) * static_cast<size_t>(n);
    h->model = model;
    h->n = n;
    h->H = levNew<double>(pool, 2 * nn);
    h->saved = h->H + nn;
    h->marks = levNew<int16_t>(pool, 2 * static_cast<size_t>(n));
    h->savedMarks = h->marks + n;
    h->zeta = kZeta;
    h->byGroup = ctl->byGroupNumber;
    hermite(ctl, n, h->saved, h->savedMarks);
    RestoreHermite(h);
    ctl->hermiteBlock = h;
}

HermiteBlock* groupHermite(const LogiControl* ctl) {
    HermiteBlock* h = ctl->hermiteBlock;
    return h != nullptr && h->byGroup == ctl->byGroupNumber ? h : nullptr;
}

void dropInestimable(const LogiControl* ctl, double* L, int32_t r) {
    const int32_t n = fitDims(ctl).n;
    for (int32_t a = 0; a < r; a++)
        for (int32_t j = 0; j < n; j++)
            if (ctl->sweepResult[j] != SWEPT) L[static_cast<size_t>(a) * static_cast<size_t>(n) + j] = 0.0;
}

void hypothesisMatrix(const LogiControl* ctl, const double* L, int32_t r, const double* h,
                      double* M) {
    const int32_t n = fitDims(ctl).n;
    const double* V = ctl->covariance;
    std::memset(M, 0, sizeof(double) * static_cast<size_t>(borderedSize(r)));
    std::vector<double> LV(static_cast<size_t>(n));
    for (int32_t a = 0; a < r; a++) {
        const double* la = L + static_cast<size_t>(a) * static_cast<size_t>(n);
        for (int32_t j = 0; j < n; j++) {
            double s = 0.0;
            for (int32_t i = 0; i < n; i++)
                if (la[i] != 0.0) s += la[i] * V[packedIndex(i, j)];
            LV[static_cast<size_t>(j)] = s;
        }
        for (int32_t c = 0; c <= a; c++)
            M[packedIndex(a, c)] = zinner(n, LV.data(), 1, L + static_cast<size_t>(c) * static_cast<size_t>(n), 1);
        M[gradientAt(r) + a] = zinner(n, la, 1, ctl->beta, 1) + (h != nullptr ? h[a] : 0.0);
    }
}

int32_t sweepHypothesis(double* M, int32_t r, double factor, char* status, double* work,
                        double* chiSq) {
    std::vector<double> diagonal(static_cast<size_t>(r));
    for (int32_t i = 0; i < r; i++) diagonal[static_cast<size_t>(i)] = M[diagonalAt(i)];
    std::memset(status, NOT_SWEPT, static_cast<size_t>(r) + 1);
    int32_t rank = 0;
    for (int32_t i = 0; i < r; i++)
        rank += zsweep(M, i, r + 1, status, work, factor * diagonal[static_cast<size_t>(i)]);
    const double corner = -M[cornerAt(r)];
    *chiSq = corner == 0.0 ? 0.0 : corner;
    return rank;
}
