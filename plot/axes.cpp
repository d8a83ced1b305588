// Plot axes: scaling an axis until its tick labels fit, formatting the tick labels, the tick
// values, and drawing the axis line, tick marks, tick labels and axis text into the buffer.
#include <cmath>
#include <cstring>
#include <string>

#include "design/levalloc.h"
#include "host/hostcalls.h"
#include "plot/plot.h"

namespace {

// Turns a requested scale into a drawn axis in two calls that must come in order: zpgrlbl settles
// the scale and leaves tick labels, tick spacing and mapping in the axis record, then zpgraxi
// places them in the character buffer. zpgrlbl repeats zscale, zpgrfmt and zpgrlen until
// horizontal labels have room between their ticks; a vertical axis needs one round. The vertical
// axis goes first, because its labels decide the left margin from which the horizontal width
// follows. Both axes share the plot's origin, the bottom left plotting cell, and higher rows are
// reached by subtracting the line width.
constexpr double LIST_FUZZ = 1.053671212772351e-08;
constexpr int32_t SCALE_FAILURES = 10;
constexpr int32_t RESCALE_LIMIT = 40;   // label-fitting rounds before the axis is given up
constexpr int32_t MSG_SET_PLOT = 210;
constexpr int32_t MSG_SCALE_FAILED = 25;
constexpr int32_t BEST_FIT = 99;

// The record of axis 0 (vertical) or 1 (horizontal).
AxisRecord& recordOf(PlotBlock* plot, int32_t axis) { return axis == 0 ? plot->vertical : plot->horizontal; }

// The cell of tick j, k cells apart from the first at offset.
int32_t tickCell(int32_t offset, int32_t k, int32_t j) { return offset + j * k; }

// True when the label gives no tick-label format, so the labels are formatted to fit.
bool bestFitLabel(const AxisLabel* label) {
    // With no label record, or with a zero width and a name of blanks or NULs, zpgrfmt is free to
    // choose the decimals itself.
    if (label == nullptr) return true;
    if (label->formatWidth != 0) return false;
    for (char c : label->formatName)
        if (c != ' ' && c != '\0') return false;
    return true;
}

// The text of a label without its blanks.
std::string stripped(const char* text, int32_t width) {
    int32_t a = 0, b = width;
    while (a < b && text[a] == ' ') a++;
    while (b > a && text[b - 1] == ' ') b--;
    return std::string(text + a, static_cast<size_t>(b - a));
}

// Formats each value into its field of the labels, width characters each.
void formatAll(const double* values, int32_t count, char* labels, int32_t width, int32_t decimals) {
    std::memset(labels, ' ', static_cast<size_t>(count) * width);
    for (int32_t i = 0; i < count; i++) {
        char* field = labels + static_cast<int64_t>(i) * width;
        xpfs(values[i], width, decimals, field);
        if (decimals != BEST_FIT) continue;
        // A best-fit 1E-5 reads better as a decimal number.
        const std::string s = stripped(field, width);
        const bool negative = !s.empty() && s[0] == '-';
        // The width test makes sure the longer text fits: 0.00001 takes 7 characters and -0.00001
        // takes 8. The exact length test keeps a label such as 11E-5 from being taken for 1E-5,
        // and the check for 4 characters must precede the compare, whose start would otherwise
        // wrap around.
        if (width > (negative ? 7 : 6) && s.size() >= 4 && s.compare(s.size() - 4, 4, "1E-5") == 0 &&
            s.size() == (negative ? 5u : 4u)) {
            const std::string fixed = negative ? "-0.00001" : "0.00001";
            std::memset(field, ' ', static_cast<size_t>(width));
            // Placed at the right end of the field, so that the labels stay aligned before zpgrlen
            // shifts them.
            std::memcpy(field + width - static_cast<int32_t>(fixed.size()), fixed.data(), fixed.size());
        }
    }
}

// Copies at most `room` characters of a text to `at`, without padding.
void putText(char* at, const std::string& s, int32_t room) {
    const int32_t n = static_cast<int32_t>(s.size()) < room ? static_cast<int32_t>(s.size()) : room;
    if (n > 0) std::memcpy(at, s.data(), static_cast<size_t>(n));
}

// Vertical axis: label written downward in column 0, the name beside the axis, the tick labels.
void zpgrvax(PlotBlock* plot, const AxisLabel* label, uint32_t flags, int32_t offset, int32_t k, int32_t L) {
    const int32_t W = plotLineWidth(plot);
    const AxisRecord& v = plot->vertical;
    const AxisRecord& h = plot->horizontal;
    const int32_t N = v.extent;
    const int32_t top = v.labelMargin;
    const int32_t B = top + v.cells - 1;
    const int32_t left = h.labelMargin;
    auto cellAt = [&](int32_t row, int32_t col) { return plot->buffer + static_cast<int64_t>(row) * W + col; };
    if ((flags & PLOT_SHOW_LABEL) && label != nullptr && label->labelLength > 0) {
        // Centres the label on the plotting rows: 20 rows and 6 characters give d = 7. A label
        // longer than the axis starts at the top row and may run on below the axis, but not past
        // lastRow.
        int32_t d = (v.cells - label->labelLength) / 2;
        if (d < 0) d = 0;
        const int32_t lastRow = B + (N < 16 ? 2 : 3) < N - 1 ? B + (N < 16 ? 2 : 3) : N - 1;
        for (int32_t i = 0; i < label->labelLength && top + d + i <= lastRow; i++) *cellAt(top + d + i, 0) = label->label[i];
    }
    const int32_t n = v.labelCount;
    if ((flags & PLOT_SHOW_NAME) && label != nullptr && label->nameLength > 0 && left >= 3) {
        int32_t row;
        bool topTick = false;
        for (int32_t j = 0; j < n; j++)
            if (tickCell(offset, k, j) == v.cells - 1) topTick = true;
        // The name normally stands on the top row. If a tick label is already there, it goes
        // between two ticks about two thirds of the way up: n = 6 and k = 4 give 4 * 4 - 2 = 14
        // rows above B, between ticks at 12 and 16 when offset is 0. With ticks too close for
        // that, it moves above the plotting area.
        if (!topTick) row = top;
        else if (n >= 2 && k > 3) row = B - ((2 * n / 3) * k - k / 2);
        else row = top - 1;
        if (row < 0) row = 0;
        const int32_t len = label->nameLength < left - 2 ? label->nameLength : left - 2;
        // A name wider than the margin loses its beginning, not its end. It stops at column left -
        // 3, leaving a blank before the axis line in column left - 1.
        std::memcpy(cellAt(row, left - 2 - len), label->name + label->nameLength - len, static_cast<size_t>(len));
    }
    for (int32_t j = 0; j < n; j++) {
        const int32_t row = B - tickCell(offset, k, j);
        if (row < 0 || left - L - 2 < 0) continue;
        // Copying only L characters is enough because zpgrlen has already moved the text to the
        // start of each field.
        std::memcpy(cellAt(row, left - L - 2), v.tickLabels + static_cast<int64_t>(j) * v.tickLabelWidth,
                    static_cast<size_t>(L));
    }
}

// Horizontal axis: tick labels side by side (or downward when too wide), then the axis text.
void zpgrhax(PlotBlock* plot, const AxisLabel* label, uint32_t flags, int32_t offset, int32_t k, int32_t L) {
    const int32_t W = plotLineWidth(plot);
    AxisRecord& h = plot->horizontal;
    const AxisRecord& v = plot->vertical;
    const int32_t N = v.extent;
    const int32_t axisRow = v.labelMargin + v.cells;
    const int32_t labelRow = axisRow + 1;
    const int32_t left = h.labelMargin;
    const int32_t n = h.labelCount;
    auto cellAt = [&](int32_t row, int32_t col) { return plot->buffer + static_cast<int64_t>(row) * W + col; };
    if (labelRow >= N) return;
    int32_t r;
    // Side by side needs at least one blank between labels, hence L strictly below the tick
    // spacing k.
    if (L < k) {
        r = 1;
        int32_t rightLimit = (flags & PLOT_ON_PAGE) ? left + h.cells - 1 : W - 1;
        // Works from right to left, so that each label knows where its right neighbour starts.
        for (int32_t j = n - 1; j >= 0; j--) {
            const std::string t = stripped(h.tickLabels + static_cast<int64_t>(j) * h.tickLabelWidth, h.tickLabelWidth);
            const int32_t len = static_cast<int32_t>(t.size());
            const int32_t tick = left + tickCell(offset, k, j);
            // Centred under the tick, then pushed left to stay within rightLimit. The left limit
            // is applied last and wins, which keeps the start clear of the previous tick; putText
            // then cuts what no longer fits.
            int32_t start = tick - len / 2;
            if (start + len - 1 > rightLimit) start = rightLimit - len + 1;
            const int32_t leftLimit = j == 0 ? 0 : left + tickCell(offset, k, j - 1) + 2;
            if (start < leftLimit) start = leftLimit;
            const int32_t room = rightLimit - start + 1;
            if (room > 0) putText(cellAt(labelRow, start), t, room);
            // Leaves one blank column: a 5-character label at tick column 50 starts at 48, so the
            // next one must end by 46.
            rightLimit = start - 2;
        }
    } else {
        // Rows left for downward labels after the axis line, the text row and, from 16 lines on, a
        // blank row. With N = 20 and axisRow = 14 this is 3, so a 5-character label keeps its
        // first 3 characters and layoutStatus becomes -1.
        const int32_t R = N - (v.labelMargin + v.cells) - (N < 16 ? 2 : 3);
        const int32_t keep = L < R ? L : R;
        h.layoutStatus = R < L ? -1 : 1;
        r = keep > 0 ? keep : 0;
        for (int32_t j = 0; j < n; j++) {
            const char* t = h.tickLabels + static_cast<int64_t>(j) * h.tickLabelWidth;
            // Skipping the blanks that shorter labels still have in front makes all of them start
            // directly below the axis line.
            int32_t lead = 0;
            while (lead < keep && t[lead] == ' ') lead++;
            const int32_t col = left + tickCell(offset, k, j);
            for (int32_t c = lead, row = labelRow; c < keep && row < N; c++, row++) *cellAt(row, col) = t[c];
        }
    }
    std::string text;
    if ((flags & PLOT_SHOW_LABEL) && label != nullptr && label->labelLength > 0)
        text.assign(label->label, static_cast<size_t>(label->labelLength));
    if ((flags & PLOT_SHOW_NAME) && label != nullptr && label->nameLength > 0) {
        if (!text.empty()) text += "   ";
        text.append(label->name, static_cast<size_t>(label->nameLength));
    }
    // r is the number of rows the tick labels took. Downward labels were limited by R, so with r =
    // R the text lands exactly on row N - 1.
    const int32_t row = axisRow + 1 + r + (N >= 16 ? 1 : 0);
    if (text.empty() || row >= N) return;
    const int32_t T = static_cast<int32_t>(text.size()) < h.cells ? static_cast<int32_t>(text.size()) : h.cells;
    putText(cellAt(row, left + (h.cells - T) / 2), text.substr(0, static_cast<size_t>(T)), T);
}

}  // namespace

int32_t zsign(int32_t i) { return i < 0 ? -1 : i > 0 ? 1 : 0; }

int32_t zdoscal(int32_t* count, double* start, double* end, double* step, int32_t) {
    // The fuzz keeps a last value that rounding puts just short of the end. From 0 to 0.3 by 0.1
    // the quotient can come out as 2.9999999999999996; with the fuzz it floors to 3 and the count
    // is 4. An end before the start still gives a count of 1.
    const double e = *end + *step * LIST_FUZZ;
    const double c = std::floor((e - *start) / *step + LIST_FUZZ);
    *count = (c > 0.0 ? static_cast<int32_t>(c) : 0) + 1;
    return 0;
}

// Builds the values by repeated addition in an array from the pool. A step of practically zero is
// replaced by 1 before zdoscal divides by it. If the allocation fails the result is -1 and *array
// is left untouched, though *count is already set.
int32_t zdolist(AllocatorObject* pool, double start, double end, double step, int32_t* count, double** array,
                int32_t mode) {
    if (std::fabs(step) <= 1000.0 * 2.225073858507202e-308) step = 1.0;
    zdoscal(count, &start, &end, &step, mode);
    double* values = static_cast<double*>(levAlloc(pool, static_cast<size_t>(*count), sizeof(double)));
    if (values == nullptr) return -1;
    double v = start;
    const double near = std::fabs(step) * LIST_FUZZ;
    for (int32_t i = 0; i < *count; i++) {
        // Clears the rounding residue in the running sum itself, so a list crossing zero shows 0
        // rather than something like 3E-17, and later values start from a true zero.
        if (std::fabs(v) < near) v = 0.0;
        const double whole = std::floor(v + 0.5);
        // Only the stored value is snapped to a whole number; the running sum goes on unchanged.
        values[i] = std::fabs(v - whole) <= near ? whole : v;
        v += step;
    }
    *array = values;
    return 0;
}

// Lists the tick values and formats them into the axis record, either with the label's decimals or
// by best fit. Best-fit labels are formatted a second time with common decimals, unless one of
// them is not a plain decimal number.
int32_t zpgrfmt(PlotBlock* plot, int32_t axis, const AxisLabel* label, const AxisScale* scale) {
    AxisRecord& a = recordOf(plot, axis);
    int32_t count = 0;
    double* values = nullptr;
    if (zdolist(plot->pool, scale->minimum, scale->maximum, scale->increment, &count, &values, 0) != 0) return -1;
    if (a.tickLabelWidth <= 0) a.tickLabelWidth = label != nullptr && label->tickLabelWidth > 0 ? label->tickLabelWidth : 12;
    const int32_t width = a.tickLabelWidth;
    // zpgrlbl calls this once a round, so the label array is reused while it is known to hold
    // enough fields. labelCount stands for its capacity here and must not be updated before this
    // test.
    if (a.tickLabels == nullptr || a.labelCount < count)
        a.tickLabels = static_cast<char*>(levAlloc(plot->pool, static_cast<size_t>(count) * width, 1));
    a.labelCount = count;
    if (!bestFitLabel(label)) {
        formatAll(values, count, a.tickLabels, width, label->decimals);
        return 0;
    }
    formatAll(values, count, a.tickLabels, width, BEST_FIT);
    // Numbers with decimal points get a common number of decimals.
    int32_t before = 0, decimals = 0;
    bool point = false;
    for (int32_t i = 0; i < count; i++) {
        const std::string s = stripped(a.tickLabels + static_cast<int64_t>(i) * width, width);
        // An exponent or any other such character means that a fixed number of decimals may not
        // suit the values, so the best-fit labels stay as they are.
        if (s.find_first_not_of("-0123456789.") != std::string::npos) return 0;
        const size_t dot = s.find('.');
        if (dot == std::string::npos) {
            if (static_cast<int32_t>(s.size()) > before) before = static_cast<int32_t>(s.size());
            continue;
        }
        point = true;
        if (static_cast<int32_t>(dot) > before) before = static_cast<int32_t>(dot);
        if (static_cast<int32_t>(s.size() - dot - 1) > decimals) decimals = static_cast<int32_t>(s.size() - dot - 1);
    }
    if (!point) return 0;
    // Aims at about 5 digits in all, but allows at least 2 decimals and no more than the labels
    // need. Labels 0.5, 1 and 1.25 have before = 1 and decimals = 2, so d goes from 4 down to 2
    // and they become 0.50, 1.00 and 1.25.
    int32_t d = 5 - before > 2 ? 5 - before : 2;
    if (decimals < d) d = decimals;
    formatAll(values, count, a.tickLabels, width, d);
    for (int32_t i = 1; i < count; i++) {
        // Rounding may make neighbours equal: 1000.001 and 1000.002 both turn into 1000.00. Ticks
        // must stay distinguishable, so the whole axis returns to best fit.
        if (std::memcmp(a.tickLabels + static_cast<int64_t>(i - 1) * width, a.tickLabels + static_cast<int64_t>(i) * width,
                        static_cast<size_t>(width)) == 0) {
            formatAll(values, count, a.tickLabels, width, BEST_FIT);
            break;
        }
    }
    return 0;
}

// Returns 0 when the axis is ready for zpgraxi, 1 without a scale, -1 when formatting fails and -2
// when no fitting scale is found. The caller's scale is overwritten with the settled one.
int32_t zpgrlbl(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags) {
    if (scale == nullptr) return 1;
    AxisRecord& a = recordOf(plot, axis);
    const int32_t W = plotLineWidth(plot);
    if (axis == 1 && a.cells <= 0)
        a.cells = W - (a.labelMargin > 0 ? a.labelMargin : 0) - ((scale->flags & PLOT_FRAME) ? 1 : 0);
    scale->flags |= flags | SCALE_REFINED;
    if (scale->cells == 0) scale->cells = a.cells - 1;
    // Keeps the range and increment as they were asked for, since zscale changes the scale in
    // place and each new round must start from these.
    AxisScale request = *scale;
    int32_t failures = 0;
    for (int32_t round = 0;; round++) {
        // Failures are counted over all rounds; fewer than SCALE_FAILURES of them do not end the
        // loop.
        if (zscale(scale) != 0 && ++failures >= SCALE_FAILURES) {
            xpmlog(MSG_SET_PLOT, MSG_SCALE_FAILED);
            return -2;
        }
        if (zpgrfmt(plot, axis, label, scale) != 0) return -1;
        const int32_t L = zpgrlen(&a);
        // Stops when a label and one blank fit between ticks, or when the axis cannot hold even
        // two labels; zpgrhax then writes them downward if they are too wide. Vertical labels lie
        // across their axis, so their width does not matter.
        if (axis == 0 || L + 1 <= scale->cellsPerTick || a.cells < 2 * (L + 1)) break;
        if (round >= RESCALE_LIMIT) {
            xpmlog(MSG_SET_PLOT, MSG_SCALE_FAILED);
            return -2;
        }
        // An increment differing from the request was chosen by zscale, so the choice is left to
        // it again with 0. Otherwise the caller's increment was kept, and a multiple of it is
        // tried first.
        if (scale->increment != request.increment) {
            request.increment = 0.0;
        } else {
            const int32_t cpt = scale->cellsPerTick > 0 ? scale->cellsPerTick : 1;
            // The smallest multiple that makes room for L + 1 cells: L = 6 and cpt = 3 give 3, as
            // 9 cells are enough and 6 are not.
            const int32_t k0 = (L + cpt) / cpt;
            bool found = false;
            if (scale->ticks / k0 > 2) {
                const double power = std::pow(10.0, std::ceil(std::log10(k0 * scale->increment)));
                for (int32_t k = k0; k <= k0 + 3 && !found; k++) {
                    // Scales the candidate to compare it with the multipliers. With increment 1
                    // and k0 = 3, power is 10 and the candidates are 0.3, 0.4, 0.5 and 0.6; if 0.5
                    // is the first to match a multiplier, the new increment is 5.
                    const double v = k * scale->increment / power;
                    for (int32_t i = 0; i < scale->multiplierCount && !found; i++) {
                        const double m = scale->multipliers[i];
                        if (std::fabs(v - m) <= LIST_FUZZ || std::fabs(v - 10.0 * m) <= LIST_FUZZ) {
                            request.increment = k * scale->increment;
                            found = true;
                        }
                    }
                }
            }
            if (!found) request.increment = 0.0;
        }
        *scale = request;
        // Hands the measured label width to the next zscale call as a negative number, -8 for L =
        // 6. It has to follow the assignment above, which would overwrite it.
        scale->cellsPerTick = -(L + 2);
    }
    a.cellsPerTick = scale->cellsPerTick;
    a.mapping = static_cast<double*>(levAlloc(plot->pool, 2, sizeof(double)));
    // clampCell reads this pair as the value at cell 0 and the width of one cell.
    a.mapping[0] = scale->minimum;
    a.mapping[1] = scale->cellWidth;
    return 0;
}

// Draws the axis that zpgrlbl prepared and uses up its labels. Returns -1 before drawing anything
// if the margins and cells leave no room in the buffer.
int32_t zpgraxi(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags) {
    AxisRecord& a = recordOf(plot, axis);
    AxisRecord& v = plot->vertical;
    AxisRecord& h = plot->horizontal;
    const int32_t W = plotLineWidth(plot);
    a.layoutStatus = 0;
    if (v.labelMargin == -1) v.labelMargin = 0;
    else if (v.labelMargin == 0) v.labelMargin = 1;
    if (axis == 1 && h.labelMargin == 0) h.labelMargin = 15;
    const int32_t k = a.cellsPerTick > 0 ? a.cellsPerTick : 1;
    const int32_t u = scale->cells;
    const int32_t offset = (a.cells - u - 1) / 2 > 0 ? (a.cells - u - 1) / 2 : 0;
    // Centring moves the scale's first cell to offset, so the value at cell 0 must drop by as many
    // cells. With 60 cells and u = 50, offset is 4 and the minimum is found at cell 4.
    if (a.mapping != nullptr) a.mapping[0] -= offset * scale->cellWidth;
    const int32_t L = zpgrlen(&a);
    if (axis == 0 && h.labelMargin == 0) {
        int32_t widest = L;
        if ((flags & PLOT_SHOW_NAME) && label != nullptr && label->nameLength > widest) widest = label->nameLength;
        // Two columns hold a blank and the axis line, two more the downward label and its blank: a
        // widest text of 8 gives a margin of 12 with a label.
        h.labelMargin = widest + 2 + (((flags & PLOT_SHOW_LABEL) && label != nullptr && label->labelLength > 0) ? 2 : 0);
    }
    if (h.labelMargin >= W || v.labelMargin + v.cells >= v.extent) return -1;
    plot->origin = plot->buffer + h.labelMargin + static_cast<int64_t>(v.labelMargin + v.cells - 1) * W;
    if (axis == 1 && h.labelMargin + h.cells > W) h.cells = W - h.labelMargin;
    const int32_t n = a.labelCount;
    for (int32_t c = 0; c < a.cells; c++) {
        char* cell = axis == 0 ? plot->origin - 1 - static_cast<int64_t>(c) * W : plot->origin + W + c;
        *cell = plotChar(plot, axis == 0 ? 1 : 2);
    }
    for (int32_t j = 0; j < n; j++) {
        const int32_t c = tickCell(offset, k, j);
        if (c < 0 || c >= a.cells) continue;
        char* cell = axis == 0 ? plot->origin - 1 - static_cast<int64_t>(c) * W : plot->origin + W + c;
        *cell = plotChar(plot, 7);
    }
    if (axis == 0) zpgrvax(plot, label, flags, offset, k, L);
    else zpgrhax(plot, label, flags, offset, k, L);
    // The labels are in the buffer now. With the pointer cleared, a later zpgrfmt allocates new
    // ones and zpgrlen simply returns this width.
    a.tickLabelWidth = L;
    a.tickLabels = nullptr;
    a.labelCount = 0;
    if (scale->flags & PLOT_FRAME) zpgroax(plot, axis, 0);
    else zpgrcrn(plot);
    return 0;
}
