/*
 * Checks the matrices that LevBuildCoding fills for a CLASS variable, one row per level and one
 * column fewer than levels. Each test has coding() set up a bare variable and copy the result out,
 * then compares it with a matrix written by hand or built by orthonormal(), which shares no code
 * with the library. Reference levels are given as positions counted from 0.
 */
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "design/levpass.h"
#include "host/hostcalls.h"

namespace {

using Matrix = std::vector<std::vector<double>>;

// Values beyond the given list keep their initial state, so a numeric case should pass n of them;
// character cases pass none.
Matrix coding(int param, int n, int ref, bool numeric, const std::vector<double>& values = {}) {
    static VarDesc numDesc{}, charDesc{};
    numDesc.type = 1;
    charDesc.type = 2;
    LevVar v{};
    v.var = numeric ? &numDesc : &charDesc;
    v.nLevels = n;
    v.param = param;
    v.ref = ref;
    std::vector<LevInternalValue> iv(static_cast<size_t>(n));
    for (int i = 0; i < n && i < static_cast<int>(values.size()); i++) iv[i].number = values[i];
    // The variable only borrows this array, so it has to stay alive until LevBuildCoding has
    // returned.
    v.internalValues = iv.data();
    LevBuildCoding(v_global_gcb_anchor->parsePool, &v);
    Matrix m(static_cast<size_t>(n), std::vector<double>(static_cast<size_t>(n - 1)));
    // The coding is stored by rows, n - 1 entries each: with n = 4, level 2 and column 1 are at 2
    // * 3 + 1 = 7.
    for (int i = 0; i < n; i++)
        for (int j = 0; j < n - 1; j++) m[i][j] = v.coding[i * (n - 1) + j];
    return m;
}

void expectNear(const Matrix& a, const Matrix& b) {
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++)
        for (size_t j = 0; j < a[i].size(); j++) EXPECT_NEAR(a[i][j], b[i][j], 1e-12) << i << "," << j;
}

// Independent orthonormalisation written for the test: centre, classical Gram-Schmidt with
// re-orthogonalisation, times sqrt(n).
Matrix orthonormal(Matrix x) {
    size_t n = x.size(), m = x[0].size();
    for (size_t j = 0; j < m; j++) {
        double mean = 0;
        for (size_t i = 0; i < n; i++) mean += x[i][j];
        for (size_t i = 0; i < n; i++) x[i][j] -= mean / n;
    }
    // Centring comes first; subtracting centred columns from one another then keeps every column
    // sum at 0. The columns must be linearly independent once centred, or s becomes 0 and the
    // division fails.
    for (size_t j = 0; j < m; j++) {
        for (int pass = 0; pass < 2; pass++)
            for (size_t k = 0; k < j; k++) {
                double d = 0;
                for (size_t i = 0; i < n; i++) d += x[i][j] * x[i][k];
                for (size_t i = 0; i < n; i++) x[i][j] -= d * x[i][k];
            }
        double s = 0;
        for (size_t i = 0; i < n; i++) s += x[i][j] * x[i][j];
        for (size_t i = 0; i < n; i++) x[i][j] /= std::sqrt(s);
    }
    for (auto& r : x)
        for (double& e : r) e *= std::sqrt(static_cast<double>(n));
    return x;
}

TEST(CodingMatrix, EffectAndReference) {
    expectNear(coding(LEV_PARAM_EFFECT, 3, 0, false), {{-1, -1}, {1, 0}, {0, 1}});
    expectNear(coding(LEV_PARAM_EFFECT, 3, 2, false), {{1, 0}, {0, 1}, {-1, -1}});
    // With reference 1, levels 0, 2 and 3 take columns 0, 1 and 2 in order, and the reference row
    // is all -1.
    expectNear(coding(LEV_PARAM_EFFECT, 4, 1, false), {{1, 0, 0}, {-1, -1, -1}, {0, 1, 0}, {0, 0, 1}});
    expectNear(coding(LEV_PARAM_REFERENCE, 3, 2, false), {{1, 0}, {0, 1}, {0, 0}});
    expectNear(coding(LEV_PARAM_REFERENCE, 4, 0, false), {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}});
}

TEST(CodingMatrix, Polynomial) {
    // Numeric levels use their values; character levels the numbers 1, 2, ...
    expectNear(coding(LEV_PARAM_POLYNOMIAL, 3, 2, true, {-1, 2, 3}), {{-1, 1}, {2, 4}, {3, 9}});
    expectNear(coding(LEV_PARAM_POLYNOMIAL, 4, 3, false),
               {{1, 1, 1}, {2, 4, 8}, {3, 9, 27}, {4, 16, 64}});
}

TEST(CodingMatrix, OrthogonalForms) {
    // ORTHEFFECT and ORTHREF on three levels, reference last, by hand: the centred columns of
    // the EFFECT coding are (1,0,-1) and (0,1,-1); orthonormalised and times sqrt(3):
    const double a = std::sqrt(3.0 / 2.0), b = std::sqrt(3.0 / 6.0);
    expectNear(coding(LEV_PARAM_ORTHEFFECT, 3, 2, false), {{a, -b}, {0, 2 * b}, {-a, -b}});
    // REFERENCE columns (1,0,0), (0,1,0) centred: (2,-1,-1)/3 and (-1,2,-1)/3.
    const double c = std::sqrt(3.0 / 6.0), d = std::sqrt(3.0 / 2.0);
    expectNear(coding(LEV_PARAM_ORTHREF, 3, 2, false), {{2 * c, 0}, {-c, d}, {-c, -d}});
    // ORTHPOLY against the test's own Gram-Schmidt of the power columns.
    expectNear(coding(LEV_PARAM_ORTHPOLY, 4, 3, false),
               orthonormal({{-1, 1, -1}, {-1.0 / 3, 1.0 / 9, -1.0 / 27}, {1.0 / 3, 1.0 / 9, 1.0 / 27}, {1, 1, 1}}));
    // Raw powers serve as well as rescaled ones: shifting or positively scaling the values changes
    // a power column only by a positive factor and by lower powers, which centring and projection
    // remove.
    expectNear(coding(LEV_PARAM_ORTHPOLY, 3, 2, true, {1, 2, 4}), orthonormal({{1, 1}, {2, 4}, {4, 16}}));
    expectNear(coding(LEV_PARAM_ORTHEFFECT, 4, 0, false),
               orthonormal({{-1, -1, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
    expectNear(coding(LEV_PARAM_ORTHREF, 4, 1, false),
               orthonormal({{1, 0, 0}, {0, 0, 0}, {0, 1, 0}, {0, 0, 1}}));
}

TEST(CodingMatrix, OneLevelHasNoColumns) {
    // The single row exists, so indexing it is valid, and its width is n - 1 = 0.
    EXPECT_TRUE(coding(LEV_PARAM_EFFECT, 1, 0, false)[0].empty());
}

}  // namespace
