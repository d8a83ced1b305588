// The line-printer plot library: character plots with a framed plotting area, two scaled axes
// with tick marks and labels, points at the cells nearest their coordinates, axis scaling, and
// a page composer that lays several plots out on one printed page.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

// Flags of an AxisScale. The low bits steer the scaling; the high bits belong to the plot
// set-up and pass through the scaling untouched.
constexpr uint32_t SCALE_INTEGER = 2;               // integer increments
constexpr uint32_t SCALE_REFINED = 64;              // 13 iterations and the refinement rules
constexpr uint32_t PLOT_HORIZONTAL = 1u << 17;      // the horizontal axis
constexpr uint32_t PLOT_FRAME = 1u << 21;           // axis line repeated on the opposite side
constexpr uint32_t PLOT_ON_PAGE = 1u << 23;         // the plot lies on a composing page
constexpr uint32_t PLOT_SHOW_NAME = 1u << 26;
constexpr uint32_t PLOT_SHOW_LABEL = 1u << 27;

// One axis request and its result (scaled in place by zscale).
struct AxisScale {
    double minimum;            // data low end on entry, axis low end on return
    double maximum;
    int32_t cells;             // print positions along the axis, less one
    int32_t cellsPerTick;      // entry: 0 free, > 0 wanted, -m at least m
    int32_t ticks;             // tick intervals
    double increment;          // entry: wanted increment or 0
    uint32_t flags;
    double cellWidth;          // value per print position
    const double* multipliers; // acceptable mantissas, increasing (null: 1 2 2.5 5 10)
    int32_t multiplierCount;
};

// What an axis shows besides its ticks: its name, its label and the tick-label format.
struct AxisLabel {
    int16_t formatWidth;       // 0 = no format (best fit)
    int16_t nameLength;        // nonzero: the name is shown
    int16_t labelLength;       // nonzero: the label is shown
    char formatName[8];        // blank = none
    int32_t decimals;
    const char* name;
    const char* label;
    int16_t tickLabelWidth;    // 0: 12
};

// One axis of a plot (vertical first in the PlotBlock).
struct AxisRecord {
    int32_t cells;             // print positions of the plotting area along the axis
    int32_t labelMargin;       // vertical: rows above the area (-1 none); horizontal: columns left
    int32_t extent;            // vertical: lines of the plot; horizontal: line width
    int16_t scaled;
    int32_t layoutStatus;      // 0 side by side, 1 written downward, -1 cut short
    double* mapping;           // value at cell 0, value per cell
    int32_t labelCount;
    int16_t* labelPositions;
    char* tickLabels;          // tickLabelWidth characters per label
    int32_t tickLabelWidth;    // after drawing: the longest label
    int32_t cellsPerTick;
};

struct PlotPage;

struct PlotBlock {
    int32_t ownsPool;
    char* buffer;              // planes x lines x lineWidth characters
    char* origin;              // lowest row, first column of the plotting area
    int32_t planeSize;
    AllocatorObject* pool;
    char formchar[12];
    int32_t planes;
    PlotPage* page;
    AxisRecord vertical;
    AxisRecord horizontal;
};

// One dimension of a page grid.
struct PageDimension {
    int16_t divided;
    double* fractions;
    int32_t count;
    int32_t size;
    int32_t largestPanel;
    int32_t gap;
    int32_t index;
    double accumulated;
    int32_t panelSize;
    int32_t panelOffset;
};

struct PlotPage {
    int16_t ownsPool;
    int16_t composing;
    int32_t holdsOutput;
    int32_t bufferMode;        // -1 linked page buffers
    AllocatorObject* pool;
    char* cursor;              // the page buffer in use
    int32_t planeSize;
    int32_t planes;
    char* buffer;              // the first page buffer
    int32_t bufferSize;        // each buffer is followed by the link to the next (null: none)
    void* manager;             // output manager used when printing, or null
    const TextHandle* objectName;
    const TextHandle* title;
    char* panelPosition;
    PageDimension vertical;
    PageDimension horizontal;
};

// Axis scaling.
// Scales one axis in place: a nice increment, axis ends on its multiples, the tick intervals and
// the print positions per interval; 0, or nonzero when no scale fits the cells.
int32_t zscale(AxisScale* scale);

// Frame and points.
// Copies the FORMCHAR system option into `out` (blank-padded to outlen); the other arguments
// are not read.
void zgetfch(const int32_t* positions, int32_t npos, const char* chars, int32_t nchars, char* out,
             int32_t outlen);
// Sets up a plot: its size on the page or in a panel, its buffer, and both axes scaled, labelled
// and drawn; 0, or -1 when the plot has no room or an axis cannot be drawn.
int32_t zpgrini(PlotBlock* plot, const AxisLabel* hLabel, AxisScale* hScale, const AxisLabel* vLabel,
                AxisScale* vScale);
// Plots ch at the cell nearest (x, y) unless the cell is taken; returns the cell, or null
// before the axes are drawn.
char* zpgrafd(PlotBlock* plot, double x, double y, char ch);
// The cell of the axis nearest the value x, held within the plotting area.
int32_t zpgrsub(double x, const AxisRecord* axis);
// Prints the plot's buffer line by line (centred when the print options say so), keeping the
// plot on one page; a plot on a composing page waits for the page instead.
void zpgrafp(PlotBlock* plot);
// Prints the plot and frees its pool when the plot owns one.
void zpgrafe(PlotBlock* plot, int32_t flag);
// Repeats an axis line on the opposite side of the plotting area (axis 1: the horizontal line
// above, else the vertical line on the right), then sets the corners.
void zpgroax(PlotBlock* plot, int32_t axis, int32_t mode);
// Puts corner characters where a horizontal and a vertical frame line meet.
void zpgrcrn(PlotBlock* plot);
// Shifts the whole plot n/2 columns to the right, widening the left margin, when it fits.
void zpgrpul(PlotBlock* plot, int32_t n);
// Left-aligns an axis's tick labels by their common leading blanks; returns the longest label.
int32_t zpgrlen(AxisRecord* axis);

// Axes and tick labels (axis 0 vertical, 1 horizontal).
// Scales an axis until its tick labels fit the cells between ticks; 0, or nonzero when the
// axis cannot be scaled.
int32_t zpgrlbl(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags);
// Formats the tick labels of a scaled axis (best fit when the label gives no format) and stores
// the axis's cell mapping; 0, or -1 without memory.
int32_t zpgrfmt(PlotBlock* plot, int32_t axis, const AxisLabel* label, const AxisScale* scale);
// The values start, start + step, ... up to end, with values within rounding of a whole number
// or of zero made exact, in a new array of the pool; 0, or -1 without memory.
int32_t zdolist(AllocatorObject* pool, double start, double end, double step, int32_t* count, double** array,
                int32_t mode);
// The number of values from start to end by step, allowing for rounding at the end.
int32_t zdoscal(int32_t* count, double* start, double* end, double* step, int32_t mode);
// Draws an axis into the buffer: its line, tick marks, tick labels, name and label; 0, or
// nonzero when it does not fit.
int32_t zpgraxi(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags);
// The sign of i: -1, 0 or 1.
int32_t zsign(int32_t i);

// Page composer.
// Makes a page of panels from the vertical and horizontal fractions (option 'm' raises panels
// below the smallest size); the page composes only when some fraction divides the page.
PlotPage* zpctini(AllocatorObject* pool, int32_t count, const double* vfractions, int32_t nv,
                  const double* hfractions, int32_t nh, const char* options);
// Goes back to the first panel of the first page buffer.
void zpctrf(PlotPage* page);
// Moves to the next panel position; 1 when the move starts a new page, else 0.
int32_t zpctupd(PlotPage* page);
// Moves to the next panel, adding a page buffer when the move starts a new page; 0, or 1
// without memory.
int32_t zpctnxt(PlotPage* page);
// Prints the page when it holds output, then clears it.
void zpctfls(PlotPage* page);
// Prints every buffer of a composed page as a printed-output object of its own page.
void zpctprt(PlotPage* page);
// Prints one page buffer of `lines` lines of lineWidth characters, `width` of each shown,
// keeping it on one page; a blank buffer prints nothing.
void zpctpag(PlotPage* page, const char* buffer, int32_t lines, int32_t width, int32_t lineWidth);
// Blanks every page buffer and goes back to the first panel.
void zpctcla(PlotPage* page);
// Prints what is left, resets the destination, and frees the pool the page owns.
void zpctend(PlotPage* page);

// Shared by the library's files.
// The FORMCHAR character at a 1-based position.
inline char plotChar(const PlotBlock* plot, int32_t position) { return plot->formchar[position - 1]; }
// The width of one line of the plot's buffer.
inline int32_t plotLineWidth(const PlotBlock* plot) { return plot->horizontal.extent; }
// True when the n characters at p are all blank.
inline bool allBlank(const char* p, int64_t n) {
    for (int64_t i = 0; i < n; i++)
        if (p[i] != ' ') return false;
    return true;
}

// The host's print options that the plots read and set.
enum PrintOptionNumber : int32_t {
    PO_CENTER = 1, PO_PAGE_LENGTH = 2, PO_LINE_SIZE = 5, PO_CURRENT_LINE = 7, PO_COLUMN_OFFSET = 19,
    PO_KEEP_21 = 21, PO_KEEP_24 = 24, PO_KEEP_25 = 25,
};
// Sets the three page-keeping print options that hold a plot's lines on one page.
void setPageKeeping(int32_t value);
