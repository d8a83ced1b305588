// The best-subset search against an exhaustive computation written here: for a random
// positive-definite information matrix bordered by a score vector, every subset's score
// chi-square g_S' A_SS^-1 g_S is solved directly by Gaussian elimination, and for each size the
// BEST largest must be what the search keeps, in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "select/bestsubset.h"

namespace {

// Maps a symmetric matrix to its lower triangle packed row by row. The swap makes both orders
// reach one cell: at(1, 3) and at(3, 1) both give 3 * 4 / 2 + 1 = 7.
size_t at(int i, int j) {
    if (i < j) std::swap(i, j);
    return static_cast<size_t>(i) * (i + 1) / 2 + j;
}

// Eliminates on an n by n + 1 array whose last column is the score, taken from border row m - 1.
// There is no pivoting, which holds up because every principal block of a positive-definite matrix
// has positive pivots.
double scoreOf(const std::vector<double>& A, int m, const std::vector<int>& s) {
    const size_t n = s.size();
    std::vector<double> a(n * (n + 1));
    for (size_t i = 0; i < n; i++) {
        for (size_t j = 0; j < n; j++) a[i * (n + 1) + j] = A[at(s[i], s[j])];
        a[i * (n + 1) + n] = A[at(m - 1, s[i])];
    }
    // The elimination overwrites the last column, so the score is copied first for the closing
    // product g'x.
    std::vector<double> g(n);
    for (size_t i = 0; i < n; i++) g[i] = a[i * (n + 1) + n];
    for (size_t c = 0; c < n; c++)
        for (size_t r = c + 1; r < n; r++) {
            double f = a[r * (n + 1) + c] / a[c * (n + 1) + c];
            for (size_t k = c; k <= n; k++) a[r * (n + 1) + k] -= f * a[c * (n + 1) + k];
        }
    std::vector<double> x(n);
    // The test decrements after comparing, so the unsigned index ends after row 0 instead of
    // wrapping.
    for (size_t c = n; c-- > 0;) {
        double v = a[c * (n + 1) + n];
        for (size_t k = c + 1; k < n; k++) v -= a[c * (n + 1) + k] * x[k];
        x[c] = v / a[c * (n + 1) + c];
    }
    double s2 = 0;
    for (size_t i = 0; i < n; i++) s2 += g[i] * x[i];
    return s2;
}

struct Case {
    int q, best, start, stop, forced;
    unsigned seed;
};

class BestSubsetSearch : public ::testing::TestWithParam<Case> {};

TEST_P(BestSubsetSearch, KeepsTheLargestScoresOfEverySize) {
    const Case c = GetParam();
    const int m = c.q + 2;    // dummy row 0, candidates 1..q, border
    std::mt19937 rng(c.seed);
    std::normal_distribution<double> z;
    // A = X'X / N of random columns (correlated), g = a random score vector.
    const int N = 40;
    // With 40 rows and at most 11 columns, the columns are linearly independent in practice, which
    // keeps X'X positive definite.
    std::vector<std::vector<double>> X(c.q, std::vector<double>(N));
    for (int i = 0; i < c.q; i++)
        for (int r = 0; r < N; r++) X[i][r] = z(rng) + (i > 0 ? 0.5 * X[i - 1][r] : 0.0);
    // The last cell's index plus one is the packed length: q = 4 gives m = 6 and 20 + 1 = 21
    // cells. Row 0 stays zero.
    std::vector<double> A(at(m - 1, m - 1) + 1, 0.0);
    for (int i = 0; i < c.q; i++)
        for (int j = 0; j <= i; j++) {
            double s = 0;
            for (int r = 0; r < N; r++) s += X[i][r] * X[j][r];
            A[at(i + 1, j + 1)] = s / N;
        }
    for (int i = 0; i < c.q; i++) A[at(m - 1, i + 1)] = 0.4 * z(rng);
    A[at(m - 1, m - 1)] = 7.0;   // replaced by 1 in score mode
    std::vector<int> cand;
    for (int i = 1; i <= c.q; i++) cand.push_back(i);
    std::vector<double> ref(m, 1.0);
    for (int i = 1; i <= c.q; i++) ref[i] = A[at(i, i)];
    std::vector<std::string> nameText(m);
    std::vector<const char*> names(m);
    for (int i = 0; i < m; i++) {
        // Pads, then cuts to exactly the 4 characters announced to zrsqi, so 11 becomes "v11 ".
        // The pointers stay valid because nameText is never resized.
        nameText[i] = "v" + std::to_string(i) + std::string(4, ' ');
        nameText[i].resize(4, ' ');
        names[i] = nameText[i].c_str();
    }
    BestSubsetState st;
    ASSERT_EQ(zrsqi(A.data(), m, cand.data(), c.q, c.best, c.forced, c.start, c.stop, 1e-12, ref.data(),
                    names.data(), 4, &st), 0);
    ASSERT_EQ(zrsqfrw(&st), 0);
    for (int size = 1; size <= c.q; size++) {
        std::vector<double> all;
        // Bit i stands for candidate i + 1, and starting at 1 leaves out the empty subset.
        for (int bits = 1; bits < (1 << c.q); bits++) {
            if (__builtin_popcount(bits) != size) continue;
            bool forcedIn = true;
            // Forced candidates are the first ones in cand, hence the low bits: forced = 2 admits
            // only masks ending in 11.
            for (int f = 0; f < c.forced; f++) forcedIn = forcedIn && (bits >> f & 1);
            if (!forcedIn) continue;
            std::vector<int> s;
            for (int i = 0; i < c.q; i++)
                if (bits >> i & 1) s.push_back(i + 1);
            all.push_back(scoreOf(A, m, s));
        }
        std::sort(all.rbegin(), all.rend());
        const bool shown = size >= c.start && size <= c.stop && size >= c.forced;
        for (int b = 0; b < c.best; b++) {
            // Each size owns a block of best entries: size 3, best 6, b = 2 is entry 14.
            const size_t e = static_cast<size_t>(size - 1) * c.best + b;
            // A size can have fewer subsets than best. With q = 4 and best = 6, size 4 has one, so
            // its other five entries must stay unmarked.
            const bool expected = shown && b < static_cast<int>(all.size());
            ASSERT_EQ(st.stored[e] != 0, expected) << "size " << size << " entry " << b;
            if (expected) {
                // With the border corner at 1, the residual is 1 minus the chi-square, so it may
                // be negative.
                EXPECT_NEAR(1.0 - st.residual[e], all[b], 1e-9 * (1 + all[b])) << "size " << size << " entry " << b;
            }
        }
    }
    zrsqfr(&st);
    EXPECT_TRUE(st.residual.empty());
}

INSTANTIATE_TEST_SUITE_P(Random, BestSubsetSearch,
                         ::testing::Values(Case{4, 6, 1, 4, 0, 1}, Case{7, 3, 1, 7, 0, 2}, Case{9, 2, 2, 5, 0, 3},
                                           Case{8, 4, 1, 8, 2, 4}, Case{11, 1, 1, 11, 0, 5}));

// Invalid candidate lists are refused before any search.
TEST(BestSubsetSearchInput, RepeatedCandidateIsCodeFour) {
    std::vector<double> A(at(3, 3) + 1, 0.0);
    A[at(1, 1)] = A[at(2, 2)] = 1.0;
    std::vector<int> cand{1, 1};
    std::vector<double> ref(4, 1.0);
    const char* names[4] = {"a", "b", "c", "d"};
    BestSubsetState st;
    // Setup accepts the repeated candidate and returns 0; the code 4 comes from zrsqfrw.
    ASSERT_EQ(zrsqi(A.data(), 4, cand.data(), 2, 1, 0, 1, 2, 1e-12, ref.data(), names, 1, &st), 0);
    EXPECT_EQ(zrsqfrw(&st), 4);
}

}  // namespace
