// Allocator call-throughs, missing-value tests and fills, and sort-key comparison.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <vector>

#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

// A host missing value of the given kind: 16 one bits, then the kind byte.
double missingOfKind(int kind) {
    // The kind is cut to its low byte and set just under the 16 one bits: -28 becomes 0xE4, giving
    // 0xFFFFE40000000000.
    uint64_t bits = 0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(kind)) << 40);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Copies the bits unchanged, so a test can name an exact NaN pattern.
double fromBits(uint64_t bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The object stays the first member: the routines below get only its address and cast it back to
// the whole record. Flags start at -1 so that even a passed 0 would show.
struct RecordingAllocator {
    AllocatorObject object;
    size_t bytes = 0;
    int flags = -1;
    void* released = nullptr;
    long size = 0;
    int mode = 0;
    char block[16];
};

// Hands out the same 16 bytes whatever size is asked for, so callers may compare the pointer but
// not fill the block. The 24-byte request below relies on that.
void* recordAllocate(AllocatorObject* self, size_t bytes, int flags) {
    auto* r = reinterpret_cast<RecordingAllocator*>(self);
    r->bytes = bytes;
    r->flags = flags;
    return r->block;
}

void recordRelease(AllocatorObject* self, void* block, long size, int mode) {
    auto* r = reinterpret_cast<RecordingAllocator*>(self);
    r->released = block;
    r->size = size;
    r->mode = mode;
}

TEST(Memory, HandlersCallTheObjectsOwnRoutines) {
    RecordingAllocator a;
    a.object = {recordAllocate, recordRelease};
    EXPECT_EQ(vmalcp_handler(&a.object, 24, 4102), a.block);
    EXPECT_EQ(a.bytes, 24u);
    EXPECT_EQ(a.flags, 4102);
    EXPECT_EQ(vmalloc_handler(&a.object, 8, 2), a.block);
    EXPECT_EQ(a.flags, 2);
    vmfree_handler(&a.object, a.block, -1, 4);
    EXPECT_EQ(a.released, a.block);
    EXPECT_EQ(a.size, -1);
    EXPECT_EQ(a.mode, 4);
}

// Filling all 64 bytes checks that the block can be used, beyond being non-null.
TEST(Memory, HandlersReachTheHostAllocator) {
    AllocatorObject* pool = v_global_gcb_anchor->allocator;
    void* block = vmalcp_handler(pool, 64, 0);
    ASSERT_NE(block, nullptr);
    std::memset(block, 0, 64);
    vmfree_handler(pool, block, 64, 4);
}

TEST(Missing, TestsTheLeadingBits) {
    EXPECT_EQ(wzmis(hostMissing()), 1);
    EXPECT_EQ(wzmis(missingOfKind(-28)), 1);
    EXPECT_EQ(wzmis(1.0), 0);
    // Being a NaN is not enough: this one has a clear sign bit, and the next begins 0xFFF8, not
    // 0xFFFF.
    EXPECT_EQ(wzmis(std::numeric_limits<double>::quiet_NaN()), 0);
    EXPECT_EQ(wzmis(fromBits(0xFFF8000000000000ull)), 0);  // the processor's default NaN
    const double values[] = {1.0, 2.0, missingOfKind(-1)};
    // The missing value sits at index 2, so a count of 2 stops short of it and 3 reaches it. A
    // count of 0 finds nothing even when the first value is missing.
    EXPECT_EQ(wzmisn(values, 2), 0);
    EXPECT_EQ(wzmisn(values, 3), 1);
    EXPECT_EQ(wzmisn(values + 2, 0), 0);
}

TEST(Missing, FillStoresNValues) {
    double a[4] = {1, 1, 1, 1};
    vzfdl(hostMissing(), a, 3);
    EXPECT_EQ(wzmisn(a, 3), 1);
    EXPECT_EQ(wzmis(a[1]), 1);
    // The element past the count keeps its 1.0, and the zero-count fill below leaves a[0] missing.
    EXPECT_EQ(a[3], 1.0);
    vzfdl(0.0, a, 0);
    EXPECT_EQ(wzmis(a[0]), 1);
}

struct DoubleKeyCase {
    double a;
    double b;
    int32_t expected;
};

class DoubleKeys : public ::testing::TestWithParam<DoubleKeyCase> {};

// Each pair is compared both ways round, so swapping the keys must flip the sign, and equal or
// unordered keys must give 0 twice. The third argument, -1, selects a double key.
TEST_P(DoubleKeys, OrderMissingBelowNumbers) {
    const DoubleKeyCase& c = GetParam();
    // keys at byte offset 4 of 12-byte records
    unsigned char ra[12] = {}, rb[12] = {};
    std::memcpy(ra + 4, &c.a, 8);
    std::memcpy(rb + 4, &c.b, 8);
    EXPECT_EQ(wzbcoff(ra, rb, -1, 4), c.expected);
    EXPECT_EQ(wzbcoff(rb, ra, -1, 4), -c.expected);
}

// Missing values are NaNs too, so plain floating-point comparison could not order the first two
// pairs.
INSTANTIATE_TEST_SUITE_P(Cases, DoubleKeys, ::testing::Values(
    DoubleKeyCase{missingOfKind(-2), -1e300, -1},
    DoubleKeyCase{missingOfKind(-2), missingOfKind(-1), 1},   // the smaller kind ranks higher
    DoubleKeyCase{missingOfKind(-5), missingOfKind(-5), 0},
    DoubleKeyCase{1.0, 2.0, -1},
    DoubleKeyCase{-0.0, 0.0, 0},
    DoubleKeyCase{std::numeric_limits<double>::quiet_NaN(), 1.0, 0}));  // unordered

TEST(IntegerAndByteKeys, CompareSignedAndUnsigned) {
    // The keys are the second elements, at byte offset 4. The zeros in front would compare equal
    // if the offset were ignored.
    int32_t ia[2] = {0, -5}, ib[2] = {0, 3};
    EXPECT_EQ(wzbcoff(ia, ib, 0, 4), -1);
    EXPECT_EQ(wzbcoff(ib, ia, 0, 4), 1);
    EXPECT_EQ(wzbcoff(ia, ia, 0, 4), 0);
    // A positive third argument is the byte count. As signed bytes 0x80 would be -128, below 0x7f,
    // and the result would turn round. With a count of 2, "abc" and "abd" tie because their third
    // bytes are not reached.
    EXPECT_EQ(wzbcoff("x\x80", "x\x7f", 2, 0), 1);  // bytes compare unsigned
    EXPECT_EQ(wzbcoff("abc", "abd", 2, 0), 0);
}

}  // namespace
