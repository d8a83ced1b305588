// The hypothesis library on small hand-built GLM-coded models: effect containment, the Type 3
// rows that zlevss forms from the Hermite matrix, the estimability check and the CONTRAST
// fill-in into a containing effect with an unobserved cell.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/requests.h"
#include "design/levalloc.h"
#include "design/levhyp.h"
#include "design/levmodel.h"
#include "host/hostcalls.h"
#include "inference/hypothesis.h"

namespace {

// A GLM-coded model of an intercept, A and B (two levels each) and A*B over the given cells
// of A*B (pairs of level indices), built by hand.
struct TwoByTwo {
    std::vector<int32_t> classA{0}, classB{1}, classAB{0, 1};
    std::vector<int32_t> cellsA{0, 1}, cellsB{0, 1}, cellsAB;
    std::vector<int32_t> contX{0};
    std::vector<LevEffect> effects;
    LevModel model{};
    char names[4][12] = {"Intercept", "A", "B", "A*B"};

    explicit TwoByTwo(const std::vector<int32_t>& abCells) : cellsAB(abCells) {
        effects.resize(4);
        const int32_t ab = static_cast<int32_t>(abCells.size() / 2);
        effects[0] = LevEffect{names[0], 0, 1, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 1, nullptr, nullptr};
        effects[1] = LevEffect{names[1], 1, 2, 0, nullptr, 1, classA.data(), 0, nullptr, 1, classA.data(), 2, cellsA.data(), nullptr};
        effects[2] = LevEffect{names[2], 3, 2, 0, nullptr, 1, classB.data(), 0, nullptr, 1, classB.data(), 2, cellsB.data(), nullptr};
        effects[3] = LevEffect{names[3], 5, ab, 0, nullptr, 2, classAB.data(), 0, nullptr, 2, classAB.data(), ab, cellsAB.data(), nullptr};
        model.nColumns = 5 + ab;
        model.nEffects = 4;
        model.effects = effects.data();
    }
};

// The Hermite matrix H = G A of A = X'WX for one weighted row per A*B cell, G the inverse of
// A on the first columns that are independent of their predecessors (zero elsewhere).
HermiteBlock* hermiteOf(TwoByTwo& m, const std::vector<double>& weights, AllocatorObject* pool) {
    const int32_t n = m.model.nColumns;
    std::vector<double> A(static_cast<size_t>(n * n), 0.0);
    for (size_t c = 0; c < weights.size(); c++) {
        std::vector<double> x(static_cast<size_t>(n), 0.0);
        const int32_t a = m.cellsAB[2 * c], b = m.cellsAB[2 * c + 1];
        x[0] = 1;
        x[static_cast<size_t>(1 + a)] = 1;
        x[static_cast<size_t>(3 + b)] = 1;
        x[5 + c] = 1;
        for (int32_t i = 0; i < n; i++)
            for (int32_t j = 0; j < n; j++) A[static_cast<size_t>(i * n + j)] += weights[c] * x[static_cast<size_t>(i)] * x[static_cast<size_t>(j)];
    }
    // Independent columns by Gram-Schmidt, then Gauss-Jordan inversion of A on them.
    std::vector<int32_t> S;
    std::vector<std::vector<double>> basis;
    for (int32_t j = 0; j < n; j++) {
        std::vector<double> v(static_cast<size_t>(n));
        for (int32_t i = 0; i < n; i++) v[static_cast<size_t>(i)] = A[static_cast<size_t>(i * n + j)];
        for (const auto& q : basis) {
            double d = 0;
            for (int32_t i = 0; i < n; i++) d += q[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
            for (int32_t i = 0; i < n; i++) v[static_cast<size_t>(i)] -= d * q[static_cast<size_t>(i)];
        }
        double norm = 0;
        for (double e : v) norm += e * e;
        if (std::sqrt(norm) < 1e-9) continue;
        for (double& e : v) e /= std::sqrt(norm);
        basis.push_back(v);
        S.push_back(j);
    }
    const int32_t s = static_cast<int32_t>(S.size());
    std::vector<double> M(static_cast<size_t>(s * 2 * s), 0.0);
    for (int32_t i = 0; i < s; i++) {
        for (int32_t j = 0; j < s; j++) M[static_cast<size_t>(i * 2 * s + j)] = A[static_cast<size_t>(S[static_cast<size_t>(i)] * n + S[static_cast<size_t>(j)])];
        M[static_cast<size_t>(i * 2 * s + s + i)] = 1;
    }
    for (int32_t c = 0; c < s; c++) {
        int32_t p = c;
        for (int32_t r = c + 1; r < s; r++)
            if (std::fabs(M[static_cast<size_t>(r * 2 * s + c)]) > std::fabs(M[static_cast<size_t>(p * 2 * s + c)])) p = r;
        for (int32_t k = 0; k < 2 * s; k++) std::swap(M[static_cast<size_t>(c * 2 * s + k)], M[static_cast<size_t>(p * 2 * s + k)]);
        const double d = M[static_cast<size_t>(c * 2 * s + c)];
        for (int32_t k = 0; k < 2 * s; k++) M[static_cast<size_t>(c * 2 * s + k)] /= d;
        for (int32_t r = 0; r < s; r++) {
            if (r == c) continue;
            const double f = M[static_cast<size_t>(r * 2 * s + c)];
            for (int32_t k = 0; k < 2 * s; k++) M[static_cast<size_t>(r * 2 * s + k)] -= f * M[static_cast<size_t>(c * 2 * s + k)];
        }
    }
    HermiteBlock* h = levNew<HermiteBlock>(pool, 1);
    h->model = &m.model;
    h->n = n;
    h->H = levNew<double>(pool, static_cast<size_t>(2 * n * n));
    h->saved = h->H + n * n;
    h->marks = levNew<int16_t>(pool, static_cast<size_t>(2 * n));
    h->savedMarks = h->marks + n;
    h->zeta = 1e-8;
    for (int32_t a = 0; a < s; a++) {
        const int32_t i = S[static_cast<size_t>(a)];
        h->savedMarks[i] = 1;
        for (int32_t j = 0; j < n; j++) {
            double v = 0;
            for (int32_t b = 0; b < s; b++) v += M[static_cast<size_t>(a * 2 * s + s + b)] * A[static_cast<size_t>(S[static_cast<size_t>(b)] * n + j)];
            h->saved[i * n + j] = v;
        }
    }
    RestoreHermite(h);
    return h;
}

// |cos| of the angle between two vectors.
double alignment(const double* a, const std::vector<double>& b) {
    double ab = 0, aa = 0, bb = 0;
    for (size_t i = 0; i < b.size(); i++) {
        ab += a[i] * b[i];
        aa += a[i] * a[i];
        bb += b[i] * b[i];
    }
    return std::fabs(ab) / std::sqrt(aa * bb);
}

TEST(Zlevefc, ContainmentCodes) {
    TwoByTwo m({0, 0, 0, 1, 1, 0, 1, 1});
    int32_t x = 0;
    LevEffect withX = m.effects[1];
    withX.nCont = 1;
    withX.contVars = &x;
    const struct { const LevEffect* a; const LevEffect* b; int32_t want; } cases[] = {
        {&m.effects[1], &m.effects[3], -1},     // A is contained in A*B
        {&m.effects[3], &m.effects[1], 1},      // A*B contains A
        {&m.effects[0], &m.effects[1], -1},     // the intercept is contained in A
        {&m.effects[1], &m.effects[2], 999},    // A and B
        {&withX, &m.effects[3], 999},           // A*X and A*B: different continuous lists
        {&m.effects[2], &m.effects[2], 0},
    };
    for (const auto& c : cases) EXPECT_EQ(zlevefc(c.a, c.b), c.want) << c.a->name << " " << c.b->name;
}

// Type 3 rows under GLM coding with unequal cell weights: one row per effect (two levels),
// proportional to the balanced contrasts of the cell means whatever the weights.
TEST(Zlevss, Type3RowsOfTwoByTwoAreTheBalancedContrasts) {
    AllocatorObject* pool = levPool();
    TwoByTwo m({0, 0, 0, 1, 1, 0, 1, 1});
    HermiteBlock* h = hermiteOf(m, {1.0, 2.0, 3.0, 5.0}, pool);
    const struct { int32_t effect; std::vector<double> row; } cases[] = {
        {1, {0, 1, -1, 0, 0, 0.5, 0.5, -0.5, -0.5}},
        {2, {0, 0, 0, 1, -1, 0.5, -0.5, 0.5, -0.5}},
        {3, {0, 0, 0, 0, 0, 1, -1, -1, 1}},
    };
    for (const auto& c : cases) {
        RestoreHermite(h);
        HypothesisBlock* b = zlevss(3, c.effect, h, pool);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(b->rows, 1) << c.effect;
        EXPECT_NEAR(alignment(b->L, c.row), 1.0, 1e-10) << c.effect;
    }
    EXPECT_EQ(zlevss(2, 1, h, pool), nullptr);   // only the Type 3 form is provided
    xmpoold(pool);
}

TEST(Zlevcke, MainEffectAloneIsNotEstimableBesideItsInteraction) {
    AllocatorObject* pool = levPool();
    TwoByTwo m({0, 0, 0, 1, 1, 0, 1, 1});
    HermiteBlock* h = hermiteOf(m, {1.0, 1.0, 2.0, 1.0}, pool);
    std::vector<double> L = {0, 1, -1, 0, 0, 0, 0, 0, 0,             // A1 - A2 alone
                             0, 1, -1, 0, 0, 0.5, 0.5, -0.5, -0.5};  // with its fill-in
    HypothesisBlock block{&m.model, 2, L.data()};
    int32_t flags[2] = {-1, -1};
    EXPECT_EQ(zlevcke(&block, h, 1e-4, flags), 1);
    EXPECT_EQ(flags[0], 1);
    EXPECT_EQ(flags[1], 0);
    EXPECT_EQ(zlevcke(&block, nullptr, 1e-4, flags), 2);   // no Hermite block: nothing estimable
    xmpoold(pool);
}

// A row "A 1 -1" with the cell (2, 2) of A*B unobserved: the two A = 1 cells get 1/2 each,
// the one A = 2 cell gets -1; B gets nothing.
TEST(Zlevcon, FillInSpreadsOverTheObservedCells) {
    AllocatorObject* pool = levPool();
    TwoByTwo m({0, 0, 0, 1, 1, 0});
    int16_t index[1] = {0};
    const int16_t valueEnds[1] = {2};
    const double values[2] = {1.0, -1.0};
    int16_t rowEnds[1] = {1};
    ContrastStmt c{};
    c.pool = pool;
    c.nRows = 1;
    c.model = &m.model;
    c.nEntries = 1;
    c.effectIndex = index;
    c.valueEnds = valueEnds;
    c.nValueEnds = 1;
    c.values = values;
    c.nValues = 2;
    c.rowEnds = rowEnds;
    c.glm = 1;
    index[0] = 1;
    HypothesisBlock* b = zlevcon(&c);
    ASSERT_NE(b, nullptr);
    const double want[8] = {0, 1, -1, 0, 0, 0.5, 0.5, -1};
    for (int32_t j = 0; j < 8; j++) EXPECT_DOUBLE_EQ(b->L[j], want[j]) << j;
    index[0] = 9;   // no such effect
    EXPECT_EQ(zlevcon(&c), nullptr);
    xmpoold(pool);
}

}  // namespace
