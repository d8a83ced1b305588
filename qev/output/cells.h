// Cell values as text: the host's special doubles and the number formats of the renderers.
#pragma once

#include <string>

#include "qev/output/document.h"

namespace qev {

// What a double stands for.
enum DoubleClass { DOUBLE_VALUE, DOUBLE_MISSING, DOUBLE_BLANK, DOUBLE_PLUS_INFINITY,
                   DOUBLE_MINUS_INFINITY };
// Classifies a double by the host's special values (missing, blank, the largest double as
// the upper infinite limit and its negative as the lower one, and the machine infinities).
// For a special missing value, *letter receives its letter ('A'..'Z' or '_'), else 0.
DoubleClass classifyDouble(double x, char* letter = nullptr);

// How a numeric column or value is shown.
struct NumberFormat {
    enum Style { BEST, FIXED, PVALUE, INTEGER } style = BEST;
    int width = 0;        // least width of the text
    int decimals = 4;     // FIXED
    int maxWidth = 0;     // BEST: the most characters (0: 12)
    bool exponentOutside = false;  // FIXED: a value that would show as 0, or in more than 12
                                   // characters, in exponent form
};

// The text of a number: missing ".", a special missing value its letter, blank "", the
// infinite limits "Infinity" and "-Infinity", otherwise by the format.
std::string formatNumber(double x, const NumberFormat& f);
// The shortest text of at most `width` characters (12 by default) that shows the value.
std::string formatBest(double x, int width = 12);

// The text of one cell of a table under its column's format (text cells as read, without
// trailing blanks).
std::string formatCell(const Column& c, const Cell& cell, const NumberFormat& f);

}  // namespace qev
