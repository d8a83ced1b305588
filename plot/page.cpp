// The page composer: a grid of panels given by two lists of fractions; plots are drawn into
// the current panel of a chain of page buffers, and the page is printed when it is flushed.
#include <cmath>
#include <cstring>

#include "design/levalloc.h"
#include "host/hostcalls.h"
#include "host/outobj.h"
#include "plot/plot.h"

namespace {

// Lays panels out on a page by stepping two dimensions in turn: columns move first, and when a row
// of panels is used up the rows move. When the rows start over as well, a composing page goes on
// to the next buffer of a linked chain, and panelPosition is set to the new panel's first
// character. Flushing prints the chain if the page holds output, then blanks it and returns to the
// first panel, so the buffers are reused. A page whose fractions do not divide it has no buffers,
// and printing it only starts a new page.
constexpr double FRACTION_FUZZ = 100.0 * 1.110223024625157e-16;
constexpr double SIZE_FUZZ = 1000.0 * 1.110223024625157e-16;
constexpr int32_t MIN_PANEL_LINES = 9;
constexpr int32_t MIN_PANEL_COLUMNS = 21;

// The link to the next page buffer, stored after the buffer's bytes.
char*& linkOf(const PlotPage* page, char* buffer) {
    // The link lies just past bufferSize, so each buffer needs sizeof(char*) extra bytes, and
    // blanking must stop at bufferSize or the chain is lost.
    return *reinterpret_cast<char**>(buffer + page->bufferSize);
}

// Sets up one dimension of the page grid from its fractions: zero fractions are skipped,
// fractions below the smallest panel are raised when `raise`, and a fraction of half or less
// marks the dimension as divided.
void setDimension(PageDimension& d, AllocatorObject* pool, const double* fractions, int32_t count, int32_t size,
                  int32_t minimum, bool raise, int32_t gap) {
    d.count = count > 0 ? count : 1;
    d.size = size;
    d.largestPanel = size;
    d.gap = gap;
    d.fractions = static_cast<double*>(levAlloc(pool, static_cast<size_t>(d.count), sizeof(double)));
    for (int32_t i = 0; i < d.count; i++) d.fractions[i] = count > 0 && fractions != nullptr ? fractions[i] : 1.0;
    const double mf = size > 0 ? static_cast<double>(minimum) / size : 1.0;
    // A single fraction is raised to an even share of the page: with 60 lines and a minimum of 9,
    // mf is 0.15, floor(6.67) is 6, and the panel gets 1/6, or 10 lines. With several fractions
    // the bare minimum is used.
    const double raised = mf > 0.5 ? 1.0 : d.count == 1 ? 1.0 / std::floor(1.0 / mf) : mf;
    for (int32_t i = 0; i < d.count; i++) {
        double& f = d.fractions[i];
        if (std::fabs(f) <= FRACTION_FUZZ) {
            f = 0.0;
            continue;
        }
        if (raise && f < mf) f = raised;
        // A fraction followed by zero does not count here, because the zero ends the run and no
        // panel follows beside it.
        if (f <= 0.5 + FRACTION_FUZZ && (i == d.count - 1 || d.fractions[i + 1] != 0.0)) d.divided = 1;
    }
}

// One move of a dimension; true when it started over.
bool moveDimension(PageDimension& d) {
    // The offset grows by the size of the panel being left, so that size is saved before panelSize
    // is recomputed.
    int32_t old = d.panelSize;
    d.index = (d.index + 1) % d.count;
    d.accumulated += d.fractions[d.index];
    if (d.divided) old += d.gap;
    bool over;
    // A panel fits while the running sum stays within 1; the fuzz absorbs rounding in sums of
    // fractions. A zero fraction forces a new start even when there is room left.
    if (d.accumulated - 1.0 <= FRACTION_FUZZ && d.fractions[d.index] != 0.0) {
        d.panelOffset += old;
        over = false;
    } else {
        // The new start keeps the fraction that did not fit, so the index need not return to 0.
        // The guard ends the loop when all fractions are zero.
        for (int32_t guard = 0; guard < d.count && d.fractions[d.index] == 0.0; guard++) d.index = (d.index + 1) % d.count;
        d.accumulated = d.fractions[d.index];
        d.panelOffset = 0;
        over = true;
    }
    const double f = d.fractions[d.index];
    const double g = d.divided ? d.gap : 0.0;
    // Each panel gives up its share of the gaps: size 60, gap 2 and two halves give 30 - 1 = 29
    // lines each, at offsets 0 and 31, which fill the 60 exactly.
    d.panelSize = static_cast<int32_t>(std::floor(d.size * f - (1.0 - f) * g + SIZE_FUZZ));
    return over;
}

// Points the page at the current panel's first character in the current buffer.
void pointAtPanel(PlotPage* page) {
    page->panelPosition = page->cursor + page->horizontal.panelOffset +
                          static_cast<int64_t>(page->vertical.panelOffset) * page->horizontal.largestPanel;
}

}  // namespace

PlotPage* zpctini(AllocatorObject* pool, int32_t count, const double* vfractions, int32_t nv,
                  const double* hfractions, int32_t nh, const char* options) {
    if (pool == nullptr) {
        xmemmsg();
        return nullptr;
    }
    PlotPage* page = static_cast<PlotPage*>(levAlloc(pool, 1, sizeof(PlotPage)));
    page->pool = pool;
    page->planes = 1;
    page->bufferMode = count;
    const bool raise = options != nullptr && std::strchr(options, 'm') != nullptr;
    setDimension(page->vertical, pool, vfractions, nv, xpoptget(PO_PAGE_LENGTH), MIN_PANEL_LINES, raise, 2);
    setDimension(page->horizontal, pool, hfractions, nh, xpoptget(PO_LINE_SIZE) - xpoptget(PO_COLUMN_OFFSET) + 1,
                 MIN_PANEL_COLUMNS, raise, 4);
    page->composing = page->vertical.divided || page->horizontal.divided;
    if (page->composing) {
        page->planeSize = page->vertical.largestPanel * page->horizontal.largestPanel;
        page->bufferSize = (page->planeSize * page->planes + 3) / 4 * 4;
        page->buffer = static_cast<char*>(levAlloc(pool, static_cast<size_t>(page->bufferSize) + sizeof(char*), 1));
        std::memset(page->buffer, ' ', static_cast<size_t>(page->bufferSize));
        linkOf(page, page->buffer) = nullptr;
        page->cursor = page->buffer;
    }
    zpctfls(page);
    return page;
}

void zpctrf(PlotPage* page) {
    page->cursor = page->buffer;
    for (PageDimension* d : {&page->vertical, &page->horizontal}) {
        d->index = d->count - 1;
        // Any sum above 1 makes the next move start over, and the last index wraps to 0, so the
        // update below lands both dimensions on their first panel.
        d->accumulated = 1.5;
    }
    zpctupd(page);
    if (page->composing) pointAtPanel(page);
}

int32_t zpctupd(PlotPage* page) {
    if (!moveDimension(page->horizontal)) return 0;
    moveDimension(page->vertical);
    return page->vertical.panelOffset == 0 ? 1 : 0;
}

int32_t zpctnxt(PlotPage* page) {
    if (zpctupd(page) == 1 && page->composing) {
        // A buffer linked during an earlier, longer page is used again; it was blanked when the
        // page was cleared.
        char* next = linkOf(page, page->cursor);
        if (next == nullptr) {
            next = static_cast<char*>(levAlloc(page->pool, static_cast<size_t>(page->bufferSize) + sizeof(char*), 1));
            if (next == nullptr) return 1;
            std::memset(next, ' ', static_cast<size_t>(page->bufferSize));
            linkOf(page, next) = nullptr;
            linkOf(page, page->cursor) = next;
        }
        page->cursor = next;
    }
    if (page->composing) pointAtPanel(page);
    return 0;
}

void zpctcla(PlotPage* page) {
    if (page->composing) {
        page->holdsOutput = 0;
        for (char* b = page->buffer; b != nullptr; b = linkOf(page, b)) std::memset(b, ' ', static_cast<size_t>(page->bufferSize));
    }
    zpctrf(page);
}

void zpctfls(PlotPage* page) {
    if (page->holdsOutput) zpctprt(page);
    zpctcla(page);
}

void zpctend(PlotPage* page) {
    zpctfls(page);
    xpdest(0);
    // The page itself was allocated from this pool, so it must not be used after this call.
    if (page->ownsPool) xmpoold(page->pool);
}

void zpctprt(PlotPage* page) {
    if (!page->composing) {
        xpage();
        return;
    }
    xpdest(-2);
    xpage();   // a page image is a page of its own
    if (page->manager != nullptr) {
        OutAttr a[2] = {};
        outAttrText(a[0], OK_NAME, page->objectName != nullptr ? page->objectName : ruxtxt("PCTPlot", 7));
        outAttrText(a[1], OK_TITLE, page->title != nullptr ? page->title : ruxtxt("", 0));
        const int32_t rc = wobmth(page->manager, nullptr, OM_BEGIN_PRINTED_OUTPUT, 2, a);
        if (rc < 0) xprlog(rc);
    }
    const int32_t width = page->horizontal.size < page->horizontal.largestPanel ? page->horizontal.size
                                                                                 : page->horizontal.largestPanel;
    // The chain can hold buffers this page did not reach; they are blank and print nothing.
    for (char* b = page->buffer; b != nullptr; b = linkOf(page, b))
        zpctpag(page, b, page->vertical.largestPanel, width, page->horizontal.largestPanel);
    if (page->manager != nullptr) {
        const int32_t rc = wobmth(page->manager, nullptr, OM_END_PRINTED_OUTPUT, 0, nullptr);
        if (rc < 0) xprlog(rc);
    }
    xpdest(0);
}

void zpctpag(PlotPage* page, const char* buffer, int32_t lines, int32_t width, int32_t lineWidth) {
    if (allBlank(buffer, static_cast<int64_t>(lines) * lineWidth)) return;
    (void)page;
    setPageKeeping(0);
    bool started = false;
    int32_t remembered = 0;
    for (int32_t i = 0; i < lines; i++) {
        const char* line = buffer + static_cast<int64_t>(i) * lineWidth;
        int32_t n = width;
        while (n > 0 && line[n - 1] == ' ') n--;
        // Blank lines at the top are dropped; later ones are printed as a single blank to keep the
        // spacing.
        if (!started && n == 0) continue;
        if (n > 0) xpout(line, n);
        else xpout(" ", 1);
        xpskip(1);
        if (!started) {
            started = true;
            remembered = xpoptget(PO_CURRENT_LINE);
            setPageKeeping(1);
        }
        if (i == lines - 2) {
            int32_t titleLines = 0;
            xtitinf(&titleLines);
            // The position check prevents a page break when the first printed line is this one,
            // since nothing has advanced since it was remembered.
            if (xpoptget(PO_PAGE_LENGTH) < titleLines + 1 && xpoptget(PO_CURRENT_LINE) > remembered) xpage();
            xpoptset(PO_KEEP_21, 0);
        }
    }
    xpoptset(PO_KEEP_21, 1);
    setPageKeeping(0);
    xpleft(0, 2);
    xpage();
}
