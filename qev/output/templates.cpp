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
    bool controlStartsBlock;       // the control mark '1' opens a block (else it closes one)
    const char* markColumn;        // a control column shown as a column of footnote marks, or null
};

// Status tables read as a sentence; the model-information table is a list of facts. In the
// classification and best-subsets tables the mark '1' stands on a block's first row. The exact
// tables carry each row's footnote mark in their control column Note, shown where a row has one.
const TemplateRule kRules[] = {
    {".ModelInfo", false, {nullptr}, false, nullptr},
    {".ConvergenceStatus", false, {"NullModel", "Status", nullptr}, false, nullptr},
    {".MConvergenceStatus", false, {"NullModel", "Status", nullptr}, false, nullptr},
    {".IConvergenceStatus", false, {"NullModel", "Status", nullptr}, false, nullptr},
    {".Classification", true, {nullptr}, true, nullptr},
    {".BestSubsets", true, {nullptr}, true, nullptr},
    {".ExactTests", true, {nullptr}, false, "Note"},
    {".ExactParmEst", true, {nullptr}, false, "Note"},
    {".ExactOddsRatio", true, {nullptr}, false, "Note"},
};

// The number format of a column by its name, in the table whose template path ends so ("" any
// table); the first rule that matches holds. Columns no rule names show four decimals.
struct ColumnFormatRule {
    const char* pathSuffix;
    const char* column;
    NumberFormat::Style style;
    int decimals;
};

const ColumnFormatRule kColumnFormats[] = {
    // The classification table: cut-points and priors, counts, percentages.
    {".Classification", "ProbEvent", NumberFormat::FIXED, 3},
    {".Classification", "ProbLevel", NumberFormat::FIXED, 3},
    {".Classification", "CorrectEvents", NumberFormat::BEST, 0},
    {".Classification", "CorrectNonevents", NumberFormat::BEST, 0},
    {".Classification", "IncorrectEvents", NumberFormat::BEST, 0},
    {".Classification", "IncorrectNonevents", NumberFormat::BEST, 0},
    {".Classification", "Correct", NumberFormat::FIXED, 1},
    {".Classification", "Sensitivity", NumberFormat::FIXED, 1},
    {".Classification", "Specificity", NumberFormat::FIXED, 1},
    {".Classification", "FalsePositive", NumberFormat::FIXED, 1},
    {".Classification", "FalseNegative", NumberFormat::FIXED, 1},
    // Degrees of freedom, counts, case and group numbers, sides and ridges: as they are.
    {"", "DF", NumberFormat::BEST, 0},
    {"", "Count", NumberFormat::BEST, 0},
    {"", "Total", NumberFormat::BEST, 0},
    {"", "Group", NumberFormat::BEST, 0},
    {"", "EventsObserved", NumberFormat::BEST, 0},
    {"", "NoneventsObserved", NumberFormat::BEST, 0},
    {"", "Event", NumberFormat::BEST, 0},
    {"", "Nonevent", NumberFormat::BEST, 0},
    {"", "CaseNum", NumberFormat::BEST, 0},
    {"", "CISides", NumberFormat::BEST, 0},
    {"", "Ridge", NumberFormat::BEST, 0},
    {"", "Unit", NumberFormat::BEST, 0},
    {".SuffStats", "Value", NumberFormat::BEST, 0},
    {".Tlogistic.BestSubsets", "ScoreChiSq", NumberFormat::FIXED, 4},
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

// P-value columns: "Prob..." (but for the probabilities that the classification table takes as
// cut-points and priors) and "...PValue".
bool isPValueColumn(const std::string& name) {
    if (name == "ProbEvent" || name == "ProbLevel") return false;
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

const ColumnFormatRule* columnFormatRule(const OutItem& table, const Column& c) {
    for (const ColumnFormatRule& r : kColumnFormats)
        if (c.name == r.column && endsWith(table.path, r.pathSuffix)) return &r;
    return nullptr;
}

// Whether the column is the template's column of footnote marks.
bool isMarkColumn(const OutItem& table, const Column& c) {
    const TemplateRule* r = ruleOf(table);
    return c.type == COLUMN_CONTROL && r && r->markColumn && c.name == r->markColumn;
}

// Whether some row of the table has a mark in the control column named so.
bool anyMark(const OutItem& table, const std::string& name) {
    for (size_t c = 0; c < table.columns.size(); c++) {
        if (table.columns[c].type != COLUMN_CONTROL || table.columns[c].name != name) continue;
        for (const auto& row : table.rows)
            if (c < row.size() && !trimBoth(row[c].text).empty()) return true;
    }
    return false;
}

}  // namespace

bool templateShowsHeader(const OutItem& table) {
    const TemplateRule* r = ruleOf(table);
    return !r || r->showHeader;
}

bool templateShowsColumn(const OutItem& table, const Column& c) {
    if (isMarkColumn(table, c)) return anyMark(table, c.name);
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
    if (c.decimals == kBestDecimals) {
        f.style = NumberFormat::BEST;
        f.maxWidth = c.width;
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
    if (const ColumnFormatRule* r = columnFormatRule(table, c)) {
        f.style = r->style;
        f.decimals = r->decimals;
        return f;
    }
    if (c.columnTemplate == "GenericLevel") {
        f.style = NumberFormat::BEST;
        return f;
    }
    // Estimates, statistics and limits: four decimals; an estimate or limit too small or too
    // large to show in them in exponent form (a chi-square near zero is zero).
    f.style = NumberFormat::FIXED;
    f.decimals = 4;
    f.exponentOutside = !endsWith(c.name, "ChiSq");
    return f;
}

NumberFormat entryFormat(const FactoidEntry& e) {
    NumberFormat f;
    if (e.decimals == kBestDecimals) {
        f.style = NumberFormat::BEST;
        f.maxWidth = e.width;
    } else if (e.decimals >= 0) {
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

namespace {

// The position among the shown columns of the column named so, or -1.
int shownPosition(const OutItem& table, const TableView& v, const char* name) {
    for (size_t k = 0; k < v.shown.size(); k++)
        if (table.columns[v.shown[k]].name == name) return static_cast<int>(k);
    return -1;
}

// A spanning header over the adjacent shown columns `first` to `last` by name.
void spanByName(const OutItem& table, TableView& v, const char* first, const char* last,
                const std::string& text) {
    int a = shownPosition(table, v, first), b = shownPosition(table, v, last);
    if (a < 0 || b < a || text.empty()) return;
    v.spans.push_back(HeaderSpan{static_cast<size_t>(a), static_cast<size_t>(b), text});
}

std::string templateText(const OutItem& table, const char* name) {
    const TemplateValue* t = findTemplateVariable(table.templateVariables, name);
    return t && t->kind == TemplateValue::TEXT ? trimBoth(t->text) : "";
}

// The spanning headers of the templates: the partition of the goodness-of-fit test puts the
// event and nonevent headings over their observed and expected counts, the class-level table
// "Design Variables" over its design columns.
void addSpans(const OutItem& table, TableView& v) {
    if (endsWith(table.path, ".LackFitPartition")) {
        spanByName(table, v, "EventsObserved", "EventsExpected", templateText(table, "E_Heading"));
        spanByName(table, v, "NoneventsObserved", "NoneventsExpected", templateText(table, "N_Heading"));
    }
    int first = -1, last = -1;
    for (size_t k = 0; k < v.shown.size(); k++)
        if (table.columns[v.shown[k]].columnTemplate == "designvar") {
            if (first < 0) first = static_cast<int>(k);
            last = static_cast<int>(k);
        }
    if (first >= 0)
        v.spans.push_back(HeaderSpan{static_cast<size_t>(first), static_cast<size_t>(last), "Design Variables"});
}

}  // namespace

TableView viewOf(const OutItem& table) {
    TableView v;
    v.header = templateShowsHeader(table);
    const TemplateRule* rule = ruleOf(table);
    v.controlStartsBlock = rule && rule->controlStartsBlock;
    for (size_t c = 0; c < table.columns.size(); c++) {
        const Column& col = table.columns[c];
        if (col.type == COLUMN_CONTROL && v.control < 0 && !isMarkColumn(table, col)) v.control = static_cast<int>(c);
        if (!templateShowsColumn(table, col)) continue;
        v.shown.push_back(c);
        v.formats.push_back(columnFormat(table, c));
        v.labels.push_back(columnHeading(col));
        const bool paddedLabel = col.hasLabel && !col.label.empty() && col.label[0] == ' ' &&
                                 !trimBoth(col.label).empty();
        v.rightAligned.push_back(col.type != COLUMN_TEXT || paddedLabel);
    }
    if (v.header) addSpans(table, v);
    return v;
}

std::string columnHeading(const Column& c) { return c.hasLabel ? trimBoth(c.label) : c.name; }

std::string cellText(const OutItem& table, const TableView& v, const std::vector<Cell>& row, size_t k) {
    size_t c = v.shown[k];
    return c < row.size() ? formatCell(table.columns[c], row[c], v.formats[k]) : "";
}

namespace {

char controlMark(const TableView& v, const std::vector<Cell>& row) {
    if (v.control < 0 || static_cast<size_t>(v.control) >= row.size()) return 0;
    const std::string& t = row[static_cast<size_t>(v.control)].text;
    return t.empty() ? 0 : t[0];
}

}  // namespace

std::vector<char> rowMarks(const OutItem& table, const TableView& v) {
    std::vector<char> marks(table.rows.size(), 0);
    for (size_t r = 0; r < table.rows.size(); r++) {
        char mark = controlMark(v, table.rows[r]);
        if (mark == '-') marks[r] = '-';
        else if (mark == '1' && !v.controlStartsBlock) marks[r] = '1';
        else if (mark == '1' && r > 0) marks[r - 1] = marks[r - 1] == '-' ? '-' : '1';
    }
    // Nothing separates the last row from what follows the table.
    if (!marks.empty() && marks.back() == '1') marks.back() = 0;
    return marks;
}

std::string byLineOf(const OutItem& table) {
    const TemplateValue* v = findTemplateVariable(table.templateVariables, "ByLine");
    return v && v->kind == TemplateValue::TEXT ? trimBoth(v->text) : "";
}

}  // namespace qev
