// Utility files: the module writes records, points back to the start and reads them again,
// notes and seeks positions, or empties the file to rewrite it. A file lives in memory, in
// blocks of its own, while the run's utility files together stay within a memory budget; a
// write that would pass the budget moves the file to an unnamed temporary file on disk, where
// it stays. A read that finds fewer bytes than asked for reports the end of the file (0x801).
#include "qev/utilfiles/utilfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <vector>

#include <unistd.h>

#include "qev/options/options.h"
#include "qev/runtime/runtime.h"

namespace {

constexpr size_t BLOCK_BYTES = size_t{4} << 20;
using Block = std::unique_ptr<char[]>;

// Null when there is no memory for it.
Block newBlock() { return Block(new (std::nothrow) char[BLOCK_BYTES]); }

}  // namespace

struct UtilFile {
    FILE* stream;                // null while the file is in memory
    int32_t recordLength;
    bool writing;
    std::vector<Block> blocks;   // in memory: bytes [k × BLOCK_BYTES, ...)
    int64_t size;                // in memory: bytes held
    int64_t position;            // in memory: where the next read or write starts
};

namespace qev {

namespace {

constexpr size_t STREAM_BUFFER = 1 << 20;
std::set<UtilFile*> openFiles;
int64_t bytesInMemory = 0;       // blocks of every open file
int64_t budgetOverride = -1;     // set by tests; -1: the default budget

// The bytes the run's utility files may hold in memory: an eighth of the physical memory,
// none when MEMSIZE limits the run's memory.
int64_t memoryBudget() {
    if (budgetOverride >= 0) return budgetOverride;
    std::string limit = systemOption("MEMSIZE");
    if (!limit.empty() && std::strtoll(limit.c_str(), nullptr, 10) != 0) return 0;
    long pages = ::sysconf(_SC_PHYS_PAGES), pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<int64_t>(pages) * pageSize / 8;
}

void freeBlocks(UtilFile* f) {
    bytesInMemory -= static_cast<int64_t>(f->blocks.size() * BLOCK_BYTES);
    f->blocks.clear();
}

// Moves an in-memory file to a temporary file on disk at the same position; false when no
// temporary file can be made or written.
bool moveToDisk(UtilFile* f) {
    FILE* stream = std::tmpfile();
    if (!stream) return false;
    std::setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER);
    for (int64_t at = 0; at < f->size; at += static_cast<int64_t>(BLOCK_BYTES)) {
        size_t n = static_cast<size_t>(std::min<int64_t>(f->size - at, static_cast<int64_t>(BLOCK_BYTES)));
        if (std::fwrite(f->blocks[static_cast<size_t>(at) / BLOCK_BYTES].get(), 1, n, stream) != n) {
            std::fclose(stream);
            return false;
        }
    }
    if (std::fflush(stream) != 0 || std::fseek(stream, static_cast<long>(f->position), SEEK_SET) != 0) {
        std::fclose(stream);
        return false;
    }
    freeBlocks(f);
    f->stream = stream;
    f->writing = true;
    return true;
}

// Makes room in memory for bytes [0, end); false when that would pass the budget or no
// memory is left.
bool reserve(UtilFile* f, int64_t end) {
    size_t needed = (static_cast<size_t>(end) + BLOCK_BYTES - 1) / BLOCK_BYTES;
    if (needed <= f->blocks.size()) return true;
    int64_t more = static_cast<int64_t>((needed - f->blocks.size()) * BLOCK_BYTES);
    if (bytesInMemory + more > memoryBudget()) return false;
    while (f->blocks.size() < needed) {
        Block b = newBlock();
        if (!b) return false;
        f->blocks.push_back(std::move(b));
        bytesInMemory += static_cast<int64_t>(BLOCK_BYTES);
    }
    return true;
}

// Copies between the in-memory file at `at` and the buffer, block by block.
void copyBytes(UtilFile* f, int64_t at, char* buffer, size_t length, bool toFile) {
    while (length > 0) {
        size_t block = static_cast<size_t>(at) / BLOCK_BYTES, within = static_cast<size_t>(at) % BLOCK_BYTES;
        size_t n = std::min(length, BLOCK_BYTES - within);
        char* bytes = f->blocks[block].get() + within;
        if (toFile) std::memcpy(bytes, buffer, n);
        else std::memcpy(buffer, bytes, n);
        at += static_cast<int64_t>(n);
        buffer += n;
        length -= n;
    }
}

// Switching between reading and writing on one stream needs a seek in between.
void settle(UtilFile* f, bool writing) {
    if (f->stream && f->writing != writing) std::fseek(f->stream, 0, SEEK_CUR);
    f->writing = writing;
}

int32_t hostXcopen(UtilFile** file, const UtilFileDesc* desc) {
    if (!file) return 1;
    *file = nullptr;
    UtilFile* f = new UtilFile{nullptr, desc ? desc->recordLength : 0, true, {}, 0, 0};
    if (memoryBudget() <= 0 && !moveToDisk(f)) {
        delete f;
        return 2;
    }
    openFiles.insert(f);
    *file = f;
    return 0;
}

int32_t hostXcwrite(UtilFile* f, const void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    settle(f, true);
    if (length == 0) return 0;
    if (!f->stream) {
        int64_t end = f->position + length;
        if (reserve(f, end)) {
            if (f->position > f->size) {
                // A write past the end leaves zero bytes between, as a file does.
                std::vector<char> zeros(static_cast<size_t>(f->position - f->size), 0);
                copyBytes(f, f->size, zeros.data(), zeros.size(), true);
            }
            copyBytes(f, f->position, static_cast<char*>(const_cast<void*>(buffer)), static_cast<size_t>(length), true);
            f->position = end;
            f->size = std::max(f->size, end);
            return 0;
        }
        if (!moveToDisk(f)) return 2;
    }
    return std::fwrite(buffer, 1, static_cast<size_t>(length), f->stream) ==
                   static_cast<size_t>(length)
               ? 0
               : 2;
}

uint32_t hostXcread(UtilFile* f, void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    settle(f, false);
    if (length == 0) return 0;
    if (!f->stream) {
        int64_t got = std::clamp<int64_t>(f->size - f->position, 0, length);
        copyBytes(f, f->position, static_cast<char*>(buffer), static_cast<size_t>(got), false);
        f->position += got;
        return got == length ? 0 : HOST_EOF;
    }
    size_t got = std::fread(buffer, 1, static_cast<size_t>(length), f->stream);
    return got == static_cast<size_t>(length) ? 0 : HOST_EOF;
}

int32_t hostXcpoint(UtilFile* f, int64_t where) {
    if (!f) return 1;
    if (where == UTIL_POINT_EMPTY) {
        if (!f->stream) {
            f->size = f->position = 0;
            f->writing = true;
            return 0;
        }
        std::fflush(f->stream);
        if (ftruncate(fileno(f->stream), 0) != 0) return 2;
        std::rewind(f->stream);
        f->writing = true;
        return 0;
    }
    if (where == UTIL_POINT_START) {
        f->writing = false;
        if (!f->stream) {
            f->position = 0;
            return 0;
        }
        std::fflush(f->stream);
        std::rewind(f->stream);
        return 0;
    }
    return 3;
}

int64_t hostXcnote(UtilFile* f) {
    if (!f) return -1;
    return f->stream ? static_cast<int64_t>(std::ftell(f->stream)) : f->position;
}

int32_t hostXcpntd(UtilFile* f, int64_t offset) {
    if (!f || offset < 0) return 1;
    if (!f->stream) {
        f->position = offset;
        return 0;
    }
    std::fflush(f->stream);
    return std::fseek(f->stream, static_cast<long>(offset), SEEK_SET) == 0 ? 0 : 2;
}

int32_t hostXcclose(UtilFile* f) {
    if (!f || !openFiles.count(f)) return 1;
    if (f->stream) std::fclose(f->stream);
    freeBlocks(f);
    openFiles.erase(f);
    delete f;
    return 0;
}

}  // namespace

void closeRunUtilFiles() {
    while (!openFiles.empty()) hostXcclose(*openFiles.begin());
}

int64_t openUtilFileCount() { return static_cast<int64_t>(openFiles.size()); }

void setUtilFileMemoryBudget(int64_t bytes) { budgetOverride = bytes; }

void fillUtilFiles(HostVector& v) {
    v.xcopen = hostXcopen;
    v.xcwrite = hostXcwrite;
    v.xcread = hostXcread;
    v.xcpoint = hostXcpoint;
    v.xcnote = hostXcnote;
    v.xcpntd = hostXcpntd;
    v.xcclose = hostXcclose;
}

}  // namespace qev
