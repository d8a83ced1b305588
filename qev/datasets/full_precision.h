// Numbers as output data sets write them: 17 significant digits, the text of printf's %.17g.
#pragma once

namespace qev {

// The longest text fullPrecisionText writes: a sign, 17 digits, a point and an exponent.
constexpr int kFullPrecisionRoom = 32;

// Writes x (finite) at `out` as std::to_chars(general, 17) writes it (the exact value rounded
// half to even to 17 significant digits, trailing zeros dropped, E notation below 1e-4 and from
// 1e17) and returns the end of the text. A x from 2^-36 (about 1.5e-11) up to 2^57 (about 1.4e17) in magnitude is
// computed in integer arithmetic; other values go to std::to_chars.
char* fullPrecisionText(char* out, double x);

}  // namespace qev
