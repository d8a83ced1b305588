// Table templates: header and column rules by template path, number formats by column.
#include "qev/output/templates.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qev {

namespace {

struct TemplateRule {
    const char* pathSuffix;        // matched against the end of the template path
    bool showHeader;
    const char* hiddenColumns[4];  // null-terminated
};

// Status tables read as a sentence; the model-information table is a list of facts.
const TemplateRule kRules[] = {
    {".ModelInfo", false, {nullptr}},
    {".ConvergenceStatus", false, {"NullModel", "Status", nullptr}},
    {".MConvergenceStatus", false, {"NullModel", "Status", nullptr}},
    {".IConvergenceStatus", false, {"NullModel", "Status", nullptr}},
};

bool endsWith(const std::string& s, const char* suffix) {
    size_t n = std::strlen(suffix);
    return s.size() >= n && s.compare(s.size() - n, n, suffix) == 0;
}

const TemplateRule* ruleOf(const OutItem& table) {
    for (const TemplateRule& r : kRules)
        if (endsWith(table.path, r.pathSuffix)) return &r;
    return nullptr;
}

bool isPValueColumn(const std::string& name) {
    return name.rfind("Prob", 0) == 0 || endsWith(name, "PValue");
}

// A format text "w.d" or "Dw." of a template variable.
bool parseFormatText(const std::string& text, NumberFormat* f) {
    std::string t = trimBoth(text);
    if (t.empty()) return false;
    if (t[0] == 'D' || t[0] == 'd') {
        f->style = NumberFormat::BEST;
        f->width = std::atoi(t.c_str() + 1);
        return true;
    }
    size_t dot = t.find('.');
    if (dot == std::string::npos) return false;
    f->style = NumberFormat::FIXED;
    f->width = std::atoi(t.substr(0, dot).c_str());
    f->decimals = std::atoi(t.c_str() + dot + 1);
    return true;
}

bool templateInteger(const TemplateValue* v, int* out) {
    if (!v) return false;
    if (v->kind == TemplateValue::INT) *out = static_cast<int>(v->i);
    else if (v->kind == TemplateValue::DOUBLE) *out = static_cast<int>(v->d);
    else *out = std::atoi(v->text.c_str());
    return true;
}

bool columnIsWhole(const OutItem& table, size_t column) {
    for (const auto& row : table.rows) {
        if (column >= row.size()) continue;
        double x = row[column].d;
        if (classifyDouble(x) != DOUBLE_VALUE) continue;
        if (std::fabs(x) >= 1e15 || x != std::floor(x)) return false;
    }
    return true;
}

}  // namespace

bool templateShowsHeader(const OutItem& table) {
    const TemplateRule* r = ruleOf(table);
    return !r || r->showHeader;
}

bool templateShowsColumn(const OutItem& table, const Column& c) {
    if (c.type == COLUMN_CONTROL) return false;
    if (const TemplateRule* r = ruleOf(table))
        for (const char* const* h = r->hiddenColumns; *h; h++)
            if (c.name == *h) return false;
    return true;
}

NumberFormat columnFormat(const OutItem& table, size_t column) {
    const Column& c = table.columns[column];
    NumberFormat f;
    f.width = c.width;
    if (c.type != COLUMN_DOUBLE) {
        f.style = NumberFormat::INTEGER;
        return f;
    }
    if (c.decimals >= 0) {
        f.style = NumberFormat::FIXED;
        f.decimals = c.decimals;
        return f;
    }
    if (isPValueColumn(c.name)) {
        f.style = NumberFormat::PVALUE;
        return f;
    }
    if (c.columnTemplate == "designvar") {
        const TemplateValue* v = findTemplateVariable(table.templateVariables, "designfmt");
        if (v && parseFormatText(v->text, &f)) return f;
    }
    int ndec = 0;
    if ((c.name == "TotalWeight" || c.name == "Total" || c.columnTemplate == "GenericLevel") &&
        templateInteger(findTemplateVariable(table.templateVariables, "ndec"), &ndec) &&
        ndec >= 0 && ndec < 20) {
        f.style = NumberFormat::FIXED;
        f.decimals = ndec;
        return f;
    }
    if (columnIsWhole(table, column)) {
        f.style = NumberFormat::INTEGER;
        return f;
    }
    f.style = NumberFormat::FIXED;
    f.decimals = 4;
    return f;
}

NumberFormat entryFormat(const FactoidEntry& e) {
    NumberFormat f;
    if (e.decimals >= 0) {
        f.style = NumberFormat::FIXED;
        f.decimals = e.decimals;
    }
    f.width = e.width;
    return f;
}

// One format for a whole matrix: integers when every value is whole, else enough decimals
// for about eight significant digits of the largest value.
NumberFormat matrixFormat(const OutItem& m) {
    NumberFormat f;
    double big = 0;
    bool whole = true;
    for (double x : m.values) {
        if (classifyDouble(x) != DOUBLE_VALUE) continue;
        big = std::max(big, std::fabs(x));
        if (x != std::floor(x) || std::fabs(x) >= 1e15) whole = false;
    }
    if (whole) {
        f.style = NumberFormat::INTEGER;
        return f;
    }
    int digits = big >= 1 ? static_cast<int>(std::floor(std::log10(big))) + 1 : 1;
    f.style = NumberFormat::FIXED;
    f.decimals = std::clamp(8 - digits, 2, 8);
    return f;
}

TableView viewOf(const OutItem& table) {
    TableView v;
    v.header = templateShowsHeader(table);
    for (size_t c = 0; c < table.columns.size(); c++) {
        const Column& col = table.columns[c];
        if (col.type == COLUMN_CONTROL && v.control < 0) v.control = static_cast<int>(c);
        if (!templateShowsColumn(table, col)) continue;
        v.shown.push_back(c);
        v.formats.push_back(columnFormat(table, c));
        v.labels.push_back(columnHeading(col));
        const bool paddedLabel = col.hasLabel && !col.label.empty() && col.label[0] == ' ' &&
                                 !trimBoth(col.label).empty();
        v.rightAligned.push_back(col.type != COLUMN_TEXT || paddedLabel);
    }
    return v;
}

std::string columnHeading(const Column& c) { return c.hasLabel ? trimBoth(c.label) : c.name; }

std::string cellText(const OutItem& table, const TableView& v, const std::vector<Cell>& row, size_t k) {
    size_t c = v.shown[k];
    return c < row.size() ? formatCell(table.columns[c], row[c], v.formats[k]) : "";
}

char rowMark(const TableView& v, const std::vector<Cell>& row) {
    if (v.control < 0 || static_cast<size_t>(v.control) >= row.size()) return 0;
    char mark = row[static_cast<size_t>(v.control)].text[0];
    return mark == '-' || mark == '1' ? mark : 0;
}

std::string byLineOf(const OutItem& table) {
    const TemplateValue* v = findTemplateVariable(table.templateVariables, "ByLine");
    return v && v->kind == TemplateValue::TEXT ? trimBoth(v->text) : "";
}

}  // namespace qev
