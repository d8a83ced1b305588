// Memory pools: arenas handed to the module as allocator objects and freed whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/qevhost.h"

namespace qev {

// Counters the host keeps over a run; tests read them.
struct PoolStatistics {
    int64_t poolsCreated;
    int64_t poolsDeleted;
    int64_t bytesInUse;       // bytes held by live pools and the run's allocator
    int64_t highWater;        // the largest bytesInUse of the run
    int64_t shortages;        // allocations refused for want of memory
    int64_t groupPoolsCreated;   // pools of flags 2: the short-lived pools of one BY group
    int64_t groupPoolsDeleted;
};

// The flags of a pool that lives for one BY group.
constexpr int32_t POOL_FLAGS_GROUP = 2;

// The allocator object of anchor word 5: blocks live until the run ends.
AllocatorObject* processAllocator();

// A new arena; flags are kept for the trace. Returns null when the memory limit is reached.
AllocatorObject* createPool(int32_t flags);
void deletePool(AllocatorObject* pool);

// The memory limit in bytes (0: none), from the MEMSIZE system option.
void setMemoryLimit(int64_t bytes);

// The run's pools: the parse-time pool is created at the start; everything is freed at the end.
AllocatorObject* beginRunPools();
void endRunPools();

const PoolStatistics& poolStatistics();

// Asks the system to back a large block with huge pages where it can (fewer page faults when
// the block is first written); does nothing for a small one.
void adviseHugePages(void* block, size_t bytes);

}  // namespace qev
