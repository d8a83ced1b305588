// Special doubles and number formats.
#include "qev/output/cells.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "qev/datasets/store.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

uint64_t bitsOf(double x) {
    uint64_t b;
    std::memcpy(&b, &x, sizeof b);
    return b;
}

std::string printfText(const char* format, int a, double x) {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, a, x);
    return buf;
}

std::string padLeft(std::string s, int width) {
    if (static_cast<int>(s.size()) < width) s.insert(0, static_cast<size_t>(width) - s.size(), ' ');
    return s;
}

}  // namespace

DoubleClass classifyDouble(double x, char* letter) {
    if (letter) *letter = 0;
    const double* specials = hostGlobal()->specialDoubles;
    uint64_t b = bitsOf(x);
    if (b == bitsOf(specials[SPECIAL_BLANK])) return DOUBLE_BLANK;
    if (isMissing(x)) {
        std::string text = missingText(x);  // ".", "._" or ".A" to ".Z"
        if (letter && text.size() == 2) *letter = text[1];
        return DOUBLE_MISSING;
    }
    if (std::isnan(x)) return DOUBLE_MISSING;
    if (x == specials[SPECIAL_LARGEST] || x == HUGE_VAL) return DOUBLE_PLUS_INFINITY;
    if (x == specials[SPECIAL_LOWER_INF] || x == -HUGE_VAL) return DOUBLE_MINUS_INFINITY;
    return DOUBLE_VALUE;
}

std::string formatBest(double x, int width) {
    if (x == 0) return "0";
    const size_t most = static_cast<size_t>(width < 1 ? 12 : width);
    char buf[64];
    // Fixed notation with the fewest decimals that give the value back, when that fits.
    double a = std::fabs(x);
    if (a >= 1e-4 && a < 1e12) {
        for (int decimals = 0; decimals <= 17; decimals++) {
            std::snprintf(buf, sizeof buf, "%.*f", decimals, x);
            if (std::strtod(buf, nullptr) == x) {
                if (std::strlen(buf) <= most) return buf;
                break;
            }
        }
    }
    // Otherwise the most significant digits that fit.
    for (int digits = 17; digits >= 1; digits--) {
        std::snprintf(buf, sizeof buf, "%.*g", digits, x);
        if (std::strlen(buf) <= most) {
            // Fewer digits when they give the same value.
            for (int fewer = 1; fewer < digits; fewer++) {
                char b2[64];
                std::snprintf(b2, sizeof b2, "%.*g", fewer, x);
                if (std::strtod(b2, nullptr) == std::strtod(buf, nullptr)) return b2;
            }
            return buf;
        }
    }
    return printfText("%.*E", 1, x);
}

std::string formatNumber(double x, const NumberFormat& f) {
    char letter = 0;
    std::string s;
    switch (classifyDouble(x, &letter)) {
    case DOUBLE_BLANK: return padLeft("", f.width);
    case DOUBLE_MISSING: return padLeft(letter ? std::string(1, letter) : ".", f.width);
    case DOUBLE_PLUS_INFINITY: return padLeft("Infinity", f.width);
    case DOUBLE_MINUS_INFINITY: return padLeft("-Infinity", f.width);
    case DOUBLE_VALUE: break;
    }
    switch (f.style) {
    case NumberFormat::PVALUE:
        if (x < 0) s = "0.0";
        else if (x < 0.0001) s = "<.0001";
        else s = printfText("%.*f", 4, x);
        break;
    case NumberFormat::INTEGER:
        s = printfText("%.*f", 0, x);
        break;
    case NumberFormat::FIXED: {
        double a = std::fabs(x);
        int decimals = f.decimals < 0 ? 0 : f.decimals;
        // A value too large for the fixed form, or (where the format asks) one it would show
        // as zero or wider than 12 characters, is shown in exponent form.
        s = printfText("%.*f", decimals, x);
        const bool tiny = decimals > 0 && a < 0.5 * std::pow(10.0, -decimals);
        const bool exponent = a >= 1e15 || (f.exponentOutside && (tiny || s.size() > 12));
        if (a != 0 && exponent) s = printfText("%.*E", decimals, x);
        break;
    }
    case NumberFormat::BEST:
        s = formatBest(x, f.maxWidth);
        for (char& ch : s)
            if (ch == 'e') ch = 'E';   // as the fixed formats write their exponents
        break;
    }
    // Zero has no sign, however it was reached.
    if (s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return padLeft(s, f.width);
}

std::string formatCell(const Column& c, const Cell& cell, const NumberFormat& f) {
    switch (c.type) {
    case COLUMN_DOUBLE: return formatNumber(cell.d, f);
    case COLUMN_INT: return padLeft(std::to_string(cell.i), f.width);
    case COLUMN_TEXT: return trimRight(cell.text);
    case COLUMN_CONTROL: return cell.text;
    }
    return "";
}

}  // namespace qev
