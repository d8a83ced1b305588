// The 17-digit numbers of output data sets are the texts of std::to_chars(general, 17), the
// standard library's correctly rounded %.17g, which serves as the oracle: over hand-picked
// edges (decimal powers and their neighbours, exact ties, the carry into an 18th digit, the
// bounds of the integer arithmetic) and over seeded random doubles of several kinds.
#include <gtest/gtest.h>

#include <charconv>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qev/datasets/full_precision.h"

namespace {

std::string oracle(double x) {
    char text[64];
    return std::string(text, std::to_chars(text, text + sizeof text, x, std::chars_format::general, 17).ptr);
}

std::string written(double x) {
    char text[qev::kFullPrecisionRoom];
    return std::string(text, qev::fullPrecisionText(text, x));
}

TEST(FullPrecision, EdgesGiveTheTextsOfSeventeenDigitGeneralFormat) {
    std::vector<double> cases = {0.0, -0.0, 1.0, -1.0, 0.1, 0.5, 1.0 / 3.0, 2.0 / 3.0, 100.0, 123456789.0,
                                 1e16, 1e17, 9.9999999999999992e16, 0.0001, 0.001, 9.9999999999999991e-5,
                                 1.0000000000000000e-11, DBL_MIN, DBL_MAX, DBL_TRUE_MIN, -DBL_MAX,
                                 std::ldexp(1.0, -36), std::nextafter(std::ldexp(1.0, -36), 0.0),
                                 std::ldexp(1.0, 57), std::nextafter(std::ldexp(1.0, 57), 0.0),
                                 1000000000000000.25, 1000000000000000.75, 2251799813685248.25,
                                 0.99999999999999989, 9.9999999999999995e-07, 99999999999999999.0};
    // Decimal powers from 1e-13 to 1e18 and the doubles on either side of them.
    for (int k = -13; k <= 18; k++) {
        const double t = std::pow(10.0, k);
        cases.insert(cases.end(), {t, std::nextafter(t, 0.0), std::nextafter(t, 1e300), -t});
    }
    // Exact ties at the 17th digit: odd multiples of 1/4 between 2^50 and 2^51 (18 digits
    // ending in 25 or 75) and odd multiples of 2^-k with as many digits.
    for (uint64_t m = (uint64_t{1} << 52) + 1; m < (uint64_t{1} << 52) + 2000; m += 2)
        for (int k : {2, 3, 4, 5}) cases.push_back(std::ldexp(static_cast<double>(m), -k));
    for (const double x : cases) EXPECT_EQ(written(x), oracle(x)) << std::hexfloat << x;
}

TEST(FullPrecision, RandomDoublesGiveTheTextsOfSeventeenDigitGeneralFormat) {
    std::mt19937_64 random(20261219);
    std::normal_distribution<double> normal;
    std::uniform_real_distribution<double> decades(-13.0, 18.0);
    int failures = 0;
    for (int i = 0; i < 300000 && failures < 10; i++) {
        uint64_t bits = random();
        double any;
        std::memcpy(&any, &bits, sizeof any);
        const double values[] = {
            std::isfinite(any) ? any : 0.0,                                           // any bit pattern
            std::pow(10.0, decades(random)) * (random() & 1 ? 1.0 : -1.0),            // any magnitude in range
            std::round(normal(random) * 1e6) / 1e6,                                   // data with 6 decimals
            std::ldexp(static_cast<double>(random() >> 11 | 1), -static_cast<int>(random() % 80)),   // dyadic
            static_cast<double>(random() % 1000000),                                  // integers
        };
        for (const double x : values) {
            if (written(x) == oracle(x)) continue;
            ADD_FAILURE() << std::hexfloat << x << ": " << written(x) << " instead of " << oracle(x);
            failures++;
        }
    }
}

}  // namespace
