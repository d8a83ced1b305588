// The HTML page: one self-contained document with the same tables, notes, factoids, matrices
// and equations as the listing, the log lines among them, and its own style sheet.
#include <cmath>

#include "qev/output/cells.h"
#include "qev/output/document.h"
#include "qev/output/render.h"
#include "qev/output/templates.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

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
     border-bottom: 1px solid #c9d1d9; }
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
div.log { font-family: "DejaVu Sans Mono", monospace; font-size: 12px; color: #57606a; margin: 2px 0; }
div.log.warning { color: #8a5a00; }
div.log.error { color: #b42318; font-weight: 600; }
)";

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

void captionOf(std::string& h, const OutItem& it) {
    if (it.title.empty() && it.title2.empty()) return;
    h += "<caption>" + escape(it.title);
    if (!it.title2.empty()) h += "<span class=\"subtitle\">" + escape(it.title2) + "</span>";
    h += "</caption>\n";
}

struct PageState {
    std::string byLine;
    int64_t byGroup = 0;
};

// A new BY group (or a new BY line of a table) is headed by its BY line.
void byLineHtml(std::string& h, const OutItem& it, PageState& page) {
    int64_t group = it.byGroup ? it.byGroup->number : 0;
    std::string byLine = it.kind == ITEM_TABLE ? byLineOf(it) : it.byGroup ? it.byGroup->line : "";
    if (group == page.byGroup && byLine == page.byLine) return;
    page.byGroup = group;
    page.byLine = byLine;
    if (!byLine.empty()) h += "<div class=\"byline\">" + escape(byLine) + "</div>\n";
}

void tableHtml(std::string& h, const OutItem& t) {
    TableView v = viewOf(t);
    h += "<table class=\"data\" data-name=\"" + escape(t.name) + "\" data-path=\"" + escape(t.path) + "\">\n";
    captionOf(h, t);
    if (v.header) {
        h += "<thead><tr>";
        for (const auto& l : v.labels) h += "<th>" + escape(l) + "</th>";
        h += "</tr></thead>\n";
    }
    h += "<tbody>\n";
    for (const auto& row : t.rows) {
        char mark = rowMark(v, row);
        h += mark == '-' ? "<tr class=\"rule\">" : mark == '1' ? "<tr class=\"gap\">" : "<tr>";
        for (size_t k = 0; k < v.shown.size(); k++) {
            h += v.rightAligned[k] ? "<td class=\"num\">" : "<td class=\"text\">";
            h += escape(trimBoth(cellText(t, v, row, k))) + "</td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody>\n";
    if (!t.footnotes.empty()) {
        h += "<tfoot>";
        for (const auto& f : t.footnotes)
            h += "<tr><td class=\"footnote\" colspan=\"" + std::to_string(v.shown.size()) + "\">" + escape(f) + "</td></tr>";
        h += "</tfoot>\n";
    }
    h += "</table>\n";
}

void factoidHtml(std::string& h, const OutItem& f) {
    std::vector<const FactoidEntry*> side[2];
    for (const auto& e : f.entries) side[e.column == 2 ? 1 : 0].push_back(&e);
    size_t n = std::max(side[0].size(), side[1].size());
    h += "<table class=\"factoid\" data-name=\"" + escape(f.name) + "\">\n";
    captionOf(h, f);
    h += "<tbody>\n";
    for (size_t r = 0; r < n; r++) {
        h += "<tr>";
        for (int s = 0; s < (side[1].empty() ? 1 : 2); s++) {
            const FactoidEntry* e = r < side[s].size() ? side[s][r] : nullptr;
            h += "<td class=\"label\">" + (e ? escape(e->label) : "") + "</td>";
            h += "<td class=\"num\">" + (e ? escape(trimBoth(formatNumber(e->value, entryFormat(*e)))) : "") + "</td>";
        }
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";
}

void matrixHtml(std::string& h, const OutItem& m) {
    h += "<table class=\"matrix\" data-name=\"" + escape(m.name) + "\">\n";
    captionOf(h, m);
    h += "<thead><tr><th></th>";
    for (const auto& l : m.columnLabels) h += "<th>" + escape(l) + "</th>";
    h += "</tr></thead>\n<tbody>\n";
    NumberFormat f = matrixFormat(m);
    for (int i = 0; i < m.matrixRows; i++) {
        h += "<tr><th class=\"rowhead\">" + escape(m.rowLabels[static_cast<size_t>(i)]) + "</th>";
        for (int j = 0; j < m.matrixColumns; j++)
            h += "<td class=\"num\">" +
                 escape(trimBoth(formatNumber(m.values[static_cast<size_t>(i * m.matrixColumns + j)], f))) + "</td>";
        h += "</tr>\n";
    }
    h += "</tbody></table>\n";
}

void equationHtml(std::string& h, const OutItem& q) {
    std::string s = escape(q.lhs) + " = " + escape(formatBest(q.constant));
    for (const auto& t : q.terms)
        s += (t.coefficient < 0 ? " &minus; " : " + ") + escape(formatBest(std::fabs(t.coefficient))) +
             " &times; " + escape(t.label);
    h += "<p class=\"equation\">" + s + "</p>\n";
}

void itemsHtml(std::string& h, const std::vector<std::unique_ptr<OutItem>>& items, PageState& page) {
    bool inPrint = false;
    for (const auto& p : items) {
        const OutItem& it = *p;
        if (it.kind != ITEM_PRINT && inPrint) {
            h += "</pre>\n";
            inPrint = false;
        }
        if (it.kind != ITEM_LOG && it.kind != ITEM_PRINT) byLineHtml(h, it, page);
        switch (it.kind) {
        case ITEM_TABLE: tableHtml(h, it); break;
        case ITEM_FACTOID: factoidHtml(h, it); break;
        case ITEM_MATRIX: matrixHtml(h, it); break;
        case ITEM_EQUATION: equationHtml(h, it); break;
        case ITEM_NOTE:
            h += std::string("<p class=\"note") + (it.alignment == 'c' ? " centred" : "") + "\">" +
                 escape(it.text) + "</p>\n";
            break;
        case ITEM_LOG: {
            const char* cls = it.level == 1 ? " warning" : it.level == 2 ? " error" : "";
            const char* prefix = it.level == 0 ? "NOTE: " : it.level == 1 ? "WARNING: " : it.level == 2 ? "ERROR: " : "";
            h += std::string("<div class=\"log") + cls + "\">" + prefix + escape(it.text) + "</div>\n";
            break;
        }
        case ITEM_PRINT:
            if (!inPrint) h += "<pre class=\"print\">";
            inPrint = true;
            h += escape(it.text) + "\n";
            break;
        case ITEM_GROUP:
            h += "<section class=\"group\" data-name=\"" + escape(it.name) + "\">\n";
            if (!it.title.empty()) h += "<h2>" + escape(it.title) + "</h2>\n";
            itemsHtml(h, it.items, page);
            h += "</section>\n";
            break;
        }
    }
    if (inPrint) h += "</pre>\n";
}

}  // namespace

std::string htmlDocument() {
    std::string h = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                    "<title>Qev output</title>\n<style>";
    h += kStyle;
    h += "</style>\n</head>\n<body>\n";
    for (const auto& run : outputRuns()) {
        std::string heading = !run->title.empty() ? run->title : run->procedure.empty() ? "Output" : run->procedure;
        h += "<section class=\"run\">\n<h1>" + escape(heading) + " <small>run " +
             std::to_string(run->number) + "</small></h1>\n";
        PageState page;
        itemsHtml(h, run->items, page);
        h += "</section>\n";
    }
    h += "</body>\n</html>\n";
    return h;
}

}  // namespace qev
