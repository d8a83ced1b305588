// Shared set-up of the record-sort tests: typed test records written to a utility file, a run of
// zsort over them, and an independent ordering of the records for the expected results.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "sort/sort.h"
#include "tests/support/test_host.h"

namespace sorttest {

struct TestRecord {
    double a;
    double b;
    char c[6];
    unsigned char u[4];     // a big-endian unsigned integer
    int32_t index;          // input position (not a key)
};

inline SortKey key(size_t offset, int16_t length, int16_t type, bool descending = false) {
    return SortKey{static_cast<uint32_t>(offset), length, type, static_cast<int16_t>(descending ? SORT_DESCENDING : 0), 0};
}
inline SortKey keyA(bool desc = false) { return key(offsetof(TestRecord, a), 8, SORT_KEY_DOUBLE, desc); }
inline SortKey keyB(bool desc = false) { return key(offsetof(TestRecord, b), 8, SORT_KEY_DOUBLE, desc); }
inline SortKey keyC(bool desc = false) { return key(offsetof(TestRecord, c), 6, SORT_KEY_CHARACTER, desc); }
inline SortKey keyU(bool desc = false) { return key(offsetof(TestRecord, u), 4, SORT_KEY_RAW, desc); }

// A missing value of a kind: 0 ".", 1 "._", -1 ".A" to -26 ".Z".
inline double missingOf(int kind) {
    uint64_t bits = 0xFFFF000000000000ull | (static_cast<uint64_t>(static_cast<uint8_t>(kind)) << 40);
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
}

// The order of doubles the sort promises: missing values first (._ then . then .A to .Z), then
// the numbers by value.
inline int compareDoubles(double x, double y) {
    auto rank = [](double v, double& value) {
        uint64_t bits;
        std::memcpy(&bits, &v, 8);
        if ((bits >> 48) != 0xFFFFu) {
            value = v;
            return 100;
        }
        value = 0;
        int kind = static_cast<int8_t>(static_cast<uint8_t>(bits >> 40));
        return kind == 1 ? 0 : kind == 0 ? 1 : 1 - kind;
    };
    double vx, vy;
    int rx = rank(x, vx), ry = rank(y, vy);
    if (rx != ry) return rx < ry ? -1 : 1;
    return vx < vy ? -1 : vx > vy ? 1 : 0;
}

// Compares two records by the keys, character keys through a collating table when given.
inline int compareByKeys(const TestRecord& x, const TestRecord& y, const std::vector<SortKey>& keys,
                         const unsigned char* table = nullptr) {
    const unsigned char* px = reinterpret_cast<const unsigned char*>(&x);
    const unsigned char* py = reinterpret_cast<const unsigned char*>(&y);
    for (const SortKey& k : keys) {
        int c = 0;
        if (k.type == SORT_KEY_DOUBLE) {
            double dx, dy;
            std::memcpy(&dx, px + k.offset, 8);
            std::memcpy(&dy, py + k.offset, 8);
            c = compareDoubles(dx, dy);
        } else {
            for (int i = 0; i < k.length && c == 0; i++) {
                unsigned bx = px[k.offset + i], by = py[k.offset + i];
                if (table && k.type == SORT_KEY_CHARACTER) {
                    bx = table[bx];
                    by = table[by];
                }
                c = bx < by ? -1 : bx > by ? 1 : 0;
            }
        }
        if (c != 0) return k.order == SORT_DESCENDING ? -c : c;
    }
    return 0;
}

inline std::vector<TestRecord> stableSorted(std::vector<TestRecord> v, const std::vector<SortKey>& keys,
                                            const unsigned char* table = nullptr) {
    std::stable_sort(v.begin(), v.end(), [&](const TestRecord& x, const TestRecord& y) {
        return compareByKeys(x, y, keys, table) < 0;
    });
    return v;
}

// Random records with ties in every key, missing values of several kinds, negative numbers.
inline std::vector<TestRecord> makeRecords(int n, unsigned seed) {
    std::mt19937 gen(seed);
    std::vector<TestRecord> v(static_cast<size_t>(n));
    const int kinds[] = {0, 1, -1, -26};
    const char letters[] = "aAbBzZ09 ";
    for (int i = 0; i < n; i++) {
        TestRecord& r = v[static_cast<size_t>(i)];
        std::memset(&r, 0, sizeof r);
        int pick = static_cast<int>(gen() % 20);
        r.a = pick < 2 ? missingOf(kinds[gen() % 4]) : static_cast<double>(static_cast<int>(gen() % 41) - 20) * 0.5;
        r.b = static_cast<double>(gen() % 1000) / 7.0 - 50.0;
        for (char& ch : r.c) ch = letters[gen() % 9];
        uint32_t u = gen() % 300;
        r.u[0] = static_cast<unsigned char>(u >> 24);
        r.u[1] = static_cast<unsigned char>(u >> 16);
        r.u[2] = static_cast<unsigned char>(u >> 8);
        r.u[3] = static_cast<unsigned char>(u);
        r.index = i;
    }
    return v;
}

struct SortOutcome {
    uint32_t status;
    std::vector<TestRecord> records;
    SortRequest request;
};

// Writes the records to a utility file, sorts them with the standard exits (the host sort is
// offered the job unless the set-up says otherwise), and reads the output file back.
inline SortOutcome runSort(const std::vector<TestRecord>& input, std::vector<SortKey> keys,
                           const std::function<void(SortRequest&)>& setup = {}) {
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    desc.recordLength = sizeof(TestRecord);
    UtilFile* in = nullptr;
    EXPECT_EQ(xcopen(&in, &desc), 0);
    for (const TestRecord& r : input) EXPECT_EQ(xcwrite(in, &r, sizeof r), 0);

    SortOutcome outcome{};
    SortRequest& q = outcome.request;
    std::memset(&q, 0, sizeof q);
    q.initExit = zsorxci;
    q.termExit = zsorxct;
    q.sd.input = in;
    q.sd.recordLength = sizeof(TestRecord);
    q.sd.recordCount = input.empty() ? -1 : static_cast<int32_t>(input.size());
    q.sd.keys = keys.data();
    q.sd.keyCount = static_cast<int32_t>(keys.size());
    q.sd.getExit = zxcget;
    q.sd.putExit = zxcput;
    q.sd.provider = zxcrtn;
    q.sd.optionMask = SORT_OPT_EQUALS;
    std::memcpy(q.sd.sortseq, "ASCII   ", 8);
    if (setup) setup(q);
    outcome.status = zsort(&q);
    if (q.sd.output) {
        xcpoint(q.sd.output, UTIL_POINT_START);
        TestRecord r;
        while (xcread(q.sd.output, &r, sizeof r) == 0) outcome.records.push_back(r);
        xcclose(q.sd.output);
    }
    xcclose(in);
    q.sd.keys = nullptr;
    return outcome;
}

inline bool sameRecords(const std::vector<TestRecord>& x, const std::vector<TestRecord>& y) {
    return x.size() == y.size() &&
           std::equal(x.begin(), x.end(), y.begin(), [](const TestRecord& p, const TestRecord& q) {
               return std::memcmp(&p, &q, sizeof p) == 0;
           });
}

}  // namespace sorttest
