// Counted allocation from host pools for the design library.
#include "design/levalloc.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int32_t EXIT_OUT_OF_MEMORY = 1016;
constexpr int32_t PRIVATE_POOL_BLOCK = 1024;
constexpr int32_t PRIVATE_POOL_FLAGS = 4098;   // zero-filled blocks

// Ends the run for lack of memory, with the host's memory message when it has one.
[[noreturn]] void outOfMemory() {
    if (xmemdef() > 0) xmemmsg();
    xexit(EXIT_OUT_OF_MEMORY);
    std::abort();  // xexit does not return
}

}  // namespace

// Allocates count * size zero-filled bytes from the pool; a size past size_t or a refused
// allocation ends the run as out of memory.
void* levAlloc(AllocatorObject* pool, size_t count, size_t size) {
    if (count == 0 || size == 0) count = size = 1;
    if (count > std::numeric_limits<size_t>::max() / size) outOfMemory();
    size_t bytes = count * size;
    void* block = vmalcp_handler(pool, bytes, 0);
    if (block == nullptr) outOfMemory();
    std::memset(block, 0, bytes);
    return block;
}

// Creates a private pool; a refusal ends the run as out of memory.
AllocatorObject* levPool() {
    AllocatorObject* pool = xmpoolc(nullptr, PRIVATE_POOL_BLOCK, PRIVATE_POOL_FLAGS);
    if (pool == nullptr) outOfMemory();
    return pool;
}
