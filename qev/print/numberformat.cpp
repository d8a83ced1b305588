// The host's number formatter: one double rendered right-aligned into a fixed-width field,
// with a fixed number of decimals, with as many significant digits as fit, or in exponent
// notation. A value that fits no form fills the field with asterisks.
#include "qev/print/numberformat.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qev/runtime/runtime.h"

namespace qev {

namespace {

std::string fixed(double v, int decimals) {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

// Drops the zero before the decimal point ("0.05" -> ".05") when that makes the text fit.
std::string shortenLeadingZero(std::string s, int width) {
    if (static_cast<int>(s.size()) <= width) return s;
    if (s.rfind("0.", 0) == 0) s.erase(0, 1);
    else if (s.rfind("-0.", 0) == 0) s.erase(1, 1);
    return s;
}

// Exponent notation with the most mantissa digits that fit: 1.2E-5, 1E-10.
std::string exponent(double v, int width) {
    for (int digits = width; digits >= 0; digits--) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%.*E", digits, v);
        std::string s = buf;
        size_t e = s.find('E');
        std::string mant = s.substr(0, e);
        int ex = std::atoi(s.c_str() + e + 1);
        std::string out = mant + "E" + std::to_string(ex);
        if (static_cast<int>(out.size()) <= width) return out;
    }
    return std::string(width, '*');
}

int significantDigits(const std::string& s) {
    int n = 0;
    bool started = false;
    for (char c : s) {
        if (c == 'E') break;
        if (c >= '1' && c <= '9') started = true;
        if (started && c >= '0' && c <= '9') n++;
    }
    return n;
}

// The form with the most significant digits in the width, fixed notation on ties.
std::string best(double v, int width) {
    std::string fix;
    for (int d = width; d >= 0; d--) {
        std::string s = shortenLeadingZero(fixed(v, d), width);
        if (static_cast<int>(s.size()) <= width) {
            fix = s;
            break;
        }
    }
    std::string ex = v != 0.0 ? exponent(v, width) : std::string();
    if (fix.empty()) return ex.empty() ? std::string(width, '*') : ex;
    if (!ex.empty() && ex[0] != '*' && significantDigits(ex) > significantDigits(fix)) return ex;
    return fix;
}

int32_t hostZfmt(NumberFormatRequest* r) {
    if (!r || !r->value || !r->output || r->outputLength <= 0) return 1;
    int width = r->width > 0 && r->width <= r->outputLength ? r->width : r->outputLength;
    double v = *r->value;
    std::string s;
    if (std::isnan(v)) {
        s = ".";
    } else if (r->code >= 0) {
        s = shortenLeadingZero(fixed(v, r->code), width);
        if (static_cast<int>(s.size()) > width) s = best(v, width);
    } else if (r->code == -99) {
        s = exponent(v, width);
    } else {
        s = best(v, width);
    }
    std::memset(r->output, ' ', r->outputLength);
    int n = static_cast<int>(s.size()) < width ? static_cast<int>(s.size()) : width;
    std::memcpy(r->output + (width - n), s.data(), n);
    return 0;
}

}  // namespace

void fillNumberFormat(HostVector& v) { v.zfmt = hostZfmt; }

}  // namespace qev
