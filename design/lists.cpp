// Small list utilities of the design library: membership, set comparison and joins of lists
// of fixed-width items, and lookups in the host's name lists.
#include <cstring>

#include "design/effects.h"
#include "host/helpers.h"

// Position of the first item equal to `item`; n when absent (0 when n < 1).
int32_t zlstmem(const void* list, int32_t n, const void* item, int32_t width) {
    if (n < 1 || !list || width <= 0) return 0;
    const char* p = static_cast<const char*>(list);
    for (int32_t i = 0; i < n; i++)
        if (std::memcmp(p + static_cast<size_t>(i) * static_cast<size_t>(width), item,
                        static_cast<size_t>(width)) == 0)
            return i;
    return n;
}

// Compares two lists as sets, with k the number of a's items found in b: 0 equal, -1 a a
// proper subset of b, 1 b a proper subset of a, 999 neither.
int32_t zlstcmp(const void* a, int32_t na, const void* b, int32_t nb, int32_t width) {
    int32_t k = 0;
    const char* p = static_cast<const char*>(a);
    for (int32_t i = 0; i < na; i++)
        if (zlstmem(b, nb, p + static_cast<size_t>(i) * static_cast<size_t>(width), width) < nb) k++;
    if (k >= na && nb <= k) return 0;
    if (k >= na && nb > k) return -1;
    if (k < na && nb <= k) return 1;
    return 999;
}

// Number of equal pairs of items of a and b (a in the outer loop); the positions of each pair
// go to ia and ib when they are given.
int32_t zlstjn(const void* a, int32_t na, int32_t* ia, const void* b, int32_t nb, int32_t* ib,
               int32_t width) {
    if (!a || !b || width <= 0) return 0;
    const char* pa = static_cast<const char*>(a);
    const char* pb = static_cast<const char*>(b);
    int32_t pairs = 0;
    for (int32_t i = 0; i < na; i++)
        for (int32_t j = 0; j < nb; j++)
            if (std::memcmp(pa + static_cast<size_t>(i) * static_cast<size_t>(width),
                            pb + static_cast<size_t>(j) * static_cast<size_t>(width),
                            static_cast<size_t>(width)) == 0) {
                if (ia) ia[pairs] = i;
                if (ib) ib[pairs] = j;
                pairs++;
            }
    return pairs;
}

// Position of a name of exactly that length and bytes in a host name list; n when absent.
int32_t zlstmel(const HostNameChunk* names, int32_t n, const char* text, int32_t length) {
    for (int32_t i = 0; i < n; i++) {
        const char* t = nullptr;
        int32_t len = 0;
        if (zgetnmr(names, i, &t, &len) != 0) break;
        if (len == length && (length == 0 || std::memcmp(t, text, static_cast<size_t>(length)) == 0))
            return i;
    }
    return n;
}

// As zlstmel, comparing without trailing blanks through the collating translation.
int32_t zlstmev(const HostNameChunk* names, int32_t n, const char* text, int32_t length) {
    int32_t want = wzstrip(text, length);
    for (int32_t i = 0; i < n; i++) {
        const char* t = nullptr;
        int32_t len = 0;
        if (zgetnmr(names, i, &t, &len) != 0) break;
        if (wzstcmn(t, wzstrip(t, len), text, want) == 0) return i;
    }
    return n;
}

// 1 when two counted lists of 16-bit numbers (the count first) are equal.
int EqualEffLists(const int16_t* a, const int16_t* b) {
    if (!a || !b) return a == b ? 1 : 0;
    if (a[0] != b[0]) return 0;
    for (int16_t i = 1; i <= a[0]; i++)
        if (a[i] != b[i]) return 0;
    return 1;
}
