// The default number format. Candidates are the shortest round-trip text, fixed notation with
// as many decimals as fit, and E notation with as many digits as fit; among those that fit the
// one closest to the value wins, fixed notation on a tie.
#include "qev/datasets/number_format.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "qev/datasets/store.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// Drops trailing zeros of a fraction ("1.2500" → "1.25", "3.000" → "3").
std::string trimFraction(std::string s) {
    size_t dot = s.find('.');
    if (dot == std::string::npos) return s;
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') end--;
    if (end == dot + 1) end = dot;
    s.resize(end);
    if (s == "-0") s = "0";
    return s;
}

// Rewrites the exponent of printf's E notation compactly: "1.5e+07" → "1.5E7", "2e-05" → "2E-5".
std::string compactExponent(const std::string& s) {
    size_t e = s.find_first_of("eE");
    if (e == std::string::npos) return s;
    std::string mantissa = trimFraction(s.substr(0, e));
    int exponent = std::atoi(s.c_str() + e + 1);
    return mantissa + "E" + std::to_string(exponent);
}

// The shortest text that reads back as x, in the compact form.
std::string shortestText(double x) {
    char buf[64];
    auto r = std::to_chars(buf, buf + sizeof buf, x);
    return compactExponent(std::string(buf, r.ptr));
}

double readBack(const std::string& s) { return std::strtod(s.c_str(), nullptr); }

}  // namespace

std::string formatDefaultNumber(double x, int width) {
    if (width < 1) width = 1;
    if (width > 32) width = 32;
    size_t w = static_cast<size_t>(width);
    if (isMissing(x)) return missingText(x);
    if (std::isnan(x)) return ".";
    if (std::isinf(x)) return std::string(w, '*');
    if (x == 0) return "0";

    std::string best = shortestText(x);
    if (best.size() <= w) return best;

    char buf[64];
    bool have = false;
    double bestError = 0;
    // Fixed notation: the most decimals that fit.
    for (int d = width - 1; d >= 0; d--) {
        std::snprintf(buf, sizeof buf, "%.*f", d, x);
        std::string s = trimFraction(buf);
        if (s.size() > w) continue;
        if (s == "0" && x != 0) break;  // everything shown would be lost
        best = s;
        bestError = std::fabs(readBack(s) - x);
        have = true;
        break;
    }
    // E notation: the most digits that fit.
    for (int digits = width; digits >= 1; digits--) {
        std::snprintf(buf, sizeof buf, "%.*e", digits - 1, x);
        std::string s = compactExponent(buf);
        if (s.size() > w) continue;
        double error = std::fabs(readBack(s) - x);
        if (!have || error < bestError) {
            best = s;
            have = true;
        }
        break;
    }
    return have ? best : std::string(w, '*');
}

}  // namespace qev
