// The plot record, its set-up, the FORMCHAR characters, plotting points, printing, and the
// frame helpers (opposite axis line, corners, left-margin shift, tick-label length).
#include <cmath>
#include <cstring>
#include <string>

#include "design/levalloc.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "plot/plot.h"

namespace {

// Sets up a character plot, puts points into it and prints it: zpgrini comes first, then zpgrafd
// for the points, and zpgrafe at the end. zpgrini fills in unset sizes, takes a panel of the page
// being composed or a buffer of its own, and has the vertical axis built before the horizontal
// one. Points then reach their cells through the mappings and the origin that the axes left in the
// plot record. The frame helpers copy and join lines already in the buffer, so they have an effect
// only after the axes are drawn.
constexpr double CELL_FUZZ = 1.053671212772351e-08;
constexpr int32_t DEFAULT_TICK_LABEL_WIDTH = 12;

// The cell nearest v along the axis, held within 0 .. cells - 1.
int32_t clampCell(double v, const AxisRecord* axis) {
    // Adding a half rounds to the nearest cell, and the fuzz sends near-ties upward: with a start
    // of 0 and cells 2 wide, 7 gives 3.5 and lands in cell 4.
    const double at = (v - axis->mapping[0]) / axis->mapping[1] + 0.5 + CELL_FUZZ;
    // The limits are tested on the double, because converting a value beyond the int32_t range
    // would be undefined.
    int32_t cell = at >= static_cast<double>(axis->cells) ? axis->cells - 1 : at <= 0.0 ? 0 : static_cast<int32_t>(at);
    if (cell < 0) cell = 0;
    if (cell > axis->cells - 1) cell = axis->cells - 1;
    return cell;
}

}  // namespace

void setPageKeeping(int32_t value) {
    xpoptset(PO_KEEP_21, value);
    xpoptset(PO_KEEP_24, value);
    xpoptset(PO_KEEP_25, value);
}

// Uses only out and outlen. The result is padded with blanks and has no terminating NUL; without a
// FORMCHAR value it is all blank.
void zgetfch(const int32_t*, int32_t, const char*, int32_t, char* out, int32_t outlen) {
    if (out == nullptr || outlen <= 0) return;
    std::memset(out, ' ', static_cast<size_t>(outlen));
    int32_t status = 0;
    const char* value = xoptcgt("FORMCHAR", &status);
    if (value == nullptr) return;
    const size_t n = std::strlen(value);
    std::memcpy(out, value, n < static_cast<size_t>(outlen) ? n : static_cast<size_t>(outlen));
}

// Returns 0 with the requested axes drawn, or -1 when there is no room or an axis fails. Sizes
// already set in the record are kept. The scales are changed along the way, including the vertical
// frame flag.
int32_t zpgrini(PlotBlock* plot, const AxisLabel* hLabel, AxisScale* hScale, const AxisLabel* vLabel,
                AxisScale* vScale) {
    PlotPage* page = plot->page;
    const bool composing = page != nullptr && page->composing;
    // A leading NUL means the characters have not been fetched; set ones are kept.
    if (plot->formchar[0] == '\0') zgetfch(nullptr, 0, nullptr, 0, plot->formchar, 12);
    if (plot->planes <= 0) plot->planes = 1;
    AxisRecord& v = plot->vertical;
    AxisRecord& h = plot->horizontal;
    if (v.extent <= 0) v.extent = (composing ? page->vertical.panelSize : xpoptget(PO_PAGE_LENGTH)) - 2;
    if (v.labelMargin == 0) {
        if (vLabel != nullptr && vLabel->nameLength > 0) v.labelMargin = 1;
        else if (vScale != nullptr) v.labelMargin = (vScale->flags & PLOT_FRAME) ? 1 : -1;
        else v.labelMargin = -1;
    }
    const int32_t lines = v.extent;
    // Takes off the axis line, the tick-label row, the text row and, from 16 lines on, a blank
    // row. With 24 lines and a top margin of 1 this leaves 19 cells: rows 1 to 19 for points, 20
    // for the line, 21 for labels and 23 for text.
    if (v.cells <= 0) v.cells = lines - 2 - (v.labelMargin > 0 ? v.labelMargin : 0) - (lines < 16 ? 1 : 2);
    if (h.tickLabelWidth <= 0) h.tickLabelWidth = hLabel != nullptr && hLabel->tickLabelWidth > 0 ? hLabel->tickLabelWidth : DEFAULT_TICK_LABEL_WIDTH;
    if (v.tickLabelWidth <= 0) v.tickLabelWidth = vLabel != nullptr && vLabel->tickLabelWidth > 0 ? vLabel->tickLabelWidth : DEFAULT_TICK_LABEL_WIDTH;
    if (h.extent <= 0)
        h.extent = composing ? page->horizontal.largestPanel : xpoptget(PO_LINE_SIZE) - xpoptget(PO_COLUMN_OFFSET) + 1;
    if (lines < 4 || v.cells < 2 || h.extent < 8) return -1;   // no room for a plot
    const int32_t W = h.extent;

    if (composing) {
        page->holdsOutput = 1;
        plot->planeSize = page->planeSize;
        plot->buffer = page->panelPosition;
        // The panel may begin partway down the page, so its offset counts too. Both limits are
        // checked before any drawing, since the drawing code relies on the buffer being large
        // enough.
        const int64_t need = static_cast<int64_t>(page->vertical.panelOffset + lines) * W;
        if (static_cast<int64_t>(plot->planes) * plot->planeSize > page->bufferSize || need > page->planeSize) {
            xebug("PGRAFI: zpct memory shortage error");
            return -1;
        }
    } else {
        plot->planeSize = lines * W;
        plot->buffer = static_cast<char*>(levAlloc(plot->pool, static_cast<size_t>(plot->planes) * plot->planeSize, 1));
        // Blank means free to zpgrafd and empty to zpgrafp, so a new buffer has to start out
        // blank.
        std::memset(plot->buffer, ' ', static_cast<size_t>(plot->planes) * plot->planeSize);
    }

    uint32_t hFlags = PLOT_HORIZONTAL | (composing ? PLOT_ON_PAGE : 0u);
    uint32_t vFlags = 0;
    if (hLabel != nullptr && hLabel->nameLength > 0) hFlags |= PLOT_SHOW_NAME;
    if (hLabel != nullptr && hLabel->labelLength > 0) hFlags |= PLOT_SHOW_LABEL;
    if (vLabel != nullptr && vLabel->nameLength > 0) vFlags |= PLOT_SHOW_NAME;
    if (vLabel != nullptr && vLabel->labelLength > 0) vFlags |= PLOT_SHOW_LABEL;

    bool verticalFrame = false;
    if (vScale != nullptr && !wzmis(vScale->minimum)) {
        v.scaled = 1;
        verticalFrame = (vScale->flags & PLOT_FRAME) != 0;
        // The right-hand line is put off until the horizontal axis has fixed h.cells. Drawn
        // earlier with h.cells still 0, it would land in the first plotting column.
        vScale->flags &= ~PLOT_FRAME;
        if (zpgrlbl(plot, 0, vLabel, vScale, vFlags) != 0) return -1;
        if (zpgraxi(plot, 0, vLabel, vScale, vFlags) != 0) return -1;
        // Must follow the vertical zpgraxi, which may have just set h.labelMargin. Outside a page,
        // zpgrlbl works out the width in the same way from the full line.
        if (composing)
            h.cells = page->horizontal.panelSize - h.labelMargin - ((hScale != nullptr && (hScale->flags & PLOT_FRAME)) ? 1 : 0);
    }
    if (hScale != nullptr && !wzmis(hScale->minimum)) {
        h.scaled = 1;
        if (zpgrlbl(plot, 1, hLabel, hScale, hFlags) != 0) return -1;
        if (zpgraxi(plot, 1, hLabel, hScale, hFlags) != 0) return -1;
        if (verticalFrame) zpgroax(plot, 0, 0);
    }
    return 0;
}

// Values beyond the axes go to the nearest edge cell. The first character in a cell stays; the
// cell is returned even if it was taken, so the caller can look at it or change it. Returns
// nullptr until both axes have a mapping.
char* zpgrafd(PlotBlock* plot, double x, double y, char ch) {
    if (plot->origin == nullptr || plot->horizontal.mapping == nullptr || plot->vertical.mapping == nullptr) return nullptr;
    const int32_t column = clampCell(x, &plot->horizontal);
    const int32_t row = clampCell(y, &plot->vertical);
    char* cell = plot->origin + column - static_cast<int64_t>(row) * plotLineWidth(plot);
    if (*cell == ' ') *cell = ch;
    return cell;
}

int32_t zpgrsub(double x, const AxisRecord* axis) { return clampCell(x, axis); }

void zpgrafp(PlotBlock* plot) {
    // A plot on a page being composed lives in the page's buffer, so printing it here is left out.
    if (plot->page != nullptr && plot->page->composing) return;
    if (plot->buffer == nullptr) return;
    const int32_t W = plotLineWidth(plot);
    const int32_t lines = plot->vertical.extent;
    int32_t column = 1;
    if (xpoptget(PO_CENTER) != 0) {
        int32_t room = xpoptget(PO_LINE_SIZE) - xpoptget(PO_COLUMN_OFFSET) - W + 1;
        // Half of the free columns go in front: line size 96, offset 1 and W = 80 leave 16, so the
        // plot starts in column 9. Without spare room it starts in column 1.
        column = (room > 1 ? room : 1) / 2 + 1;
    }
    int32_t last = lines - 1;   // the last line that holds something
    while (last > 0 && allBlank(plot->buffer + static_cast<int64_t>(last) * W, W)) last--;
    const std::string indent(static_cast<size_t>(column - 1), ' ');
    bool started = false;
    int32_t remembered = 0;
    for (int32_t i = 0; i <= last; i++) {
        const char* line = plot->buffer + static_cast<int64_t>(i) * W;
        int32_t n = W;
        while (n > 0 && line[n - 1] == ' ') n--;
        if (n == 0 && i == lines - 1) {
            xpout((indent + std::string(static_cast<size_t>(W - 1), ' ') + " ").c_str(), column - 1 + W);
        } else if (n > 0) {
            xpout(indent.c_str(), static_cast<int32_t>(indent.size()));
            xpout(line, n);
        }
        xpskip(1);
        // The keep options are set only once something has been printed, so leading blank lines
        // are not covered. The line number is kept to tell later whether output has moved on.
        if (!started && n > 0) {
            started = true;
            setPageKeeping(1);
            remembered = xpoptget(PO_CURRENT_LINE);
        }
        if (i == lines - 2 || i == last) {
            int32_t titleLines = 0;
            xtitinf(&titleLines);
            if (xpoptget(PO_PAGE_LENGTH) < titleLines + 1 && xpoptget(PO_CURRENT_LINE) > remembered) xpage();
            xpoptset(PO_KEEP_21, 0);
        }
    }
    setPageKeeping(0);
    xpleft(0, 2);
}

void zpgrafe(PlotBlock* plot, int32_t) {
    zpgrafp(plot);
    // Printing has to come first, as the buffer may lie in the pool deleted here. Clearing the
    // pointers makes a later zpgrafp or zpgrafd return at once. A pool owned by someone else is
    // left alone.
    if (plot->ownsPool && plot->pool != nullptr) {
        xmpoold(plot->pool);
        plot->pool = nullptr;
        plot->buffer = nullptr;
        plot->origin = nullptr;
    }
}

// Copies the finished axis line, tick marks included, to the opposite side of the plotting area,
// so that axis must already be drawn. Without a spare row or column on that side it does nothing.
void zpgroax(PlotBlock* plot, int32_t axis, int32_t) {
    const int32_t W = plotLineWidth(plot);
    const AxisRecord& v = plot->vertical;
    const AxisRecord& h = plot->horizontal;
    if (plot->origin == nullptr) return;
    if (axis == 1) {
        if (v.labelMargin < 1) return;   // no row above the plotting area
        const char* from = plot->origin + W;
        char* to = plot->origin - static_cast<int64_t>(v.cells) * W;
        for (int32_t c = 0; c < h.cells; c++) to[c] = from[c];
    } else {
        if (h.labelMargin + h.cells >= W) return;   // no column right of the plotting area
        for (int32_t r = 0; r < v.cells; r++) {
            char* row = plot->origin - static_cast<int64_t>(r) * W;
            row[h.cells] = row[-1];
        }
    }
    zpgrcrn(plot);
}

// Sets a corner only where a horizontal and a vertical line really meet. It can therefore be
// called after each axis: corners whose lines are still absent are skipped and filled in by a
// later call.
void zpgrcrn(PlotBlock* plot) {
    const int32_t W = plotLineWidth(plot);
    const AxisRecord& v = plot->vertical;
    const AxisRecord& h = plot->horizontal;
    char* o = plot->origin;
    if (o == nullptr || h.labelMargin < 1 || h.cells <= 0 || v.cells <= 0) return;
    // A tick mark counts as part of the line, since the cell next to a corner may hold one.
    auto horizontalLine = [&](char c) { return c == plotChar(plot, 2) || c == plotChar(plot, 7); };
    auto verticalLine = [&](char c) { return c == plotChar(plot, 1) || c == plotChar(plot, 7); };
    const bool right = h.labelMargin + h.cells < W;
    const bool above = v.labelMargin >= 1;
    // Lower corners: the row below the plotting area.
    char* below = o + W;
    if (horizontalLine(below[0]) && verticalLine(o[-1])) below[-1] = plotChar(plot, 9);
    if (right && horizontalLine(below[h.cells - 1]) && verticalLine(o[h.cells])) below[h.cells] = plotChar(plot, 11);
    if (!above) return;
    char* top = o - static_cast<int64_t>(v.cells - 1) * W;   // the top plotting row
    char* over = top - W;
    if (horizontalLine(over[0]) && verticalLine(top[-1])) over[-1] = plotChar(plot, 3);
    if (right && horizontalLine(over[h.cells - 1]) && verticalLine(top[h.cells])) over[h.cells] = plotChar(plot, 5);
}

// Shifts the left margin by half of n, so 9 moves it 4 columns. Only the margin's own columns
// move, and they overwrite the first plotting columns, so this belongs before the horizontal axis
// and the points are drawn. It does nothing if the plotting area would no longer fit the line.
void zpgrpul(PlotBlock* plot, int32_t n) {
    const int32_t shift = n / 2;
    AxisRecord& h = plot->horizontal;
    const int32_t W = plotLineWidth(plot);
    if (shift <= 0 || plot->buffer == nullptr || h.labelMargin + h.cells + shift > W) return;
    for (int32_t r = 0; r < plot->vertical.extent; r++) {
        char* line = plot->buffer + static_cast<int64_t>(r) * W;
        std::memmove(line + shift, line, static_cast<size_t>(h.labelMargin));
        std::memset(line, ' ', static_cast<size_t>(shift));
    }
    h.labelMargin += shift;
    plot->origin += shift;
}

// Moves all labels left by the blanks they have in common and returns the longest remaining
// length. In fields of 12, right-aligned 0.50 and 10.00 have 8 and 7 leading blanks, so both move
// by 7 and the result is 5. The equal shift keeps decimal points aligned, and a second call
// changes nothing.
int32_t zpgrlen(AxisRecord* axis) {
    const int32_t width = axis->tickLabelWidth;
    char* labels = axis->tickLabels;
    if (labels == nullptr || axis->labelCount <= 0 || width <= 0) return width;
    int32_t common = width;
    for (int32_t i = 0; i < axis->labelCount; i++) {
        const char* t = labels + static_cast<int64_t>(i) * width;
        int32_t lead = 0;
        while (lead < width && t[lead] == ' ') lead++;
        // Blank labels are left out, as they say nothing about where the text begins.
        if (lead < width && lead < common) common = lead;
    }
    if (common == width) return width;   // every label is blank
    int32_t longest = 0;
    for (int32_t i = 0; i < axis->labelCount; i++) {
        char* t = labels + static_cast<int64_t>(i) * width;
        if (common > 0) {
            std::memmove(t, t + common, static_cast<size_t>(width - common));
            std::memset(t + width - common, ' ', static_cast<size_t>(common));
        }
        int32_t end = width;
        while (end > 0 && t[end - 1] == ' ') end--;
        if (end > longest) longest = end;
    }
    return longest;
}
