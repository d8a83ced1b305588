// Allocation for the design library: counted blocks from a host pool, their byte counts
// computed in size_t, a failure reported by the host and ending the run as out of memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/qevhost.h"

// count * size bytes (zero-filled) from the pool; never returns null.
void* levAlloc(AllocatorObject* pool, size_t count, size_t size);

// `count` zero-filled objects of type T from the pool; never returns null.
template <typename T>
T* levNew(AllocatorObject* pool, size_t count) {
    return static_cast<T*>(levAlloc(pool, count, sizeof(T)));
}

// A private pool of the design library (zero-filled blocks); never returns null.
AllocatorObject* levPool();
