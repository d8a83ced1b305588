// The plain-text listing. Items are written as they finish; each page begins with the system
// title and the page number, the procedure's title and the BY line of its tables, and a table
// that does not fit on the rest of a page begins a new one (a longer table goes on over pages,
// its column header repeated).
#include "qev/output/listing.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "qev/options/options.h"
#include "qev/output/cells.h"
#include "qev/output/grid.h"
#include "qev/output/templates.h"

namespace qev {

namespace {

constexpr const char* kSystemTitle = "The Qev System";
constexpr int kLeastPageSize = 12;

struct Block {
    std::vector<std::string> head;    // kept together with the first body lines
    std::vector<std::string> repeat;  // repeated at the top of a continuation page
    std::vector<std::string> body;
    std::vector<std::string> tail;
};

struct ListingState {
    std::string path;                 // "" standard output, "-" none
    FILE* file = nullptr;
    bool opened = false;
    std::string openError;            // the system's reason when the file could not be opened
    int page = 0;
    int line = 0;                     // lines written on the current page
    int headerLines = 0;              // of which the page heading
    bool needPage = true;
    std::string procedureTitle;
    std::string byLine;               // the BY line of the current page
    int64_t byGroup = 0;              // the number of the BY group on the current page (0: none)
    std::string lastEquationObject;   // the equation object whose title was written last
    std::vector<std::string> groupHead;  // the heading of a group opened, not yet written
    std::string groupTitle;
};

ListingState L;

int pageLines() { return std::max(pageSize(), kLeastPageSize); }
int lineWidth() { return std::max(lineSize(), 40); }

FILE* out() {
    if (!L.opened) {
        L.opened = true;
        if (L.path.empty()) L.file = stdout;
        else if (L.path != "-") L.file = std::fopen(L.path.c_str(), "w");
        if (!L.file && L.path != "-") L.openError = std::strerror(errno);
    }
    return L.file;
}

void write(const std::string& s) {
    if (FILE* f = out()) {
        std::fputs(s.c_str(), f);
        std::fputc('\n', f);
    }
    L.line++;
}

void startPage() {
    if (L.page > 0)
        if (FILE* f = out()) std::fputc('\f', f);
    L.page++;
    L.line = 0;
    L.needPage = false;
    int ls = lineWidth();
    std::string number = std::to_string(L.page);
    std::string head = centred(kSystemTitle, ls);
    int room = ls - static_cast<int>(number.size());
    if (static_cast<int>(head.size()) < room) head += std::string(static_cast<size_t>(room - head.size()), ' ');
    else head += "  ";
    write(head + number);
    write("");
    if (!L.procedureTitle.empty()) {
        for (const auto& l : wrapText(L.procedureTitle, ls)) write(centred(l, ls));
        write("");
    }
    if (!L.byLine.empty()) {
        write(betweenDashes(L.byLine, ls));
        write("");
    }
    L.headerLines = L.line;
}

void emitLine(const std::string& s) {
    if (L.needPage || L.page == 0 || L.line >= pageLines()) startPage();
    write(s);
}

bool pageHasContent() { return L.page > 0 && !L.needPage && L.line > L.headerLines; }

void emitBlock(const Block& b) {
    int total = static_cast<int>(b.head.size() + b.body.size() + b.tail.size());
    // Head and the first lines of the body stay together.
    int together = static_cast<int>(b.head.size()) + std::min<int>(static_cast<int>(b.body.size()), 3);
    int left = pageLines() - L.line;
    if (pageHasContent() && (total > left) && (together > left || total <= pageLines() - L.headerLines))
        L.needPage = true;
    for (const auto& s : b.head) emitLine(s);
    for (const auto& s : b.body) {
        if (L.line >= pageLines()) {
            startPage();
            for (const auto& r : b.repeat) write(r);
        }
        emitLine(s);
    }
    for (const auto& s : b.tail) emitLine(s);
    if (L.line < pageLines()) emitLine("");
}

// An item's BY group and BY line (a table's is its template variable "ByLine"). A new BY group
// or a new BY line begins a new page.
void takeByGroup(const OutItem& it) {
    int64_t group = it.byGroup ? it.byGroup->number : 0;
    std::string by = it.kind == ITEM_TABLE ? byLineOf(it) : it.byGroup ? it.byGroup->line : "";
    if (group == L.byGroup && by == L.byLine) return;
    L.byGroup = group;
    L.byLine = by;
    if (L.page > 0) L.needPage = true;
}

std::vector<std::string> titleLines(const OutItem& it, int ls) {
    std::vector<std::string> out;
    for (const std::string* t : {&it.title, &it.title2})
        if (!t->empty())
            for (const auto& l : wrapText(*t, ls)) out.push_back(centred(l, ls));
    if (!out.empty()) out.push_back("");
    return out;
}

std::vector<Block> tableBlocks(const OutItem& t, int ls) {
    if (t.rows.empty()) return {};   // a table without rows shows nothing
    TableView v = viewOf(t);
    Grid g;
    g.header = v.header;
    g.labels = v.labels;
    bool leadingText = true;
    for (size_t k = 0; k < v.shown.size(); k++) {
        bool text = t.columns[v.shown[k]].type == COLUMN_TEXT;
        g.rightAligned.push_back(v.rightAligned[k]);
        g.minWidth.push_back(0);
        if (text && leadingText) g.idColumns++;
        else leadingText = false;
    }
    if (g.idColumns == 0 && !v.shown.empty()) g.idColumns = 1;
    if (g.idColumns > 2) g.idColumns = 2;
    for (const HeaderSpan& sp : v.spans) g.spans.push_back(GridSpan{sp.first, sp.last, sp.text});
    for (const auto& row : t.rows) {
        std::vector<std::string> cells;
        for (size_t k = 0; k < v.shown.size(); k++) cells.push_back(cellText(t, v, row, k));
        g.rows.push_back(std::move(cells));
    }
    g.rowMarks = rowMarks(t, v);

    std::vector<Block> blocks;
    std::vector<GridPanel> panels = layoutGrid(g, ls);
    for (size_t p = 0; p < panels.size(); p++) {
        Block b;
        b.head = titleLines(t, ls);
        b.head.insert(b.head.end(), panels[p].header.begin(), panels[p].header.end());
        b.repeat = panels[p].header;
        b.body = std::move(panels[p].body);
        // Footnotes under the last panel, from its left edge.
        if (p + 1 == panels.size()) {
            size_t indent = static_cast<size_t>(std::min(panels[p].indent, ls / 2));
            for (const auto& f : t.footnotes)
                for (const auto& l : wrapText(f, ls - static_cast<int>(indent)))
                    b.tail.push_back(std::string(indent, ' ') + l);
        }
        blocks.push_back(std::move(b));
    }
    return blocks;
}

Block noteBlock(const OutItem& n, int ls) {
    Block b;
    for (const auto& l : wrapText(n.text, ls)) b.body.push_back(n.alignment == 'c' ? centred(l, ls) : l);
    return b;
}

Block factoidBlock(const OutItem& f, int ls) {
    std::vector<const FactoidEntry*> side[2];
    for (const auto& e : f.entries) side[e.column == 2 ? 1 : 0].push_back(&e);
    Grid g;
    g.header = false;
    int columns = side[1].empty() ? 1 : 2;
    for (int s = 0; s < columns; s++) {
        g.labels.insert(g.labels.end(), {"", ""});
        g.rightAligned.insert(g.rightAligned.end(), {false, true});
        g.minWidth.insert(g.minWidth.end(), {0, 0});
    }
    size_t n = std::max(side[0].size(), side[1].size());
    for (size_t r = 0; r < n; r++) {
        std::vector<std::string> row;
        for (int s = 0; s < columns; s++) {
            const FactoidEntry* e = r < side[s].size() ? side[s][r] : nullptr;
            row.push_back(e ? e->label : "");
            row.push_back(e ? formatNumber(e->value, entryFormat(*e)) : "");
        }
        g.rows.push_back(std::move(row));
    }
    Block b;
    b.head = titleLines(f, ls);
    for (auto& p : layoutGrid(g, ls)) b.body.insert(b.body.end(), p.body.begin(), p.body.end());
    return b;
}

std::vector<Block> matrixBlocks(const OutItem& m, int ls) {
    Grid g;
    g.idColumns = 1;
    g.labels.push_back("");
    g.rightAligned.push_back(false);
    g.minWidth.push_back(0);
    for (const auto& l : m.columnLabels) {
        g.labels.push_back(l);
        g.rightAligned.push_back(true);
        g.minWidth.push_back(0);
    }
    NumberFormat f = matrixFormat(m);
    for (int i = 0; i < m.matrixRows; i++) {
        std::vector<std::string> row{m.rowLabels[static_cast<size_t>(i)]};
        for (int j = 0; j < m.matrixColumns; j++)
            row.push_back(formatNumber(m.values[static_cast<size_t>(i * m.matrixColumns + j)], f));
        g.rows.push_back(std::move(row));
    }
    std::vector<Block> blocks;
    for (auto& p : layoutGrid(g, ls)) {
        Block b;
        b.head = titleLines(m, ls);
        b.head.insert(b.head.end(), p.header.begin(), p.header.end());
        b.repeat = p.header;
        b.body = std::move(p.body);
        blocks.push_back(std::move(b));
    }
    return blocks;
}

std::string equationText(const OutItem& q) {
    std::string s = q.lhs + " =";
    bool first = true;
    if (q.constant != 0 || q.terms.empty()) {
        s += " " + formatBest(q.constant);
        first = false;
    }
    for (const auto& t : q.terms) {
        double c = t.coefficient;
        std::string sign = c < 0 ? "-" : "+";
        double a = std::fabs(c);
        std::string coef = a == 1 ? "" : formatBest(a) + " * ";
        if (first) s += (c < 0 ? " -" : "") + std::string(" ") + coef + t.label;
        else s += " " + sign + " " + coef + t.label;
        first = false;
    }
    return s;
}

Block equationBlock(const OutItem& q, int ls, bool withTitle) {
    Block b;
    if (withTitle) b.head = titleLines(q, ls);
    std::vector<std::string> lines = wrapText(equationText(q), ls - 4);
    for (size_t i = 0; i < lines.size(); i++) b.body.push_back((i ? "      " : "  ") + lines[i]);
    return b;
}

std::vector<Block> blocksOf(const OutItem& item, int ls, bool equationTitle) {
    switch (item.kind) {
    case ITEM_TABLE: return tableBlocks(item, ls);
    case ITEM_NOTE: return {noteBlock(item, ls)};
    case ITEM_FACTOID: return {factoidBlock(item, ls)};
    case ITEM_MATRIX: return matrixBlocks(item, ls);
    case ITEM_EQUATION: return {equationBlock(item, ls, equationTitle)};
    default: return {};
    }
}

// Writes the heading of the group opened last on its own (when nothing followed it).
void flushGroupHead() {
    if (L.groupHead.empty()) return;
    Block b;
    b.head = std::move(L.groupHead);
    b.head.pop_back();   // the block ends with its own blank line
    L.groupHead.clear();
    emitBlock(b);
}

}  // namespace

void listingSetDestination(const std::string& path) {
    std::string ignored;
    listingFinish(&ignored);
    L = ListingState{};
    L.path = path;
}

void listingBeginRun() {
    flushGroupHead();
    if (L.page > 0) L.needPage = true;
    L.procedureTitle.clear();
    L.byLine.clear();
    L.byGroup = 0;
    L.lastEquationObject.clear();
}

void listingSetProcedureTitle(const std::string& title) { L.procedureTitle = title; }

void listingItem(const OutItem& item) {
    takeByGroup(item);
    bool equationTitle = item.kind == ITEM_EQUATION && item.name != L.lastEquationObject;
    L.lastEquationObject = item.kind == ITEM_EQUATION ? item.name : "";
    std::vector<Block> blocks = blocksOf(item, lineWidth(), equationTitle);
    if (blocks.empty()) return;
    // A group's heading goes on the page of what it holds first; a first item titled as its
    // group is not titled twice.
    if (!L.groupHead.empty()) {
        std::vector<std::string>& head = blocks[0].head;
        if (item.title == L.groupTitle && item.title2.empty()) {
            size_t n = std::min(head.size(), titleLines(item, lineWidth()).size());
            head.erase(head.begin(), head.begin() + static_cast<long>(n));
        }
        head.insert(head.begin(), L.groupHead.begin(), L.groupHead.end());
        L.groupHead.clear();
    }
    for (const Block& b : blocks) emitBlock(b);
}

void listingGroup(const OutItem& group) {
    takeByGroup(group);
    L.lastEquationObject.clear();
    if (group.title.empty()) return;
    flushGroupHead();
    L.groupHead = titleLines(group, lineWidth());
    L.groupTitle = group.title;
}

void listingLine(const std::string& text) {
    L.lastEquationObject.clear();
    for (const auto& l : L.groupHead) emitLine(l);
    L.groupHead.clear();
    emitLine(text);
}

void listingNewPage() {
    if (L.page > 0) L.needPage = true;
}

int listingHeadingLines() {
    // A group heading not yet written goes on the page of what comes next.
    return (L.page > 0 ? L.headerLines : 4) + static_cast<int>(L.groupHead.size());
}

bool listingOpen(std::string* reason) {
    out();
    *reason = L.openError;
    return L.openError.empty();
}

bool listingFinish(std::string* reason) {
    flushGroupHead();
    bool ok = L.openError.empty();
    if (!ok) *reason = L.openError;
    if (L.file) {
        // Errors of buffered writes show at the flush; each stream keeps its error state.
        bool written = std::fflush(L.file) == 0 && !std::ferror(L.file);
        if (!written) *reason = std::strerror(errno ? errno : EIO);
        if (L.file != stdout && std::fclose(L.file) != 0 && written) {
            *reason = std::strerror(errno);
            written = false;
        }
        ok = ok && written;
    }
    L.file = nullptr;
    L.opened = false;
    L.openError.clear();
    return ok;
}

std::string listingText(const OutItem& item, int ls) {
    std::string s;
    for (const Block& b : blocksOf(item, ls, true)) {
        for (const auto* part : {&b.head, &b.body, &b.tail})
            for (const auto& l : *part) s += l + "\n";
    }
    return s;
}

}  // namespace qev
