// zsort: the record sort's driver. It settles the pool, the options, the collating sequence and
// the memory budget, runs the init exit, offers the job to the host sort and, when the host
// declines, runs the internal sort; then it runs the term exit and returns the final status.
#include <cmath>
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "sort/sort.h"

namespace {

constexpr int32_t UNLIMITED = 2147483647;
constexpr int32_t MESSAGE_SET_SORT = 127;

// Sets the descriptor's option bytes from its option mask.
void setOptionBytes(SortDescriptor* d) {
    uint32_t m = d->optionMask;
    if (m & SORT_OPT_NODUPKEY) d->nodupkey = 1;
    if (m & SORT_OPT_TAGSORT) d->tagsort = 1;
    if (m & SORT_OPT_EQUALS) d->equals = 1;
    if (m & SORT_OPT_NODUPREC) d->noduprec = 1;
    if (m & SORT_OPT_MESSAGE) d->message = 1;
    if (m & SORT_OPT_LIST) d->list = 1;
    if (m & SORT_OPT_DIAG) d->diag = 1;
    if (m & SORT_OPT_EQUSER) d->equser = 1;
    if (d->nodupkey) d->noduprec = 0;
    if (d->diag) d->diagnostics = 1;
}

// Loads the collating tables of the request's sequence (or of the host option SORTSEQ); 0 when
// none is needed or they were loaded.
uint32_t loadCollatingSequence(SortDescriptor* d) {
    if (d->noCollating || d->inputTable) return 0;
    if (sortFieldBlank(d->sortseq, 8)) {
        int32_t status = 0;
        const char* option = xoptcgt("SORTSEQ", &status);
        std::memset(d->sortseq, ' ', 8);
        if (status == 0 && option) {
            size_t n = std::strlen(option);
            std::memcpy(d->sortseq, option, n < 8 ? n : 8);
        }
    }
    for (char& c : d->sortseq)
        if (c == '\0') c = ' ';
    wzstrup(d->sortseq, 8);
    if (std::memcmp(d->sortseq, "ASCII   ", 8) == 0) std::memset(d->sortseq, ' ', 8);
    if (sortFieldBlank(d->sortseq, 8)) return 0;
    unsigned char* tables = static_cast<unsigned char*>(sortAllocate(d, 512));
    if (!tables) return d->defaultStatus;
    d->inputTable = tables;
    d->outputTable = tables + 256;
    uint32_t status = zgetttb(d->sortseq, d->inputTable, d->outputTable);
    if (status != 0) {
        sortFree(d, tables, 512);
        d->inputTable = d->outputTable = nullptr;
        int32_t length = wzstrip(d->sortseq, 8);
        xpmlog(MESSAGE_SET_SORT, sortStatusIs(status, SORT_TABLE_MISSING) ? 11 : 12,
               {hostText(d->sortseq, length)});
    }
    return status;
}

// The memory budget: the request's SORTSIZE, else the host option, which the host hands over
// in bytes (MAX or a value that is not a size: unlimited).
void settleSortSize(SortDescriptor* d) {
    if (d->sortsize == 0) {
        int32_t status = 0;
        double value = xoptigt("SORTSIZE", &status);
        if (status != 0) value = UNLIMITED;
        value = std::trunc(value);
        d->sortsize = value >= UNLIMITED ? UNLIMITED : value <= -UNLIMITED ? -UNLIMITED : static_cast<int32_t>(value);
    }
    if (d->sortsize == -3) d->sortsize = 0;
}

// The yield interval from the host's item count: 10^7 / items records, at least 1, and its
// hundredth.
void settleYieldInterval(SortDescriptor* d) {
    int32_t item = xhcinfo(1);
    d->yieldInterval = d->yieldHundredth = 0;
    if (item > 0) {
        d->yieldInterval = 10000000 / item;
        if (d->yieldInterval < 1) d->yieldInterval = 1;
        d->yieldHundredth = d->yieldInterval / 100;
        if (d->yieldHundredth < 1) d->yieldHundredth = 1;
    }
}

// The host-only options the internal sort does not honour.
void reportIgnoredOptions(SortDescriptor* d) {
    if (d->diag) xpmlog(MESSAGE_SET_SORT, 13, {hostText("DIAG")});
    if (d->list) xpmlog(MESSAGE_SET_SORT, 13, {hostText("LIST")});
    if (d->message) xpmlog(MESSAGE_SET_SORT, 13, {hostText("MESSAGE")});
    if (d->sortwkno != 0) xpmlog(MESSAGE_SET_SORT, 13, {hostText("SORTWKNO")});
    if (!sortFieldBlank(d->technique, 4)) xpmlog(MESSAGE_SET_SORT, 13, {hostText("TECHNIQUE")});
}

}  // namespace

// Blocks of the sort come from the request's pool.
void* sortAllocate(SortDescriptor* d, int64_t bytes) {
    if (bytes <= 0) bytes = 1;
    void* block = vmalcp_handler(d->pool, static_cast<size_t>(bytes), 0);
    if (block) std::memset(block, 0, static_cast<size_t>(bytes));
    return block;
}

void sortFree(SortDescriptor* d, void* block, int64_t bytes) {
    if (block) vmfree_handler(d->pool, block, static_cast<long>(bytes), 4);
}

// Sorts the records the request describes; returns 0 or a failure status.
uint32_t zsort(SortRequest* request) {
    SortDescriptor* d = &request->sd;
    HostGlobal* g = v_global_gcb_anchor;
    if (!request->initExit) request->initExit = zsorxci;
    if (!request->termExit) request->termExit = zsorxct;
    if (!d->getExit) d->getExit = zxcget;
    if (!d->putExit) d->putExit = zxcput;

    if (!d->pool || d->pool == g->parsePool) {
        d->pool = g->allocator;
    } else if (d->pool == g->heap) {
        d->pool = xmpoolc(nullptr, 1024, 0);
        if (!d->pool) return SORT_NO_MEMORY;
        d->ownPool = 1;
    }
    d->defaultStatus = SORT_NO_MEMORY;
    setOptionBytes(d);

    uint32_t status = loadCollatingSequence(d);
    if (status != 0) {
        if (d->ownPool) xmpoold(d->pool);
        return status;
    }

    status = static_cast<uint32_t>(request->initExit(d));
    if (status == 0 && !d->stopAfterInit) {
        settleSortSize(d);
        settleYieldInterval(d);
        d->previousKey = static_cast<unsigned char*>(sortAllocate(d, d->keyLength));
        if (d->noduprec && d->recordLength > 0)
            d->previousRecord = static_cast<unsigned char*>(sortAllocate(d, d->recordLength));
        if (!d->previousKey || (d->noduprec && !d->previousRecord)) {
            status = d->defaultStatus;
        } else {
            d->previousKey[0] = 0;
            status = (d->forceInternal || !d->provider) ? SORT_USE_INTERNAL : zsorhsi(d);
            if (d->forceInternal || !d->provider) d->hostStatus = SORT_USE_INTERNAL;
            if (sortStatusIs(status, SORT_USE_INTERNAL)) {
                reportIgnoredOptions(d);
                // A host sort that gave up after reading or writing records leaves the input
                // part read and the output part written: both start again.
                if (d->recordsRead > 0 || d->recordsWritten > 0) {
                    if (d->inputFile) xcpoint(d->inputFile, UTIL_POINT_START);
                    if (d->output) xcpoint(d->output, UTIL_POINT_EMPTY);
                    d->recordsRead = d->recordsWritten = 0;
                }
                d->previousValid = 0;
                status = zsorqev(d);
            }
        }
    }

    if (d->inputTable) sortFree(d, d->inputTable, 512);
    d->inputTable = d->outputTable = nullptr;
    sortFree(d, d->previousKey, d->keyLength);
    sortFree(d, d->previousRecord, d->recordLength);
    d->previousKey = d->previousRecord = nullptr;
    d->finalStatus = status;
    request->termExit(d);
    status = d->finalStatus;
    if (d->ownPool) {
        xmpoold(d->pool);
        d->pool = nullptr;
        d->ownPool = 0;
    }
    return status;
}
