// The least-squares service on a hand-built continuous design with a dependent column,
// against weighted normal equations solved in the test.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "design/levalloc.h"
#include "design/levls.h"
#include "design/levmodel.h"
#include "design/levreg.h"
#include "host/hostcalls.h"
#include "numerics/packed.h"

namespace {

// Observations: x1, x2, weight, y; x3 = x1 + 2 x2 is a linear combination.
const double kData[][4] = {
    {1.0, 2.0, 1.0, 3.1}, {2.0, 1.0, 2.0, 2.9}, {3.0, 4.0, 1.0, 7.2}, {4.0, 3.0, 0.5, 6.8},
    {5.0, 1.0, 1.5, 5.1}, {6.0, 5.0, 1.0, 11.3}, {7.0, 2.0, 2.5, 8.0}, {0.5, 0.0, 1.0, 0.9},
};
constexpr int32_t kRows = sizeof kData / sizeof kData[0];
// Row position shared by the three callbacks below. It rests at -1 because nextRow advances before
// it tests, so the first call lands on row 0.
int32_t cursor = -1;
int32_t passes = 0;

// Rewinds to before the first row and counts the pass, which lets the test tell a cached answer
// from a new read of the data.
int32_t initRows(LevRegRequest*) {
    cursor = -1;
    passes++;
    return 0;
}
int32_t nextRow(LevRegRequest*) { return ++cursor < kRows ? 1 : 0; }
// Fills one output per letter of kinds, d[i] belonging to kinds[i]; a letter not handled here
// leaves its output untouched. It reads the row at cursor, so nextRow must have returned 1 first.
int32_t rowValues(LevRegRequest*, const char* kinds, void** d) {
    const double* r = kData[cursor];
    for (int32_t i = 0; kinds[i] != '\0'; i++) {
        double* out = static_cast<double*>(d[i]);
        if (kinds[i] == 'z') {
            out[0] = r[0];
            out[1] = r[1];
            // Computed from the same row, so the third continuous column adds no information to
            // the first two.
            out[2] = r[0] + 2.0 * r[1];
        } else if (kinds[i] == 'w') {
            out[0] = r[2];
        } else if (kinds[i] == 'y') {
            out[0] = r[3];
        }
    }
    return 1;
}

// A request over four one-column effects, wired by hand instead of through the model builder. The
// model and request point into this object's own members, so it must not be copied or moved while
// in use.
struct Design {
    LevVar cont[3]{};
    int32_t v0 = 0, v1 = 1, v2 = 2;
    char names[4][10] = {"Intercept", "x1", "x2", "x3"};
    LevEffect effects[4]{};
    LevEffectValue values[4]{};
    LevModel model{};
    double contValues[3]{};
    char formatted[16]{};
    LevVar weight{};
    LevRegRequest request{};

    Design() {
        // The intercept has no variable list; each other effect points to a single index into
        // cont.
        int32_t* vars[4] = {nullptr, &v0, &v1, &v2};
        for (int32_t e = 0; e < 4; e++) {
            effects[e].name = names[e];
            effects[e].firstColumn = e;
            effects[e].nColumns = 1;
            effects[e].nCont = e == 0 ? 0 : 1;
            effects[e].contVars = vars[e];
            effects[e].nCells = 1;
        }
        model.nColumns = 4;
        model.flags = LEV_FULL_RANK | LEV_RAW_CONT;
        model.nCont = 3;
        model.contVars = cont;
        model.nEffects = 4;
        model.effects = effects;
        model.effectValues = values;
        request.model = &model;
        request.nResponse = 1;
        request.weightVar = &weight;
        request.contValues = contValues;
        request.formattedValues = formatted;
        request.GetInit = initRows;
        request.GetNext = nextRow;
        request.GetVals = rowValues;
    }
};

// Weighted least squares of y on (1, x1, x2) by the normal equations (Gauss-Jordan).
std::vector<double> referenceBeta() {
    // Augmented matrix: the weighted cross-products of (1, x1, x2) in columns 0 to 2, those with y
    // in column 3. x3 is left out because it would make the system singular.
    double A[3][4] = {};
    for (const auto& r : kData) {
        const double x[3] = {1.0, r[0], r[1]};
        for (int i = 0; i < 3; i++) {
            for (int j = 0; j < 3; j++) A[i][j] += r[2] * x[i] * x[j];
            A[i][3] += r[2] * x[i] * r[3];
        }
    }
    // No row exchanges are needed: the weights are positive and the three columns independent, so
    // each pivot is positive.
    for (int c = 0; c < 3; c++) {
        const double d = A[c][c];
        for (int k = 0; k < 4; k++) A[c][k] /= d;
        for (int r = 0; r < 3; r++) {
            if (r == c) continue;
            // Saved before the loop, which overwrites A[r][c] with 0 at k = c.
            const double f = A[r][c];
            for (int k = 0; k < 4; k++) A[r][k] -= f * A[c][k];
        }
    }
    return {A[0][3], A[1][3], A[2][3]};
}

TEST(LeastSquaresService, DependentColumnCoefficientsAndTests) {
    Design d;
    LevLsBlock block{};
    block.q = 1;
    block.pool = levPool();
    // The counter is file-wide, so it is cleared before the first request; the check for a single
    // pass below depends on it.
    passes = 0;
    const std::vector<double> want = referenceBeta();

    const double* beta = static_cast<const double*>(zlevfit(&d.request, &block, LEVFIT_BETA, 0, 0, 0));
    ASSERT_NE(beta, nullptr);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(beta[i], want[static_cast<size_t>(i)], 1e-10) << i;
    EXPECT_EQ(beta[3], 0.0);   // the dependent column is left at 0
    // p counts all four columns, including the dependent one.
    EXPECT_EQ(block.p, 4);
    EXPECT_EQ(block.observations, kRows);

    // Its dependency on the earlier columns: x3 = x1 + 2 x2.
    const LevLsDependency* dep = static_cast<const LevLsDependency*>(zlevfit(&d.request, &block, LEVFIT_DEPENDENCY, 0, 0, 0));
    ASSERT_NE(dep, nullptr);
    EXPECT_EQ(dep->swept[3], 0);
    EXPECT_EQ(dep->swept[1], 1);
    // The coefficients form a 4 by 4 matrix stored by rows; column 3 describes x3, so its weights
    // on x1 and x2 are elements 7 and 11.
    EXPECT_NEAR(dep->coefficients[1 * 4 + 3], 1.0, 1e-9);
    EXPECT_NEAR(dep->coefficients[2 * 4 + 3], 2.0, 1e-9);

    // SSE from the residuals; SST the weighted sum of y^2; SSM their difference.
    double sse = 0, sst = 0;
    for (const auto& r : kData) {
        const double e = r[3] - want[0] - want[1] * r[0] - want[2] * r[1];
        sse += r[2] * e * e;
        // No mean is subtracted, so the total is uncorrected and the model sum of squares includes
        // the intercept's share.
        sst += r[2] * r[3] * r[3];
    }
    EXPECT_NEAR(*static_cast<const double*>(zlevfit(&d.request, &block, LEVFIT_SSE, 0, 0, 0)), sse, 1e-9);
    EXPECT_NEAR(*static_cast<const double*>(zlevfit(&d.request, &block, LEVFIT_SST, 0, 0, 0)), sst, 1e-9);
    EXPECT_NEAR(*static_cast<const double*>(zlevfit(&d.request, &block, LEVFIT_SSM, 0, 0, 0)), sst - sse, 1e-9);

    // Cached: the same address and no further pass over the data.
    EXPECT_EQ(zlevfit(&d.request, &block, LEVFIT_BETA, 0, 0, 0), beta);
    // One pass has served the coefficients, the dependency, the three sums of squares and the
    // repeated request.
    EXPECT_EQ(passes, 1);

    // The hypothesis b1 - b2 = 0: one estimate, one degree of freedom.
    const double L[4] = {0.0, 1.0, -1.0, 0.0};
    LevLsHypothesis h{1, L};
    const LevLsTest* t = static_cast<const LevLsTest*>(
        zlevfit(&d.request, &block, LEVFIT_TEST, reinterpret_cast<intptr_t>(&h), 0, reinterpret_cast<intptr_t>("des")));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->df, 1);
    ASSERT_NE(t->estimates, nullptr);
    EXPECT_NEAR(t->estimates[0], want[1] - want[2], 1e-10);
    ASSERT_NE(t->covarianceFactor, nullptr);
    EXPECT_GT(t->covarianceFactor[0], 0.0);

    // The cached results are released while the pool still exists; the pool itself is destroyed
    // last, by the test.
    zlevfit(&d.request, &block, LEVFIT_FREE, 0, 0, 0);
    EXPECT_EQ(block.cache, nullptr);
    xmpoold(block.pool);
}

// The inverse of a root times the root is the identity (a zero pivot leaves its row 0).
TEST(LeastSquaresService, InverseOfRoot) {
    // A lower triangle packed by rows: (2), (1, 3), (-1, 0.5, 4). Its inverse starts with 1/2,
    // then -1/6 and 1/3.
    std::vector<double> R = {2.0, 1.0, 3.0, -1.0, 0.5, 4.0};
    // invlo works in place, so R is kept unchanged for the product check.
    std::vector<double> X = R, work(3);
    invlo(X.data(), 3, work.data(), 1e-9);
    for (int i = 0; i < 3; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0;
            // Both factors are lower triangular, so only k from j to i can contribute. For i = 1,
            // j = 0: -1/6 * 2 + 1/3 * 1 = 0.
            for (int k = j; k <= i; k++) s += X[static_cast<size_t>(packedIndex(i, k))] * R[static_cast<size_t>(packedIndex(k, j))];
            EXPECT_NEAR(s, i == j ? 1.0 : 0.0, 1e-12) << i << "," << j;
        }
    // The same root with the middle pivot, element 2, set to 0; elements 1 and 2 make up that row
    // and must both come back as 0.
    std::vector<double> S = {2.0, 1.0, 0.0, -1.0, 0.5, 4.0};
    invlo(S.data(), 3, work.data(), 1e-9);
    EXPECT_EQ(S[2], 0.0);
    EXPECT_EQ(S[1], 0.0);
}

}  // namespace
