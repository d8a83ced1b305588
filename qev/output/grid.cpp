// Grid layout: column widths from the cells and the header words, headers wrapped at blanks
// and set on the bottom line, numbers right-aligned, panels when the grid is too wide.
#include "qev/output/grid.h"

#include <algorithm>

#include "qev/text/utf8.h"

namespace qev {

namespace {

// The columns of the widest blank-separated word.
int longestWord(const std::string& s) {
    int best = 0;
    for (size_t i = 0; i < s.size();) {
        // min turns the npos of the last word into the end of the text; a run of blanks gives
        // empty words of width 0.
        size_t j = std::min(s.find(' ', i), s.size());
        best = std::max(best, displayWidth(std::string_view(s).substr(i, j - i)));
        i = j + 1;
    }
    return best;
}

// Counts display columns, not bytes, so texts beyond ASCII still line up. A text already too wide
// comes back whole, never cut.
std::string pad(const std::string& s, int width, bool right) {
    int n = displayWidth(s);
    if (n >= width) return s;
    std::string fill(static_cast<size_t>(width - n), ' ');
    return right ? fill + s : s + fill;
}

std::string trimTrailing(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// The width of columns first to last of a panel with their gaps.
int spanWidth(const std::vector<size_t>& cols, size_t k, size_t n, const std::vector<int>& width, int gap) {
    int w = 0;
    for (size_t j = 0; j < n; j++) w += width[cols[k + j]] + (j ? gap : 0);
    return w;
}

// The lines of spanning headers over a panel's columns: each header wrapped to the width of
// the columns it spans and centred there, a one-line header between dashes (a span goes into
// the panel only when all its columns are there).
std::vector<std::string> spanHeaderLines(const Grid& g, const std::vector<size_t>& cols,
                                         const std::vector<int>& width, int gap) {
    struct Placed { size_t k, n; std::vector<std::string> lines; };
    std::vector<Placed> placed;
    size_t depth = 0;
    for (size_t k = 0; k < cols.size(); k++)
        for (const GridSpan& s : g.spans) {
            size_t n = s.last - s.first + 1;
            // Panel columns ascend, so when both ends of the span sit n - 1 places apart, every
            // column between is there too. In a panel of columns 0, 3, 4 a span 3-4 is placed at k
            // = 1, while a span 0-1 is skipped.
            if (s.last < s.first || s.first != cols[k] || k + n > cols.size() || cols[k + n - 1] != s.last) continue;
            Placed p{k, n, wrapText(s.text, spanWidth(cols, k, n, width, gap))};
            depth = std::max(depth, p.lines.size());
            placed.push_back(std::move(p));
        }
    std::vector<std::string> out;
    for (size_t line = 0; line < depth; line++) {
        std::string s;
        size_t k = 0;
        for (const Placed& p : placed) {
            // Blanks stand in for the columns before the span. With widths 5, 4, 4, gap 2 and a
            // span over the last two, the line gets 5 blanks, the gap, then a field of 4 + 2 + 4 =
            // 10. k only moves forward, so spans in a panel must not overlap.
            for (; k < p.k; k++) s += (k ? std::string(static_cast<size_t>(gap), ' ') : "") +
                                      std::string(static_cast<size_t>(width[cols[k]]), ' ');
            if (k) s += std::string(static_cast<size_t>(gap), ' ');
            const int w = spanWidth(cols, p.k, p.n, width, gap);
            size_t off = depth - p.lines.size();   // spans sit on the bottom line
            std::string t = line >= off ? p.lines[line - off] : "";
            // The 4 leaves room for a blank and at least one dash on each side.
            if (p.lines.size() == 1 && displayWidth(t) + 4 <= w) {
                t = betweenDashes(t, w);
            } else {
                t = pad(centred(t, w), w, false);
            }
            s += t;
            k = p.k + p.n;
        }
        out.push_back(trimTrailing(s));
    }
    return out;
}

}  // namespace

// Fills lines greedily, each newline starting a new paragraph. An empty text gives one empty line,
// and so does the end of a text after a final newline, so the result is never empty. Blanks at the
// start of a paragraph are lost; runs of blanks inside a line stay.
std::vector<std::string> wrapText(const std::string& text, int width) {
    std::vector<std::string> out;
    if (width < 1) width = 1;
    for (size_t start = 0; start <= text.size();) {
        size_t nl = text.find('\n', start);
        std::string para = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        std::string line;
        size_t i = 0;
        while (i < para.size()) {
            size_t j = para.find(' ', i);
            if (j == std::string::npos) j = para.size();
            std::string word = para.substr(i, j - i);
            while (displayWidth(word) > width) {  // a word longer than the line, cut between characters
                // The pending line goes out first to keep the order. With width 3, "abcdefgh"
                // gives "abc" and "def", and "gh" stays as a word that later words may join.
                if (!line.empty()) out.push_back(line), line.clear();
                const size_t cut = prefixOfWidth(word, width);
                out.push_back(word.substr(0, cut));
                word.erase(0, cut);
            }
            if (line.empty()) line = word;
            else if (displayWidth(line) + 1 + displayWidth(word) <= width) line += " " + word;
            else out.push_back(line), line = word;
            i = j + 1;
        }
        out.push_back(trimTrailing(line));
        if (nl == std::string::npos) break;
        start = nl + 1;
    }
    return out;
}

// An odd dash goes to the right: "Mean" in width 11 gives "-- Mean ---". A text without room for
// dashes still gets its two blanks and may exceed the width.
std::string betweenDashes(const std::string& text, int width) {
    const std::string t = " " + text + " ";
    const int dashes = std::max(0, width - displayWidth(t));
    return std::string(static_cast<size_t>(dashes / 2), '-') + t + std::string(static_cast<size_t>(dashes - dashes / 2), '-');
}

std::string centred(const std::string& text, int width) {
    int n = displayWidth(text);
    if (n >= width) return text;
    return trimTrailing(std::string(static_cast<size_t>((width - n) / 2), ' ') + text);
}

// Fixes the column widths first, then the gap, then the split into panels, and only then builds
// lines, since each step measures with the results before it. The labels set the number of
// columns, so further cells in a row are ignored. minWidth, rows and rowMarks may be short, but
// rightAligned is read unchecked and needs an entry for each label.
std::vector<GridPanel> layoutGrid(const Grid& g, int lineSize) {
    size_t nc = g.labels.size();
    std::vector<int> width(nc, 0);
    for (size_t c = 0; c < nc; c++) {
        width[c] = c < g.minWidth.size() ? g.minWidth[c] : 0;
        for (const auto& row : g.rows)
            if (c < row.size()) width[c] = std::max(width[c], displayWidth(row[c]));
        // Over cells 5 wide, "Std Error" (9) widens the column to 9, while "Standard Error" (14,
        // above the limit of 12) asks only for its longest word, 8, and wraps.
        if (g.header) {
            const std::string& l = g.labels[c];
            int len = displayWidth(l);
            // A short header stays on one line; a long one wraps at the column's width.
            width[c] = std::max(width[c], len <= std::max(width[c], 12) ? len : longestWord(l));
        }
        width[c] = std::min(width[c], std::max(lineSize, 1));
    }
    // A spanning header whose longest word is wider than its columns widens them evenly.
    if (g.header)
        for (const GridSpan& sp : g.spans) {
            if (sp.first > sp.last || sp.last >= nc) continue;
            int w = 0;
            // The real gap is not chosen yet, so the smallest, 2, is assumed. Widths 4 and 4 make
            // 10; a word of 13 adds 3 columns in turn from the left, giving 6 and 5.
            for (size_t c = sp.first; c <= sp.last; c++) w += width[c] + (c > sp.first ? 2 : 0);
            int extra = longestWord(sp.text) - w;
            for (size_t c = sp.first; extra > 0; c = c == sp.last ? sp.first : c + 1, extra--) width[c]++;
        }

    // Panels: the identifying columns, then as many of the others as fit.
    int gap = 2;
    auto spanOf = [](const std::vector<int>& widths, const std::vector<size_t>& cols, int sep) {
        int w = 0;
        for (size_t k = 0; k < cols.size(); k++) w += widths[cols[k]] + (k ? sep : 0);
        return w;
    };
    auto span = [&](const std::vector<size_t>& cols, int sep) { return spanOf(width, cols, sep); };
    std::vector<size_t> all(nc);
    for (size_t c = 0; c < nc; c++) all[c] = c;
    // The wider gaps are used only when the whole grid fits on one line: three columns of 10 on a
    // line of 36 need 38 with gap 4 but 36 with gap 3.
    if (span(all, 4) <= lineSize) gap = 4;
    else if (span(all, 3) <= lineSize) gap = 3;

    size_t ids = std::min(static_cast<size_t>(std::max(g.idColumns, 0)), nc);
    std::vector<std::vector<size_t>> panels;
    std::vector<size_t> cur(all.begin(), all.begin() + static_cast<long>(ids));
    for (size_t c = ids; c < nc; c++) {
        std::vector<size_t> trial = cur;
        trial.push_back(c);
        // The size test gives each panel at least one column beyond the identifying ones, even
        // when that is too wide; without it a panel of identifying columns alone could come out.
        if (span(trial, gap) > lineSize && cur.size() > ids) {
            panels.push_back(cur);
            cur.assign(all.begin(), all.begin() + static_cast<long>(ids));
            cur.push_back(c);
        } else {
            cur = trial;
        }
    }
    // A grid of identifying columns only ends up here as one panel, and a grid without columns
    // still yields one empty panel.
    if (!cur.empty() || panels.empty()) panels.push_back(cur);

    std::vector<GridPanel> out;
    for (const auto& cols : panels) {
        GridPanel p;
        // The identifying columns and one wide column can be wider than the line: the panel's
        // widest columns are narrowed until it fits, and their cells wrap onto further lines.
        std::vector<int> w = width;
        // Works on the panel's own copy, so an identifying column narrowed here keeps its full
        // width elsewhere. Widths 50 and 40 with gap 2 on a line of 80 are 12 over, so the 50
        // becomes 38. No column goes below 1; once all are there, the panel stays too wide.
        for (int excess = spanOf(w, cols, gap) - lineSize; excess > 0;) {
            size_t widest = cols.front();
            for (size_t c : cols)
                if (w[c] > w[widest]) widest = c;
            int cut = std::min(excess, w[widest] - 1);
            if (cut <= 0) break;
            w[widest] -= cut;
            excess -= cut;
        }
        int total = spanOf(w, cols, gap);
        p.indent = std::max(0, (lineSize - total) / 2);
        std::string indent(static_cast<size_t>(p.indent), ' ');
        std::string sep(static_cast<size_t>(gap), ' ');
        if (g.header) {
            std::vector<std::vector<std::string>> heads;
            size_t depth = 0;
            for (size_t c : cols) {
                // wrapText would return one empty line for an empty label; with no lines instead,
                // a grid whose labels are all empty gets no blank header line.
                heads.push_back(g.labels[c].empty() ? std::vector<std::string>{}
                                                    : wrapText(g.labels[c], w[c]));
                depth = std::max(depth, heads.back().size());
            }
            for (const auto& l : spanHeaderLines(g, cols, w, gap)) p.header.push_back(trimTrailing(indent + l));
            for (size_t line = 0; line < depth; line++) {
                std::string s = indent;
                for (size_t k = 0; k < cols.size(); k++) {
                    size_t off = depth - heads[k].size();  // headers sit on the bottom line
                    std::string h = line >= off ? heads[k][line - off] : "";
                    if (k) s += sep;
                    s += pad(h, w[cols[k]], g.rightAligned[cols[k]]);
                }
                p.header.push_back(trimTrailing(s));
            }
        }
        for (size_t r = 0; r < g.rows.size(); r++) {
            char mark = r < g.rowMarks.size() ? g.rowMarks[r] : 0;
            if (mark == '-' && r > 0) p.body.push_back(trimTrailing(indent + std::string(static_cast<size_t>(total), '-')));
            std::vector<std::vector<std::string>> pieces;
            size_t depth = 1;
            for (size_t c : cols) {
                const std::string& cell = c < g.rows[r].size() ? g.rows[r][c] : "";
                // A cell that fits bypasses wrapText, which would drop its leading blanks and so
                // any indentation.
                pieces.push_back(displayWidth(cell) > w[c] ? wrapText(cell, w[c])
                                                       : std::vector<std::string>{cell});
                depth = std::max(depth, pieces.back().size());
            }
            for (size_t line = 0; line < depth; line++) {
                std::string s = indent;
                for (size_t k = 0; k < cols.size(); k++) {
                    if (k) s += sep;
                    // Unlike headers, wrapped cells start on the row's top line, and shorter ones
                    // are filled with blanks below.
                    s += pad(line < pieces[k].size() ? pieces[k][line] : "", w[cols[k]], g.rightAligned[cols[k]]);
                }
                p.body.push_back(trimTrailing(s));
            }
            if (mark == '1' && r + 1 < g.rows.size()) p.body.push_back("");
        }
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace qev
