// The plot frame, axes, tick labels and points on small plots whose character grids are
// derived by hand in the comments.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/levalloc.h"
#include "plot/plot.h"

namespace {

// A 10 x 20 buffer with a plotting area of 5 rows and 10 columns whose origin is row 6,
// column 3; one vertical unit per cell, two horizontal cells per unit.
struct HandPlot {
    std::vector<char> buffer = std::vector<char>(200, ' ');
    double vmap[2] = {0.0, 1.0};
    double hmap[2] = {0.0, 0.5};
    PlotBlock plot{};
    HandPlot() {
        plot.buffer = buffer.data();
        plot.vertical.cells = 5;
        plot.vertical.mapping = vmap;
        plot.horizontal.cells = 10;
        plot.horizontal.extent = 20;
        plot.horizontal.mapping = hmap;
        plot.origin = buffer.data() + 3 + 6 * 20;
    }
    char at(int row, int col) const { return buffer[static_cast<size_t>(row * 20 + col)]; }
};

TEST(PlotPoints, CellsCollisionsAndClamping) {
    HandPlot h;
    // (2, 3): column trunc(4 + 0.5) = 4, row 3 -> buffer row 6 - 3, column 3 + 4.
    EXPECT_EQ(zpgrafd(&h.plot, 2.0, 3.0, 'a'), h.plot.origin + 4 - 3 * 20);
    // (2.2, 3.4): column trunc(4.9) = 4, row trunc(3.9) = 3: the same cell, the first stays.
    zpgrafd(&h.plot, 2.2, 3.4, 'b');
    // Below the horizontal minimum and above the vertical maximum: clamped to column 0, row 4.
    zpgrafd(&h.plot, -5.0, 100.0, 'c');
    // (1.24, 0.49): column trunc(2.98) = 2, row trunc(0.99) = 0.
    zpgrafd(&h.plot, 1.24, 0.49, 'd');
    EXPECT_EQ(h.at(3, 7), 'a');
    EXPECT_EQ(h.at(2, 3), 'c');
    EXPECT_EQ(h.at(6, 5), 'd');
    int marks = 0;
    for (char c : h.buffer) marks += c != ' ';
    EXPECT_EQ(marks, 3) << "the colliding point leaves no mark of its own";
    EXPECT_EQ(zpgrsub(2.2, &h.plot.horizontal), 4);
}

std::string rowText(const PlotBlock& p, int row) {
    return std::string(p.buffer + row * p.horizontal.extent, static_cast<size_t>(p.horizontal.extent));
}

// A framed plot of 20 lines of 40 characters, vertical 0..1 named "Y", horizontal 0..10
// named "X", FORMCHAR "|-ABCDEFGHIJ" (ticks 'E', corners G I A C).
// Vertical: top margin 1, 15 cells; the scaling settles on 0..1 by 0.5 with 7 cells per tick
// (labels 0.0 0.5 1.0, L = 3): left margin 5, origin row 15 column 5, ticks in column 4 at
// rows 15, 8 and 1; "Y" at row 15 - (2*7 - 3) = 4, column 2.
// Horizontal: 34 cells, 0..10 by 2 with 6 cells per tick on 30 cells, offset 1: ticks in row
// 16 at columns 6, 12, ..., 36; labels in row 17 centred on them; "X" in row 19 at column
// 5 + 16; top frame in row 0, right frame in column 39.
TEST(PlotFrame, HandDerivedGrid) {
    PlotBlock p{};
    p.pool = levPool();
    std::memcpy(p.formchar, "|-ABCDEFGHIJ", 12);
    p.vertical.extent = 20;
    p.horizontal.extent = 40;
    AxisLabel yl{};
    std::memset(yl.formatName, ' ', 8);
    yl.name = "Y";
    yl.nameLength = 1;
    AxisLabel xl = yl;
    xl.name = "X";
    AxisScale ys{};
    ys.minimum = 0;
    ys.maximum = 1;
    ys.flags = PLOT_FRAME;
    AxisScale xs{};
    xs.minimum = 0;
    xs.maximum = 10;
    xs.flags = PLOT_FRAME;
    ASSERT_EQ(zpgrini(&p, &xl, &xs, &yl, &ys), 0);
    EXPECT_EQ(p.vertical.cells, 15);
    EXPECT_EQ(p.horizontal.labelMargin, 5);
    EXPECT_EQ(p.origin, p.buffer + 15 * 40 + 5);
    EXPECT_EQ(p.vertical.cellsPerTick, 7);
    EXPECT_EQ(p.horizontal.cellsPerTick, 6);

    EXPECT_EQ(rowText(p, 0), "    A-E-----E-----E-----E-----E-----E--C");
    EXPECT_EQ(rowText(p, 1), "1.0 E                                  E");
    EXPECT_EQ(rowText(p, 4), "  Y |                                  |");
    EXPECT_EQ(rowText(p, 8), "0.5 E                                  E");
    EXPECT_EQ(rowText(p, 15), "0.0 E                                  E");
    EXPECT_EQ(rowText(p, 16), "    G-E-----E-----E-----E-----E-----E--I");
    EXPECT_EQ(rowText(p, 17), "      0     2     4     6     8    10   ");
    EXPECT_EQ(rowText(p, 19), std::string(21, ' ') + "X" + std::string(18, ' '));

    // (4, 0.5) lies on the crossing of the ticks of 4 and 0.5: row 8, column 18.
    zpgrafd(&p, 4.0, 0.5, '*');
    EXPECT_EQ(p.buffer[8 * 40 + 18], '*');
}

TEST(PlotLabels, CommonDecimalsAndTinyValues) {
    struct Case {
        double minimum, maximum, increment;
        std::vector<std::string> labels;
    };
    // 0 0.25 0.5 0.75 1: best fit gives at most 2 decimals, so all get 2.
    // -1E-5 0 1E-5: 3 decimals make all three equal, so best fit stays, 1E-5 written out.
    const Case cases[] = {{0, 1, 0.25, {"0.00", "0.25", "0.50", "0.75", "1.00"}},
                          {-0.00001, 0.00001, 0.00001, {"-0.00001", "0", "0.00001"}},
                          {0, 20, 5, {"0", "5", "10", "15", "20"}}};
    for (const Case& c : cases) {
        PlotBlock p{};
        p.pool = levPool();
        p.vertical.tickLabelWidth = 12;
        AxisScale s{};
        s.minimum = c.minimum;
        s.maximum = c.maximum;
        s.increment = c.increment;
        ASSERT_EQ(zpgrfmt(&p, 0, nullptr, &s), 0);
        ASSERT_EQ(p.vertical.labelCount, static_cast<int32_t>(c.labels.size()));
        const int32_t L = zpgrlen(&p.vertical);
        size_t longest = 0;
        for (size_t i = 0; i < c.labels.size(); i++) {
            std::string t(p.vertical.tickLabels + i * 12, 12);
            t = t.substr(0, t.find_last_not_of(' ') + 1);
            t = t.substr(t.find_first_not_of(' '));
            EXPECT_EQ(t, c.labels[i]);
            longest = std::max(longest, c.labels[i].size());
        }
        EXPECT_EQ(L, static_cast<int32_t>(longest));
    }
}

TEST(PlotLabels, TickValueList) {
    int32_t count = 0;
    double* values = nullptr;
    // 0.1 added ten times drifts; each value near an integer is stored as that integer, and
    // the count includes the end.
    ASSERT_EQ(zdolist(levPool(), 0.0, 1.0, 0.1, &count, &values, 0), 0);
    ASSERT_EQ(count, 11);
    EXPECT_EQ(values[10], 1.0);
    ASSERT_EQ(zdolist(levPool(), -1.0, 1.0, 0.5, &count, &values, 0), 0);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(values[2], 0.0);
}

}  // namespace
