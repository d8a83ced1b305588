// Arenas with a process-wide byte limit. A pool takes chunks from the system and hands out
// zero-filled blocks from them; freeing a single block does nothing, deleting the pool frees
// every chunk at once. A shortage is remembered until the module asks for it (xmemdef).
#include "qev/pools/pools.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include <sys/mman.h>

#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// Memory comes from moving a pointer through 64 KB chunks that each pool lists as its own.
// poolAllocate asks reserve for room before it takes a chunk, so the limit counts whole chunks and
// not the bytes callers asked for. Calls arrive through the function pointers in the pool's first
// member, whose address is cast back to the pool. livePools records the pools that exist:
// deletePool checks pointers against it, and endRunPools frees what is left in it. beginRunPools
// must come before a run's allocations, because it resets the counters.
struct Pool {
    AllocatorObject object;  // must come first: the module calls through it
    int32_t flags;
    std::vector<char*> chunks;
    char* next = nullptr;
    size_t left = 0;
    int64_t bytes = 0;
};

constexpr size_t CHUNK = 64 * 1024;

int64_t memoryLimit = 0;
bool shortagePending = false;
PoolStatistics stats;
std::set<Pool*> livePools;
Pool* runAllocator = nullptr;
Pool* parsePool = nullptr;

// Books the bytes before they are taken. With a limit of 100000 and one chunk of 65536 in use, a
// second chunk would make 131072 and is refused; a limit of 0 refuses nothing.
bool reserve(int64_t bytes) {
    if (memoryLimit > 0 && stats.bytesInUse + bytes > memoryLimit) {
        shortagePending = true;
        stats.shortages++;
        return false;
    }
    stats.bytesInUse += bytes;
    stats.highWater = std::max(stats.highWater, stats.bytesInUse);
    return true;
}

void* poolAllocate(AllocatorObject* self, size_t bytes, int /*flags*/) {
    Pool* pool = reinterpret_cast<Pool*>(self);
    // Sizes round up to a multiple of 16, which keeps every block aligned: 17 becomes 32, and a
    // request for 0 still gets 16 bytes and an address of its own.
    size_t need = (std::max<size_t>(bytes, 1) + 15) & ~size_t(15);
    if (need > pool->left) {
        size_t size = std::max(CHUNK, need);
        if (!reserve(static_cast<int64_t>(size))) return nullptr;
        char* chunk = static_cast<char*>(std::calloc(1, size));
        if (!chunk) {
            // The booking made by reserve is taken back, since no chunk came of it.
            stats.bytesInUse -= static_cast<int64_t>(size);
            shortagePending = true;
            stats.shortages++;
            return nullptr;
        }
        pool->chunks.push_back(chunk);
        pool->bytes += static_cast<int64_t>(size);
        // next and left stay as they were, so the chunk in use goes on serving small requests. For
        // an ordinary chunk they are replaced, and the unused tail of the old one is given up.
        if (size > CHUNK) {   // a large block gets a chunk of its own
            adviseHugePages(chunk, size);
            return chunk;
        }
        pool->next = chunk;
        pool->left = size;
    }
    char* block = pool->next;
    pool->next += need;
    pool->left -= need;
    return block;
}

}  // namespace

void adviseHugePages(void* block, size_t bytes) {
    constexpr uintptr_t HUGE_PAGE = uintptr_t{2} << 20;
    // The start rounds up and the end rounds down to 2 MB, so only whole huge pages inside the
    // block are advised. A block from 1 MB to 5 MB gives the range 2 MB to 4 MB.
    uintptr_t begin = (reinterpret_cast<uintptr_t>(block) + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    uintptr_t end = (reinterpret_cast<uintptr_t>(block) + bytes) & ~(HUGE_PAGE - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

namespace {

void poolRelease(AllocatorObject*, void*, long, int) {
    // Blocks go back with their pool.
}

Pool* newPool(int32_t flags) {
    Pool* pool = new Pool;
    pool->object.allocate = poolAllocate;
    pool->object.release = poolRelease;
    pool->flags = flags;
    livePools.insert(pool);
    return pool;
}

void freePool(Pool* pool) {
    for (char* chunk : pool->chunks) std::free(chunk);
    stats.bytesInUse -= pool->bytes;
    livePools.erase(pool);
    delete pool;
}

AllocatorObject* hostXmpoolc(AllocatorObject*, int32_t, int32_t flags) { return createPool(flags); }

void hostXmpoold(AllocatorObject* pool) { deletePool(pool); }

int32_t hostXmemdef() {
    int32_t pending = shortagePending ? 1 : 0;
    return pending;
}

void hostXmemmsg() {
    shortagePending = false;
    logMessage(MESSAGE_SET_HOST, HOST_MSG_OUT_OF_MEMORY, nullptr, 0);
}

}  // namespace

AllocatorObject* processAllocator() {
    if (!runAllocator) runAllocator = newPool(0);
    return &runAllocator->object;
}

AllocatorObject* createPool(int32_t flags) {
    if (memoryLimit > 0 && stats.bytesInUse >= memoryLimit) {
        shortagePending = true;
        stats.shortages++;
        return nullptr;
    }
    stats.poolsCreated++;
    if (flags == POOL_FLAGS_GROUP) stats.groupPoolsCreated++;
    return &newPool(flags)->object;
}

void deletePool(AllocatorObject* pool) {
    if (!pool) return;
    Pool* p = reinterpret_cast<Pool*>(pool);
    // The lookup compares addresses only and must come before p is read, so a pool already deleted
    // is ignored. The run allocator and the parse pool last until endRunPools.
    if (!livePools.count(p) || p == runAllocator || p == parsePool) return;
    stats.poolsDeleted++;
    if (p->flags == POOL_FLAGS_GROUP) stats.groupPoolsDeleted++;
    freePool(p);
}

void setMemoryLimit(int64_t bytes) { memoryLimit = bytes; }

AllocatorObject* beginRunPools() {
    stats = PoolStatistics{};
    shortagePending = false;
    processAllocator();
    parsePool = newPool(0);
    return &parsePool->object;
}

void endRunPools() {
    // Everything of the run goes: the module's pools, the parse-time pool, the run allocator.
    std::vector<Pool*> all(livePools.begin(), livePools.end());
    // The loop walks a copy because freePool erases from livePools.
    for (Pool* p : all) {
        if (p != runAllocator && p != parsePool) stats.poolsDeleted++;
        freePool(p);
    }
    runAllocator = nullptr;
    parsePool = nullptr;
    // The global block still points at the freed allocator, so a new one replaces it. runAllocator
    // must be null by now, or processAllocator would return the freed pool.
    hostGlobal()->allocator = processAllocator();
    hostGlobal()->heap = hostGlobal()->allocator;
}

const PoolStatistics& poolStatistics() { return stats; }

void fillPools(HostVector& v) {
    v.xmpoolc = hostXmpoolc;
    v.xmpoold = hostXmpoold;
    v.xmemdef = hostXmemdef;
    v.xmemmsg = hostXmemmsg;
}

}  // namespace qev
