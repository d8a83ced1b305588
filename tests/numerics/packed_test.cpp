// The packed linear-algebra kernels against a plain dense solve, a dense determinant and
// hand-derived small cases, and the update kernels against their plain loops.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "numerics/packed.h"
#include "tests/support/dense_solve.h"

namespace {

std::vector<double> randomVector(size_t n, std::mt19937& rng) {
    std::uniform_real_distribution<double> u(-2.0, 2.0);
    std::vector<double> v(n);
    for (double& x : v) x = u(rng);
    return v;
}

double maxAbs(const std::vector<double>& v) {
    double m = 0.0;
    for (double x : v) m = std::fmax(m, std::fabs(x));
    return m;
}

// ---------------------------------------------------------------------------------------
// Cholesky row by row, then the two substitutions.

class CholeskySolve : public ::testing::TestWithParam<int> {};

TEST_P(CholeskySolve, FactorRowByRowAndSolveMatchDenseSolve) {
    const size_t n = static_cast<size_t>(GetParam());
    std::mt19937 rng(100 + GetParam());
    std::vector<double> d(n);
    for (size_t i = 0; i < n; i++) d[i] = 0.5 + static_cast<double>(i);
    const dense::Matrix a = dense::congruent(d, rng);
    std::vector<double> p = dense::pack(a, n);
    for (size_t r = 0; r < n; r++) EXPECT_GT(zchol(static_cast<int32_t>(r), p.data(), 1e-12), 0.0);

    // L L′ reproduces A.
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j <= i; j++) {
            double s = 0.0;
            for (size_t k = 0; k <= j; k++) s += p[packedIndex(i, k)] * p[packedIndex(j, k)];
            EXPECT_NEAR(s, a[i * n + j], 1e-12 * (1.0 + std::fabs(a[i * n + j])));
        }

    const std::vector<double> b = randomVector(n, rng);
    std::vector<double> x = b;
    zchol2(static_cast<int32_t>(n), p.data(), x.data());
    zbaksub(static_cast<int32_t>(n), p.data(), x.data());
    const std::vector<double> want = dense::solve(a, b);
    for (size_t i = 0; i < n; i++) EXPECT_NEAR(x[i], want[i], 1e-10 * (1.0 + maxAbs(want)));
}

INSTANTIATE_TEST_SUITE_P(Orders, CholeskySolve, ::testing::Values(1, 2, 3, 5, 8));

TEST(Cholesky, DependentRowLeavesZeroDiagonal) {
    // Gram matrix of the columns c0, c1 and c2 = c0 − 3·c1.
    const double c0[] = {1, 2, 0, 1}, c1[] = {0, 1, 1, 3};
    double c[3][4];
    for (int i = 0; i < 4; i++) {
        c[0][i] = c0[i];
        c[1][i] = c1[i];
        c[2][i] = c0[i] - 3 * c1[i];
    }
    std::vector<double> p;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0;
            for (int k = 0; k < 4; k++) s += c[i][k] * c[j][k];
            p.push_back(s);
        }
    zchol(0, p.data(), 1e-10);
    zchol(1, p.data(), 1e-10);
    double r = zchol(2, p.data(), 1e-10);
    EXPECT_NEAR(r, 0.0, 1e-12);
    EXPECT_EQ(p[5], 0.0);
    // The row's factor entries are the coefficients in the earlier factor's basis: x = L′⁻¹ row.
    std::vector<double> coef = {p[3], p[4]};
    zbaksub(2, p.data(), coef.data());
    EXPECT_NEAR(coef[0], 1.0, 1e-12);
    EXPECT_NEAR(coef[1], -3.0, 1e-12);
}

TEST(Cholesky, ExactZeroRemainderWithZeroTolerance) {
    std::vector<double> p = {4.0, 2.0, 1.0};  // [[4, 2], [2, 1]]: row 1 is half of row 0
    zchol(0, p.data(), 0.0);
    EXPECT_EQ(zchol(1, p.data(), 0.0), 0.0);
    EXPECT_EQ(p, (std::vector<double>{2.0, 1.0, 0.0}));
}

TEST(Cholesky, ZeroDiagonalGivesZeroAndGoesOn) {
    // L = [[2], [1, 0], [1, 1, 1]].
    const std::vector<double> l = {2, 1, 0, 1, 1, 1};
    std::vector<double> y = {4, 5, 6};
    zchol2(3, l.data(), y.data());
    EXPECT_EQ(y, (std::vector<double>{2, 0, 4}));  // y2 = (6 − 1·2 − 1·0)/1
    std::vector<double> x = {4, 5, 6};
    zbaksub(3, l.data(), x.data());
    EXPECT_EQ(x, (std::vector<double>{-1, 0, 6}));  // x0 = (4 − 1·0 − 1·6)/2
    std::vector<double> untouched = {7};
    zchol2(0, l.data(), untouched.data());
    zbaksub(-1, l.data(), untouched.data());
    EXPECT_EQ(untouched[0], 7.0);
}

// ---------------------------------------------------------------------------------------
// U D U′ factorisation and solve.

TEST(UduFactor, SwappedIdentityTakesOneTwoByTwoPivot) {
    std::vector<double> a = {0.0, 1.0, 0.0};
    std::vector<int32_t> ipvt(2, 99);
    EXPECT_EQ(zududec(2, 1e-12, nullptr, a.data(), ipvt.data()), 0);
    EXPECT_EQ(ipvt, (std::vector<int32_t>{-1, -1}));
    std::vector<double> b = {2.0, 3.0};
    zudusol(2, 1, 1, a.data(), b.data(), ipvt.data());
    EXPECT_DOUBLE_EQ(b[0], 3.0);
    EXPECT_DOUBLE_EQ(b[1], 2.0);
}

TEST(UduFactor, ZeroMatrixIsAllNegligible) {
    std::vector<double> a(6, 0.0);
    std::vector<int32_t> ipvt(3, 99);
    EXPECT_EQ(zududec(3, 0.0, nullptr, a.data(), ipvt.data()), 3);
    EXPECT_EQ(ipvt, (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(zududec(0, 0.0, nullptr, a.data(), ipvt.data()), 0);
}

struct DeterminantCase {
    const char* name;
    std::vector<double> packed;
    double tol;
    std::vector<double> detinert;  // mantissa, exponent, positive, negative, negligible
};

class UduDeterminant : public ::testing::TestWithParam<DeterminantCase> {};

TEST_P(UduDeterminant, MantissaExponentAndInertia) {
    const DeterminantCase& c = GetParam();
    std::vector<double> a = c.packed;
    const size_t n = static_cast<size_t>((std::sqrt(8.0 * a.size() + 1) - 1) / 2);
    std::vector<int32_t> ipvt(n);
    std::vector<double> detinert(5, -7.0);
    zududec(static_cast<int32_t>(n), c.tol, detinert.data(), a.data(), ipvt.data());
    for (int i = 0; i < 5; i++) EXPECT_DOUBLE_EQ(detinert[i], c.detinert[i]) << "entry " << i;
}

INSTANTIATE_TEST_SUITE_P(Cases, UduDeterminant, ::testing::Values(
    DeterminantCase{"Identity", {1, 0, 1}, 1e-12, {1, 0, 2, 0, 0}},
    // [[0, 2], [2, 0]]: one 2×2 block, factors (0/2)·0 − 2 and 2, determinant −4.
    DeterminantCase{"TwoByTwo", {0, 2, 0}, 1e-12, {-4, 0, 1, 1, 0}},
    // diag(9, 1e308): the product 9e308 is beyond the largest double but its decimal form is not.
    DeterminantCase{"HugeProduct", {9, 0, 1e308}, 1e-12, {9, 308, 2, 0, 0}},
    // diag(1, 1e-308): the product falls to the floor.
    DeterminantCase{"ProductAtFloor", {1, 0, 1e-308}, 0.0, {0, 1, 2, 0, 0}},
    // diag(3, 1e-14, −2) with tol 1e-12: one negligible pivot, no determinant.
    DeterminantCase{"Negligible", {3, 0, 1e-14, 0, 0, -2}, 1e-12, {0, 0, 1, 1, 1}}),
    [](const auto& tp) { return std::string(tp.param.name); });

struct IndefiniteCase {
    const char* name;
    std::vector<double> diagonal;  // inertia of M D M′; empty: a random zero-diagonal matrix
    int order;
};

class UduSolve : public ::testing::TestWithParam<IndefiniteCase> {};

TEST_P(UduSolve, SolvesSeveralRightHandSidesAndFindsInertia) {
    const IndefiniteCase& c = GetParam();
    std::mt19937 rng(7 + c.order);
    const size_t n = static_cast<size_t>(c.order);
    dense::Matrix a;
    if (c.diagonal.empty()) {
        a.assign(n * n, 0.0);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < i; j++) a[i * n + j] = a[j * n + i] = u(rng);
    } else {
        a = dense::congruent(c.diagonal, rng);
    }
    std::vector<double> f = dense::pack(a, n);
    std::vector<int32_t> ipvt(n);
    std::vector<double> detinert(5);
    ASSERT_EQ(zududec(static_cast<int32_t>(n), 1e-12, detinert.data(), f.data(), ipvt.data()), 0);

    const double det = dense::determinant(a, n);
    EXPECT_NEAR(detinert[0] * std::pow(10.0, detinert[1]), det, 1e-9 * std::fabs(det));
    if (!c.diagonal.empty()) {
        int pos = 0, neg = 0;
        for (double d : c.diagonal) (d > 0 ? pos : neg)++;
        EXPECT_EQ(detinert[2], pos);
        EXPECT_EQ(detinert[3], neg);
    }
    EXPECT_EQ(detinert[4], 0.0);

    // Three right-hand sides side by side with leading dimension 4; column 3 is not touched.
    const int32_t nrhs = 3, ldb = 4;
    std::vector<std::vector<double>> rhs;
    std::vector<double> bb(n * ldb);
    for (int r = 0; r < nrhs; r++) {
        rhs.push_back(randomVector(n, rng));
        for (size_t i = 0; i < n; i++) bb[i * ldb + r] = rhs[r][i];
    }
    for (size_t i = 0; i < n; i++) bb[i * ldb + 3] = 42.0;
    zudusol(static_cast<int32_t>(n), nrhs, ldb, f.data(), bb.data(), ipvt.data());
    for (int r = 0; r < nrhs; r++) {
        const std::vector<double> want = dense::solve(a, rhs[r]);
        for (size_t i = 0; i < n; i++)
            EXPECT_NEAR(bb[i * ldb + r], want[i], 1e-9 * (1.0 + maxAbs(want))) << "rhs " << r << " row " << i;
    }
    for (size_t i = 0; i < n; i++) EXPECT_EQ(bb[i * ldb + 3], 42.0);
}

INSTANTIATE_TEST_SUITE_P(Matrices, UduSolve, ::testing::Values(
    IndefiniteCase{"Order1", {-3.0}, 1},
    IndefiniteCase{"PositiveDefinite", {1, 2, 3, 4, 5}, 5},
    IndefiniteCase{"Indefinite", {2, -1, 0.5, -3, 1, -0.25}, 6},
    IndefiniteCase{"MostlyNegative", {-1, -2, -3, 4, -5, -6, -7, 8}, 8},
    IndefiniteCase{"ZeroDiagonal6", {}, 6},
    IndefiniteCase{"ZeroDiagonal9", {}, 9}),
    [](const auto& tp) { return std::string(tp.param.name); });

TEST(UduFactor, RankDeficientMatrixCountsNegligiblePivots) {
    std::mt19937 rng(31);
    const std::vector<double> d = {2.0, 0.0, -1.0, 3.0, 0.0};
    const dense::Matrix a = dense::congruent(d, rng);
    std::vector<double> f = dense::pack(a, 5);
    std::vector<int32_t> ipvt(5);
    std::vector<double> detinert(5);
    EXPECT_EQ(zududec(5, 1e-9, detinert.data(), f.data(), ipvt.data()), 2);
    EXPECT_EQ(detinert[0], 0.0);
    EXPECT_EQ(detinert[1], 0.0);
}

// ---------------------------------------------------------------------------------------
// Gram–Schmidt.

TEST(GramSchmidt, IdenticalColumnsAreDependent) {
    const std::vector<double> x = {1, 1, 2, 2, 2, 2};  // both columns (1, 2, 2), norm 3
    std::vector<double> q(6, 9.0), r(3, 9.0);
    EXPECT_EQ(zgsorth(3, 2, x.data(), q.data(), r.data()), 1);
    EXPECT_DOUBLE_EQ(r[0], 3.0);  // R(0, 0)
    EXPECT_DOUBLE_EQ(r[1], 3.0);  // R(0, 1)
    EXPECT_EQ(r[2], 0.0);         // R(1, 1)
    for (int i = 0; i < 3; i++) EXPECT_EQ(q[i * 2 + 1], 0.0);
    EXPECT_NEAR(q[0], 1.0 / 3, 1e-15);
}

TEST(GramSchmidt, FactorsRandomColumnsInPlaceIndependentOfUnits) {
    std::mt19937 rng(5);
    const int nrow = 7, ncol = 4;
    std::vector<double> x(nrow * ncol);
    std::uniform_real_distribution<double> u(-1.0, 1.0);
    for (int i = 0; i < nrow; i++) {
        x[i * ncol + 0] = u(rng);
        x[i * ncol + 1] = u(rng) * 1e-150;             // tiny units, still a column of its own
        x[i * ncol + 2] = x[i * ncol + 0] - 2e150 * x[i * ncol + 1];  // dependent
        x[i * ncol + 3] = u(rng) * 1e6;
    }
    std::vector<double> q = x, r(ncol * (ncol + 1) / 2);
    EXPECT_EQ(zgsorth(nrow, ncol, q.data(), q.data(), r.data()), 1);  // Q is X's storage
    auto rr = [&](int j, int k) { return r[k * (k + 1) / 2 + j]; };
    EXPECT_EQ(rr(2, 2), 0.0);
    EXPECT_EQ(rr(2, 3), 0.0);
    for (int j = 0; j < ncol; j++) {
        for (int k = 0; k < ncol; k++) {
            double s = 0;
            for (int i = 0; i < nrow; i++) s += q[i * ncol + j] * q[i * ncol + k];
            double want = (j == k && j != 2) ? 1.0 : 0.0;
            EXPECT_NEAR(s, want, 1e-12) << j << "," << k;
        }
        // X = Q R, also for the dependent column, which lies in the span of the others.
        for (int i = 0; i < nrow; i++) {
            double s = 0;
            for (int l = 0; l <= j; l++) s += q[i * ncol + l] * rr(l, j);
            double xij = x[i * ncol + j];
            EXPECT_NEAR(s, xij, 1e-12 * (std::fabs(xij) + rr(j == 2 ? 0 : j, j == 2 ? 2 : j)));
        }
    }
}

// ---------------------------------------------------------------------------------------
// Sweep with pivot choice.

// Covariance of x0 = u, x1 = u + 0.1·v, x2 = v, u and v independent with unit variance:
// x1 = x0 + 0.1·x2 is dependent. After x0 the remaining variance ratios are 0.01/1.01 for x1
// and 1 for x2, so x2 is chosen; then x1 has nothing left.
const std::vector<double> DEPENDENT_COVARIANCE = {1.0, 1.0, 1.01, 0.0, 0.1, 1.0};

TEST(SweepChoice, LargestRemainingRatioFirstStopsAtDependent) {
    std::vector<double> a = DEPENDENT_COVARIANCE;
    std::string flags = "xyz";
    std::vector<double> diag(3), work(3);
    double logdet = 99.0;
    EXPECT_EQ(zsweepr(a.data(), 0, 2, 3, flags.data(), diag.data(), work.data(), 1e-8, &logdet, "d0"), 2);
    EXPECT_EQ(flags, "101");
    EXPECT_EQ(diag, (std::vector<double>{1.0, 1.01, 1.0}));
    EXPECT_NEAR(logdet, 0.0, 1e-15);  // ln 1 + ln 1
    // The swept block is the inverse of the identity covariance of x0 and x2.
    EXPECT_NEAR(a[0], 1.0, 1e-15);
    EXPECT_NEAR(a[5], 1.0, 1e-15);
    EXPECT_NEAR(a[3], 0.0, 1e-15);
    EXPECT_NEAR(a[2], 0.0, 1e-12);  // x1's remaining variance
}

TEST(SweepChoice, ZeroOptionClearsUnsweptRowsAndColumns) {
    std::vector<double> a = DEPENDENT_COVARIANCE;
    std::string flags = "000";
    std::vector<double> diag(3);
    EXPECT_EQ(zsweepr(a.data(), 0, 2, 3, flags.data(), diag.data(), nullptr, 1e-8, nullptr, "dz"), 2);
    EXPECT_EQ(a[1], 0.0);
    EXPECT_EQ(a[2], 0.0);
    EXPECT_EQ(a[4], 0.0);
    EXPECT_NEAR(a[0], 1.0, 1e-15);
}

struct NearTieCase {
    double second;     // A(1, 1); A = [[1, 1], [1, second]], diag (1, 1)
    double tol;
    const char* flags;
};

class SweepNearTie : public ::testing::TestWithParam<NearTieCase> {};

TEST_P(SweepNearTie, LaterPivotWinsOnlyByMoreThanTheMargin) {
    std::vector<double> a = {1.0, 1.0, GetParam().second};
    std::vector<double> diag = {1.0, 1.0};
    std::string flags = "00";
    EXPECT_EQ(zsweepr(a.data(), 0, 1, 2, flags.data(), diag.data(), nullptr, GetParam().tol, nullptr, ""), 1);
    EXPECT_EQ(flags, GetParam().flags);
}

INSTANTIATE_TEST_SUITE_P(Cases, SweepNearTie, ::testing::Values(
    NearTieCase{1.0 + 5e-9, 1e-8, "10"},    // within the margin: the lower index
    NearTieCase{1.0 + 5e-8, 1e-7, "01"}));  // beyond it: the larger ratio

TEST(SweepChoice, FullSweepGivesInverseAndLogDeterminant) {
    std::mt19937 rng(77);
    const dense::Matrix v = dense::congruent({1.0, 2.0, 0.5, 4.0}, rng);
    std::vector<double> a = dense::pack(v, 4);
    std::vector<double> diag(4);
    std::string flags(4, '1');
    double logdet = 0.0;
    EXPECT_EQ(zsweepr(a.data(), 0, 3, 4, flags.data(), diag.data(), nullptr, 1e-10, &logdet, "0d"), 4);
    EXPECT_NEAR(logdet, std::log(dense::determinant(v, 4)), 1e-10);
    const dense::Matrix inv = dense::inverse(v, 4);
    for (size_t i = 0; i < 4; i++)
        for (size_t j = 0; j <= i; j++) EXPECT_NEAR(a[packedIndex(i, j)], inv[i * 4 + j], 1e-9 * (1 + std::fabs(inv[i * 4 + j])));
}

TEST(SweepChoice, RangeAndNegativeTolerance) {
    // Only variables 1..2 of diag(5, −4, 1, 3) with tol −0.5: magnitudes 4 then 1 are swept.
    std::vector<double> a = {5, 0, -4, 0, 0, 1, 0, 0, 0, 3};
    std::string flags = "0000";
    double logdet = 0.0;
    EXPECT_EQ(zsweepr(a.data(), 1, 2, 4, flags.data(), nullptr, nullptr, -0.5, &logdet, nullptr), 2);
    EXPECT_EQ(flags, "0110");
    EXPECT_DOUBLE_EQ(a[2], -0.25);
    EXPECT_DOUBLE_EQ(a[0], 5.0);
    EXPECT_NEAR(logdet, std::log(4.0), 1e-15);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// The row update and the batched rank-one terms give the doubles of the plain loops, one
// product and one sum an element, in order (a difference in any bit fails).

TEST(PackedUpdates, RowUpdateIsThePlainLoop) {
    std::mt19937 rng(11);
    for (int n = 0; n <= 11; n++) {
        const std::vector<double> x = randomVector(n, rng);
        std::vector<double> y = randomVector(n, rng), plain = y;
        const double a = 0.7310585786300049;
        addScaledRow(y.data(), a, x.data(), n);
        for (int j = 0; j < n; j++) plain[j] += a * x[j];
        for (int j = 0; j < n; j++) EXPECT_EQ(y[j], plain[j]) << n << " " << j;
    }
}

TEST(PackedUpdates, BatchedRankOneTermsAreTheTermsOneByOne) {
    std::mt19937 rng(12);
    for (int m : {1, 3, 4, 5, 8, 20, 23}) {
        for (int count = 1; count <= RANK_ONE_BATCH; count++) {
            const std::vector<double> x = randomVector(static_cast<size_t>(count) * m, rng);
            const std::vector<double> alphas = randomVector(count, rng);
            std::vector<double> P = randomVector(static_cast<size_t>(m) * (m + 1) / 2, rng), plain = P;
            addRankOnes(m, count, alphas.data(), x.data(), m, P.data());
            for (int r = 0; r < count; r++)
                for (int i = 0; i < m; i++) {
                    const double ax = alphas[r] * x[r * m + i];
                    for (int j = 0; j <= i; j++) plain[packedIndex(i, j)] += ax * x[r * m + j];
                }
            for (size_t e = 0; e < P.size(); e++) EXPECT_EQ(P[e], plain[e]) << m << " " << count << " " << e;
        }
    }
}
