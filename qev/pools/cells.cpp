// Cell pools. wmrpcf makes an arena (within the run's memory limit) and carves the initial
// cells at once, so that a pool that cannot hold them is refused at creation; wmrpc hands out
// the next cell, carving an extension of that many cells when the current block is used up;
// wmrpcd frees the arena with every cell.
#include "qev/pools/cells.h"

#include <cstddef>

#include "qev/pools/pools.h"

struct CellPool {
    AllocatorObject* arena;
    size_t cellSize;
    size_t extension;
    char* next;
    size_t left;         // cells left in the current block
};

namespace qev {

namespace {

constexpr int32_t CELL_BAD_CALL = -1;
constexpr int32_t CELL_NO_MEMORY = -2;

bool carve(CellPool* p, size_t cells) {
    void* block = p->arena->allocate(p->arena, cells * p->cellSize, 0);
    if (!block) return false;
    p->next = static_cast<char*>(block);
    p->left = cells;
    return true;
}

int32_t hostWmrpcf(CellPool** pool, int32_t cellSize, int32_t initialCells, int32_t extensionCells,
                   int32_t) {
    if (!pool) return CELL_BAD_CALL;
    *pool = nullptr;
    if (cellSize <= 0 || initialCells <= 0) return CELL_BAD_CALL;
    AllocatorObject* arena = createPool(0);
    if (!arena) return CELL_NO_MEMORY;
    size_t size = (static_cast<size_t>(cellSize) + 15) & ~size_t(15);
    CellPool* p = new CellPool{arena, size, static_cast<size_t>(extensionCells > 0 ? extensionCells : 1),
                               nullptr, 0};
    if (!carve(p, static_cast<size_t>(initialCells))) {
        deletePool(arena);
        delete p;
        return CELL_NO_MEMORY;
    }
    *pool = p;
    return 0;
}

int32_t hostWmrpc(CellPool* p, void** cell) {
    if (!p || !cell) return CELL_BAD_CALL;
    *cell = nullptr;
    if (p->left == 0 && !carve(p, p->extension)) return CELL_NO_MEMORY;
    *cell = p->next;
    p->next += p->cellSize;
    p->left--;
    return 0;
}

void hostWmrpcd(CellPool* p) {
    if (!p) return;
    deletePool(p->arena);
    delete p;
}

}  // namespace

void fillCellPools(HostVector& v) {
    v.wmrpcf = hostWmrpcf;
    v.wmrpc = hostWmrpc;
    v.wmrpcd = hostWmrpcd;
}

}  // namespace qev
