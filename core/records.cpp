// Reading the BY group's analysis records, from memory or from the analysis utility file.
#include "core/records.h"

#include "host/hostcalls.h"

AnalysisRecord analysisRecordLayout(const LogiControl* ctl) {
    AnalysisRecord r{};
    r.p = static_cast<int32_t>(ctl->nSlopes);
    int32_t q = r.p + (ctl->hasOffset ? 1 : 0);
    r.offsetAt = ctl->hasOffset ? r.p : -1;
    r.countAt = q;
    r.weightAt = q + 1;
    r.levelAt = q + 2;
    r.length = q + 3;
    return r;
}

int32_t beginAnalysisRecords(const LogiControl* ctl, AnalysisRecordReader* reader) {
    reader->layout = analysisRecordLayout(ctl);
    double n = ctl->nRecords;
    reader->count = n > 0.0 ? static_cast<int64_t>(n) : 0;
    reader->delivered = 0;
    reader->memory = ctl->recordsInMemory;
    reader->buffer = ctl->currentRecord;
    reader->file = ctl->analysisFile;
    if (reader->memory != nullptr || reader->count == 0) return 0;
    if (reader->file == nullptr || reader->buffer == nullptr) {
        reader->count = 0;
        return 1;
    }
    xcpoint(reader->file, 0);
    return 0;
}

const double* nextAnalysisRecord(AnalysisRecordReader* reader) {
    if (reader->delivered >= reader->count) return nullptr;
    int64_t length = reader->layout.length;
    if (reader->memory != nullptr) return reader->memory + length * reader->delivered++;
    uint32_t rc = xcreadAll(reader->file, reader->buffer, length * 8);
    if (rc != 0) {
        reader->count = reader->delivered;
        return nullptr;
    }
    reader->delivered++;
    return reader->buffer;
}
