// Index plots of the regression diagnostics: one line-printer plot per statistic against the
// case number, several plots to a page when the page is long enough.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/outputrow.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "inference/perobs.h"
#include "plot/plot.h"

namespace {

// The diagnostics kept by the per-observation pass are drawn here from its influence file. logipli
// lays out an entry for each statistic with its texts and range, in the order of the row slots, so
// that an entry's position gives the slot to read. indexplots then fixes plots per page and cases
// per plot, and re-reads the file for every piece of every used statistic. Finished plots leave
// through a composed page of several panels or, without such a page, through printplot one by one.
constexpr int32_t MSG_GROUP_TITLE = 430;
constexpr int32_t MSG_INDEX_LABEL = 122;
constexpr int32_t MSG_DFBETA_TITLE = 434;
constexpr int32_t MSG_DFBETA_AXIS = 130;
// Divides the page length to get plots per page: a page of 60 lines gives 60.5 / 21, cut to 2.
constexpr int32_t PANEL_LINES = 21;
constexpr int32_t LINE_RESERVE = 14;

// Per statistic kind: the plot title, the axis name and label, the two description lines.
struct StatisticKind {
    int32_t title;
    // Null for DFBETA, whose name logipli builds from the parameter number.
    const char* name;
    int32_t label;
    int32_t line1;
    int32_t line2;
};
const StatisticKind RESCHI_KIND{431, "RESCHI", 124, 145, 63};
const StatisticKind RESDEV_KIND{432, "RESDEV", 126, 146, 64};
const StatisticKind H_KIND{433, "H", 128, 150, 65};
const StatisticKind DFBETA_KIND{MSG_DFBETA_TITLE, nullptr, MSG_DFBETA_AXIS, 147, 66};
// The title of CBAR is 439: 436 belongs to a CONTRAST warning in the catalogue.
const StatisticKind TAIL_KINDS[4] = {{435, "C", 132, 148, 141},
                                     {439, "CBAR", 134, 148, 142},
                                     {437, "DIFDEV", 136, 236, 143},
                                     {438, "DIFCHISQ", 138, 149, 144}};

// True when parameter j is in the model and was estimated, so that its DFBETA is plotted.
bool shownParameter(const LogiControl* ctl, int32_t j) {
    // Parameter 0 is the intercept and the slopes follow, so both status arrays are read with the
    // intercept counted. A missing array hides the plot.
    return ctl->parmStatus != nullptr && inModel(ctl->parmStatus[j]) && ctl->sweepResult != nullptr &&
           ctl->sweepResult[j] == SWEPT;
}

// A message text copied into the pool (terminated).
char* poolMessage(LogiControl* ctl, int32_t number, int16_t* length, HostArgs args = {}) {
    char text[256];
    int32_t n = xpmstr(text, sizeof text, PROC_MSG_SET, number, args);
    if (n < 0) n = 0;
    // At most 255 characters are kept, so that the copy and the length stay within the buffer.
    if (n > static_cast<int32_t>(sizeof text) - 1) n = sizeof text - 1;
    char* copy = levNew<char>(ctl->byPool, static_cast<size_t>(n) + 1);
    std::memcpy(copy, text, static_cast<size_t>(n));
    *length = static_cast<int16_t>(n);
    return copy;
}

// A NUL-terminated copy of a text in the BY-group pool.
char* poolText(LogiControl* ctl, const std::string& s) {
    char* copy = levNew<char>(ctl->byPool, s.size() + 1);
    std::memcpy(copy, s.data(), s.size());
    return copy;
}

// Prints a text as lines of at most the line size, broken at blanks (a word longer than the
// line is broken where the line ends).
void printLineText(const char* text, int32_t length) {
    const int32_t width = xpoptget(PO_LINE_SIZE) > 0 ? xpoptget(PO_LINE_SIZE) : length;
    while (length > 0 && text[length - 1] == ' ') length--;
    int32_t start = 0;
    // The test comes last so that an empty text still prints one blank line. Blanks are skipped at
    // the start of continuation lines, while the indentation of the first line is kept.
    do {
        while (start < length && text[start] == ' ' && start > 0) start++;
        int32_t end = length;
        // With width 10, "alpha beta gamma" is cut at the blank at offset 10, and the second line
        // starts at offset 11 with "gamma".
        if (length - start > width) {
            end = start + width;
            while (end > start && text[end] != ' ') end--;
            // Without a blank to break at, the cut moves to the full width; leaving end at start
            // would loop forever.
            if (end == start) end = start + width;
        }
        int32_t n = end;
        while (n > start && text[n - 1] == ' ') n--;
        xpout(text + start, n - start);
        xpskip(1);
        start = end;
    } while (start < length);
}

}  // namespace

// Fills the set from the BY-group pool. minima and maxima are indexed by row slot, not by plot
// number.
void logipli(LogiControl* ctl, const double* minima, const double* maxima, IndexPlotSet* set) {
    const int32_t p = ctl->design.model != nullptr ? ctl->design.model->nColumns : 0;
    const int32_t n = 1 + p;
    // Three leading statistics, 1 + p DFBETAs and four trailing ones. With p = 2, plots 0 to 2
    // lead, 3 to 5 are DFBETAs and 6 to 9 come from TAIL_KINDS.
    set->count = p + 8;
    set->plots = levNew<IndexPlot>(ctl->byPool, static_cast<size_t>(set->count));
    for (int32_t d = 0; d < set->count; d++) {
        IndexPlot& ip = set->plots[d];
        const int32_t slot = d + ROW_RESCHI;
        const StatisticKind* kind = d == 0 ? &RESCHI_KIND : d == 1 ? &RESDEV_KIND : d == 2 ? &H_KIND
                                  : d < n + 3 ? &DFBETA_KIND : &TAIL_KINDS[d - n - 3];
        ip.slot = slot;
        // An unused DFBETA keeps its entry, since removing it would shift the slots of the plots
        // behind it. Its other fields are not filled, so callers must test used first.
        ip.used = d < 3 || d >= n + 3 || shownParameter(ctl, d - 3);
        if (!ip.used) continue;
        ip.line1 = kind->line1;
        ip.line2 = kind->line2;
        ip.block = levNew<PlotBlock>(ctl->byPool, 1);
        ip.block->pool = ctl->byPool;
        std::string name;
        if (kind == &DFBETA_KIND) {
            const int32_t j = d - 3;
            const uint32_t L = ctl->responseLevels;
            const int32_t kNames = L < 2 ? static_cast<int32_t>(L) : static_cast<int32_t>(L) - 1;
            // Slope names start after kNames leading entries. With three response levels kNames is
            // 2, so j = 1 takes entry 2, while the intercept takes entry 0.
            const NameEntry* e = ctl->parmNames != nullptr ? &ctl->parmNames[j == 0 ? 0 : kNames + j - 1] : nullptr;
            const char* text = e != nullptr ? e->text : "";
            const int32_t length = e != nullptr ? e->length : 0;
            ip.title = ruxmsgs(PROC_MSG_SET, kind->title, {hostText(text, length)});
            name = "DFBETA" + std::to_string(j);
        } else {
            ip.title = ruxmsg(PROC_MSG_SET, kind->title);
            name = kind->name;
        }
        ip.label = AxisLabel{};
        std::memset(ip.label.formatName, ' ', sizeof ip.label.formatName);
        ip.label.name = poolText(ctl, name);
        ip.label.nameLength = static_cast<int16_t>(name.size());
        ip.label.label = poolMessage(ctl, kind->label, &ip.label.labelLength);
        ip.scale = AxisScale{};
        // The extremes cover the whole group, so all pieces of a statistic share one vertical
        // range and can be compared.
        ip.scale.minimum = minima[slot];
        ip.scale.maximum = maxima[slot];
        ip.scale.flags = PLOT_FRAME;
    }
}

namespace {

// Prints one index plot on a page of its own, under its title and two heading lines.
void printplot(LogiControl* ctl, IndexPlot& ip) {
    OutAttr a[2]{};
    outAttrText(a[0], OK_NAME, ruxtxt("IndexPlots", 10));
    outAttrText(a[1], OK_TITLE, ip.title);
    xpage();   // the plot is a page tall
    reportRc(wobmth(ctl->outputManager, nullptr, OM_BEGIN_PRINTED_OUTPUT, 2, a));
    for (int32_t number : {ip.line1, ip.line2}) {
        char text[256];
        int32_t n = xpmstr(text, sizeof text, PROC_MSG_SET, number);
        if (n < 0) n = 0;
        // The full buffer may be used here because printLineText works from the length and needs
        // no terminator.
        if (n > static_cast<int32_t>(sizeof text)) n = sizeof text;
        printLineText(text, n);
    }
    zpgrafp(ip.block);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_END_PRINTED_OUTPUT, 0, nullptr));
}

}  // namespace

// Returns before creating any output when the manager, the file or the extremes are absent or
// there are no cases.
void indexplots(LogiControl* ctl, InfluenceFile* f, int32_t ncases, const double* minima, const double* maxima) {
    const int32_t p = f->p;
    if (ctl->outputManager == nullptr || f->file == nullptr || minima == nullptr || maxima == nullptr || ncases <= 0)
        return;
    reportRc(wobmth(ctl->outputManager, nullptr, OM_BEFORE_INDEX_PLOTS, 0, nullptr));
    OutAttr g[3]{};
    outAttrText(g[0], OK_NAME, ruxtxt("IndexPlots", 10));
    // Passed as null and read back after the call, which fills in the handle of the new group;
    // endGroup closes it at the end.
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsg(PROC_MSG_SET, MSG_GROUP_TITLE));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 3, g));
    void* group = outAttrHandle(g[1]);

    IndexPlotSet set{};
    logipli(ctl, minima, maxima, &set);
    int32_t N = 0;
    for (int32_t d = 0; d < set.count; d++) N += set.plots[d].used ? 1 : 0;

    // Plots per page.
    int32_t P = static_cast<int32_t>((xpoptget(PO_PAGE_LENGTH) + 0.5) / PANEL_LINES);
    // The panels are limited to the used statistics, so the page is not divided into more parts
    // than there are plots.
    if (P > N) {
        P = N;
    } else if (P > 1 && N % P != 0) {
        const int32_t q = N / P;
        // Evens out the pages: 4 plots at 3 per page would leave 3 and 1, but (4 + 1) / 2 gives 2
        // and 2.
        P = (N + q) / (q + 1);
    }
    // Cases per plot.
    const int32_t W = xpoptget(PO_LINE_SIZE) - LINE_RESERVE;
    // The usable width rounded down to a multiple of 5, and at least 5, to match the axis
    // increment of 5 cases.
    const int32_t W5 = 5 * (W / 5) > 5 ? 5 * (W / 5) : 5;
    int32_t S;
    if (ncases <= W) {
        S = (ncases + 4) / 5 * 5;
    } else {
        // Cases that do not fit are spread over m plots of nearly equal length. With line size 80,
        // W is 66 and W5 is 65; 200 cases give m = 4 and S = 50, hence four pieces.
        const int32_t m = (ncases + W5 - 1) / W5;
        S = 5 * ((ncases + 5 * m - 1) / (5 * m));
    }
    const int32_t pieces = (ncases + S - 1) / S;

    PlotPage* page = nullptr;
    if (P > 1) {
        double* vf = levNew<double>(ctl->byPool, static_cast<size_t>(P));
        double* hf = levNew<double>(ctl->byPool, static_cast<size_t>(P));
        // Equal shares of the page height, with the single column taking the full width.
        for (int32_t i = 0; i < P; i++) vf[i] = 1.0 / P;
        hf[0] = 1.0;
        page = zpctini(ctl->byPool, -1, vf, P, hf, P, "m");
        // A page that is not composing is dropped, and the plots are then printed separately.
        if (page != nullptr && !page->composing) page = nullptr;
        if (page != nullptr) {
            page->manager = ctl->outputManager;
            page->vertical.gap = page->horizontal.gap = 0;
            zpctrf(page);
        }
    }

    // Must match the record binaryObservation builds: p design values, then p + 12 row slots. With
    // p = 3 that is 18 doubles, or 144 bytes.
    const int64_t caseBytes = static_cast<int64_t>(p + p + 12) * 8;
    double* x = levNew<double>(ctl->byPool, static_cast<size_t>(p > 0 ? p : 1));
    double* row = levNew<double>(ctl->byPool, static_cast<size_t>(p + 12));
    int32_t onPage = 0;
    for (int32_t d = 0; d < set.count; d++) {
        IndexPlot& ip = set.plots[d];
        if (!ip.used) continue;
        for (int32_t piece = 0; piece < pieces; piece++) {
            const int32_t first = piece * S;
            const int32_t last = first + S < ncases ? first + S : ncases;
            // The block is reused for every piece, so the old plot's state is wiped; pool and page
            // are lost with it and must be set again.
            std::memset(ip.block, 0, sizeof(PlotBlock));
            ip.block->pool = ctl->byPool;
            ip.block->page = page;
            // The first plot on a page gives the whole page its title.
            if (page != nullptr && onPage == 0) {
                page->objectName = ruxtxt("IndexPlots", 10);
                page->title = ip.title;
            }
            AxisScale xs{};
            xs.minimum = first + 1;
            // The axis runs one case past the piece: with S = 50 the second piece spans 51 to 101.
            xs.maximum = first + 1 + S;
            xs.increment = 5.0;
            // Few cases are stretched over the line: 20 cases with W5 = 65 give 65 / 20 = 3, so 15
            // cells for each 5 cases.
            xs.cellsPerTick = ncases > (S > W ? S : W) ? 5 : 5 * (W5 / S);
            xs.flags = SCALE_INTEGER | PLOT_FRAME;
            AxisLabel xl{};
            std::memset(xl.formatName, ' ', sizeof xl.formatName);
            xl.name = "INDEX";
            xl.nameLength = 5;
            xl.label = poolMessage(ctl, MSG_INDEX_LABEL, &xl.labelLength);
            AxisScale ys = ip.scale;
            ys.flags = PLOT_FRAME;
            if (zpgrini(ip.block, &xl, &xs, &ip.label, &ys) == 0) {
                // Each piece seeks to its own first record, because the file is read again for
                // every statistic.
                xcpntd(f->file, first * caseBytes);
                for (int32_t i = first; i < last; i++) {
                    // The design values are read just to get past them. A failed read ends the
                    // points of this piece, but the plot is still put out.
                    if (p > 0 && xcreadAll(f->file, x, static_cast<int64_t>(p) * 8) != 0) break;
                    if (xcreadAll(f->file, row, static_cast<int64_t>(p + 12) * 8) != 0) break;
                    // Missing diagnostics leave a gap, since the horizontal position is the
                    // recorded case number and not a count of plotted points.
                    if (!wzmis(row[ip.slot])) zpgrafd(ip.block, row[ROW_CASE], row[ip.slot], '*');
                }
            }
            if (page != nullptr) {
                // The page is flushed when its last panel is filled, or early when no next panel
                // can be had. Resetting onPage makes the next plot title the new page.
                if (++onPage == P) {
                    zpctfls(page);
                    onPage = 0;
                } else if (zpctnxt(page) != 0) {
                    zpctfls(page);
                    onPage = 0;
                }
            } else if (ip.block->buffer != nullptr) {
                printplot(ctl, ip);
            }
        }
    }
    // Puts out a last page that was only partly filled.
    if (page != nullptr && page->holdsOutput) zpctfls(page);
    xpdest(0);
    if (group != nullptr) endGroup(group);
}
