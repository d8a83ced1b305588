// Number and p-value formatting and the ranking of an index vector by the values it points to.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "numerics/numerics.h"

namespace {

constexpr int DOES_NOT_FIT = 99;
constexpr int PVALUE_WIDTH = 6;
constexpr int FORMAT_FOUR_DECIMALS = 4;
constexpr int FORMAT_BEST = -1;
constexpr int FORMAT_EXPONENT = -99;

// 10^0 ... 10^31.
const double powersOfTen[32] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22, 1e23,
                                1e24, 1e25, 1e26, 1e27, 1e28, 1e29, 1e30, 1e31};

// 10^d for 0 <= d < 32 from the table, 1e32 beyond.
double powerOfTen(int d) { return d < 32 ? powersOfTen[d] : 1e32; }

// Copies a six-character text into the p-value field.
void setText(char out[6], const char* text) { std::memcpy(out, text, PVALUE_WIDTH); }

// Renders p through the host formatter in the 6-byte field.
void hostFormat(double p, int code, char out[6]) {
    NumberFormatRequest r;
    std::memset(&r, 0, sizeof r);
    r.width = PVALUE_WIDTH;
    r.code = code;
    r.value = &p;
    r.valueLength = 8;
    r.output = out;
    r.outputLength = PVALUE_WIDTH;
    zfmt(&r);
}

}  // namespace

// The number of decimals with which value prints in a field of the given width; 99 when it
// does not fit (or is positive and below 1e-5), 0 for 0 and missing values.
int zpfmt(double value, int width) {
    if (wzmis(value)) return 0;
    double m = value;
    if (m < 0) {
        m = -m;
    } else {
        if (m == 0.0) return 0;
        if (m < 1e-05) return DOES_NOT_FIT;
    }
    int d = 0;
    while (d < 32 && m > powersOfTen[d]) d++;
    if (d + 1 > width) return DOES_NOT_FIT;
    int decimals = width - (d + 1) - 1;
    if (decimals < 0) decimals = 0;
    if (powerOfTen(d) > m + 0.5 / powerOfTen(decimals)) return decimals;
    if (d + 2 > width) return DOES_NOT_FIT;
    return width - d - 3 > 0 ? width - d - 3 : 0;
}

// Renders a p-value as 6 characters under the PROBSIG option; returns the option's value.
int zprbfmt(double p, char out[6]) {
    int32_t status = 0;
    int probsig = static_cast<int>(xoptigt("PROBSIG", &status));
    if (status != 0) probsig = 0;
    if (wzmis(p)) {
        setText(out, probsig == 2 ? ".     " : " .    ");
        return probsig;
    }
    if (probsig == 1) {
        if (p < 0)
            setText(out, "0.0   ");
        else
            hostFormat(p, p > 9.5e-05 ? FORMAT_FOUR_DECIMALS : FORMAT_EXPONENT, out);
    } else if (probsig == 2) {
        if (p < 0)
            setText(out, ".0    ");
        else
            hostFormat(p, p > 0.000995 ? FORMAT_FOUR_DECIMALS : FORMAT_BEST, out);
    } else {
        if (p >= 0.0001)
            hostFormat(p, FORMAT_FOUR_DECIMALS, out);
        else if (p >= 0)
            setText(out, "<.0001");
        else
            setText(out, "0.0   ");
    }
    return probsig;
}

namespace {

// Knuth's natural two-way merge sort (Algorithm 5.2.4 N) of m indices by the values they point
// to, between two areas of m slots; ties take the element from the left end first. Returns the
// area that holds the result.
int* naturalMergeSort(const double* x, int m, int* area0, int* area1) {
    // Positions 1..2m as in the algorithm: 1..m in area0, m+1..2m in area1.
    auto slot = [&](int p) -> int& { return p <= m ? area0[p - 1] : area1[p - m - 1]; };
    auto key = [&](int p) { return x[slot(p)]; };
    int s = 0;
    int i, j, k, l, d;
    bool single;
prepare:  // N2: runs are read from both ends of one area and written to both ends of the other
    if (s == 0) {
        i = 1; j = m; k = m + 1; l = 2 * m;
    } else {
        i = m + 1; j = 2 * m; k = 1; l = m;
    }
    d = 1;
    single = true;
compare:  // N3
    if (key(i) > key(j)) goto fromRight;
    if (i == j) {
        slot(k) = slot(i);
        goto passDone;
    }
    slot(k) = slot(i);  // N4, N5: the left run until it steps down
    k += d;
    i++;
    if (key(i - 1) <= key(i)) goto compare;
    do {  // N6, N7: then the rest of the right run
        slot(k) = slot(j);
        k += d;
        j--;
    } while (key(j + 1) <= key(j));
    goto switchSides;
fromRight:  // N8, N9: the right run until it steps down
    slot(k) = slot(j);
    k += d;
    j--;
    if (key(j + 1) <= key(j)) goto compare;
    do {  // N10, N11: then the rest of the left run
        slot(k) = slot(i);
        k += d;
        i++;
    } while (key(i - 1) <= key(i));
switchSides:  // N12: the next run goes to the other end of the output area
    single = false;
    d = -d;
    {
        int t = k;
        k = l;
        l = t;
    }
    goto compare;
passDone:  // N13
    if (!single) {
        s = 1 - s;
        goto prepare;
    }
    return s == 0 ? area1 : area0;
}

}  // namespace

// Ranks the indices 0..n-1 (or those of the non-missing values) ascending by x[index] into
// index[0..]; index[n..2n-1] is work space. Returns the number of indices placed.
int zrankl(const double* x, int n, int* index, int skipMissing) {
    int m = 0;
    for (int i = 0; i < n; i++)
        if (!skipMissing || !wzmis(x[i])) index[m++] = i;
    if (m <= 1) return m;
    int* result = naturalMergeSort(x, m, index, index + n);
    if (result != index) std::memcpy(index, result, sizeof(int) * m);
    return m;
}
