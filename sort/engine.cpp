// The internal sort: sorts the internal records that the get exit builds (a byte-comparable key
// area followed by the record, compared by one memcmp) and hands them in order to the put exit.
// Input that fits the memory budget is sorted in memory: pages of records whose pointer arrays
// are heap-sorted, merged through a heap of pages. Otherwise each memory load is merged into a
// run on a paged host file, and the runs are merged, in as many passes as the merge order needs.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "sort/sort.h"

namespace {

constexpr int64_t UNLIMITED = 2147483647;
constexpr int32_t PREPARED_CELLS = 25;
constexpr int32_t FIRST_SLOTS = 50;
constexpr int32_t CELL_POOL_FLAGS = 128;
constexpr int32_t EXTRA_BUFFER_FLAGS = 0x4000000;

// A page of records in memory: its current record first (the heap's element is the address of
// that field), then the page chain, the record count and the pointer array's first and current
// entries. The pointer array follows the header.
struct PageHeader {
    unsigned char* record;
    PageHeader* next;
    int64_t count;
    unsigned char** first;
    unsigned char** current;
};

// A run being read: its current record first (as for pages), the page it is on, the records
// left on that page and in the run, the page buffer.
struct RunCursor {
    unsigned char* record;
    int64_t page;
    int64_t leftOnPage;
    int64_t leftInRun;
    void* buffer;
};

// The record pointers that follow a page's header.
unsigned char** pagePointers(PageHeader* h) { return reinterpret_cast<unsigned char**>(h + 1); }

// The state of one sort while the engine runs.
struct Engine {
    SortDescriptor* d;
    int32_t R, L, K;
    CellPool* pagePool;
    CellPool* pointerPool;
    PageHeader* pages;           // the pages of the first load, in order
    int32_t loaded;
    unsigned char*** heap;       // heap of addresses of current-record fields
    int32_t heapSize;
    int32_t slotCapacity;
    bool endOfInput;
    int64_t yieldCount;
    uint8_t havePrevious;        // NODUPKEY: previousKey holds the last record kept
};

// Compares two record keys bytewise.
inline int compareKeys(const unsigned char* a, const unsigned char* b, int32_t length) {
    return std::memcmp(a, b, static_cast<size_t>(length));
}

// Counts a record and lets the host run other work at each yield interval.
void yieldRecord(Engine& e) {
    if (e.d->yieldInterval > 0 && ++e.yieldCount % e.d->yieldInterval == 0) vtdoit();
}

}  // namespace

// Sift-up of element i of a heap of addresses of record pointers, smallest record on top.
static void zhpup3(unsigned char*** heap, int32_t i, int32_t length) {
    unsigned char** item = heap[i];
    while (i > 0) {
        int32_t parent = (i - 1) / 2;
        if (compareKeys(*heap[parent], *item, length) <= 0) break;
        heap[i] = heap[parent];
        i = parent;
    }
    heap[i] = item;
}

// Sift-down of element i of a heap of n addresses of record pointers.
static void zhpdn3(unsigned char*** heap, int32_t n, int32_t i, int32_t length) {
    unsigned char** item = heap[i];
    for (;;) {
        int32_t child = 2 * i + 1;
        if (child >= n) break;
        if (child + 1 < n && compareKeys(*heap[child + 1], *heap[child], length) < 0) child++;
        if (compareKeys(*item, *heap[child], length) <= 0) break;
        heap[i] = heap[child];
        i = child;
    }
    heap[i] = item;
}

// Ascending bottom-up heapsort of n record pointers by memcmp over length bytes: each sift goes
// down to a leaf along the larger child, then back up to where the item belongs. Records with
// equal keys do not keep their input order.
void zhpsort(unsigned char** p, int64_t n, int32_t length, int32_t) {
    if (n < 2) return;
    auto siftDown = [&](int64_t root, int64_t size) {
        unsigned char* item = p[root];
        int64_t i = root;
        for (;;) {
            int64_t child = 2 * i + 1;
            if (child >= size) break;
            if (child + 1 < size && compareKeys(p[child + 1], p[child], length) > 0) child++;
            p[i] = p[child];
            i = child;
        }
        while (i > root) {
            int64_t parent = (i - 1) / 2;
            if (compareKeys(p[parent], item, length) >= 0) break;
            p[i] = p[parent];
            i = parent;
        }
        p[i] = item;
    };
    for (int64_t i = n / 2 - 1; i >= 0; i--) siftDown(i, n);
    for (int64_t end = n - 1; end > 0; end--) {
        unsigned char* top = p[0];
        p[0] = p[end];
        p[end] = top;
        siftDown(0, end);
    }
}

// The smallest memory size for which every run of the first memory load fits one merge:
// ceil(records / (holds * k)) <= k with k = size / (pageSize + allocationSize).
int64_t OptimalSortSize(int64_t pageSize, int64_t allocationSize, int64_t holds, int64_t records) {
    auto fits = [&](int64_t size) {
        int64_t k = size / (pageSize + allocationSize);
        if (k < 1) return false;
        int64_t perLoad = holds * k;
        return (records + perLoad - 1) / perLoad <= k;
    };
    int64_t low = 1, high = UNLIMITED;
    if (!fits(high)) return high;
    while (low < high) {
        int64_t mid = low + (high - low) / 2;
        if (fits(mid)) high = mid;
        else low = mid + 1;
    }
    return low;
}

namespace {

// ---------------------------------------------------------------------------------------
// Run cells.

// A run cell from the free list, which is refilled a block at a time; null when memory is refused.
SortRunCell* takeCell(Engine& e) {
    SortEngineState& s = e.d->engine;
    if (!s.freeCells) {
        SortRunCell* block = static_cast<SortRunCell*>(
            sortAllocate(e.d, static_cast<int64_t>(sizeof(SortRunCell)) * (PREPARED_CELLS + 1)));
        if (!block) return nullptr;
        block[0].next = s.cellBlocks;   // the first cell of a block chains the blocks
        s.cellBlocks = block;
        for (int i = 1; i <= PREPARED_CELLS; i++) {
            block[i].next = s.freeCells;
            s.freeCells = &block[i];
        }
    }
    SortRunCell* c = s.freeCells;
    s.freeCells = c->next;
    c->next = nullptr;
    c->records = c->pages = 0;
    return c;
}

// Frees every block of run cells.
void freeCells(SortDescriptor* d) {
    SortEngineState& s = d->engine;
    while (s.cellBlocks) {
        SortRunCell* next = s.cellBlocks[0].next;
        sortFree(d, s.cellBlocks, static_cast<int64_t>(sizeof(SortRunCell)) * (PREPARED_CELLS + 1));
        s.cellBlocks = next;
    }
    s.freeCells = nullptr;
    s.runs = nullptr;
}

// ---------------------------------------------------------------------------------------
// The duplicate-key test of NODUPKEY: true when the record's key equals the last kept.

// With NODUPKEY: true when a record's key equals the previous kept key, which it otherwise
// becomes.
bool duplicateKey(Engine& e, const unsigned char* record) {
    if (!e.d->nodupkey) return false;
    if (e.havePrevious && std::memcmp(e.d->previousKey, record, static_cast<size_t>(e.K)) == 0) return true;
    std::memcpy(e.d->previousKey, record, static_cast<size_t>(e.K));
    e.havePrevious = 1;
    return false;
}

// ---------------------------------------------------------------------------------------
// Memory loads.

// Fills one page with up to holds records from the get exit and sorts its pointers; returns 0
// or the get exit's failure (end of input sets endOfInput).
uint32_t fillPage(Engine& e, PageHeader* h, unsigned char* buffer) {
    SortDescriptor* d = e.d;
    unsigned char** p = pagePointers(h);
    h->count = 0;
    h->first = h->current = p;
    while (h->count < d->engine.holds) {
        unsigned char* slot = buffer + h->count * e.R;
        int32_t status = d->getExit(d, slot);
        if (status != 0) {
            if ((static_cast<uint32_t>(status) & SORT_STATUS_MASK) == HOST_EOF) {
                e.endOfInput = true;
                break;
            }
            return static_cast<uint32_t>(status);
        }
        p[h->count++] = slot;
    }
    zhpsort(p, h->count, e.L, 0);
    h->record = h->count > 0 ? p[0] : nullptr;
    return 0;
}

// Takes a larger table of heap slots when the current one is full.
bool ensureSlots(Engine& e, int32_t needed) {
    if (needed <= e.slotCapacity) return true;
    int32_t capacity = e.slotCapacity > 0 ? e.slotCapacity * 2 : FIRST_SLOTS;
    while (capacity < needed) capacity *= 2;
    unsigned char*** slots = static_cast<unsigned char***>(
        sortAllocate(e.d, static_cast<int64_t>(sizeof(unsigned char**)) * capacity));
    if (!slots) return false;
    if (e.heap) sortFree(e.d, e.heap, static_cast<int64_t>(sizeof(unsigned char**)) * e.slotCapacity);
    e.heap = slots;
    e.slotCapacity = capacity;
    return true;
}

// The page's buffer pointer is kept in the slot just after its pointer array.
unsigned char*& pageBuffer(Engine& e, PageHeader* h) {
    return pagePointers(h)[e.d->engine.holds];
}

// Builds the heap of the loaded pages that hold records.
void buildPageHeap(Engine& e) {
    e.heapSize = 0;
    for (PageHeader* h = e.pages; h; h = h->next)
        if (h->count > 0) e.heap[e.heapSize++] = &h->record;
    for (int32_t i = e.heapSize / 2 - 1; i >= 0; i--) zhpdn3(e.heap, e.heapSize, i, e.L);
}

// Moves the top page of the heap to its next record; drops it when it is used up.
inline void advancePage(Engine& e) {
    PageHeader* h = reinterpret_cast<PageHeader*>(e.heap[0]);
    h->current++;
    if (h->current == h->first + h->count) {
        e.heap[0] = e.heap[--e.heapSize];
    } else {
        h->record = *h->current;
    }
    if (e.heapSize > 1) zhpdn3(e.heap, e.heapSize, 0, e.L);
}

// Merges the page heap straight into the put exit.
uint32_t zsorwrm(Engine& e) {
    SortDescriptor* d = e.d;
    while (e.heapSize > 0) {
        unsigned char* record = *e.heap[0];
        if (!duplicateKey(e, record)) {
            int32_t status = d->putExit(d, record);
            if (status != 0) return static_cast<uint32_t>(status);
            yieldRecord(e);
        }
        advancePage(e);
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// Writing runs.

// The output side of a run being written: the page being filled and its record count.
struct RunWriter {
    int64_t page;
    void* buffer;
    int64_t count;
    int64_t records;
    int64_t pages;
    int64_t firstPage;
};

// Gets the run file's page that the writer fills, in the mode.
uint32_t beginOutputPage(Engine& e, RunWriter& w, int32_t mode) {
    return static_cast<uint32_t>(xcbgetp(e.d->engine.runFile, w.page, mode, &w.buffer));
}

// Writes the page being filled and takes the next one.
uint32_t flushOutputPage(Engine& e, RunWriter& w) {
    SortEngineState& s = e.d->engine;
    uint32_t status = static_cast<uint32_t>(xcbwrtp(s.runFile, w.page, w.buffer));
    if (status != 0) return status;
    w.pages++;
    w.page++;
    w.count = 0;
    w.buffer = nullptr;
    if (e.d->yieldHundredth > 0 && w.pages % e.d->yieldHundredth == 0) vtdoit();
    return beginOutputPage(e, w, PAGE_NEW);
}

// Adds one record to the run; writes the page when it is full.
uint32_t putRunRecord(Engine& e, RunWriter& w, const unsigned char* record) {
    std::memcpy(static_cast<unsigned char*>(w.buffer) + w.count * e.R, record, static_cast<size_t>(e.R));
    w.count++;
    w.records++;
    return w.count == e.d->engine.holds ? flushOutputPage(e, w) : 0;
}

// Ends a run: writes the partly filled page, so that the next run starts on a page of its own.
uint32_t endRun(Engine& e, RunWriter& w) { return w.count == 0 ? 0 : flushOutputPage(e, w); }

// Appends a run of `records` on `pages` pages to the list ending at *tail.
uint32_t recordRun(Engine& e, SortRunCell**& tail, int64_t records, int64_t pages) {
    if (records == 0) return 0;
    SortRunCell* c = takeCell(e);
    if (!c) return e.d->defaultStatus;
    c->records = records;
    c->pages = pages;
    *tail = c;
    tail = &c->next;
    e.d->engine.runCount++;
    return 0;
}

// Merges the page heap into one run on consecutive pages of the run file.
uint32_t writeRunFromPages(Engine& e, RunWriter& w) {
    w.records = w.pages = 0;
    e.havePrevious = 0;
    while (e.heapSize > 0) {
        unsigned char* record = *e.heap[0];
        if (!duplicateKey(e, record)) {
            uint32_t status = putRunRecord(e, w, record);
            if (status != 0) return status;
        }
        advancePage(e);
    }
    return endRun(e, w);
}

// Refills the pages of the first load, in order, until the input ends; the count of records.
uint32_t refill(Engine& e, int64_t* records) {
    *records = 0;
    for (PageHeader* h = e.pages; h; h = h->next) {
        h->count = 0;
        if (e.endOfInput) continue;
        uint32_t status = fillPage(e, h, pageBuffer(e, h));
        if (status != 0) return status;
        *records += h->count;
    }
    return 0;
}

// With diagnostics: notes in the log when the runs will need a multiway merge, and the sort
// size that would avoid it.
void printBuildDiagnostics(Engine& e) {
    SortDescriptor* d = e.d;
    SortEngineState& s = d->engine;
    if (!d->diagnostics || s.runCount <= s.nway) return;
    if (s.budget >= UNLIMITED) {
        xpslog("multiway merge likely");
        return;
    }
    int64_t size = OptimalSortSize(s.pageSize, s.allocationSize, s.holds, d->recordsRead);
    xpslog("multiway merge! To avoid increase sortsize to %dK", {hostInt((size + 1023) / 1024)});
}

}  // namespace

// Build phase: loads memory with sorted pages; writes them to the put exit when the whole input
// fits, else writes one run per memory load.
uint32_t zsorbld(SortDescriptor* d) {
    SortEngineState& s = d->engine;
    Engine e{};
    e.d = d;
    e.R = d->internalLength;
    e.L = d->keyAreaLength;
    e.K = d->keyLength;
    s.expected = d->recordCount > 0 ? d->recordCount : d->recordCount < 0 ? -static_cast<int64_t>(d->recordCount) : UNLIMITED;
    s.budget = d->sortsize > 0 ? d->sortsize : UNLIMITED;

    // Page size: the one requested, else the host's default, or its alternative when that
    // passes the budget; at least two records, else one.
    int32_t P = d->pageSize > 0 ? xcbpgsz(d->pageSize) : xcbpgsz(-2);
    if (d->pageSize <= 0 && P > s.budget) P = xcbpgsz(-1);
    if (P < 2 * e.R) P = xcbpgsz(2 * e.R);
    if (P < 2 * e.R) P = xcbpgsz(e.R);
    if (P < e.R || e.R <= 0) return d->defaultStatus;
    d->pageSize = s.pageSize = P;
    s.holds = P / e.R;
    // The pointer array, its header and one slot for the page's buffer.
    s.allocationSize = static_cast<int64_t>(sizeof(PageHeader)) + static_cast<int64_t>(sizeof(void*)) * (s.holds + 1);
    int64_t pagesNeeded = s.expected <= s.holds ? 1 : (s.expected + s.holds - 1) / s.holds;
    int64_t inMemory = s.budget / (P + s.allocationSize);
    if (inMemory < 1) inMemory = 1;
    if (inMemory > pagesNeeded) inMemory = pagesNeeded;

    AllocatorObject* reserve = nullptr;
    if (inMemory > 1) {
        reserve = xmpoolc(nullptr, 1024, 0);
        if (!reserve || !vmalcp_handler(reserve, static_cast<size_t>(2 * static_cast<int64_t>(P) + (d->leave > 0 ? d->leave : 0)), 0)) {
            if (reserve) xmpoold(reserve);
            return d->defaultStatus;
        }
    }

    int32_t inputKb = d->inputArea > 0 ? d->inputArea : 1;
    int32_t outputKb = d->outputArea > 0 ? d->outputArea : 3;
    int32_t initial = static_cast<int32_t>(1024.0 * inputKb / P + 0.5);
    int32_t extension = static_cast<int32_t>(1024.0 * outputKb / P + 0.5);
    if (initial < 1) initial = 1;
    if (extension < 1) extension = 1;
    s.initialAreaBytes = initial * P;
    s.extensionAreaBytes = extension * P;
    if (wmrpcf(&e.pagePool, P, initial, extension, CELL_POOL_FLAGS) < 0 &&
        (initial <= 1 || wmrpcf(&e.pagePool, P, initial / 2, extension, CELL_POOL_FLAGS) < 0)) {
        if (reserve) xmpoold(reserve);
        return d->defaultStatus;
    }
    if (wmrpcf(&e.pointerPool, static_cast<int32_t>(s.allocationSize), initial, extension, CELL_POOL_FLAGS) < 0) {
        wmrpcd(e.pagePool);
        if (reserve) xmpoold(reserve);
        return d->defaultStatus;
    }

    uint32_t status = 0;
    PageHeader** tail = &e.pages;
    while (e.loaded < inMemory && !e.endOfInput) {
        void* buffer = nullptr;
        void* pointers = nullptr;
        if (wmrpc(e.pagePool, &buffer) < 0 || wmrpc(e.pointerPool, &pointers) < 0 ||
            !ensureSlots(e, e.loaded + 1)) {
            if (e.loaded == 0) status = d->defaultStatus;
            break;
        }
        PageHeader* h = static_cast<PageHeader*>(pointers);
        std::memset(h, 0, sizeof *h);
        pageBuffer(e, h) = static_cast<unsigned char*>(buffer);
        status = fillPage(e, h, static_cast<unsigned char*>(buffer));
        if (status != 0) break;
        if (d->yieldHundredth > 0 && (e.loaded + 1) % d->yieldHundredth == 0) vtdoit();
        if (h->count == 0) break;   // nothing more to read: the page is not kept
        *tail = h;
        tail = &h->next;
        e.loaded++;
    }
    if (status == 0 && d->recordsRead == 0) status = SORT_EMPTY_INPUT;
    if (status != 0) {
        wmrpcd(e.pointerPool);
        wmrpcd(e.pagePool);
        if (reserve) xmpoold(reserve);
        return status;
    }

    buildPageHeap(e);
    // The whole input is in memory when the input ended or the expected count was read; an
    // input longer than its count goes on through runs, so that no record is left unread.
    if (d->recordsRead == s.expected || e.endOfInput) {
        if (reserve) xmpoold(reserve);
        s.nway = e.loaded;
        s.runCount = 1;
        status = zsorwrm(e);
    } else {
        // Runs on the paged file, one per memory load.
        s.nway = e.loaded;
        if (reserve) xmpoold(reserve);
        reserve = nullptr;
        int32_t granted = P;
        status = static_cast<uint32_t>(xcbopen(&s.runFile, &granted, 1));
        if (status == 0 && granted != P) status = d->defaultStatus;
        s.runFilePageSize = granted;
        RunWriter w{};
        w.page = 1;
        SortRunCell** runTail = &s.runs;
        if (status == 0) status = beginOutputPage(e, w, PAGE_READ);
        while (status == 0) {
            w.firstPage = w.page;
            status = writeRunFromPages(e, w);
            if (status == 0) status = recordRun(e, runTail, w.records, w.pages);
            if (status != 0 || e.endOfInput) break;
            int64_t records = 0;
            status = refill(e, &records);
            if (status != 0 || records == 0) break;
            buildPageHeap(e);
        }
        if (w.buffer) xcbmlok(s.runFile, w.page, w.buffer);
        s.highWater = w.page;
        if (status == 0) printBuildDiagnostics(e);
    }
    if (e.heap) sortFree(d, e.heap, static_cast<int64_t>(sizeof(unsigned char**)) * e.slotCapacity);
    wmrpcd(e.pointerPool);
    wmrpcd(e.pagePool);
    return status;
}

namespace {

// ---------------------------------------------------------------------------------------
// Merging runs.

struct Merger {
    Engine e;
    RunCursor* cursors;
    int32_t order;
};

// Sets a cursor on the first page of a run and pushes it onto the heap.
uint32_t openCursor(Merger& m, RunCursor* c, int64_t firstPage, const SortRunCell* run) {
    SortEngineState& s = m.e.d->engine;
    c->page = firstPage;
    c->leftInRun = run->records;
    uint32_t status = static_cast<uint32_t>(xcbgetp(s.runFile, c->page, PAGE_READ, &c->buffer));
    if (status != 0) return status;
    c->leftOnPage = c->leftInRun < s.holds ? c->leftInRun : s.holds;
    c->record = static_cast<unsigned char*>(c->buffer);
    m.e.heap[m.e.heapSize] = &c->record;
    zhpup3(m.e.heap, m.e.heapSize, m.e.L);
    m.e.heapSize++;
    return 0;
}

// zsormge: moves the top cursor to its next record, reading the run's next page when its page
// is used up, and drops it from the heap when its run is used up.
uint32_t zsormge(Merger& m) {
    SortEngineState& s = m.e.d->engine;
    RunCursor* c = reinterpret_cast<RunCursor*>(m.e.heap[0]);
    c->leftInRun--;
    c->leftOnPage--;
    if (c->leftInRun == 0) {
        xcbmlok(s.runFile, c->page, c->buffer);
        c->buffer = nullptr;
        m.e.heap[0] = m.e.heap[--m.e.heapSize];
    } else if (c->leftOnPage == 0) {
        xcbmlok(s.runFile, c->page, c->buffer);
        c->buffer = nullptr;
        c->page++;
        uint32_t status = static_cast<uint32_t>(xcbgetp(s.runFile, c->page, PAGE_READ, &c->buffer));
        if (status != 0) return status;
        c->leftOnPage = c->leftInRun < s.holds ? c->leftInRun : s.holds;
        c->record = static_cast<unsigned char*>(c->buffer);
    } else {
        c->record += m.e.R;
    }
    if (m.e.heapSize > 1) zhpdn3(m.e.heap, m.e.heapSize, 0, m.e.L);
    return 0;
}

// Releases the pages the cursors still hold (after a failure).
void releaseCursors(Merger& m) {
    for (int32_t i = 0; i < m.e.heapSize; i++) {
        RunCursor* c = reinterpret_cast<RunCursor*>(m.e.heap[i]);
        if (c->buffer) xcbmlok(m.e.d->engine.runFile, c->page, c->buffer);
        c->buffer = nullptr;
    }
    m.e.heapSize = 0;
}

// The final merge: the cursors' runs straight into the put exit.
uint32_t zsorwrd(Merger& m) {
    SortDescriptor* d = m.e.d;
    m.e.havePrevious = 0;
    while (m.e.heapSize > 0) {
        unsigned char* record = *m.e.heap[0];
        if (!duplicateKey(m.e, record)) {
            int32_t status = d->putExit(d, record);
            if (status != 0) return static_cast<uint32_t>(status);
            yieldRecord(m.e);
        }
        uint32_t status = zsormge(m);
        if (status != 0) return status;
    }
    return 0;
}

// One intermediate pass: merges the run list in groups of the merge order into new runs.
uint32_t mergePass(Merger& m, int64_t* inputBase) {
    SortDescriptor* d = m.e.d;
    SortEngineState& s = d->engine;
    int64_t inputPages = 0;
    for (SortRunCell* c = s.runs; c; c = c->next) inputPages += c->pages;
    int64_t outputStart = *inputBase == 1 ? 1 + inputPages : 1;
    RunWriter w{};
    w.page = outputStart;
    uint32_t status = beginOutputPage(m.e, w, PAGE_NEW);
    if (status != 0) return status;

    SortRunCell* read = s.runs;
    SortRunCell* write = s.runs;
    SortRunCell* lastWritten = nullptr;
    int32_t newRuns = 0;
    int64_t runPage = *inputBase;
    while (read && status == 0) {
        m.e.heapSize = 0;
        for (int32_t k = 0; k < m.order && read; k++, read = read->next) {
            status = openCursor(m, &m.cursors[k], runPage, read);
            runPage += read->pages;
            if (status != 0) break;
        }
        if (status != 0) break;
        w.records = w.pages = 0;
        m.e.havePrevious = 0;
        while (m.e.heapSize > 0 && status == 0) {
            unsigned char* record = *m.e.heap[0];
            if (!duplicateKey(m.e, record)) status = putRunRecord(m.e, w, record);
            if (status == 0) status = zsormge(m);
        }
        if (status == 0) status = endRun(m.e, w);
        if (status != 0) break;
        write->records = w.records;
        write->pages = w.pages;
        lastWritten = write;
        write = write->next;
        newRuns++;
    }
    if (status != 0) {
        releaseCursors(m);
        if (w.buffer) xcbmlok(s.runFile, w.page, w.buffer);
        return status;
    }
    if (w.buffer) xcbmlok(s.runFile, w.page, w.buffer);
    // The cells after the new runs go back to the free list.
    SortRunCell* rest = lastWritten->next;
    lastWritten->next = nullptr;
    while (rest) {
        SortRunCell* next = rest->next;
        rest->next = s.freeCells;
        s.freeCells = rest;
        rest = next;
    }
    if (outputStart > 1 && w.page > s.highWater) s.highWater = w.page;
    s.runCount = newRuns;
    *inputBase = outputStart;
    s.mergeCount++;
    return 0;
}

}  // namespace

// Merge phase: intermediate passes while there are more runs than the merge order, then the
// final merge into the put exit.
uint32_t zsormer(SortDescriptor* d) {
    SortEngineState& s = d->engine;
    Merger m{};
    m.e.d = d;
    m.e.R = d->internalLength;
    m.e.L = d->keyAreaLength;
    m.e.K = d->keyLength;
    int32_t order = s.runCount < s.nway ? s.runCount : s.nway;
    if (order < 2) order = 2;
    void* block = sortAllocate(d, static_cast<int64_t>(sizeof(RunCursor) + sizeof(unsigned char**)) * order);
    if (!block) return d->defaultStatus;
    m.cursors = static_cast<RunCursor*>(block);
    m.e.heap = reinterpret_cast<unsigned char***>(m.cursors + order);

    int32_t extra = order - 2;
    uint32_t status = static_cast<uint32_t>(xcbcnob(s.runFile, 2, &extra, EXTRA_BUFFER_FLAGS));
    if ((status & SORT_STATUS_MASK) == PAGE_FEWER_BUFFERS) {
        if (d->diagnostics) xpslog("hholds requested=%d granted=%d", {hostInt(order), hostInt(extra + 2)});
        order = extra + 2;
        status = 0;
    } else if (static_cast<int32_t>(status) < 0) {
        sortFree(d, block, 0);
        return status;
    }
    status = 0;
    m.order = order;

    int64_t inputBase = 1;
    while (status == 0 && s.runCount > order) status = mergePass(m, &inputBase);
    if (status == 0) {
        m.e.heapSize = 0;
        int64_t runPage = inputBase;
        int32_t k = 0;
        for (SortRunCell* c = s.runs; c && status == 0; c = c->next, k++) {
            status = openCursor(m, &m.cursors[k], runPage, c);
            runPage += c->pages;
        }
        if (status == 0) {
            s.mergeCount++;
            status = zsorwrd(m);
        }
        if (status != 0) releaseCursors(m);
    }
    if (d->diagnostics) xpslog("mrgcount = %d", {hostInt(s.mergeCount)});
    sortFree(d, block, 0);
    return status;
}

// The internal sort's driver: build phase, merge phase when runs were written, statistics.
uint32_t zsorqev(SortDescriptor* d) {
    SortEngineState& s = d->engine;
    std::memset(&s, 0, sizeof s);
    uint32_t status = zsorbld(d);
    if (status == 0 && s.runFile) {
        status = zsormer(d);
        if (status == 0) xcbclos(s.runFile);
    }
    if (s.runFile && status != 0) xcbclos(s.runFile);
    s.runFile = nullptr;
    freeCells(d);
    if (d->diagnostics) {
        xpslog("mempage=%d alocsize=%d isa=%d osa=%d xmisa=%d",
               {hostInt(s.pageSize), hostInt(s.allocationSize), hostInt(s.initialAreaBytes),
                hostInt(s.extensionAreaBytes), hostInt(0)});
        xpslog("holds=%d nway=%d sortsize=%d memoryuse=%g",
               {hostInt(s.holds), hostInt(s.nway), hostInt(d->sortsize),
                hostDouble(static_cast<double>(s.nway) * static_cast<double>(s.allocationSize + s.pageSize))});
        xpslog("keylen=%d reclen=%d dkin=%d inrec=%d outrec=%d yieldobs=%d",
               {hostInt(d->keyAreaLength), hostInt(d->recordLength), hostInt(d->descendingPresent),
                hostInt(d->recordsRead), hostInt(d->recordsWritten), hostInt(d->yieldInterval)});
        xpslog("nruns=%d xcbpage=%d npages=%d diskuse=%g",
               {hostInt(s.runCount), hostInt(s.runFilePageSize), hostInt(s.highWater),
                hostDouble(static_cast<double>(s.highWater) * s.runFilePageSize)});
    }
    return status;
}
