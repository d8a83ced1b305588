// Axis scaling where the half-cell margins decide the ticks: data from -47 to -46.25 on 15
// cells, nothing requested. Traced by hand from the scaling rules (fuzz f = 0.75 x 1.0537e-8):
//   P = min(15 div 2, 5) = 5; margins with 15 cells: width 0.75/16 = 0.046875, axis ends
//   -47 + 0.0234375 - f = -46.9765625 and -46.25 - 0.0234375 - f = -46.2734375, range 0.703125.
//   r0: 3 ticks of 5 cells; nice(0.703125/3 = 0.234375) = 2.5 x 10^-1 = 0.25.
//   r1: rounded to the increment: floor(-187.906) x 0.25 = -47, ceil(-185.094) x 0.25 = -46.25;
//       ticks = trunc((0.75 + f)/0.25) = 3.
//   r2: 15 div 3 = 5 cells per tick, neither refinement applies (5 < (3 x 5 + 1) div 2 = 8).
//   r3: margins with 3 x 5 cells and the same rounding give 3 ticks again: done.
// So -47 to -46.25 in 3 ticks of 0.25, 5 cells each. Margins added outwards (or the upper one
// added) would round the upper end to -46 and give 4 or 5 ticks.
#include <gtest/gtest.h>

#include "plot/plot.h"

namespace {

TEST(AxisScaling, HalfCellMarginsKeepTheTicksInsideTheData) {
    AxisScale s{};
    s.minimum = -47;
    s.maximum = -46.25;
    s.cells = 15;
    s.flags = SCALE_REFINED;
    ASSERT_EQ(zscale(&s), 0);
    EXPECT_NEAR(s.minimum, -47, 1e-9);
    EXPECT_NEAR(s.maximum, -46.25, 1e-9);
    EXPECT_NEAR(s.increment, 0.25, 1e-12);
    EXPECT_EQ(s.ticks, 3);
    EXPECT_EQ(s.cellsPerTick, 5);
    EXPECT_EQ(s.cells, 15);
    EXPECT_NEAR(s.cellWidth, 0.05, 1e-12);
}

}  // namespace
