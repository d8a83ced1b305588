// The host's table templates: how a table of a given template path is laid out (header shown
// or not, columns the template does not show) and the number format of each column.
#pragma once

#include "qev/output/cells.h"
#include "qev/output/document.h"

namespace qev {

// Whether the listing and the page show the table's column header.
bool templateShowsHeader(const OutItem& table);
// Whether the listing, the page and the JSON show the column: hidden control columns never,
// but for a template's column of footnote marks, shown when some row carries a mark.
bool templateShowsColumn(const OutItem& table, const Column& c);
// The number format of a column: the width and decimals the column gives; else the template's
// rule (p-value columns, the design-value and weight formats that template variables give, the
// formats of named columns); else four decimals. Never taken from the values themselves.
NumberFormat columnFormat(const OutItem& table, size_t column);
// The format of a factoid entry: its width and decimals, else the shortest text.
NumberFormat entryFormat(const FactoidEntry& e);
// One format for a whole matrix: integers when every value is whole, else enough decimals for
// about eight significant digits of the largest value.
NumberFormat matrixFormat(const OutItem& m);

// A header over the shown columns first to last (positions among the shown columns).
struct HeaderSpan {
    size_t first = 0;
    size_t last = 0;
    std::string text;
};

// What a table shows: its shown columns with their formats and header labels, and where its
// control column is.
struct TableView {
    bool header = true;
    std::vector<size_t> shown;
    std::vector<NumberFormat> formats;
    std::vector<std::string> labels;
    // Set flush right: numbers, and the text columns whose label the module right-aligns in a
    // blank field (the values of a numeric response, right-justified to the same width).
    std::vector<bool> rightAligned;
    std::vector<HeaderSpan> spans;     // spanning headers over the column headers
    int control = -1;
    bool controlStartsBlock = false;   // the mark '1' opens a block rather than closes one
};
TableView viewOf(const OutItem& table);
// The heading of a column: its label, or its name when it was given none.
std::string columnHeading(const Column& c);
// The text of shown column k of a row.
std::string cellText(const OutItem& table, const TableView& v, const std::vector<Cell>& row, size_t k);
// The separator mark of every row: '-' a rule before the row, '1' a space after it (where a
// block ends, whichever row the table's control column marks), else 0.
std::vector<char> rowMarks(const OutItem& table, const TableView& v);
// The table's BY line: its template variable "ByLine", "" when none.
std::string byLineOf(const OutItem& table);

}  // namespace qev
