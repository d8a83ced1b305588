// Numbers with 17 significant digits (see full_precision.h). For x = m 2^e (m the 53-bit
// significand) and the decimal exponent E of x, the digits are m 2^e 10^(16 - E) rounded half
// to even: with 0 <= 16 - E <= 27 that is m 5^(16 - E) (below 2^116) shifted by 16 - E + e bits,
// exact in 128-bit arithmetic, the bits shifted out deciding the rounding. E is floor(b log10 2)
// or one more for x in [2^b, 2^(b+1)); the floor of the scaled value, which has 17 digits just
// when E is right, tells which.
#include "qev/datasets/full_precision.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace qev {

namespace {

__extension__ typedef unsigned __int128 Wide;   // the compilers' 128-bit integers

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

constexpr uint64_t kTen16 = 10000000000000000ULL;
constexpr uint64_t kTen17 = 100000000000000000ULL;
constexpr int kMostScale = 27;   // 5^27 m stays below 2^116
constexpr int kLowestBinaryExponent = -36;   // from 2^-36 (above 1e-11) the scale stays within 27
constexpr int kHighestBinaryExponent = 56;   // 2^57 > 1e17
constexpr int kLog10Of2Times2To18 = 78913;   // floor(log10(2) 2^18)

constexpr uint64_t kPowersOf5[kMostScale + 1] = {
    1ULL, 5ULL, 25ULL, 125ULL, 625ULL, 3125ULL, 15625ULL, 78125ULL, 390625ULL, 1953125ULL,
    9765625ULL, 48828125ULL, 244140625ULL, 1220703125ULL, 6103515625ULL, 30517578125ULL,
    152587890625ULL, 762939453125ULL, 3814697265625ULL, 19073486328125ULL, 95367431640625ULL,
    476837158203125ULL, 2384185791015625ULL, 11920928955078125ULL, 59604644775390625ULL,
    298023223876953125ULL, 1490116119384765625ULL, 7450580596923828125ULL};

// m 2^e 10^s for 0 <= s <= 27: its floor, and the value rounded half to even.
void scaled(uint64_t m, int e, int s, uint64_t* floor, uint64_t* rounded) {
    const Wide x = static_cast<Wide>(m) * kPowersOf5[s];
    const int shift = s + e;
    if (shift >= 0) {
        *floor = *rounded = static_cast<uint64_t>(x << shift);
        return;
    }
    const int k = -shift;
    const Wide whole = x >> k;
    const Wide rest = x - (whole << k);
    const Wide half = static_cast<Wide>(1) << (k - 1);
    *floor = static_cast<uint64_t>(whole);
    *rounded = *floor + ((rest > half || (rest == half && (*floor & 1))) ? 1 : 0);
}

// Four digits of v (below 10^4) at `at`, as two pairs.
void fourDigits(char* at, uint32_t v) {
    const uint32_t pairs = v / 100;
    std::memcpy(at, kDigitPairs + 2 * pairs, 2);
    std::memcpy(at + 2, kDigitPairs + 2 * (v - pairs * 100), 2);
}

// The 17 digits of n (10^16 <= n < 10^17) at d: the first, then four groups of four, so that
// the divisions do not wait on each other.
void seventeenDigits(uint64_t n, char* d) {
    const uint32_t high = static_cast<uint32_t>(n / 100000000), low = static_cast<uint32_t>(n % 100000000);
    d[0] = static_cast<char>('0' + high / 100000000);
    fourDigits(d + 1, (high / 10000) % 10000);
    fourDigits(d + 5, high % 10000);
    fourDigits(d + 9, low / 10000);
    fourDigits(d + 13, low % 10000);
}

// Lays out `count` significant digits (no trailing zero but a single "0") with the decimal
// exponent X of the first, as %g does with 17 digits: fixed notation for -4 <= X < 17, else
// d.ddde+XX.
char* layOut(char* p, const char* d, int count, int X) {
    if (X >= 0 && X < 17) {
        const int whole = X + 1;
        if (count <= whole) {
            std::memcpy(p, d, static_cast<size_t>(count));
            std::memset(p + count, '0', static_cast<size_t>(whole - count));
            return p + whole;
        }
        std::memcpy(p, d, static_cast<size_t>(whole));
        p += whole;
        *p++ = '.';
        std::memcpy(p, d + whole, static_cast<size_t>(count - whole));
        return p + (count - whole);
    }
    if (X < 0 && X >= -4) {
        *p++ = '0';
        *p++ = '.';
        std::memset(p, '0', static_cast<size_t>(-X - 1));
        p += -X - 1;
        std::memcpy(p, d, static_cast<size_t>(count));
        return p + count;
    }
    *p++ = d[0];
    if (count > 1) {
        *p++ = '.';
        std::memcpy(p, d + 1, static_cast<size_t>(count - 1));
        p += count - 1;
    }
    *p++ = 'e';
    *p++ = X < 0 ? '-' : '+';
    int a = X < 0 ? -X : X;
    if (a >= 100) {
        *p++ = static_cast<char>('0' + a / 100);
        a %= 100;
    }
    std::memcpy(p, kDigitPairs + 2 * a, 2);
    return p + 2;
}

}  // namespace

char* fullPrecisionText(char* out, double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const int biased = static_cast<int>((bits >> 52) & 0x7ff);
    const int b = biased - 1023;
    if (biased == 0 || b < kLowestBinaryExponent || b > kHighestBinaryExponent)
        return std::to_chars(out, out + kFullPrecisionRoom, x, std::chars_format::general, 17).ptr;
    const uint64_t m = (bits & ((uint64_t{1} << 52) - 1)) | (uint64_t{1} << 52);
    const int e = biased - 1075;
    const int E = (b * kLog10Of2Times2To18) >> 18;   // floor(b log10 2), from -11 to 16
    uint64_t floor, rounded;
    int s = 16 - E;
    scaled(m, e, s, &floor, &rounded);
    if (floor >= kTen17 && s > 0) {   // E was one too small
        s--;
        scaled(m, e, s, &floor, &rounded);
    }
    if (floor < kTen16 || floor >= kTen17)
        return std::to_chars(out, out + kFullPrecisionRoom, x, std::chars_format::general, 17).ptr;
    int X = 16 - s;
    if (rounded == kTen17) {   // the rounding carried into an 18th digit
        rounded = kTen16;
        X++;
    }
    char d[17];
    seventeenDigits(rounded, d);
    int count = 17;
    while (count > 1 && d[count - 1] == '0') count--;
    char* p = out;
    if (bits >> 63) *p++ = '-';
    return layOut(p, d, count, X);
}

}  // namespace qev
