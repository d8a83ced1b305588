// The HTML page: one self-contained document with the same tables, notes, factoids, matrices
// and equations as the listing, each run's log gathered after its output, and its own style
// sheet.
#include <cmath>

#include "qev/output/cells.h"
#include "qev/output/document.h"
#include "qev/output/render.h"
#include "qev/output/templates.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

// Builds the page in one string that the functions append to through the reference h. htmlDocument
// walks the runs, gives each a fresh PageState and hands its items to itemsHtml, which dispatches
// by kind and calls itself for groups; logHtml then walks the same items again for the log lines
// the first walk passed over. PageState carries the last BY line and a pending group title from
// one item to the next, so items must be rendered in order. The style sheet here selects by the
// class names the functions write, so the two change together.
const char kStyle[] = R"(
body { font-family: "DejaVu Sans", Helvetica, Arial, sans-serif; font-size: 14px; color: #1d232a;
       background: #fbfbfc; margin: 24px 40px; }
h1 small { font-size: 13px; font-weight: 400; color: #57606a; }
h1 { font-size: 20px; font-weight: 600; border-bottom: 2px solid #2f5d8a; padding-bottom: 4px; }
h2 { font-size: 16px; font-weight: 600; color: #2f5d8a; margin: 22px 0 6px; }
.byline { text-align: center; font-weight: 600; margin: 18px 0 6px; color: #394b5c; }
section.group { margin-left: 8px; }
table { border-collapse: collapse; margin: 14px auto 4px; background: #fff;
        box-shadow: 0 0 0 1px #c9d1d9; }
caption { font-weight: 600; padding: 6px 0; caption-side: top; }
caption .subtitle { display: block; font-weight: 400; }
th, td { padding: 3px 10px; border-bottom: 1px solid #e3e7eb; }
th { background: #eef2f6; font-weight: 600; text-align: center; vertical-align: bottom;
     border-bottom: 1px solid #c9d1d9; max-width: 9em; white-space: normal; }
th.span { border-bottom: 1px solid #8c959f; }
td.num { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
td.text { text-align: left; white-space: pre; }
th.rowhead { text-align: left; background: #f6f8fa; font-weight: 600; }
tr.rule td { border-top: 1px solid #8c959f; }
tr.gap td { border-bottom: 2px solid #c9d1d9; }
table.factoid td.label { text-align: left; }
.footnote { font-size: 12px; color: #4a5561; text-align: left; padding: 4px 10px; }
p.note { max-width: 60em; margin: 8px auto; }
p.note.centred { text-align: center; }
p.equation { font-family: "DejaVu Sans Mono", monospace; margin: 4px auto; max-width: 60em; }
pre.print { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; margin: 0 0 0 2em; }
section.log { margin: 28px 0 8px; border-top: 1px solid #c9d1d9; }
section.log h2 { color: #394b5c; }
p.log { margin: 3px 0; max-width: 60em; }
p.log .level { font-weight: 600; color: #57606a; }
p.log.warning .level { color: #8a5a00; }
p.log.error .level { color: #b42318; }
)";

// Invalid UTF-8 is mended first, so the loop can go byte by byte: the bytes of a multi-byte
// character never equal one of the four ASCII characters replaced. The double quote is replaced so
// that the result fits a double-quoted attribute as well as running text. Apply it once only,
// since a second pass would escape the ampersands of the first.
std::string escape(const std::string& s) {
    std::string out;
    for (char c : validUtf8(s)) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
        }
    }
    return out;
}

// One state lives for a whole run and is passed by reference into nested groups, so a BY line
// shown inside a group is not repeated by the items after it. The initial values match an item
// without BY group, which therefore gets no heading.
struct PageState {
    std::string byLine;
    int64_t byGroup = 0;      // the number of the BY group shown last (0: none)
    std::string groupTitle;   // the title of the group just opened, until its first item
};

// The caption of a table, factoid or matrix; none for the first item of a group that carries
// the group's own title.
void captionOf(std::string& h, const OutItem& it, PageState& page) {
    // Decided before the title is cleared, because only the first captioned item may drop its
    // caption. In a group titled "Fit", a first table "Fit" gets none, while a second table "Fit"
    // does. A second title keeps the caption, as the group heading does not show it.
    const bool asGroup = !page.groupTitle.empty() && it.title == page.groupTitle && it.title2.empty();
    page.groupTitle.clear();
    if (asGroup || (it.title.empty() && it.title2.empty())) return;
    h += "<caption>" + escape(it.title);
    if (!it.title2.empty()) h += "<span class=\"subtitle\">" + escape(it.title2) + "</span>";
    h += "</caption>\n";
}

// A new BY group (or a new BY line of a table) is headed by its BY line.
void byLineHtml(std::string& h, const OutItem& it, PageState& page) {
    int64_t group = it.byGroup ? it.byGroup->number : 0;
    std::string byLine = it.kind == ITEM_TABLE ? byLineOf(it) : it.byGroup ? it.byGroup->line : "";
    // Both parts are compared: two groups with the same text but different numbers each get a
    // heading.
    if (group == page.byGroup && byLine == page.byLine) return;
    // Stored even when the line is empty, so a BY line that comes back after an item without one
    // is shown again.
    page.byGroup = group;
    page.byLine = byLine;
    if (!byLine.empty()) h += "<div class=\"byline\">" + escape(byLine) + "</div>\n";
}

// The spanning header over shown column k, or null.
const HeaderSpan* spanAt(const TableView& v, size_t k) {
    // The bounds are inclusive and count positions among the shown columns, not indexes into the
    // item's columns.
    for (const HeaderSpan& sp : v.spans)
        if (k >= sp.first && k <= sp.last) return &sp;
    return nullptr;
}

// The column headers: a text column without a header (a class-value column) shares the
// header of the column before it; spanning headers take a row of their own above the headers
// of their columns, and the other headers reach over both rows.
void headerHtml(std::string& h, const OutItem& t, const TableView& v) {
    const size_t n = v.shown.size();
    std::vector<int> colspan(n, 1);
    // Going from right to left lets a chain of blank headers add up: for labels "A", "", "" the
    // spans go from 1,1,1 to 1,2,0 and then 3,0,0. A zero means that no cell is written. The first
    // column is never joined, having nothing before it.
    for (size_t k = n; k-- > 1;) {
        // Neither column may lie under a spanning header, because such a column has its own cell
        // in the second row and a join across the edge would shift the cells.
        bool joins = v.labels[k].empty() && t.columns[v.shown[k]].type == COLUMN_TEXT &&
                     !spanAt(v, k) && !spanAt(v, k - 1);
        if (joins) {
            colspan[k - 1] += colspan[k];
            colspan[k] = 0;
        }
    }
    auto th = [&](const std::string& text, int cols, int rows) {
        h += "<th";
        if (cols > 1) h += " colspan=\"" + std::to_string(cols) + "\"";
        if (rows > 1) h += " rowspan=\"" + std::to_string(rows) + "\"";
        h += ">" + escape(text) + "</th>";
    };
    const int rows = v.spans.empty() ? 1 : 2;
    h += "<thead><tr>";
    // With four columns and a span over positions 1 and 2, the first row gets label 0 over two
    // rows, the span over two columns, and label 3 over two rows; labels 1 and 2 follow in the
    // second row. Position 2 writes nothing here, as the span's cell already covers it.
    for (size_t k = 0; k < n; k++) {
        const HeaderSpan* sp = spanAt(v, k);
        if (sp && k == sp->first) {
            h += "<th class=\"span\" colspan=\"" + std::to_string(sp->last - sp->first + 1) + "\">" +
                 escape(sp->text) + "</th>";
        } else if (!sp && colspan[k] > 0) {
            th(v.labels[k], colspan[k], rows);
        }
    }
    h += "</tr>";
    if (rows == 2) {
        h += "<tr>";
        for (size_t k = 0; k < n; k++)
            if (spanAt(v, k)) th(v.labels[k], 1, 1);
        h += "</tr>";
    }
    h += "</thead>\n";
}

void tableHtml(std::string& h, const OutItem& t, PageState& page) {
    // Returning before captionOf leaves a pending group title for the next item.
    if (t.rows.empty()) return;   // a table without rows shows nothing
    TableView v = viewOf(t);
    h += "<table class=\"data\" data-name=\"" + escape(t.name) + "\" data-path=\"" + escape(t.path) + "\">\n";
    // HTML wants the caption as the first child of its table, so it comes before the header.
    captionOf(h, t, page);
    if (v.header) headerHtml(h, t, v);
    h += "<tbody>\n";
    const std::vector<char> marks = rowMarks(t, v);
    for (size_t r = 0; r < t.rows.size(); r++) {
        const std::vector<Cell>& row = t.rows[r];
        char mark = marks[r];
        // By the style sheet, '-' draws a line above the row and '1' a heavier line below it.
        h += mark == '-' ? "<tr class=\"rule\">" : mark == '1' ? "<tr class=\"gap\">" : "<tr>";
        for (size_t k = 0; k < v.shown.size(); k++) {
            h += v.rightAligned[k] ? "<td class=\"num\">" : "<td class=\"text\">";
            // The view is asked by shown position k, not by data column. Padding is trimmed
            // because the style sheet aligns the cells, and text cells keep white space, so
            // leftover blanks would show.
            h += escape(trimBoth(cellText(t, v, row, k))) + "</td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody>\n";
    if (!t.footnotes.empty()) {
        h += "<tfoot>";
        // Each footnote spans all shown columns, so a long one does not widen the first column.
        for (const auto& f : t.footnotes)
            h += "<tr><td class=\"footnote\" colspan=\"" + std::to_string(v.shown.size()) + "\">" + escape(f) + "</td></tr>";
        h += "</tfoot>\n";
    }
    h += "</table>\n";
}

void factoidHtml(std::string& h, const OutItem& f, PageState& page) {
    std::vector<const FactoidEntry*> side[2];
    // Entries marked column 2 go to the right side, all others to the left, each side keeping its
    // order. Three entries on the left and one on the right give three rows, the last two with an
    // empty right pair.
    for (const auto& e : f.entries) side[e.column == 2 ? 1 : 0].push_back(&e);
    size_t n = std::max(side[0].size(), side[1].size());
    h += "<table class=\"factoid\" data-name=\"" + escape(f.name) + "\">\n";
    captionOf(h, f, page);
    h += "<tbody>\n";
    for (size_t r = 0; r < n; r++) {
        h += "<tr>";
        // The right pair of cells is left out altogether when no entry belongs there.
        for (int s = 0; s < (side[1].empty() ? 1 : 2); s++) {
            const FactoidEntry* e = r < side[s].size() ? side[s][r] : nullptr;
            // Missing entries still write their cells; without them the right pair would slide to
            // the left.
            h += "<td class=\"label\">" + (e ? escape(e->label) : "") + "</td>";
            h += "<td class=\"num\">" + (e ? escape(trimBoth(formatNumber(e->value, entryFormat(*e)))) : "") + "</td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";
}

void matrixHtml(std::string& h, const OutItem& m, PageState& page) {
    h += "<table class=\"matrix\" data-name=\"" + escape(m.name) + "\">\n";
    captionOf(h, m, page);
    h += "<thead><tr><th></th>";
    for (const auto& l : m.columnLabels) h += "<th>" + escape(l) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    // One format serves the whole matrix, so its cells are written alike.
    NumberFormat f = matrixFormat(m);
    for (int i = 0; i < m.matrixRows; i++) {
        h += "<tr><th class=\"rowhead\">" + escape(m.rowLabels[static_cast<size_t>(i)]) + "</th>";
        // Values are stored row by row: with three columns, row 1 and column 2 is value 5. The
        // item must hold rows times columns values and a label for each row, as neither is checked
        // here.
        for (int j = 0; j < m.matrixColumns; j++)
            h += "<td class=\"num\">" +
                 escape(trimBoth(formatNumber(m.values[static_cast<size_t>(i * m.matrixColumns + j)], f))) + "</td>";
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";
}

void equationHtml(std::string& h, const OutItem& q) {
    std::string s = escape(q.lhs) + " = " + escape(formatBest(q.constant));
    // The sign becomes the operator and the absolute value is printed, so a coefficient of -3
    // reads as minus 3, not plus -3. The entities are added outside escape, which would otherwise
    // turn them into visible text.
    for (const auto& t : q.terms)
        s += (t.coefficient < 0 ? " &minus; " : " + ") + escape(formatBest(std::fabs(t.coefficient))) +
             " &times; " + escape(t.label);
    h += "<p class=\"equation\">" + s + "</p>\n";
}

void itemsHtml(std::string& h, const std::vector<std::unique_ptr<OutItem>>& items, PageState& page) {
    bool inPrint = false;
    for (const auto& p : items) {
        const OutItem& it = *p;
        // Consecutive print lines share one preformatted block. Any other kind closes it first,
        // even a log line that writes nothing here, so that no table or section lands inside it.
        if (it.kind != ITEM_PRINT && inPrint) {
            h += "</pre>\n";
            inPrint = false;
        }
        // Items that show nothing here must not bring up a BY line or change the page state; print
        // lines carry no heading either.
        if (it.kind != ITEM_LOG && it.kind != ITEM_PRINT && !(it.kind == ITEM_TABLE && it.rows.empty()))
            byLineHtml(h, it, page);
        switch (it.kind) {
        case ITEM_TABLE: tableHtml(h, it, page); break;
        case ITEM_FACTOID: factoidHtml(h, it, page); break;
        case ITEM_MATRIX: matrixHtml(h, it, page); break;
        case ITEM_EQUATION: equationHtml(h, it); break;
        case ITEM_NOTE:
            h += std::string("<p class=\"note") + (it.alignment == 'c' ? " centred" : "") + "\">" +
                 escape(it.text) + "</p>\n";
            break;
        case ITEM_LOG: break;   // gathered after the run's output
        case ITEM_PRINT:
            if (!inPrint) h += "<pre class=\"print\">";
            inPrint = true;
            h += escape(it.text) + "\n";
            break;
        case ITEM_GROUP:
            h += "<section class=\"group\" data-name=\"" + escape(it.name) + "\">\n";
            if (!it.title.empty()) h += "<h2>" + escape(it.title) + "</h2>\n";
            // Set just before the contents are rendered, for captionOf to compare with.
            page.groupTitle = it.title;
            itemsHtml(h, it.items, page);
            // Cleared again in case nothing inside used it; otherwise an item after the group
            // could lose its caption.
            page.groupTitle.clear();
            h += "</section>\n";
            break;
        }
    }
    // The flag is local to this call, so each nesting level closes the block it opened.
    if (inPrint) h += "</pre>\n";
}

// The log lines of a run, wherever they fell among its items.
void collectLog(const std::vector<std::unique_ptr<OutItem>>& items, std::vector<const OutItem*>& out) {
    // Groups are entered where they stand, which keeps the log lines in their original order. The
    // pointers refer to items the run still owns.
    for (const auto& p : items) {
        if (p->kind == ITEM_LOG) out.push_back(p.get());
        else if (p->kind == ITEM_GROUP) collectLog(p->items, out);
    }
}

// The run's log as one section after its output: each line a note, warning or error.
void logHtml(std::string& h, const OutRun& run) {
    std::vector<const OutItem*> lines;
    collectLog(run.items, lines);
    if (lines.empty()) return;
    h += "<section class=\"log\">\n<h2>Log</h2>\n";
    for (const OutItem* it : lines) {
        // A level other than 0, 1 or 2 gets neither class nor label, only its text.
        const char* cls = it->level == 1 ? " warning" : it->level == 2 ? " error" : "";
        const char* level = it->level == 0 ? "Note" : it->level == 1 ? "Warning" : it->level == 2 ? "Error" : "";
        h += std::string("<p class=\"log") + cls + "\">";
        if (*level) h += std::string("<span class=\"level\">") + level + ":</span> ";
        h += escape(it->text) + "</p>\n";
    }
    h += "</section>\n";
}

}  // namespace

std::string htmlDocument(const std::string& program) {
    const std::string title = program.empty() ? "qev" : "qev: " + program;
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>" + escape(title) + "</title>\n<style>";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n";
    for (const auto& run : outputRuns()) {
        // The run's title comes first, then its procedure name, then a fixed word, so the heading
        // is never blank for want of a title.
        std::string heading = !run->title.empty() ? run->title : run->procedure.empty() ? "Output" : run->procedure;
        h += "<section class=\"run\">\n<h1>" + escape(heading) + " <small>run " +
             std::to_string(run->number) + "</small></h1>\n";
        // A fresh state for each run makes its first BY line appear even if the run before ended
        // on the same one.
        PageState page;
        itemsHtml(h, run->items, page);
        logHtml(h, *run);
        h += "</section>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace qev
