// Regression diagnostics of one observation of a binary or events/trials model: Pearson and
// deviance residuals, the hat diagonal, one DFBETA per estimated parameter, the confidence
// interval displacements C and CBAR, and the one-step changes DIFDEV and DIFCHISQ.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/outputrow.h"
#include "core/parmvector.h"
#include "core/tabledef.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/perobs.h"
#include "numerics/packed.h"

namespace {

constexpr double SMALLEST_NORMAL = 2.225073858507202e-308;
constexpr double EPSILON = 1.110223024625157e-16;
// About 1.11e-13. obsDiagnostics treats 1 - h as zero below this bound, which grows with |h| once
// |h| exceeds 1.
constexpr double HAT_GUARD = 1000.0 * EPSILON;

// Deviance residual of the observation.
double devianceResidual(const ObsDiagInput& in) {
    const double w = in.w;
    if (!in.eventsTrials) {
        // Here a is -log p and b is -log(1 - p), so an event at p = 0.8 with w = 1 has a = 0.223
        // and residual sqrt(0.446) = 0.668; a nonevent takes the negative root.
        return in.e >= 0.5 ? std::sqrt(2.0 * w * in.a) : -std::sqrt(2.0 * w * in.b);
    }
    const double n = in.n, e = in.e;
    // With no events, or below with no nonevents, the general formula would multiply zero by an
    // infinite logarithm and give NaN, so the limit of the deviance is used instead.
    if (e < EPSILON) return -std::sqrt(2.0 * n * w * in.b);
    if (n - e < EPSILON) return std::sqrt(2.0 * n * w * in.a);
    const double y = e / n;
    // log p = -a and log(1 - p) = -b.
    const double h2 = w * (e * (std::log(y) + in.a) + (n - e) * (std::log1p(-y) + in.b));
    // Rounding can leave h2 slightly below zero when the observed proportion nearly equals p;
    // returning 0 keeps sqrt from yielding NaN.
    if (h2 <= 0.0) return 0.0;
    const double d = std::sqrt(2.0 * h2);
    // The sign tells whether the observed proportion lies above the fitted one. For e = 3, n = 4,
    // w = 1 and p = 0.5, h2 is 0.523 and the residual is +1.023.
    return y > in.t.A ? d : -d;
}

}  // namespace

// Fills the residual, leverage and deletion slots of row without refitting: each deletion
// statistic divides by a power of 1 - h. V0 is a packed symmetric matrix of order n, and xfull
// holds n values with the intercept positions first.
void obsDiagnostics(LogiControl* ctl, const ObsDiagInput& in, const double* xfull, const double* V0,
                    int32_t n, double* row) {
    const double missing = hostMissing();
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const int32_t p = n - k;
    const double p1 = in.t.A;
    const double W = in.n * in.w;
    const double R = in.eventsTrials ? (in.e - in.n * p1) * in.w : (in.e - p1) * in.w;

    const double variance = in.t.Cv * W;
    // A variance that is zero, subnormal or NaN gives a residual of 0 rather than a division that
    // overflows.
    const double chi = variance >= SMALLEST_NORMAL ? R / std::sqrt(variance) : 0.0;
    const double d = devianceResidual(in);
    const double h = in.q0 * (W * in.t.E + R * in.t.D);
    row[ROW_RESCHI] = chi;
    row[ROW_RESDEV] = d;
    row[ROW_H] = h;

    const double oneMinus = 1.0 - h;
    // Deletion statistics need a usable 1 - h. A NaN leverage fails this comparison too, so it
    // leads to missing values and not to NaN ones.
    const bool deletable = std::fabs(oneMinus) > HAT_GUARD * std::fmax(std::fabs(h), 1.0);
    for (int32_t j = 0; j < n; j++) {
        double& out = row[ROW_DFBETA + j];
        // The slot is set to missing first, so that each continue below leaves a defined value and
        // the later slots keep their places.
        out = missing;
        // Without a sweepResult array a parameter in the model counts as estimated here, while
        // shownParameter then refuses to show it.
        const bool estimated = ctl->parmStatus != nullptr && inModel(ctl->parmStatus[j]) &&
                               (ctl->sweepResult == nullptr || ctl->sweepResult[j] != NOT_SWEPT);
        if (!deletable || !estimated) continue;
        const double vjj = V0[packedIndex(j, j)];
        if (!(vjj > 0.0)) continue;
        double vx = 0.0;
        for (int32_t i = 0; i < n; i++) vx += V0[packedIndex(j, i)] * xfull[i];
        // The one-step change in the estimate, in units of its standard error. With R = 0.2, h =
        // 0.2, vx = 0.5 and vjj = 0.25 it is 0.25 * 0.5 / 0.5 = 0.25.
        out = R / oneMinus * vx / std::sqrt(vjj);
    }
    if (deletable) {
        // For chi = 2, d * d = 3 and h = 0.2, CBAR is 4 * 0.2 / 0.8 = 1, C is 1.25, DIFDEV is 4
        // and DIFCHISQ is 5, which equals chi * chi + CBAR.
        const double cbar = chi * chi * h / oneMinus;
        row[rowCbar(p)] = cbar;
        row[rowC(p)] = cbar / oneMinus;
        row[rowDifdev(p)] = d * d + cbar;
        row[rowDifchisq(p)] = chi * chi / oneMinus;
    } else {
        row[rowCbar(p)] = row[rowC(p)] = row[rowDifdev(p)] = row[rowDifchisq(p)] = missing;
    }
}

// ---------------------------------------------------------------------------------------
// The Influence table.

namespace {

constexpr int32_t MSG_INFLUENCE_TITLE = 153;
constexpr int32_t MSG_CASE = 97;
constexpr int32_t MSG_DFBETA_LABEL = 102;
constexpr int32_t MSG_RESCHI = 206;
constexpr int32_t MSG_RESDEV = 207;
constexpr int32_t MSG_HAT = 208;
constexpr int32_t MSG_C = 132;
constexpr int32_t MSG_CBAR = 134;
constexpr int32_t MSG_DIFDEV = 136;
constexpr int32_t MSG_DIFCHISQ = 138;
constexpr int32_t MSG_HEADER_TWO_SIDED = 75;     // 77 with a coarser unit
constexpr int32_t MSG_HEADER_ONE_SIDED = 76;     // 78 with a coarser unit
constexpr int32_t HEADER_WIDTH = 41;
constexpr int32_t BAR_WIDTH = 19;
// One entry holds the header text followed directly by the bar, with no terminator between or
// after them; barScale writes the first part and drawBar the second.
constexpr int32_t HEADER_ENTRY = HEADER_WIDTH + BAR_WIDTH;
constexpr double SMALLEST_SCALE = 0.00016;
// Half of SMALLEST_SCALE, because a two-sided scale is twice the largest magnitude. One sixteenth
// of that smallest scale is the fixed unit 0.00001.
constexpr double SMALLEST_HALF_RANGE = 8e-05;
constexpr double UNIT = 0.0625;                  // one of the 16 cells of a bar
const char TWO_SIDED_BAR[] = "|        |        |";
const char ONE_SIDED_BAR[] = "|                 |";

enum BarKind { BAR_NONE = 0, BAR_TWO_SIDED, BAR_ONE_SIDED };

// True when parameter j is in the model and was estimated, so that its DFBETA is shown.
bool shownParameter(const LogiControl* ctl, int32_t j) {
    return ctl->parmStatus != nullptr && inModel(ctl->parmStatus[j]) && ctl->sweepResult != nullptr &&
           ctl->sweepResult[j] == SWEPT;
}

// The name of parameter j of the binary model (0 the intercept, then the design columns).
void parameterName(const LogiControl* ctl, int32_t j, const char** text, int32_t* length) {
    const uint32_t L = ctl->responseLevels;
    // The name list starts with L - 1 intercept names (L when L is below 2), and the design
    // columns follow. With L = 3, parameter 1 is therefore entry 2.
    const int32_t kNames = L < 2 ? static_cast<int32_t>(L) : static_cast<int32_t>(L) - 1;
    *text = "";
    *length = 0;
    if (ctl->parmNames == nullptr) return;
    const NameEntry& e = ctl->parmNames[j == 0 ? 0 : kNames + j - 1];
    *text = e.text;
    *length = e.length;
}

// The kind of bar that the diagnostic in row slot gets: two-sided for the residuals and the
// shown DFBETAs, one-sided for the leverage and the C, CBAR, DIFDEV and DIFCHISQ statistics.
BarKind barKind(const LogiControl* ctl, int32_t slot, int32_t p) {
    if (slot == ROW_RESCHI || slot == ROW_RESDEV) return BAR_TWO_SIDED;
    // The range test relies on the C, CBAR, DIFDEV and DIFCHISQ slots being adjacent, with C first
    // and DIFCHISQ last.
    if (slot == ROW_H || (slot >= rowC(p) && slot <= rowDifchisq(p))) return BAR_ONE_SIDED;
    if (slot >= ROW_DFBETA && slot < rowC(p)) return shownParameter(ctl, slot - ROW_DFBETA) ? BAR_TWO_SIDED : BAR_NONE;
    return BAR_NONE;
}

// The bar's scale and its 41-character header.
double barScale(BarKind kind, double minimum, double maximum, char* header) {
    double scale, unit;
    int32_t message;
    int32_t decimals;
    bool smallest;
    if (kind == BAR_TWO_SIDED) {
        double R = 0.0;
        // R is the largest absolute value. A minimum above the maximum means an empty range and
        // leaves R at 0, which selects the smallest scale.
        if (minimum <= maximum) R = minimum > 0.0 ? maximum : maximum < 0.0 ? -minimum : std::fmax(maximum, -minimum);
        smallest = R < SMALLEST_HALF_RANGE;
        scale = smallest ? SMALLEST_SCALE : 2.0 * R;
        message = MSG_HEADER_TWO_SIDED;
    } else {
        // A one-sided bar starts at zero, so only the maximum matters.
        const double M = minimum <= maximum ? maximum : 0.0;
        smallest = M < SMALLEST_SCALE;
        scale = smallest ? SMALLEST_SCALE : M;
        message = MSG_HEADER_ONE_SIDED;
    }
    if (smallest) {
        unit = 0.00001;
        message += 2;
        decimals = 5;
    } else {
        // The range -0.5 to 0.3 gives R = 0.5, scale 1 and unit 0.0625, printed as 0.0625 with the
        // second message; a unit of 0.005 keeps the first message and prints as 0.005000.
        unit = scale * UNIT;
        if (unit < 0.01) {
            decimals = 6;
        } else {
            message += 2;
            decimals = 4;
        }
    }
    char number[40];
    std::snprintf(number, sizeof number, "%.*f", static_cast<int>(decimals), unit);
    char text[256];
    int32_t n = xpmstr(text, sizeof text, PROC_MSG_SET, message, {hostText(number)});
    // A failed message leaves the header blank. Longer text is cut at 41 characters and shorter
    // text is padded with blanks.
    if (n < 0) n = 0;
    std::memset(header, ' ', HEADER_WIDTH);
    std::memcpy(header, text, static_cast<size_t>(n < HEADER_WIDTH ? n : HEADER_WIDTH));
    return scale;
}

// Draws value v as a star on a bar of the kind and scale; the bar alone for a missing value.
void drawBar(BarKind kind, double scale, double v, char* bar) {
    // Copying the whole empty bar also wipes the star of the preceding case.
    std::memcpy(bar, kind == BAR_TWO_SIDED ? TWO_SIDED_BAR : ONE_SIDED_BAR, BAR_WIDTH);
    if (wzmis(v)) return;
    // The 1 skips the left border and the 0.5 rounds to the nearest cell. On a two-sided bar
    // -scale/2, 0 and scale/2 land at positions 1, 9 and 17, so a zero replaces the middle stroke;
    // on a one-sided bar 0 and scale land at 1 and 17.
    const double at = kind == BAR_TWO_SIDED ? (v + scale / 2.0) / (scale * UNIT) + 1.5 : v / (scale * UNIT) + 1.5;
    if (!(at >= 0.0)) return;
    // The bound is tested before the cast, since converting a huge or infinite double to int32_t
    // is undefined.
    const int32_t pos = at >= BAR_WIDTH ? BAR_WIDTH - 1 : static_cast<int32_t>(at);
    bar[pos] = '*';
}

// Adds a statistic's column and its bar column, whose header is the headers' entry.
void statisticColumns(void* t, const char* name, int32_t label, const double* bound, char* headers, int32_t entry) {
    addColumn(t, COL_DOUBLE, name, msgText(label), 0, bound);
    char display[48];
    std::snprintf(display, sizeof display, "%sDisplay", name);
    // The bar column is bound to the bar part of the entry, which influence redraws before it
    // emits each row.
    addColumn(t, COL_TEXT, display, ruxtxt(headers + entry * HEADER_ENTRY, HEADER_WIDTH), BAR_WIDTH,
              headers + entry * HEADER_ENTRY + HEADER_WIDTH);
}

}  // namespace

// Chooses where the cases are kept: the existing analysis file when there are no exact options,
// otherwise a new utility file. The own flag records which, for endInfluenceFile. If opening
// fails, file stays null and the other influence functions do nothing.
void beginInfluenceFile(LogiControl* ctl, InfluenceFile* f) {
    f->file = nullptr;
    f->own = false;
    f->p = ctl->design.model != nullptr ? ctl->design.model->nColumns : 0;
    if (ctl->exactOptions == nullptr && ctl->analysisFile != nullptr) {
        f->file = ctl->analysisFile;
        xcpoint(f->file, UTIL_POINT_EMPTY);
        return;
    }
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    if (xcopen(&f->file, &desc) != 0) f->file = nullptr;
    f->own = f->file != nullptr;
}

// One case is p covariates and then p + 12 row values, all doubles; for p = 3 that is 24 and 120
// bytes. influence reads back with f->p, so p here must equal it.
void writeInfluenceCase(InfluenceFile* f, const double* x, int32_t p, const double* row) {
    if (f->file == nullptr) return;
    if (p > 0) xcwriteAll(f->file, x, static_cast<int64_t>(p) * 8);
    xcwriteAll(f->file, row, static_cast<int64_t>(p + 12) * 8);
}

// Closes only a file that beginInfluenceFile opened; the shared analysis file stays open. Clearing
// the pointer makes a second call harmless.
void endInfluenceFile(InfluenceFile* f) {
    if (f->file == nullptr) return;
    if (f->own) xcclose(f->file);
    else xcpoint(f->file, UTIL_POINT_EMPTY);
    f->file = nullptr;
}

// Defines the columns by binding them to addresses in x, headers and the output row, so these
// buffers must outlive the report and be refilled in place. The headers must already hold their
// text. One intercept is assumed, hence k = 1.
void* logipr4(LogiControl* ctl, double* x, char* headers) {
    const int32_t k = 1;
    const int32_t p = ctl->design.model != nullptr ? ctl->design.model->nColumns : 0;
    const int32_t n = k + p;
    double* row = ctl->outputRow;
    void* t = createDataObject(ctl->outputManager, "Influence", msgText(MSG_INFLUENCE_TITLE));
    addColumn(t, COL_DOUBLE, "CaseNum", msgText(MSG_CASE), 0, &row[ROW_CASE]);
    for (int32_t j = k; j < n; j++) {
        if (!shownParameter(ctl, j)) continue;
        const char* text;
        int32_t length;
        parameterName(ctl, j, &text, &length);
        std::string name(text, static_cast<size_t>(length));
        // x holds covariates without the intercept, so parameter j is at x[j - k].
        addColumn(t, COL_DOUBLE, name.c_str(), ruxtxt(text, length), 0, &x[j - k], "gen0");
    }
    statisticColumns(t, "ResChi", MSG_RESCHI, &row[ROW_RESCHI], headers, 0);
    statisticColumns(t, "ResDev", MSG_RESDEV, &row[ROW_RESDEV], headers, 1);
    statisticColumns(t, "HatDiag", MSG_HAT, &row[ROW_H], headers, 2);
    for (int32_t j = 0; j < n; j++) {
        if (!shownParameter(ctl, j)) continue;
        const char* text;
        int32_t length;
        parameterName(ctl, j, &text, &length);
        std::string name = std::string(text, static_cast<size_t>(length)) + "Dfbeta";
        addColumn(t, COL_DOUBLE, name.c_str(), ruxmsgs(0, MSG_DFBETA_LABEL, {hostText(text, length)}), 0,
                  &row[ROW_DFBETA + j], "gen1");
        std::string display = name + "Display";
        // Entries follow the row slots counted from ROW_RESCHI. With p = 2, n is 3: the DFBETAs
        // use entries 3 to 5 and C to DIFCHISQ use 6 to 9, which fills the p + 8 entries.
        const int32_t entry = 3 + j;
        addColumn(t, COL_TEXT, display.c_str(), ruxtxt(headers + entry * HEADER_ENTRY, HEADER_WIDTH), BAR_WIDTH,
                  headers + entry * HEADER_ENTRY + HEADER_WIDTH, "gen2");
    }
    statisticColumns(t, "C", MSG_C, &row[rowC(p)], headers, n + 3);
    statisticColumns(t, "CBar", MSG_CBAR, &row[rowCbar(p)], headers, n + 4);
    statisticColumns(t, "DifDev", MSG_DIFDEV, &row[rowDifdev(p)], headers, n + 5);
    statisticColumns(t, "DifChisq", MSG_DIFCHISQ, &row[rowDifchisq(p)], headers, n + 6);
    return endDefinition(t);
}

// Prints the stored cases in a second pass, because the bar scales need the minima and maxima over
// the cases first. Both arrays are indexed by row slot. The output row serves as the read buffer,
// so its former contents are lost.
void influence(LogiControl* ctl, InfluenceFile* f, int32_t ncases, const double* minima, const double* maxima) {
    const int32_t p = f->p;
    double* row = ctl->outputRow;
    if (f->file == nullptr || row == nullptr || minima == nullptr || maxima == nullptr) return;
    const int32_t slots = p + 8;   // row slots 4 .. p + 11
    char* headers = levNew<char>(ctl->byPool, static_cast<size_t>(slots) * HEADER_ENTRY);
    std::memset(headers, ' ', static_cast<size_t>(slots) * HEADER_ENTRY);
    double* scales = levNew<double>(ctl->byPool, static_cast<size_t>(slots));
    BarKind* kinds = levNew<BarKind>(ctl->byPool, static_cast<size_t>(slots));
    for (int32_t c = ROW_RESCHI; c <= rowDifchisq(p); c++) {
        const int32_t e = c - ROW_RESCHI;
        kinds[e] = barKind(ctl, c, p);
        // Slots without a bar get no scale; the drawing loop must skip them as well.
        if (kinds[e] != BAR_NONE) scales[e] = barScale(kinds[e], minima[c], maxima[c], headers + e * HEADER_ENTRY);
    }
    double* x = levNew<double>(ctl->byPool, static_cast<size_t>(p > 0 ? p : 1));
    void* table = logipr4(ctl, x, headers);
    void* instance = openReportInstance(ctl, table, "Plov.Logistic.Influence");
    xcpoint(f->file, UTIL_POINT_START);
    for (int32_t i = 0; i < ncases; i++) {
        // A failed read ends the table early, keeping the rows already emitted.
        if (p > 0 && xcreadAll(f->file, x, static_cast<int64_t>(p) * 8) != 0) break;
        if (xcreadAll(f->file, row, static_cast<int64_t>(p + 12) * 8) != 0) break;
        for (int32_t e = 0; e < slots; e++) {
            if (kinds[e] == BAR_NONE) continue;
            drawBar(kinds[e], scales[e], row[ROW_RESCHI + e], headers + e * HEADER_ENTRY + HEADER_WIDTH);
        }
        emitReportRow(instance);
    }
    closeReportInstance(ctl, instance);
}
