// Decimals for a field width, p-value texts under PROBSIG, and the index ranking.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "host/hostcalls.h"
#include "numerics/numerics.h"
#include "qev/options/options.h"
#include "qev/print/numberformat.h"

// The expected decimals leave one column for a sign and count the digits after rounding. At width
// 6, 99.99 takes two integer digits, the point, two decimals and the sign column. 99.999 would
// round to 100.00 at two decimals and need seven columns, so it gets one. 99 marks values with no
// fitting count, such as 12345678 at width 8, whose digits and sign column need nine.
TEST(DecimalsForWidth, Table) {
    struct Case {
        double value;
        int width, decimals;
    } cases[] = {
        {0, 8, 0},          {5, 8, 5},         {9.9999999, 8, 4},  {1e-6, 8, 99},
        {-1e-6, 8, 6},      {0.5, 8, 6},       {123456789, 8, 99}, {12345678, 8, 99},
        {99.99, 6, 2},      {99.999, 6, 1},    {-42.5, 6, 2},      {1e40, 40, 5},
    };
    for (const Case& c : cases) EXPECT_EQ(zpfmt(c.value, c.width), c.decimals) << c.value;
    EXPECT_EQ(zpfmt(hostMissing(), 8), 0);
}

class PValueText : public ::testing::Test {
protected:
    void SetUp() override {
        // The number formatter joins the vector with the host's print services.
        qev::fillNumberFormat(*const_cast<HostVector*>(v_global_gcb_anchor->vector));
    }
    // PROBSIG is a system option that outlives a test, and TearDown runs even after a failed
    // assertion, so the setting cannot leak into the next test.
    void TearDown() override { qev::setSystemOption("PROBSIG", "0"); }
    // The text is exactly six characters and is built by length, not up to a terminator, so
    // trailing blanks count in the comparisons.
    static std::string text(double p, int* probsig = nullptr) {
        char out[6];
        int r = zprbfmt(p, out);
        if (probsig) *probsig = r;
        return std::string(out, 6);
    }
};

TEST_F(PValueText, UnderEachProbsig) {
    struct Case {
        const char* probsig;
        double p;
        const char* expected;
    } cases[] = {
        {"0", 0.00005, "<.0001"}, {"0", 0.0001, "0.0001"}, {"0", 0.05, "0.0500"},
        {"0", 1.0, "1.0000"},     {"0", -0.1, "0.0   "}, {"0", 0.0, "<.0001"},
        {"1", 0.05, "0.0500"},    {"1", 5e-05, "5.0E-5"}, {"1", -1, "0.0   "},
        // PROBSIG 1 shows four decimals only above 9.5e-05; at it the exponent form.
        {"1", 9.5e-05, "9.5E-5"}, {"1", 9.6e-05, "0.0001"},
        {"2", 0.05, "0.0500"},    {"2", 0.0005, ".00050"}, {"2", 0.000123, ".00012"},
        {"2", -1, ".0    "},
    };
    for (const Case& c : cases) {
        qev::setSystemOption("PROBSIG", c.probsig);
        int probsig;
        EXPECT_EQ(text(c.p, &probsig), c.expected) << c.probsig << " " << c.p;
        // The return value is the PROBSIG in effect, also for a negative p.
        EXPECT_EQ(probsig, std::stoi(c.probsig));
    }
    qev::setSystemOption("PROBSIG", "0");
    EXPECT_EQ(text(hostMissing()), " .    ");
    qev::setSystemOption("PROBSIG", "2");
    EXPECT_EQ(text(hostMissing()), ".     ");
}

TEST(IndexRanking, SortsAscendingAndSkipsMissing) {
    std::mt19937 gen(7);
    for (int n : {2, 3, 7, 64, 1000}) {
        std::vector<double> x(n);
        // With only nine distinct values, the sizes 64 and 1000 are certain to hold ties.
        for (double& v : x) v = static_cast<int>(gen() % 9);   // many ties
        // The index array is twice n long, but the ranking is read from its first n entries only.
        std::vector<int> index(2 * n);
        ASSERT_EQ(zrankl(x.data(), n, index.data(), 0), n);
        std::vector<int> seen(index.begin(), index.begin() + n);
        for (int i = 1; i < n; i++) EXPECT_LE(x[seen[i - 1]], x[seen[i]]);
        // Ascending order alone would also accept a repeated index; the sorted copy must equal 0
        // to n - 1, which proves a permutation.
        std::sort(seen.begin(), seen.end());
        for (int i = 0; i < n; i++) EXPECT_EQ(seen[i], i);
    }
    // Ties in the order the merge takes them (traced by hand through the two passes).
    double a[] = {1, 0, 0, 1};
    int ia[8];
    ASSERT_EQ(zrankl(a, 4, ia, 0), 4);
    EXPECT_EQ(std::vector<int>(ia, ia + 4), (std::vector<int>{1, 2, 0, 3}));
    double b[] = {1, 0, 1};
    int ib[6];
    zrankl(b, 3, ib, 0);
    EXPECT_EQ(std::vector<int>(ib, ib + 3), (std::vector<int>{1, 0, 2}));

    double m = hostMissing();
    double c[] = {m, 3, m, 1, 2};
    int ic[10];
    ASSERT_EQ(zrankl(c, 5, ic, 1), 3);
    // The indices refer to the original array, gaps included: 1, 2 and 3 stand at positions 3, 4
    // and 1.
    EXPECT_EQ(std::vector<int>(ic, ic + 3), (std::vector<int>{3, 4, 1}));
    double allMissing[] = {m, m};
    EXPECT_EQ(zrankl(allMissing, 2, ic, 1), 0);
    double one[] = {m, 5, m};
    EXPECT_EQ(zrankl(one, 3, ic, 1), 1);
    EXPECT_EQ(ic[0], 1);
}
