// Sorting three-double records with the record sort: written to the first scratch file, sorted
// into the second, read back in order; both files are emptied afterwards.
#include "core/triplesort.h"

#include <cstring>

#include "host/hostcalls.h"

namespace {
// Sorts records through utility files: SortTriples writes the array to one scratch file,
// SortUtilFile runs zsort into the other, and the result is read back over the array. Both scratch
// files are overwritten, so they must hold nothing still needed.
constexpr int32_t TRIPLE_BYTES = 3 * sizeof(double);
}

uint32_t SortUtilFile(UtilFile* in, UtilFile* out, int32_t recordLength, int64_t n, const SortKey* keys,
                      int32_t keyCount) {
    SortRequest q;
    std::memset(&q, 0, sizeof q);
    q.initExit = zsorxci;
    q.termExit = zsorxct;
    q.sd.input = in;
    q.sd.output = out;
    q.sd.recordLength = recordLength;
    // The count field has 32 bits; a count of zero or less, or above 0x7FFFFFFF, is passed as -1.
    q.sd.recordCount = n > 0 && n <= 0x7FFFFFFF ? static_cast<int32_t>(n) : -1;
    q.sd.keys = keys;
    q.sd.keyCount = keyCount;
    q.sd.getExit = zxcget;
    q.sd.putExit = zxcput;
    q.sd.provider = zxcrtn;
    return zsort(&q);
}

uint32_t SortTriples(LogiControl* ctl, double* records, int64_t n, uint32_t keyOffset, bool descending) {
    UtilFile* in = ctl->scratchFile;
    UtilFile* out = ctl->scratchFile2;
    if (n <= 1) return 0;
    if (in == nullptr || out == nullptr) return SORT_NO_RECORDS;
    xcpoint(in, UTIL_POINT_EMPTY);
    for (int64_t i = 0; i < n; i++) xcwriteAll(in, records + 3 * i, TRIPLE_BYTES);
    xcpoint(out, UTIL_POINT_EMPTY);

    // The key is one 8-byte double, so keyOffset 0, 8 or 16 selects the first, second or third
    // value.
    const SortKey key{keyOffset, 8, SORT_KEY_DOUBLE, static_cast<int16_t>(descending ? SORT_DESCENDING : 0), 0};
    uint32_t status = SortUtilFile(in, out, TRIPLE_BYTES, n, &key, 1);
    if (status == 0) {
        xcpoint(out, UTIL_POINT_START);
        int64_t i = 0;
        for (; i < n; i++)
            if (xcreadAll(out, records + 3 * i, TRIPLE_BYTES) != 0) break;
        // After a short read the array is partly overwritten, so its contents count only when the
        // status is 0.
        if (i < n) status = SORT_NO_RECORDS;
    }
    if (status != 0) xprlog(static_cast<int32_t>(status));
    xcpoint(in, UTIL_POINT_EMPTY);
    xcpoint(out, UTIL_POINT_EMPTY);
    return status;
}
