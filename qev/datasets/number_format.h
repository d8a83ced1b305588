// The host's default number format: the shortest text of at most `width` characters that
// shows a value (12 unless a BESTw. format asks for another width).
#pragma once

#include <string>

namespace qev {

// The text of x in at most `width` characters (width 1 to 32): the shortest text that reads
// back as x when one fits, else the closest one that fits, in fixed or E notation. Missing
// values give ".", "._" or ".A" to ".Z"; a value that cannot be shown in the width gives '*'s.
std::string formatDefaultNumber(double x, int width = 12);

}  // namespace qev
