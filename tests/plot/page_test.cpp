// The page composer's panel grid and plots drawn into its panels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "design/levalloc.h"
#include "plot/plot.h"
#include "qev/options/options.h"

namespace {

struct Panel {
    int32_t offset, size;
    bool newImage;
};

// Moves through `moves` panels from the rewound page and records each vertical panel.
std::vector<Panel> walk(PlotPage* page, int32_t moves) {
    std::vector<Panel> out;
    out.push_back({page->vertical.panelOffset, page->vertical.panelSize, false});
    for (int32_t i = 0; i < moves; i++) {
        char* before = page->cursor;
        EXPECT_EQ(zpctnxt(page), 0);
        EXPECT_EQ(page->horizontal.panelOffset, 0) << "the plots go down one column";
        out.push_back({page->vertical.panelOffset, page->vertical.panelSize, page->cursor != before});
    }
    return out;
}

PlotPage* column(int32_t panels, int32_t lines, int32_t gap) {
    std::vector<double> vf(static_cast<size_t>(panels), 1.0 / panels);
    std::vector<double> hf(static_cast<size_t>(panels), 0.0);
    hf[0] = 1.0;
    qev::setSystemOption("PAGESIZE", "90");   // page buffers tall enough for the test's page
    PlotPage* page = zpctini(levPool(), -1, vf.data(), panels, hf.data(), panels, "m");
    EXPECT_NE(page, nullptr);
    EXPECT_TRUE(page->composing);
    // A page of `lines` lines: the buffers keep the size they were made with, which is larger.
    EXPECT_GE(page->vertical.largestPanel, lines);
    qev::setSystemOption("PAGESIZE", "60");
    page->vertical.size = lines;
    page->vertical.gap = gap;
    page->horizontal.gap = 0;
    zpctrf(page);
    return page;
}

TEST(PlotPageGrid, ThirdsWithoutGaps) {
    // 60 x 1/3 = 20 lines at 0, 20, 40; the fourth move starts a new page image.
    PlotPage* page = column(3, 60, 0);
    const std::vector<Panel> got = walk(page, 3);
    const Panel expected[] = {{0, 20, false}, {20, 20, false}, {40, 20, false}, {0, 20, true}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].offset, expected[i].offset) << i;
        EXPECT_EQ(got[i].size, expected[i].size) << i;
        EXPECT_EQ(got[i].newImage, expected[i].newImage) << i;
    }
}

TEST(PlotPageGrid, QuartersWithTheDefaultGap) {
    // floor(60 x 0.25 - 0.75 x 2) = 13 lines; offsets step by 13 + 2.
    PlotPage* page = column(4, 60, 2);
    const std::vector<Panel> got = walk(page, 3);
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(got[i].offset, static_cast<int32_t>(15 * i)) << i;
        EXPECT_EQ(got[i].size, 13) << i;
    }
}

TEST(PlotPageGrid, PlotsLandInTheirPanels) {
    PlotPage* page = column(2, 60, 0);
    const int32_t W = page->horizontal.largestPanel;
    char* image = page->cursor;
    for (int32_t i = 0; i < 2; i++) {
        PlotBlock p{};
        p.pool = levPool();
        p.page = page;
        AxisLabel l{};
        std::memset(l.formatName, ' ', 8);
        l.name = "Y";
        l.nameLength = 1;
        AxisScale xs{};
        xs.minimum = 1;
        xs.maximum = 11;
        xs.flags = PLOT_FRAME;
        AxisScale ys{};
        ys.minimum = -1;
        ys.maximum = 1;
        ys.flags = PLOT_FRAME;
        ASSERT_EQ(zpgrini(&p, &l, &xs, &l, &ys), 0);
        EXPECT_EQ(p.buffer, image + static_cast<int64_t>(30 * i) * W) << "panel " << i;
        // Panel of 30 lines: 28 plot lines, a top frame row and 23 plotting rows; the
        // horizontal axis line is row 24 of the panel.
        EXPECT_EQ(p.vertical.extent, 28);
        EXPECT_EQ(p.vertical.cells, 23);
        const char* axisRow = p.buffer + 24 * W + p.horizontal.labelMargin;
        EXPECT_TRUE(axisRow[0] == '-' || axisRow[0] == '+');
        zpgrafp(&p);   // a plot on a composing page never prints by itself
        EXPECT_EQ(page->holdsOutput, 1);
        ASSERT_EQ(zpctnxt(page), 0);
    }
    // Both panels drew frames into the same page image.
    EXPECT_NE(std::string(image, static_cast<size_t>(W)).find('-'), std::string::npos);
    EXPECT_NE(std::string(image + 30 * W, static_cast<size_t>(W)).find('-'), std::string::npos);
}

}  // namespace
