// Reading the BY group's analysis records, from memory or from the analysis utility file.
#include "core/records.h"

#include <algorithm>

#include "host/hostcalls.h"

// Places the fields of a record and hands the records out one by one, from memory or through a
// batch buffer refilled from the file. A pass calls beginAnalysisRecords first, because it sets
// the layout, count and position that the other readers rely on. In memory, delivered counts
// records handed out; on a file it counts records read into a buffer, and batchNext tracks the
// handing out.
AnalysisRecord analysisRecordLayout(const LogiControl* ctl) {
    AnalysisRecord r{};
    r.p = static_cast<int32_t>(ctl->nSlopes);
    // With 3 slopes and an offset, q is 4: offset at 3, count at 4, weight at 5, level at 6,
    // length 7.
    int32_t q = r.p + (ctl->hasOffset ? 1 : 0);
    r.offsetAt = ctl->hasOffset ? r.p : -1;
    r.countAt = q;
    r.weightAt = q + 1;
    r.levelAt = q + 2;
    r.length = q + 3;
    return r;
}

namespace {

constexpr int64_t BATCH_BYTES = int64_t{256} << 10;   // what one read of a sequential reader takes

}  // namespace

int32_t beginAnalysisRecords(const LogiControl* ctl, AnalysisRecordReader* reader) {
    reader->layout = analysisRecordLayout(ctl);
    double n = ctl->nRecords;
    reader->count = n > 0.0 ? static_cast<int64_t>(n) : 0;
    reader->delivered = 0;
    reader->memory = ctl->recordsInMemory;
    reader->file = ctl->analysisFile;
    reader->batchRecords = reader->batchNext = 0;
    if (reader->memory != nullptr || reader->count == 0) return 0;
    if (reader->file == nullptr) {
        // A zero count makes nextAnalysisRecord return null without touching the null file.
        reader->count = 0;
        return 1;
    }
    xcpoint(reader->file, 0);
    return 0;
}

int64_t readAnalysisRecords(AnalysisRecordReader* reader, double* to, int64_t wanted) {
    int64_t bytes = int64_t{reader->layout.length} * 8;
    wanted = std::min(wanted, reader->count - reader->delivered);
    if (wanted <= 0) return 0;
    // The starting position lets a short read be measured; the division drops an incomplete last
    // record.
    int64_t from = xcnote(reader->file);
    if (xcreadAll(reader->file, to, wanted * bytes) != 0) {
        // The file ended early: what it held is read, and the records end with it.
        int64_t got = std::max<int64_t>(0, xcnote(reader->file) - from) / bytes;
        reader->count = reader->delivered + got;
        wanted = got;
    }
    reader->delivered += wanted;
    return wanted;
}

const double* nextAnalysisRecord(AnalysisRecordReader* reader) {
    int64_t length = reader->layout.length;
    if (reader->memory != nullptr) {
        if (reader->delivered >= reader->count) return nullptr;
        return reader->memory + length * reader->delivered++;
    }
    if (reader->batchNext >= reader->batchRecords) {
        // Records of 7 doubles take 56 bytes, so 4681 fit; a record larger than the batch size is
        // still read singly.
        int64_t room = std::max<int64_t>(1, BATCH_BYTES / (length * 8));
        if (reader->batch.size() < static_cast<size_t>(room * length))
            reader->batch.resize(static_cast<size_t>(room * length));
        reader->batchRecords = readAnalysisRecords(reader, reader->batch.data(), room);
        reader->batchNext = 0;
        if (reader->batchRecords == 0) return nullptr;
    }
    // The pointer leads into the batch, so the record must be used or copied before a later call
    // refills it.
    return reader->batch.data() + length * reader->batchNext++;
}
