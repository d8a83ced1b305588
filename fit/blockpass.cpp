// The block engine of the passes over the analysis records (see blockpass.h).
#include "fit/blockpass.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "core/parmvector.h"
#include "fit/fit.h"
#include "host/hostcalls.h"

namespace {

constexpr int64_t SLOT_BUDGET_DOUBLES = int64_t{8} << 20;    // the slots of one round: 64 MB
constexpr int32_t MOST_THREADS = 256;

// What one thread works with: its work area, and the records of its block when they are read
// from the file.
struct ThreadArea {
    std::vector<double> work;
    std::vector<double> records;
};

struct BlockRun {
    const AnalysisRecord* layout;
    const double* b;
    int32_t k;
    double weightFactor;
    int64_t slotSize;
    PassRecordFn add;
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
// area with one positioned read. `count` becomes the records there are.
const double* blockRecords(const BlockRun& run, int64_t block, ThreadArea& area, int64_t& count) {
    const int64_t length = run.layout->length;
    count = block == run.blocks - 1 ? run.lastRecords : PASS_BLOCK_RECORDS;
    if (run.records != nullptr) return run.records + block * PASS_BLOCK_RECORDS * length;
    const int64_t bytes = length * 8;
    int64_t got = xcreadat(run.file, (run.firstRecord + block * PASS_BLOCK_RECORDS) * bytes, area.records.data(),
                           count * bytes);
    if (got < 0) {
        run.failed->store(true);
        got = 0;
    }
    if (got < count * bytes) run.shortRead->store(true);
    count = got / bytes;
    return area.records.data();
}

// Adds each usable record of one block (level in range, weight not zero) into the block's cleared slot.
void runBlock(const BlockRun& run, int64_t block, ThreadArea& area) {
    const AnalysisRecord& L = *run.layout;
    double* slot = run.slots + block * run.slotSize;
    std::memset(slot, 0, static_cast<size_t>(run.slotSize) * sizeof(double));
    int64_t count = 0;
    const double* rec = blockRecords(run, block, area, count);
    for (int64_t i = 0; i < count; i++, rec += L.length) {
        double level = rec[L.levelAt];
        if (!(level >= 0.0 && level <= run.k)) continue;
        PassRecord pr;
        pr.rec = rec;
        pr.r = static_cast<int32_t>(level);
        pr.w = rec[L.weightAt] * run.weightFactor;
        if (pr.w == 0.0) continue;
        pr.eta = logiRecordEta(L, rec, run.b + run.k);
        run.add(run.context, pr, slot, area.work.data());
    }
}

// Runs the round's blocks on `threads` threads, each block taken by the next free thread.
void runRound(const BlockRun& run, int32_t threads, std::vector<ThreadArea>& areas) {
    std::atomic<int64_t> next{0};
    auto worker = [&run, &next](ThreadArea* area) {
        for (int64_t block; (block = next.fetch_add(1)) < run.blocks;) runBlock(run, block, *area);
    };
    int32_t used = static_cast<int32_t>(std::min<int64_t>(threads, run.blocks));
    std::vector<std::thread> started;
    for (int32_t t = 1; t < used; t++) {
        try {
            started.emplace_back(worker, &areas[static_cast<size_t>(t)]);
        } catch (...) {
            break;   // a thread that cannot be started leaves its share to the others
        }
    }
    worker(&areas[0]);
    for (std::thread& t : started) t.join();
}

}  // namespace

int32_t logiPassThreads() {
    int32_t status = 0;
    double v = xoptigt("THREADS", &status);
    if (status != 0 || !(v >= 1.0)) return 1;
    return static_cast<int32_t>(std::min<double>(v, MOST_THREADS));
}

int32_t logiBlockPass(LogiControl* ctl, const double* b, int64_t slotSize, int64_t workSize,
                      PassRecordFn add, const void* context, double* total) {
    std::memset(total, 0, static_cast<size_t>(slotSize) * sizeof(double));
    AnalysisRecordReader reader;
    int32_t status = beginAnalysisRecords(ctl, &reader);
    const int64_t count = reader.count;
    if (count == 0) return status;
    const AnalysisRecord& L = reader.layout;
    const int64_t blocks = (count + PASS_BLOCK_RECORDS - 1) / PASS_BLOCK_RECORDS;
    const bool inMemory = reader.memory != nullptr;
    // A round's slots stay within the budget; the threads are no more than its blocks.
    const int64_t roundBlocks =
        std::min(blocks, std::max<int64_t>(1, SLOT_BUDGET_DOUBLES / std::max<int64_t>(slotSize, 1)));
    const int32_t threads = static_cast<int32_t>(std::min<int64_t>(logiPassThreads(), roundBlocks));

    std::vector<double> slots(static_cast<size_t>(roundBlocks * slotSize));
    std::vector<ThreadArea> areas(static_cast<size_t>(threads));
    for (ThreadArea& area : areas) {
        area.work.assign(static_cast<size_t>(std::max<int64_t>(workSize, 1)), 0.0);
        if (!inMemory) area.records.resize(static_cast<size_t>(PASS_BLOCK_RECORDS * L.length));
    }

    std::atomic<bool> shortRead{false}, failed{false};
    BlockRun run{&L, b, fitDims(ctl).k, ctl->weightFactor, slotSize, add, context, reader.memory, reader.file,
                 0, 0, 0, slots.data(), &shortRead, &failed};
    for (int64_t first = 0; first < blocks && !shortRead.load(); first += roundBlocks) {
        run.firstRecord = first * PASS_BLOCK_RECORDS;
        int64_t records = std::min(count - run.firstRecord, roundBlocks * PASS_BLOCK_RECORDS);
        if (inMemory) run.records = reader.memory + run.firstRecord * L.length;
        run.blocks = (records + PASS_BLOCK_RECORDS - 1) / PASS_BLOCK_RECORDS;
        run.lastRecords = records - (run.blocks - 1) * PASS_BLOCK_RECORDS;
        if (threads > 1 && run.blocks > 1) {
            runRound(run, threads, areas);
        } else {
            for (int64_t block = 0; block < run.blocks; block++) runBlock(run, block, areas[0]);
        }
        // A read that failed ends the run here, in the thread that may end it.
        if (failed.load()) xcfailed();
        for (int64_t block = 0; block < run.blocks; block++) {
            const double* slot = slots.data() + block * slotSize;
            for (int64_t i = 0; i < slotSize; i++) total[i] += slot[i];
        }
    }
    // The pass leaves the file where reading it through would.
    if (!inMemory) xcpntd(reader.file, count * L.length * 8);
    return status;
}
