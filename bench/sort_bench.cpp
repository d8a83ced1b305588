// The record sort on 1,000,000 records of three doubles (keys: the first ascending, the second
// descending, the third ascending, under EQUALS): the host sort, the internal sort in memory,
// and the internal sort with a small budget that writes runs and merges them. Reports the time
// of each and checks the output order against std::stable_sort.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "host/hostcalls.h"
#include "qev/runtime/runtime.h"
#include "qev/utilfiles/paged.h"
#include "sort/sort.h"

// Sorts one set of random records by three routes and checks each result byte for byte against a
// reference. main starts the run and calls mcn_main first, then writes the records to a utility
// file that all variants read, and sorts a copy in memory as the expected order. sortOnce fills a
// request, times zsort alone, then reads the output file back into a vector. A wrong order or
// nonzero status marks that variant as failed, but the remaining ones still run.
extern "C" const void* mcn_main(HostGlobal* gcbAnchor, void* processAnchor);

namespace {

struct Row {
    double x[3];
};

UtilFile* openFile() {
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    desc.recordLength = sizeof(Row);
    UtilFile* f = nullptr;
    return xcopen(&f, &desc) == 0 ? f : nullptr;
}

// The size test comes first because std::equal takes no end for expected and would read past it if
// out were longer. Row is three doubles without padding, so memcmp compares just the values.
bool ordered(const std::vector<Row>& out, const std::vector<Row>& expected) {
    return out.size() == expected.size() &&
           std::equal(out.begin(), out.end(), expected.begin(),
                      [](const Row& a, const Row& b) { return std::memcmp(&a, &b, sizeof a) == 0; });
}

double sortOnce(UtilFile* in, long n, const SortKey* keys, bool internal, int32_t sortsize,
                std::vector<Row>& out, uint32_t& status) {
    SortRequest q;
    // Fields not set below stay zero or null, including the output file that is tested after the
    // sort.
    std::memset(&q, 0, sizeof q);
    q.initExit = zsorxci;
    q.termExit = zsorxct;
    q.sd.input = in;
    q.sd.recordLength = sizeof(Row);
    // The count is narrowed to 32 bits, so n must not exceed 2,147,483,647.
    q.sd.recordCount = static_cast<int32_t>(n);
    q.sd.keys = keys;
    q.sd.keyCount = 3;
    q.sd.getExit = zxcget;
    q.sd.putExit = zxcput;
    q.sd.provider = zxcrtn;
    q.sd.optionMask = SORT_OPT_EQUALS;
    q.sd.forceInternal = internal;
    q.sd.sortsize = sortsize;
    std::memcpy(q.sd.sortseq, "ASCII   ", 8);
    auto start = std::chrono::steady_clock::now();
    status = zsort(&q);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    out.clear();
    // The output file is read to its end and closed here, so the caller receives just the vector.
    // Without an output file the vector stays empty.
    if (q.sd.output) {
        Row r;
        while (xcread(q.sd.output, &r, sizeof r) == 0) out.push_back(r);
        xcclose(q.sd.output);
    }
    return seconds;
}

}  // namespace

int main(int argc, char** argv) {
    long n = argc > 1 ? std::atol(argv[1]) : 1000000;
    qev::beginRun();
    if (!mcn_main(qev::hostGlobal(), qev::processAnchor())) return 1;

    std::mt19937_64 gen(2026);
    std::vector<Row> rows(static_cast<size_t>(n));
    for (Row& r : rows) {
        // With 1,000 values here and 100 in the second key, a million records leave about 10 per
        // pair, so the third key is needed to settle the order.
        r.x[0] = static_cast<double>(gen() % 1000);           // many ties
        // Runs from -6 to 6.375 in steps of 1/8, which a double holds exactly.
        r.x[1] = static_cast<double>(gen() % 100) / 8.0 - 6;  // ties, negative values
        r.x[2] = std::ldexp(static_cast<double>(gen() >> 11), -53);
    }
    UtilFile* in = openFile();
    if (!in) return 1;
    for (const Row& r : rows) xcwrite(in, &r, sizeof r);

    // The offsets 0, 8 and 16 follow the layout of Row and must change with it.
    const SortKey keys[3] = {{0, 8, SORT_KEY_DOUBLE, 0, 0}, {8, 8, SORT_KEY_DOUBLE, SORT_DESCENDING, 0},
                             {16, 8, SORT_KEY_DOUBLE, 0, 0}};
    std::vector<Row> expected = rows;
    // Must state the same order as keys. Every field is a key, so rows that tie are identical and
    // their relative order cannot affect the check.
    std::stable_sort(expected.begin(), expected.end(), [](const Row& a, const Row& b) {
        if (a.x[0] != b.x[0]) return a.x[0] < b.x[0];
        if (a.x[1] != b.x[1]) return a.x[1] > b.x[1];
        return a.x[2] < b.x[2];
    });

    // The last budget is 4,194,304 bytes, while a million records take 24,000,000, so they cannot
    // all fit in it.
    struct Variant {
        const char* name;
        bool internal;
        int32_t sortsize;
    } variants[] = {{"host sort", false, 0},
                    {"internal, in memory", true, 0},
                    {"internal, 4 MB budget (runs and merges)", true, 4 << 20}};
    int failures = 0;
    std::vector<Row> out;
    for (const Variant& v : variants) {
        // Taken before the sort, so a higher count afterwards shows that a paged file was opened
        // meanwhile.
        int64_t opened = qev::pagedFileStatistics().opened;
        uint32_t status = 0;
        double seconds = sortOnce(in, n, keys, v.internal, v.sortsize, out, status);
        bool ok = status == 0 && ordered(out, expected);
        failures += ok ? 0 : 1;
        std::printf("sort: %ld records of 3 doubles, %-40s %8.3f s  run file %s  %s\n", n, v.name, seconds,
                    qev::pagedFileStatistics().opened > opened ? "yes" : "no", ok ? "ok" : "WRONG ORDER");
    }
    xcclose(in);
    qev::endRun();
    return failures == 0 ? 0 : 1;
}
