// The host's inner product, norm, packed rank-one update and byte helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "host/hostcalls.h"

namespace {

TEST(VectorArithmetic, InnerProductWithStrides) {
    const double x[] = {1, 2, 3, 4, 5, 6};
    const double y[] = {1, 10, 100};
    EXPECT_DOUBLE_EQ(zinner(3, x, 2, y, 1), 1 * 1 + 3 * 10 + 5 * 100);
    EXPECT_DOUBLE_EQ(zinner(3, x, 1, y, -1), 1 * 100 + 2 * 10 + 3 * 1);  // y walked from its end
    EXPECT_EQ(zinner(0, x, 1, y, 1), 0.0);
}

TEST(VectorArithmetic, NormNeitherOverflowsNorUnderflows) {
    const double tiny[] = {3e-200, 0.0, 4e-200, 0.0};
    const double huge[] = {3e200, 4e200};
    EXPECT_NEAR(zvenorm(2, tiny, 2), 5e-200, 1e-214);
    EXPECT_NEAR(zvenorm(2, huge, 1), 5e200, 1e186);
    EXPECT_EQ(zvenorm(0, huge, 1), 0.0);
}

TEST(VectorArithmetic, PackedRankOneUpdate) {
    std::vector<double> p = {1.0, 0.0, 1.0};
    const double x[] = {1.0, 3.0};
    zscp(2, 2.0, x, p.data());
    EXPECT_EQ(p, (std::vector<double>{3.0, 6.0, 19.0}));
}

// The update element by element as written, (alpha·x_i)·x_j added to every (i, j) with j <= i.
std::vector<double> denseRankOne(std::vector<double> p, double alpha, const std::vector<double>& x) {
    size_t at = 0;
    for (size_t i = 0; i < x.size(); i++)
        for (size_t j = 0; j <= i; j++) p[at++] += alpha * x[i] * x[j];
    return p;
}

TEST(VectorArithmetic, PackedRankOneOfRowsWithZeros) {
    // Design rows of CLASS effects: mostly zeros, with a -1 row of the reference level; and
    // rows whose infinity or NaN meets a zero, where the products must stay NaN.
    const double inf = HUGE_VAL, nan = std::nan("");
    const std::vector<std::vector<double>> rows = {
        {1, 0.25, 0, 0, 1, 0}, {1, -2, -1, -1, -1, -1}, {0, 0, 0}, {inf, 0, 1}, {0, 1, nan}, {1, 0, 2}};
    for (double alpha : {0.5, -3.0, inf}) {
        for (const auto& x : rows) {
            size_t n = x.size();
            std::vector<double> start(n * (n + 1) / 2);
            for (size_t k = 0; k < start.size(); k++) start[k] = 0.125 * static_cast<double>(k);
            std::vector<double> got = start;
            zscp(static_cast<int32_t>(n), alpha, x.data(), got.data());
            std::vector<double> want = denseRankOne(start, alpha, x);
            for (size_t k = 0; k < want.size(); k++) {
                if (std::isnan(want[k])) EXPECT_TRUE(std::isnan(got[k])) << k;
                else EXPECT_EQ(got[k], want[k]) << k;
            }
        }
    }
}

TEST(Bytes, BlankFillMoveCompareUpperCase) {
    char field[8];
    std::memset(field, 'x', sizeof field);
    vzBL(field, 3);
    EXPECT_EQ(std::string(field, 8), "   xxxxx");

    vzMP("abcdef", 6, field, 4);
    EXPECT_EQ(std::string(field, 4), "abcd");
    vzMP("ab", 2, field, 5);
    EXPECT_EQ(std::string(field, 5), "ab   ");
    vzMP(nullptr, 3, field, 3);
    EXPECT_EQ(std::string(field, 3), "   ");

    EXPECT_NE(vzE8("ABCDEFGH", "ABCDEFGH"), 0);
    EXPECT_EQ(vzE8("ABCDEFGH", "ABCDEFGX"), 0);

    char text[] = "Intercept_9z";
    wzstrup(text, 12);
    EXPECT_STREQ(text, "INTERCEPT_9Z");
}

}  // namespace
