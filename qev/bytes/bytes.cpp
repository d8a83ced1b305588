// The host's byte helpers: blank fill, move with blank fill, 8-byte compare and upper case.
#include <cstring>

#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// Fills n bytes at p with blanks; nothing when n <= 0 or p is null.
void blankFill(void* p, int64_t n) {
    if (p == nullptr || n <= 0) return;
    std::memset(p, ' ', static_cast<size_t>(n));
}

// Copies min(source length, target length) bytes (the fields may overlap) and fills the rest
// of the target with blanks. A null source or a negative source length counts as an empty
// text, so the target becomes all blank.
void moveBlankFill(const void* source, int64_t sourceLength, void* target, int64_t targetLength) {
    if (target == nullptr || targetLength <= 0) return;
    int64_t copied = (source == nullptr || sourceLength <= 0) ? 0
                     : (sourceLength < targetLength ? sourceLength : targetLength);
    if (copied > 0) std::memmove(target, source, static_cast<size_t>(copied));
    blankFill(static_cast<char*>(target) + copied, targetLength - copied);
}

// Nonzero when the 8 bytes at a equal the 8 bytes at b.
int32_t equal8(const void* a, const void* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return std::memcmp(a, b, 8) == 0 ? 1 : 0;
}

// Upper-cases the ASCII letters of the text in place.
void upperCase(char* text, int64_t length) {
    if (text == nullptr) return;
    for (int64_t i = 0; i < length; i++) {
        if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
    }
}

}  // namespace

void fillBytes(HostVector& v) {
    v.vzBL = blankFill;
    v.vzMP = moveBlankFill;
    v.vzE8 = equal8;
    v.wzstrup = upperCase;
}

}  // namespace qev
