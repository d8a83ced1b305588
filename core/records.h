// The analysis records of a BY group and the one way every pass reads them.
//
// An AnalysisRecord is a run of doubles in the machine's own byte order, written and read by
// the same run. With p = LogiControl.nSlopes and q = p + 1 when an OFFSET variable is given
// (else q = p):
//   [0 .. p-1]  x: the design row, raw (unstandardised) continuous values
//   [p]         the offset value (only with OFFSET)
//   [q]         c: the count, floor(FREQ) (events/trials: times events or nonevents)
//   [q + 1]     w: the likelihood weight
//   [q + 2]     r: the response-level index 0 .. k as a double (events/trials: 0 event,
//               1 nonevent record)
// so a record is (q + 3) × 8 bytes. The BY group's records lie on LogiControl.analysisFile in
// reading order, LogiControl.nRecords of them. When LogiControl.recordsInMemory is not null it
// holds all of them back to back (the file's own bytes, where the host holds the file in
// memory) and readers index it; otherwise they position the file at its start and read the
// records in order, many at a time with one read into a buffer of their own.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logicontrol.h"

struct AnalysisRecord {
    int32_t p;          // design columns
    int32_t offsetAt;   // position of the offset, -1 without OFFSET
    int32_t countAt;    // position of c
    int32_t weightAt;   // position of w
    int32_t levelAt;    // position of r
    int32_t length;     // doubles per record
};

// The record layout of the current BY group.
AnalysisRecord analysisRecordLayout(const LogiControl* ctl);

// A sequential reader over the BY group's records.
struct AnalysisRecordReader {
    AnalysisRecord layout;
    int64_t count;               // records to deliver
    int64_t delivered;
    const double* memory;        // the records in memory, or null
    UtilFile* file;
    std::vector<double> batch;   // records read from the file and not all handed out yet
    int64_t batchRecords;        // records in the batch
    int64_t batchNext;           // the next one to hand out
};

// Starts a pass: positions the analysis file at its first record unless the records are in
// memory. Returns 0; 1 when the records are on a file but there is no file.
int32_t beginAnalysisRecords(const LogiControl* ctl, AnalysisRecordReader* reader);

// The next record, or null after the last one (or when the file ends early).
const double* nextAnalysisRecord(AnalysisRecordReader* reader);

// Reads the next records from the file into `to` (room for `wanted` records) with one read:
// `wanted` of them, or those left; fewer when the file ends early. Returns the number read.
// Only for a reader whose records are not in memory.
int64_t readAnalysisRecords(AnalysisRecordReader* reader, double* to, int64_t wanted);
