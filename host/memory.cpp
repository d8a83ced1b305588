// Memory call-throughs to the host's allocator objects, missing-value tests and fills, and the
// comparison of sort keys.
#include <cstring>

#include "host/helpers.h"

namespace {

// The bit pattern of a double.
uint64_t bitsOf(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return bits;
}

// The kind of a host missing value: the byte below its 16 leading one bits, signed.
int32_t missingKind(double x) { return static_cast<int8_t>((bitsOf(x) >> 40) & 0xFF); }

// -1, 0 or 1 as a is below, equal to or above b.
template <typename T>
int32_t compareValues(T a, T b) { return a < b ? -1 : (b < a ? 1 : 0); }

}  // namespace

// Allocates through the object's own allocate routine; returns the block or null.
void* vmalcp_handler(AllocatorObject* object, size_t bytes, int32_t flags) {
    if (object == nullptr || object->allocate == nullptr) return nullptr;
    return object->allocate(object, bytes, flags);
}

// The same call-through under its second name.
void* vmalloc_handler(AllocatorObject* object, size_t bytes, int32_t flags) {
    return vmalcp_handler(object, bytes, flags);
}

// Gives a block back through the object's own release routine (size −1 when unknown).
void vmfree_handler(AllocatorObject* object, void* block, long size, int32_t mode) {
    if (object == nullptr || object->release == nullptr) return;
    object->release(object, block, size, mode);
}

// Stores value into n consecutive doubles; nothing when n <= 0.
void vzfdl(double value, double* destination, int32_t n) {
    if (destination == nullptr) return;
    for (int32_t i = 0; i < n; i++) destination[i] = value;
}

// 1 when any of the n doubles at p is a host missing value; 0 when n <= 0.
int32_t wzmisn(const double* p, int32_t n) {
    if (p == nullptr) return 0;
    for (int32_t i = 0; i < n; i++) {
        if (wzmis(p[i])) return 1;
    }
    return 0;
}

// Compares the keys at byte offset `offset` of records a and b: −1, 0 or 1. Length < 0:
// doubles, a missing value below every other value, two missing values by kind with the
// smaller kind ranking higher, unordered values as equal; length 0: signed 32-bit integers;
// length > 0: that many bytes, unsigned.
int32_t wzbcoff(const void* a, const void* b, int32_t length, int32_t offset) {
    const unsigned char* ka = static_cast<const unsigned char*>(a) + offset;
    const unsigned char* kb = static_cast<const unsigned char*>(b) + offset;
    if (length > 0) {
        int c = std::memcmp(ka, kb, static_cast<size_t>(length));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    if (length == 0) {
        int32_t ia, ib;
        std::memcpy(&ia, ka, sizeof ia);
        std::memcpy(&ib, kb, sizeof ib);
        return compareValues(ia, ib);
    }
    double da, db;
    std::memcpy(&da, ka, sizeof da);
    std::memcpy(&db, kb, sizeof db);
    int32_t ma = wzmis(da), mb = wzmis(db);
    if (ma && mb) return compareValues(missingKind(db), missingKind(da));
    if (ma) return -1;
    if (mb) return 1;
    return compareValues(da, db);
}
