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
int32_t zscale(AxisScale* scale);

// Frame and points.
void zgetfch(const int32_t* positions, int32_t npos, const char* chars, int32_t nchars, char* out,
             int32_t outlen);
int32_t zpgrini(PlotBlock* plot, const AxisLabel* hLabel, AxisScale* hScale, const AxisLabel* vLabel,
                AxisScale* vScale);
char* zpgrafd(PlotBlock* plot, double x, double y, char ch);
int32_t zpgrsub(double x, const AxisRecord* axis);
void zpgrafp(PlotBlock* plot);
void zpgrafe(PlotBlock* plot, int32_t flag);
void zpgroax(PlotBlock* plot, int32_t axis, int32_t mode);
void zpgrcrn(PlotBlock* plot);
void zpgrpul(PlotBlock* plot, int32_t n);
int32_t zpgrlen(AxisRecord* axis);

// Axes and tick labels (axis 0 vertical, 1 horizontal).
int32_t zpgrlbl(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags);
int32_t zpgrfmt(PlotBlock* plot, int32_t axis, const AxisLabel* label, const AxisScale* scale);
int32_t zdolist(AllocatorObject* pool, double start, double end, double step, int32_t* count, double** array,
                int32_t mode);
int32_t zdoscal(int32_t* count, double* start, double* end, double* step, int32_t mode);
int32_t zpgraxi(PlotBlock* plot, int32_t axis, const AxisLabel* label, AxisScale* scale, uint32_t flags);
int32_t zsign(int32_t i);

// Page composer.
PlotPage* zpctini(AllocatorObject* pool, int32_t count, const double* vfractions, int32_t nv,
                  const double* hfractions, int32_t nh, const char* options);
void zpctrf(PlotPage* page);
int32_t zpctupd(PlotPage* page);
int32_t zpctnxt(PlotPage* page);
void zpctfls(PlotPage* page);
void zpctprt(PlotPage* page);
void zpctpag(PlotPage* page, const char* buffer, int32_t lines, int32_t width, int32_t lineWidth);
void zpctcla(PlotPage* page);
void zpctend(PlotPage* page);

// Shared by the library's files: FORMCHAR position (1-based) of a plot.
inline char plotChar(const PlotBlock* plot, int32_t position) { return plot->formchar[position - 1]; }
