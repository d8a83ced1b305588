// The block engine of the passes over the analysis records (see blockpass.h).
#include "fit/blockpass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#include "core/parmvector.h"
#include "fit/fit.h"
#include "host/hostcalls.h"
#include "host/threads.h"

namespace {

constexpr int64_t SLOT_BUDGET_DOUBLES = int64_t{1} << 20;    // the slots of one round: 8 MB,
constexpr int64_t ROUND_BLOCKS_PER_THREAD = 8;              // unless that leaves fewer blocks a thread
constexpr int64_t LINE_DOUBLES = 8;                         // a 64-byte cache line

// Rows of doubles that each begin on a cache line of their own and end before the next row's
// line, so that threads writing different rows never share a line. Left uninitialised: every
// row is cleared by the thread that first writes it.
struct LineRows {
    std::unique_ptr<double[]> storage;
    double* first = nullptr;
    int64_t stride = 0;   // doubles from one row to the next
};

void allocateRows(LineRows* rows, int64_t count, int64_t width) {
    rows->stride = (std::max<int64_t>(width, 1) + LINE_DOUBLES - 1) / LINE_DOUBLES * LINE_DOUBLES;
    rows->storage.reset(new double[static_cast<size_t>(count * rows->stride + LINE_DOUBLES)]);
    const uintptr_t at = reinterpret_cast<uintptr_t>(rows->storage.get());
    const uintptr_t line = LINE_DOUBLES * sizeof(double);
    rows->first = reinterpret_cast<double*>((at + line - 1) / line * line);
}

struct BlockRun {
    const AnalysisRecord* layout;
    const double* b;
    int32_t k;
    double weightFactor;
    int64_t slotSize;
    int64_t slotStride;   // doubles from one block's slot to the next
    bool zeroWeights;
    PassRecordFn add;
    PassBlockEndFn end;
    const void* context;
    const double* records;   // the round's first record in memory, or null: read from the file
    UtilFile* file;
    int64_t firstRecord;     // the round's first record
    int64_t blocks;          // in the round
    int64_t lastRecords;     // records in the round's last block
    double* slots;
    std::atomic<bool>* shortRead;   // a block found fewer records on the file than it should
    std::atomic<bool>* failed;      // a block's read failed
};

// The records of one block: where they lie in memory, or read from the file into the thread's
// buffer with one positioned read. `count` becomes the records there are.
const double* blockRecords(const BlockRun& run, int64_t block, double* buffer, int64_t& count) {
    const int64_t length = run.layout->length;
    count = block == run.blocks - 1 ? run.lastRecords : PASS_BLOCK_RECORDS;
    if (run.records != nullptr) return run.records + block * PASS_BLOCK_RECORDS * length;
    const int64_t bytes = length * 8;
    int64_t got = xcreadat(run.file, (run.firstRecord + block * PASS_BLOCK_RECORDS) * bytes, buffer, count * bytes);
    if (got < 0) {
        run.failed->store(true);
        got = 0;
    }
    if (got < count * bytes) run.shortRead->store(true);
    count = got / bytes;
    return buffer;
}

// Adds each usable record of one block (level in range, weight not zero unless the pass takes
// those too) into the block's cleared slot.
void runBlock(const BlockRun& run, int64_t block, double* work, double* buffer) {
    const AnalysisRecord& L = *run.layout;
    double* slot = run.slots + block * run.slotStride;
    std::memset(slot, 0, static_cast<size_t>(run.slotSize) * sizeof(double));
    int64_t count = 0;
    const double* rec = blockRecords(run, block, buffer, count);
    for (int64_t i = 0; i < count; i++, rec += L.length) {
        double level = rec[L.levelAt];
        if (!(level >= 0.0 && level <= run.k)) continue;
        PassRecord pr;
        pr.rec = rec;
        pr.r = static_cast<int32_t>(level);
        pr.w = rec[L.weightAt] * run.weightFactor;
        if (pr.w == 0.0 && !run.zeroWeights) continue;
        pr.eta = logiRecordEta(L, rec, run.b + run.k);
        run.add(run.context, pr, slot, work);
    }
    if (run.end != nullptr) run.end(run.context, slot, work);
}

}  // namespace

int32_t logiBlockPass(LogiControl* ctl, const double* b, int64_t slotSize, int64_t workSize,
                      PassRecordFn add, const void* context, double* total, bool zeroWeights,
                      PassBlockEndFn end) {
    std::memset(total, 0, static_cast<size_t>(slotSize) * sizeof(double));
    AnalysisRecordReader reader;
    int32_t status = beginAnalysisRecords(ctl, &reader);
    const int64_t count = reader.count;
    if (count == 0) return status;
    const AnalysisRecord& L = reader.layout;
    const int64_t blocks = (count + PASS_BLOCK_RECORDS - 1) / PASS_BLOCK_RECORDS;
    const bool inMemory = reader.memory != nullptr;
    // A round's slots stay within the budget, unless the threads would get too few blocks of
    // it; the threads are no more than its blocks.
    const int32_t passThreads = moduleThreads();
    int64_t roundBlocks = std::max<int64_t>(SLOT_BUDGET_DOUBLES / std::max<int64_t>(slotSize, 1),
                                            ROUND_BLOCKS_PER_THREAD * passThreads);
    roundBlocks = std::min(roundBlocks, blocks);
    const int32_t threads = static_cast<int32_t>(std::min<int64_t>(passThreads, roundBlocks));

    LineRows slots, works, buffers;   // buffers: each thread's block read from the file
    allocateRows(&slots, roundBlocks, slotSize);
    allocateRows(&works, threads, workSize);
    std::fill_n(works.first, threads * works.stride, 0.0);
    allocateRows(&buffers, inMemory ? 0 : threads, PASS_BLOCK_RECORDS * L.length);

    std::atomic<bool> shortRead{false}, failed{false};
    BlockRun run{&L, b, fitDims(ctl).k, ctl->weightFactor, slotSize, slots.stride, zeroWeights, add, end, context,
                 reader.memory, reader.file, 0, 0, 0, slots.first, &shortRead, &failed};
    for (int64_t first = 0; first < blocks && !shortRead.load(); first += roundBlocks) {
        run.firstRecord = first * PASS_BLOCK_RECORDS;
        int64_t records = std::min(count - run.firstRecord, roundBlocks * PASS_BLOCK_RECORDS);
        if (inMemory) run.records = reader.memory + run.firstRecord * L.length;
        run.blocks = (records + PASS_BLOCK_RECORDS - 1) / PASS_BLOCK_RECORDS;
        run.lastRecords = records - (run.blocks - 1) * PASS_BLOCK_RECORDS;
        runTasks(threads, run.blocks, [&run, &works, &buffers](int64_t block, int32_t worker) {
            runBlock(run, block, works.first + worker * works.stride, buffers.first + worker * buffers.stride);
        });
        // A read that failed ends the run here, in the thread that may end it.
        if (failed.load()) xcfailed();
        for (int64_t block = 0; block < run.blocks; block++) {
            const double* slot = slots.first + block * slots.stride;
            for (int64_t i = 0; i < slotSize; i++) total[i] += slot[i];
        }
    }
    // The pass leaves the file where reading it through would.
    if (!inMemory) xcpntd(reader.file, count * L.length * 8);
    return status;
}
