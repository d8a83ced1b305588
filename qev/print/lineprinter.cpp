// Print lines of the line printer: a pending line built by xpout and ended by xpskip, print
// options by number, and the number formatter of plot tick labels. Lines reach the listing
// (and the output object open at the time) through printLine.
#include "qev/print/lineprinter.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>

#include "qev/options/options.h"
#include "qev/output/listing.h"
#include "qev/output/output.h"

namespace qev {

namespace {

// Text gathers in one pending line until endLine prints it, empties it and moves the line counter
// that the print options report. xpskip and xpleft both end lines through endLine, so trimming and
// page wrap happen in one place. Number formatting is separate and keeps no state: formatField
// picks fixed or best-fit text, and bestFit turns to exponent notation when fixed notation cannot
// serve.
std::string pending;
bool pendingUsed = false;
int32_t currentLine = 0;
std::map<int32_t, int32_t> storedOptions;

constexpr int32_t GROUP_HEADING_LINES = 2;

enum PrintOption {
    PO_CENTER = 1,
    PO_PAGE_LENGTH = 2,
    PO_LINE_SIZE = 5,
    PO_CURRENT_LINE = 7,
    PO_COLUMN_OFFSET = 19,
};

// Page length and line size are worked out at each call, so they follow the current settings. An
// option that was never set reads as 0.
int32_t hostXpoptget(int32_t option) {
    switch (option) {
    // The lines a page gives to procedure output: the page less its heading and the heading
    // of the printed-output group that holds the lines.
    case PO_PAGE_LENGTH: return pageSize() - listingHeadingLines() - GROUP_HEADING_LINES;
    case PO_LINE_SIZE: return lineSize();
    case PO_CURRENT_LINE: return currentLine;
    case PO_COLUMN_OFFSET: return 1;
    default: break;
    }
    auto it = storedOptions.find(option);
    return it == storedOptions.end() ? 0 : it->second;
}

void hostXpoptset(int32_t option, int32_t value) {
    if (option == PO_CURRENT_LINE) currentLine = value;
    else storedOptions[option] = value;
}

int32_t hostXpout(const char* text, int32_t length) {
    if (text == nullptr || length < 0) return -1;
    pending.append(text, static_cast<size_t>(length));
    // Set even for a text of length 0, so that an empty piece still counts as a line to be ended.
    pendingUsed = true;
    return 0;
}

void endLine() {
    // Trailing blanks are dropped; a line of blanks alone prints as an empty line.
    size_t end = pending.find_last_not_of(' ');
    printLine(end == std::string::npos ? std::string() : pending.substr(0, end + 1));
    pending.clear();
    pendingUsed = false;
    const int32_t page = pageSize();
    // With a page size of 60 the counter runs from 0 to 59 and then returns to 0. With a page size
    // of 0 or less it never wraps.
    currentLine = page > 0 && currentLine + 1 >= page ? 0 : currentLine + 1;
}

// The first line ended carries the pending text and the rest are blank: 3 gives the text and two
// blank lines. Zero or less only ends a line already begun.
int32_t hostXpskip(int32_t lines) {
    if (lines <= 0) {
        if (pendingUsed) endLine();
        return 0;
    }
    for (int32_t i = 0; i < lines; i++) endLine();
    return 0;
}

void hostXpleft(int32_t, int32_t) {
    if (pendingUsed) endLine();
}

int32_t hostXpfs(double value, int32_t width, int32_t decimals, char* text) {
    return formatField(value, width, decimals, text) ? 0 : -1;
}

int32_t hostXtitinf(int32_t* titleLines) {
    if (titleLines) *titleLines = 0;
    return 0;
}

// Fixed notation with the trailing zeros of the fraction (and a bare point) removed.
std::string trimmedFixed(double v, int decimals) {
    char b[400];
    std::snprintf(b, sizeof b, "%.*f", decimals, v);
    std::string s(b);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0') s.pop_back();
        if (!s.empty() && s.back() == '.') s.pop_back();
    }
    // A small negative value can round to "-0" once its zeros are gone; the sign is dropped.
    if (s == "-0") s = "0";
    return s;
}

// Exponent notation "1.5E-7": the shortest mantissa that fits.
std::string exponentForm(double v, int32_t width) {
    // Digits are given up one at a time until the text fits. An empty result means that even one
    // digit is too wide, and formatField then fills the field with asterisks.
    for (int digits = width; digits >= 0; digits--) {
        char b[64];
        std::snprintf(b, sizeof b, "%.*E", digits, v);
        std::string s(b);
        size_t e = s.find('E');
        std::string mant = s.substr(0, e);
        if (mant.find('.') != std::string::npos) {
            while (mant.back() == '0') mant.pop_back();
            if (mant.back() == '.') mant.pop_back();
        }
        // Reading the exponent as an integer drops its plus sign and leading zeros, so "E+05"
        // becomes "E5" and leaves more room for the mantissa.
        int exponent = std::atoi(s.c_str() + e + 1);
        std::string out = mant + "E" + std::to_string(exponent);
        if (static_cast<int32_t>(out.size()) <= width) return out;
    }
    return std::string();
}

std::string bestFit(double v, int32_t width) {
    if (v == 0.0) return "0";
    const double a = std::fabs(v);
    // Fixed notation is tried only if the whole part can fit, with one place kept for a minus
    // sign. In width 5, 12345 qualifies but -12345 does not.
    if (a >= 1e-4 && a < std::pow(10.0, width - (v < 0 ? 1 : 0))) {
        const int lead = static_cast<int>(std::floor(std::log10(a)));
        for (int sig = width < 12 ? width : 12; sig >= 1; sig--) {
            // Turns significant digits into decimals. For 1234.5678 in width 6, lead is 3: six
            // digits give 2 decimals and "1234.57", which is too long; five give 1 decimal and
            // "1234.6", which fits.
            int decimals = sig - 1 - lead;
            if (decimals < 0) decimals = 0;
            std::string s = trimmedFixed(v, decimals);
            if (static_cast<int32_t>(s.size()) <= width) return s;
        }
    }
    return exponentForm(v, width);
}

}  // namespace

bool formatField(double value, int32_t width, int32_t decimals, char* text) {
    if (width <= 0 || text == nullptr) return false;
    std::string s;
    if (!std::isfinite(value)) s = ".";
    else if (decimals == 99) s = bestFit(value, width);
    else {
        char b[400];
        // The requested decimals are kept even when the text is too wide: 123.456 with 2 decimals
        // in width 4 gives "****".
        std::snprintf(b, sizeof b, "%.*f", decimals < 0 ? 0 : decimals, value);
        s = b;
    }
    const bool fits = !s.empty() && static_cast<int32_t>(s.size()) <= width;
    if (!fits) {
        std::memset(text, '*', static_cast<size_t>(width));
        return false;
    }
    std::memset(text, ' ', static_cast<size_t>(width));
    std::memcpy(text + width - static_cast<int32_t>(s.size()), s.data(), s.size());
    return true;
}

void fillLinePrinter(HostVector& v) {
    v.xpoptget = hostXpoptget;
    v.xpoptset = hostXpoptset;
    v.xpout = hostXpout;
    v.xpskip = hostXpskip;
    v.xpleft = hostXpleft;
    v.xpfs = hostXpfs;
    v.xtitinf = hostXtitinf;
}

}  // namespace qev
