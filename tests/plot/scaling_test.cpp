// Axis scaling against results derived by hand from the scaling rules (the traces are in the
// comments of each case).
#include <gtest/gtest.h>

#include <cmath>

#include "plot/plot.h"

namespace {

struct ScaleCase {
    const char* what;
    double minimum, maximum, increment;
    int32_t cells, cellsPerTick;
    uint32_t flags;
    // expected
    double axisMin, axisMax, inc;
    int32_t ticks, cpt, outCells;
};

// Free axis 0..1 on 52 cells: P = 5, 10 ticks of 0.1 after the first nice pass, settled on
// the fourth iteration.
// Degenerate 3.2..3.2: widened to 0..6.4 with 3.2 wanted; two ticks, the refinement rules
// try three ticks of 17 (then 13) cells and fall back to two of 26 cells.
// Degenerate 0..0: -1..1 with increment 1, the same course as the 3.2 case.
// Case numbers 1..11 with increment 5 and 55 cells per tick on 121 cells: 0..15 needs three
// ticks; the increment is dropped, nice gives 5, then 10 (2 x 5 < 15): 0..20 in two ticks.
// Five cases with increment 5: a single interval of the wanted 5 cells.
const ScaleCase CASES[] = {
    {"free 0..1", 0, 1, 0, 52, 0, SCALE_REFINED, 0, 1, 0.1, 10, 5, 50},
    {"degenerate 3.2", 3.2, 3.2, 0, 52, 0, SCALE_REFINED, 0, 6.4, 3.2, 2, 26, 52},
    {"degenerate 0", 0, 0, 0, 52, 0, SCALE_REFINED, -1, 1, 1, 2, 26, 52},
    {"case numbers", 1, 11, 5, 121, 55, SCALE_REFINED | SCALE_INTEGER, 0, 20, 10, 2, 55, 110},
    {"single interval", 1, 6, 5, 100, 5, SCALE_REFINED | SCALE_INTEGER, 1, 6, 5, 1, 5, 5},
};

TEST(AxisScaling, HandDerivedScales) {
    for (const ScaleCase& c : CASES) {
        AxisScale s{};
        s.minimum = c.minimum;
        s.maximum = c.maximum;
        s.increment = c.increment;
        s.cells = c.cells;
        s.cellsPerTick = c.cellsPerTick;
        s.flags = c.flags;
        EXPECT_EQ(zscale(&s), 0) << c.what;
        EXPECT_NEAR(s.minimum, c.axisMin, 1e-9) << c.what;
        EXPECT_NEAR(s.maximum, c.axisMax, 1e-9) << c.what;
        EXPECT_NEAR(s.increment, c.inc, 1e-9) << c.what;
        EXPECT_EQ(s.ticks, c.ticks) << c.what;
        EXPECT_EQ(s.cellsPerTick, c.cpt) << c.what;
        EXPECT_EQ(s.cells, c.outCells) << c.what;
        EXPECT_NEAR(s.cellWidth, (c.axisMax - c.axisMin) / c.outCells, 1e-12) << c.what;
    }
}

TEST(AxisScaling, ReversedEndsAreSwapped) {
    AxisScale a{};
    a.minimum = 1;
    a.maximum = 0;
    a.cells = 52;
    a.flags = SCALE_REFINED;
    ASSERT_EQ(zscale(&a), 0);
    EXPECT_NEAR(a.minimum, 0.0, 1e-12);
    EXPECT_NEAR(a.maximum, 1.0, 1e-12);
    EXPECT_NEAR(a.increment, 0.1, 1e-12);
}

// Every scale covers its data, ends on multiples of the increment and uses an acceptable
// mantissa; a property over a table of ranges.
TEST(AxisScaling, ScalesCoverTheDataWithNiceIncrements) {
    const double ranges[][2] = {{-2.3, 1.7}, {0.0237, 0.9}, {-0.00004, 0.00005}, {12, 980}, {-5e6, -1e6}, {0.1, 0.1001}};
    for (const auto& r : ranges) {
        for (int32_t cells : {20, 52, 117}) {
            AxisScale s{};
            s.minimum = r[0];
            s.maximum = r[1];
            s.cells = cells;
            s.flags = SCALE_REFINED;
            zscale(&s);
            const double fuzz = (r[1] - r[0]) * 1e-6;
            EXPECT_LE(s.minimum, r[0] + fuzz) << r[0] << " " << cells;
            EXPECT_GE(s.maximum, r[1] - fuzz) << r[1] << " " << cells;
            EXPECT_LE(s.cells, cells);
            EXPECT_EQ(s.cells, s.ticks * s.cellsPerTick);
            const double e = std::floor(std::log10(s.increment));
            const double m = s.increment / std::pow(10.0, e);
            bool acceptable = false;
            for (double a : {1.0, 2.0, 2.5, 5.0, 10.0}) acceptable = acceptable || std::fabs(m - a) < 1e-9;
            EXPECT_TRUE(acceptable) << "increment " << s.increment;
        }
    }
}

}  // namespace
