// Checking and mending UTF-8. A lead byte fixes how many continuation bytes follow and the range
// the first of them must lie in (which excludes overlong forms, surrogates and code points above
// U+10FFFF); a sequence that breaks off is replaced by one U+FFFD up to the byte that broke it,
// and that byte starts afresh.
#include "qev/text/utf8.h"

namespace qev {

namespace {

const char kReplacement[] = "\xEF\xBF\xBD";

// True for a byte that begins a character (any byte but a continuation byte).
bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

// The length of the well-formed sequence at `at`, or the negated number of bytes of its
// ill-formed prefix (at least 1) that one replacement character stands for.
int sequenceAt(std::string_view s, size_t at) {
    const unsigned char b = static_cast<unsigned char>(s[at]);
    if (b < 0x80) return 1;
    int continuations;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (b >= 0xC2 && b <= 0xDF) {
        continuations = 1;
    } else if (b >= 0xE0 && b <= 0xEF) {
        continuations = 2;
        if (b == 0xE0) low = 0xA0;
        if (b == 0xED) high = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        continuations = 3;
        if (b == 0xF0) low = 0x90;
        if (b == 0xF4) high = 0x8F;
    } else {
        return -1;
    }
    for (int k = 1; k <= continuations; k++) {
        if (at + static_cast<size_t>(k) >= s.size()) return -k;
        const unsigned char c = static_cast<unsigned char>(s[at + static_cast<size_t>(k)]);
        if (c < low || c > high) return -k;
        low = 0x80;
        high = 0xBF;
    }
    return continuations + 1;
}

}  // namespace

bool isValidUtf8(std::string_view text) {
    for (size_t i = 0; i < text.size();) {
        int n = sequenceAt(text, i);
        if (n < 0) return false;
        i += static_cast<size_t>(n);
    }
    return true;
}

std::string validUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 8);
    for (size_t i = 0; i < text.size();) {
        int n = sequenceAt(text, i);
        if (n > 0) {
            out.append(text.substr(i, static_cast<size_t>(n)));
            i += static_cast<size_t>(n);
        } else {
            out += kReplacement;
            i += static_cast<size_t>(-n);
        }
    }
    return out;
}

int displayWidth(std::string_view text) {
    int n = 0;
    for (char c : text)
        if (startsCharacter(c)) n++;
    return n;
}

size_t prefixOfBytes(std::string_view text, size_t bytes) {
    if (bytes >= text.size()) return text.size();
    while (bytes > 0 && !startsCharacter(text[bytes])) bytes--;
    return bytes;
}

size_t prefixOfWidth(std::string_view text, int width) {
    int n = 0;
    for (size_t i = 0; i < text.size(); i++)
        if (startsCharacter(text[i]) && n++ == width) return i;
    return text.size();
}

}  // namespace qev
