// Blank-padded texts: moves, comparisons, trimming, justification, searching, translation
// through the host's tables, and the reader of the host's name lists.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr char BLANK = ' ';

// The length of a text whose negative length means "ends at its NUL"; a null text is empty.
int32_t textLength(const char* s, int32_t length) {
    if (s == nullptr) return 0;
    return length < 0 ? static_cast<int32_t>(std::strlen(s)) : length;
}

// Compares two blank-extended texts byte by byte, each byte of a text translated through the
// table when one is given (an extending blank is not translated).
int32_t compareTexts(const char* a, int32_t aLength, const char* b, int32_t bLength,
                     const unsigned char* table) {
    const int32_t longer = aLength > bLength ? aLength : bLength;
    for (int32_t i = 0; i < longer; i++) {
        unsigned char ca = BLANK, cb = BLANK;
        if (i < aLength) ca = table ? table[static_cast<unsigned char>(a[i])] : a[i];
        if (i < bLength) cb = table ? table[static_cast<unsigned char>(b[i])] : b[i];
        if (ca != cb) return ca > cb ? i + 1 : -(i + 1);
    }
    return 0;
}

// Reads the name that starts at byte `pos` of a chunk's names area: its text and length, and
// moves pos past it. Returns 1 when the length byte is negative or the name would run past
// the area (a broken chunk), else 0.
int32_t readName(const HostNameChunk* chunk, int32_t* pos, const char** text, int32_t* length) {
    if (*pos >= HOST_NAME_CHUNK_AREA) return 1;
    int32_t n = chunk->names[*pos];
    if (n < 0 || *pos + 1 + n > HOST_NAME_CHUNK_AREA) return 1;
    *text = reinterpret_cast<const char*>(chunk->names + *pos + 1);
    *length = n;
    *pos += 1 + n;
    return 0;
}

}  // namespace

// Number of bytes before the first NUL; 0 for null.
int32_t wzstlen(const char* s) { return textLength(s, -1); }

// The length without trailing blanks; a negative length: the text ends at its NUL.
int32_t wzstrip(const char* s, int32_t length) {
    int32_t n = textLength(s, length);
    while (n > 0 && s[n - 1] == BLANK) n--;
    return n;
}

// Copies the source into the target field and fills the rest with blanks; returns the number
// of bytes copied. A target length −1 − m is a NUL-terminated target of m usable bytes plus
// its NUL: copy, then one NUL, no blank fill. A null source, or a negative source length,
// counts as an empty text.
int32_t wzstmov(const char* source, int32_t sourceLength, char* target, int32_t targetLength) {
    if (target == nullptr) return 0;
    if (source == nullptr || sourceLength < 0) sourceLength = 0;
    if (targetLength < 0) {
        int32_t usable = -1 - targetLength;
        int32_t n = sourceLength < usable ? sourceLength : usable;
        if (n > 0) std::memmove(target, source, static_cast<size_t>(n));
        target[n] = '\0';
        return n;
    }
    int32_t n = sourceLength < targetLength ? sourceLength : targetLength;
    if (n > 0) std::memmove(target, source, static_cast<size_t>(n));
    std::memset(target + n, BLANK, static_cast<size_t>(targetLength - n));
    return n;
}

// Compares two texts byte by byte without translation; negative lengths: NUL-terminated.
int32_t wzstcom(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    return compareTexts(a, textLength(a, aLength), b, textLength(b, bLength), nullptr);
}

// Compares two texts after translating their bytes through the host's collating table, as
// names, level values and keywords are compared.
int32_t wzstcmn(const char* a, int32_t aLength, const char* b, int32_t bLength) {
    const unsigned char* table = v_global_gcb_anchor ? v_global_gcb_anchor->collatingTable : nullptr;
    int32_t na = (a == nullptr || aLength < 0) ? 0 : aLength;
    int32_t nb = (b == nullptr || bLength < 0) ? 0 : bLength;
    return compareTexts(a, na, b, nb, table);
}

// 0-based index of the first occurrence of sub in s, or −1.
int32_t wzstndx(const char* s, int32_t sLength, const char* sub, int32_t subLength) {
    if (s == nullptr || sLength <= 0) return -1;
    int32_t m = textLength(sub, subLength);
    if (m == 0) return 0;
    for (int32_t i = 0; i + m <= sLength; i++) {
        if (std::memcmp(s + i, sub, static_cast<size_t>(m)) == 0) return i;
    }
    return -1;
}

// 0-based index of the first occurrence of the byte, or −1.
int32_t wzstpos(const char* s, int32_t length, int32_t byte) {
    int32_t n = textLength(s, length);
    if (n == 0) return -1;
    const void* hit = std::memchr(s, static_cast<unsigned char>(byte), static_cast<size_t>(n));
    return hit ? static_cast<int32_t>(static_cast<const char*>(hit) - s) : -1;
}

// 0-based position of the first byte of s that is not in set; −1 when there is none.
int32_t wzstver(const char* s, int32_t length, const char* set, int32_t setLength) {
    if (s == nullptr || length < 1) return -1;
    if (set == nullptr || setLength < 1) return 0;
    for (int32_t i = 0; i < length; i++) {
        if (std::memchr(set, static_cast<unsigned char>(s[i]), static_cast<size_t>(setLength)) == nullptr)
            return i;
    }
    return -1;
}

// The first byte of s, in order, that occurs in set; the default when none does.
int32_t wzstopt(const char* s, int32_t length, const char* set, int32_t setLength,
                int32_t defaultByte) {
    if (s == nullptr || set == nullptr || length < 1 || setLength < 1) return defaultByte;
    for (int32_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        if (std::memchr(set, c, static_cast<size_t>(setLength)) != nullptr) return c;
    }
    return defaultByte;
}

// Justifies the text of a field in place: mode L to its start, R to its end, C to the middle
// (an odd blank goes to the right), any other mode leaves it. Writes the text's length
// without leading and trailing blanks and its new offset (either pointer may be null).
void wzstjls(char* s, int32_t length, char mode, int32_t* textLength, int32_t* offset) {
    int32_t first = 0;
    while (s != nullptr && first < length && s[first] == BLANK) first++;
    if (s == nullptr || length <= 0 || first == length) {
        if (textLength) *textLength = 0;
        if (offset) *offset = 0;
        return;
    }
    int32_t last = length - 1;
    while (s[last] == BLANK) last--;
    const int32_t n = last - first + 1;
    int32_t to = first;
    switch (mode) {
        case 'L': case 'l': to = 0; break;
        case 'R': case 'r': to = length - n; break;
        case 'C': case 'c': to = (length - n) / 2; break;
        default: break;
    }
    if (to != first) {
        std::memmove(s + to, s + first, static_cast<size_t>(n));
        std::memset(s, BLANK, static_cast<size_t>(to));
        std::memset(s + to + n, BLANK, static_cast<size_t>(length - to - n));
    }
    if (textLength) *textLength = n;
    if (offset) *offset = to;
}

// As wzstjls; returns the text length.
int32_t wzstjus(char* s, int32_t length, char mode) {
    int32_t n = 0;
    wzstjls(s, length, mode, &n, nullptr);
    return n;
}

// 1 when all n bytes of text equal the byte (also when n <= 0), else 0; *next (when not null)
// is the address just past the first byte that differs, or the end of the text.
int32_t vzatl(int32_t byte, const char* text, int32_t n, const char** next) {
    const unsigned char want = static_cast<unsigned char>(byte);
    int32_t i = 0;
    while (text != nullptr && i < n && static_cast<unsigned char>(text[i]) == want) i++;
    bool all = text == nullptr || i >= n;
    if (next) *next = text == nullptr ? nullptr : (all ? text + (n > 0 ? n : 0) : text + i + 1);
    return all ? 1 : 0;
}

// Translates length bytes from source to target (in place when they are the same) through
// the host's numbered table; a table number outside 0..4 translates nothing.
uint32_t wztxxlt(int32_t table, const char* source, char* target, int32_t length) {
    if (table < 0 || table >= XLT_COUNT) return WZ_BAD_TABLE;
    if (source == nullptr || target == nullptr || length < 1) return 0;
    const unsigned char* xlt = v_global_gcb_anchor->translation[table];
    for (int32_t i = 0; i < length; i++) target[i] = static_cast<char>(xlt[static_cast<unsigned char>(source[i])]);
    return 0;
}

// Translates the buffer in place through the caller's 256-byte table.
void wzsttbl(char* buffer, int32_t length, const unsigned char* table) {
    if (buffer == nullptr || table == nullptr || length < 1) return;
    for (int32_t i = 0; i < length; i++) buffer[i] = static_cast<char>(table[static_cast<unsigned char>(buffer[i])]);
}

// Finds name i (from 0) of a host name list and sets the address and length of its text;
// returns 0, or 1 when the list is null, has no name i or is broken.
int32_t zgetnmr(const HostNameChunk* list, int32_t i, const char** text, int32_t* length) {
    if (list == nullptr || i < 0) return 1;
    int32_t first = 0;  // index of the chunk's first name
    const HostNameChunk* chunk = list;
    while (chunk != nullptr && i > chunk->lastIndex) {
        first = chunk->lastIndex + 1;
        chunk = chunk->next;
    }
    if (chunk == nullptr) return 1;
    int32_t pos = 0;
    const char* t = nullptr;
    int32_t n = 0;
    for (int32_t k = first; k <= i; k++) {
        if (readName(chunk, &pos, &t, &n) != 0) return 1;
    }
    if (text) *text = t;
    if (length) *length = n;
    return 0;
}

// Copies every name of the list in order into consecutive width-byte fields of the target,
// each blank-padded; returns 0.
int32_t zgetnma(const HostNameChunk* list, char* target, int32_t width) {
    if (target == nullptr || width <= 0) return 0;
    int32_t first = 0;
    int64_t field = 0;
    for (const HostNameChunk* chunk = list; chunk != nullptr; chunk = chunk->next) {
        int32_t pos = 0;
        for (int32_t k = first; k <= chunk->lastIndex; k++) {
            const char* t = nullptr;
            int32_t n = 0;
            if (readName(chunk, &pos, &t, &n) != 0) return 0;
            vzMP(t, n, target + field * width, width);
            field++;
        }
        first = chunk->lastIndex + 1;
    }
    return 0;
}
