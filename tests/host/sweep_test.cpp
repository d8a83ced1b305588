// The host sweep against a direct inverse: every subset of pivots, swept in every order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "host/hostcalls.h"
#include "tests/support/dense_solve.h"

namespace {

constexpr size_t N = 4;

// What sweeping the pivots S must leave, from a dense inverse of A_SS:
// S×S = A_SS⁻¹, R×S = A_RS A_SS⁻¹, R×R = A_RR − A_RS A_SS⁻¹ A_SR.
dense::Matrix expectedSweep(const dense::Matrix& a, const std::vector<size_t>& s) {
    // Sorted so that rows of A_SS follow matrix order. The result depends on which pivots are
    // swept, not on their sequence.
    std::vector<size_t> sorted = s;
    std::sort(sorted.begin(), sorted.end());
    const size_t m = sorted.size();
    dense::Matrix ass(m * m);
    for (size_t i = 0; i < m; i++)
        for (size_t j = 0; j < m; j++) ass[i * m + j] = a[sorted[i] * N + sorted[j]];
    dense::Matrix inv = dense::inverse(ass, m);
    // Maps a matrix index to its row in the inverse, with -1 for an unswept one. For S = {1, 3} it
    // holds -1, 0, -1, 1.
    std::vector<int> pos(N, -1);
    for (size_t i = 0; i < m; i++) pos[sorted[i]] = static_cast<int>(i);

    dense::Matrix out(N * N);
    for (size_t i = 0; i < N; i++) {
        for (size_t j = 0; j < N; j++) {
            double v;
            if (pos[i] >= 0 && pos[j] >= 0) {
                v = inv[pos[i] * m + pos[j]];
            } else if (pos[i] < 0 && pos[j] < 0) {
                v = a[i * N + j];
                for (size_t p = 0; p < m; p++)
                    for (size_t q = 0; q < m; q++) v -= a[i * N + sorted[p]] * inv[p * m + q] * a[sorted[q] * N + j];
            } else {
                // The mixed block is symmetric here, with the same sign on both sides, so one
                // formula serves (i, j) and (j, i) once the unswept index is put in r.
                size_t r = pos[i] < 0 ? i : j, c = pos[i] < 0 ? j : i;  // r unswept, c swept
                v = 0.0;
                for (size_t p = 0; p < m; p++) v += a[r * N + sorted[p]] * inv[p * m + pos[c]];
            }
            out[i * N + j] = v;
        }
    }
    return out;
}

struct SweepCase {
    const char* name;
    // The signs of these entries carry over to the test matrix, because a congruence keeps the
    // inertia. Negative entries therefore bring negative pivots into play.
    std::vector<double> diagonal;  // the inertia of the test matrix
    double tol;
};

class SweepOrders : public ::testing::TestWithParam<SweepCase> {};

TEST_P(SweepOrders, EveryPivotOrderMatchesDirectInverse) {
    // A fixed seed makes the matrix the same on each run, so a failure can be reproduced.
    std::mt19937 rng(20261219);
    const dense::Matrix a = dense::congruent(GetParam().diagonal, rng);
    const std::vector<double> packed0 = dense::pack(a, N);
    int checked = 0;
    for (unsigned mask = 1; mask < (1u << N); mask++) {
        // Filled in ascending order, which next_permutation needs: it stops at the last
        // arrangement, so starting anywhere else would skip some orders.
        std::vector<size_t> order;
        for (size_t i = 0; i < N; i++)
            if (mask & (1u << i)) order.push_back(i);
        const dense::Matrix want = expectedSweep(a, order);
        do {
            // zsweep works in place, so each order needs a fresh copy of the packed matrix and a
            // status string of all '0'.
            std::vector<double> p = packed0;
            std::string status(N, '0');
            std::vector<double> work(N);
            for (size_t k : order)
                ASSERT_EQ(zsweep(p.data(), static_cast<int32_t>(k), N, status.data(), work.data(), GetParam().tol), 1);
            for (size_t i = 0; i < N; i++) {
                EXPECT_EQ(status[i], (mask & (1u << i)) ? '1' : '0');
                // Only the lower triangle is stored, row by row: element (i, j) is at i(i+1)/2 +
                // j, so (2, 1) is at 4. The allowed error grows with the size of the expected
                // value.
                for (size_t j = 0; j <= i; j++)
                    EXPECT_NEAR(p[i * (i + 1) / 2 + j], want[i * N + j], 1e-9 * (1.0 + std::fabs(want[i * N + j])))
                        << "mask " << mask << " element " << i << "," << j;
            }
            checked++;
        } while (std::next_permutation(order.begin(), order.end()));
    }
    // The sum is 4 + 12 + 24 + 24. It guards against the loops silently covering fewer orders.
    EXPECT_EQ(checked, 64);  // Σ over k of C(4, k)·k!
}

// The indefinite matrix needs a negative tolerance, which makes zsweep test the pivot's magnitude;
// with 0.0 its negative pivots would be refused.
INSTANTIATE_TEST_SUITE_P(Matrices, SweepOrders,
                         ::testing::Values(SweepCase{"PositiveDefinite", {3.0, 1.0, 0.5, 2.0}, 0.0},
                                           SweepCase{"Indefinite", {3.0, -1.0, 0.5, -2.0}, -1e-300}),
                         [](const auto& tp) { return std::string(tp.param.name); });

// Information [[2, 0], [0, 4]] bordered by the gradient (1, 2): swept over both parameters the
// border row holds the step (1/2, 2/4) and the corner −(1·1/2 + 2·2/4) = −1.5.
TEST(Sweep, BorderedInformationGivesStepAndScore) {
    // Packed rows (2), (0, 4) and (1, 2, 0), the last being the border. It is not swept itself, so
    // its status stays '0' while the corner goes from 0 to -0.5 and then to -1.5.
    std::vector<double> p = {2.0, 0.0, 4.0, 1.0, 2.0, 0.0};
    std::string status = "000";
    zsweep(p.data(), 0, 3, status.data(), nullptr, 0.0);
    zsweep(p.data(), 1, 3, status.data(), nullptr, 0.0);
    EXPECT_EQ(status, "110");
    EXPECT_DOUBLE_EQ(p[0], 0.5);
    EXPECT_DOUBLE_EQ(p[2], 0.25);
    EXPECT_DOUBLE_EQ(p[3], 0.5);
    EXPECT_DOUBLE_EQ(p[4], 0.5);
    EXPECT_DOUBLE_EQ(p[5], -1.5);
}

struct RefusalCase {
    double diagonal;
    double tol;
    const char* status;  // status of pivot 0 before the call
    int swept;
};

class SweepTolerance : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SweepTolerance, SweepsOnlyAboveTheTolerance) {
    const RefusalCase& c = GetParam();
    std::vector<double> p = {c.diagonal, 0.5, 3.0};
    // Kept for an exact comparison: a refused pivot must leave matrix and status as they were,
    // without a partial update.
    const std::vector<double> before = p;
    std::string status = std::string(c.status) + "0";
    EXPECT_EQ(zsweep(p.data(), 0, 2, status.data(), nullptr, c.tol), c.swept);
    if (c.swept) {
        EXPECT_EQ(status[0], '1');
        EXPECT_DOUBLE_EQ(p[0], 1.0 / c.diagonal);
    } else {
        EXPECT_EQ(status, std::string(c.status) + "0");
        EXPECT_EQ(p, before);
    }
}

// The pivot must exceed the tolerance strictly, so 1e-3 against 1e-3 is refused. A negative
// tolerance compares magnitudes: |-2| is above 1e-3 and is swept, while |-1e-4| is below it and is
// not.
INSTANTIATE_TEST_SUITE_P(Cases, SweepTolerance,
                         ::testing::Values(RefusalCase{1e-3, 1e-3, "0", 0},    // at the tolerance
                                           RefusalCase{2e-3, 1e-3, "0", 1},
                                           RefusalCase{0.0, 0.0, "0", 0},
                                           RefusalCase{-2.0, 0.0, "0", 0},     // negative pivot
                                           RefusalCase{-2.0, -1e-3, "0", 1},   // magnitude test
                                           RefusalCase{-1e-4, -1e-3, "0", 0},
                                           RefusalCase{2.0, 0.0, "1", 0}));    // already swept

}  // namespace
