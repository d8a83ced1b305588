// Passes over the BY group's analysis records in fixed blocks, run by several threads.
//
// The records are taken in blocks of PASS_BLOCK_RECORDS. Each block's contributions are summed
// from zero into a slot of its own, and the slots are added to the pass's total in block order,
// so the sums are the same, bit for bit, whatever the number of threads (THREADS=; 1 runs the
// blocks one after the other in this thread). Records in memory are read in place; records on
// the analysis file are read block by block, by the thread that sums the block, each block with
// one read at its own position.
#pragma once

#include <cstdint>

#include "core/records.h"

constexpr int64_t PASS_BLOCK_RECORDS = 1024;

// A record that adds to a pass: a response level in 0 .. k and a nonzero weight (any weight
// when the pass asks for the records of zero weight too).
struct PassRecord {
    const double* rec;
    double w;      // likelihood weight × the weight factor
    double eta;    // offset + x′β at the slopes of b
    int32_t r;     // response level
};

// Adds one record to a block's slot; `work` is the thread's own work area.
typedef void (*PassRecordFn)(const void* context, const PassRecord& record, double* slot, double* work);
// Ends a block: adds to the slot what the record routine kept back in the work area.
typedef void (*PassBlockEndFn)(const void* context, double* slot, double* work);

// Runs a pass at parameters b (k intercepts first): `total` (slotSize doubles) becomes the
// sum over the blocks of what `add` put in each block's slot. Every thread has a work area of
// workSize doubles, zero at the start. With zeroWeights, records of weight zero are handed to
// `add` as well; `end`, when given, is called after each block's last record. Returns 0; 1 when
// the records are on a file but there is no file (the total is then zero).
int32_t logiBlockPass(LogiControl* ctl, const double* b, int64_t slotSize, int64_t workSize,
                      PassRecordFn add, const void* context, double* total, bool zeroWeights = false,
                      PassBlockEndFn end = nullptr);
