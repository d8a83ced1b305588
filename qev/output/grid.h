// A grid of text cells laid out in aligned columns: the common layout of tables, matrices and
// factoids in the listing. Too wide for the line, it is split into panels that each repeat the
// leading identifying columns.
#pragma once

#include <string>
#include <vector>

namespace qev {

// A header over several adjacent columns, first to last.
struct GridSpan {
    size_t first = 0;
    size_t last = 0;
    std::string text;
};

struct Grid {
    std::vector<std::string> labels;              // column headers ("" for none)
    std::vector<bool> rightAligned;
    std::vector<int> minWidth;
    std::vector<std::vector<std::string>> rows;
    std::vector<char> rowMarks;                   // '-' a rule before the row, '1' a space after
    std::vector<GridSpan> spans;                  // spanning headers over the column headers
    int idColumns = 0;                            // leading columns repeated in every panel
    bool header = true;
};

// One panel of a grid: its title and header lines, and its row lines.
struct GridPanel {
    int indent = 0;                               // columns before the panel's left edge
    std::vector<std::string> header;
    std::vector<std::string> body;
};

// Lays out the grid in lines of at most lineSize characters, centred.
std::vector<GridPanel> layoutGrid(const Grid& g, int lineSize);

// Splits a text into lines of at most `width` characters at blanks.
std::vector<std::string> wrapText(const std::string& text, int width);
// The text between blanks and dashes that fill a line of `width` characters, the text centred.
std::string betweenDashes(const std::string& text, int width);
// The text centred in a line of `width` characters (trailing blanks dropped).
std::string centred(const std::string& text, int width);

}  // namespace qev
