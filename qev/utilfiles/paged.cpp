// Paged files: a file of pages numbered from 1, all of the size fixed at open, held in an
// unnamed temporary file on disk in the scratch folder (TMPDIR, else /tmp). A page is reached through a buffer locked with xcbgetp
// (read, or new to be filled; reading a page never written also gives an unfilled buffer) and
// given back with xcbwrtp (written) or xcbmlok (unwritten). A file has three buffers (two to
// read, one to write) and as many more as xcbcnob granted; locking more fails.
#include "qev/utilfiles/paged.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <unistd.h>

#include "qev/datasets/store.h"
#include "qev/utilfiles/utilfiles.h"

namespace {

constexpr int32_t DEFAULT_PAGE = 64 * 1024;
constexpr int32_t SMALL_PAGE = 8 * 1024;
constexpr int32_t LARGEST_PAGE = 16 * 1024 * 1024;
constexpr int32_t PAGE_GRAIN = 512;
constexpr int32_t STATUS_BAD_CALL = static_cast<int32_t>(0x8003F810u);
constexpr int32_t STATUS_IO = static_cast<int32_t>(0x8003F811u);
constexpr int32_t STATUS_NO_BUFFER = static_cast<int32_t>(0x8003F812u);

}  // namespace

struct PagedFile {
    FILE* stream;
    int32_t pageSize;
    int32_t buffers;                 // buffers the file may lock at once
    int32_t locked;
    int64_t pages;                   // pages the file holds
    std::vector<char*> spare;        // released buffers kept for reuse
    std::vector<char*> all;          // every buffer the file made, freed at close
};

namespace qev {

namespace {

PagedFileStatistics statistics;
int32_t bufferLimit = 4096;

int32_t hostXcbpgsz(int32_t request) {
    if (request == -2) return DEFAULT_PAGE;
    if (request == -1) return SMALL_PAGE;
    if (request <= 0) return DEFAULT_PAGE;
    int64_t size = (static_cast<int64_t>(request) + PAGE_GRAIN - 1) / PAGE_GRAIN * PAGE_GRAIN;
    return static_cast<int32_t>(std::min<int64_t>(size, LARGEST_PAGE));
}

int32_t hostXcbopen(PagedFile** file, int32_t* pageSize, int32_t) {
    if (!file || !pageSize) return STATUS_BAD_CALL;
    *file = nullptr;
    int32_t size = hostXcbpgsz(*pageSize);
    int fd = openScratchFile();
    FILE* stream = fd >= 0 ? ::fdopen(fd, "w+b") : nullptr;
    if (!stream) {
        std::string reason = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        logHostMessage(HOST_MSG_UTIL_CREATE, {scratchFolder(), reason});
        return STATUS_IO;
    }
    *file = new PagedFile{stream, size, 3, 0, 0, {}, {}};
    *pageSize = size;
    statistics.opened++;
    return 0;
}

char* takeBuffer(PagedFile* f) {
    if (f->locked >= f->buffers) return nullptr;
    char* b;
    if (!f->spare.empty()) {
        b = f->spare.back();
        f->spare.pop_back();
    } else {
        b = static_cast<char*>(std::malloc(static_cast<size_t>(f->pageSize)));
        if (!b) return nullptr;
        f->all.push_back(b);
    }
    f->locked++;
    return b;
}

void giveBack(PagedFile* f, void* buffer) {
    f->spare.push_back(static_cast<char*>(buffer));
    f->locked--;
}

int32_t hostXcbgetp(PagedFile* f, int64_t page, int32_t mode, void** buffer) {
    if (!f || !buffer || page < 1) return STATUS_BAD_CALL;
    *buffer = nullptr;
    char* b = takeBuffer(f);
    if (!b) return STATUS_NO_BUFFER;
    if (mode != PAGE_NEW && page <= f->pages) {
        ssize_t got = ::pread(::fileno(f->stream), b, static_cast<size_t>(f->pageSize),
                              static_cast<off_t>((page - 1) * f->pageSize));
        if (got != f->pageSize) {
            giveBack(f, b);
            return STATUS_IO;
        }
        statistics.pagesRead++;
    }
    *buffer = b;
    return 0;
}

int32_t hostXcbwrtp(PagedFile* f, int64_t page, void* buffer) {
    if (!f || !buffer || page < 1) return STATUS_BAD_CALL;
    ssize_t put = ::pwrite(::fileno(f->stream), buffer, static_cast<size_t>(f->pageSize),
                           static_cast<off_t>((page - 1) * f->pageSize));
    giveBack(f, buffer);
    if (put != f->pageSize) {
        if (put >= 0) errno = ENOSPC;   // a short write: the disk is full
        logHostMessage(HOST_MSG_UTIL_WRITE, {scratchFolder(), std::strerror(errno)});
        return STATUS_IO;
    }
    f->pages = std::max(f->pages, page);
    statistics.pagesWritten++;
    statistics.highestPage = std::max(statistics.highestPage, page);
    return 0;
}

int32_t hostXcbmlok(PagedFile* f, int64_t, void* buffer) {
    if (!f) return STATUS_BAD_CALL;
    if (buffer) giveBack(f, buffer);
    return 0;
}

int32_t hostXcbcnob(PagedFile* f, int32_t, int32_t* count, int32_t) {
    if (!f || !count || *count < 0) return STATUS_BAD_CALL;
    int32_t granted = std::min(*count, bufferLimit);
    f->buffers = 3 + granted;
    bool fewer = granted < *count;
    *count = granted;
    return fewer ? static_cast<int32_t>(PAGE_FEWER_BUFFERS) : 0;
}

int32_t hostXcbclos(PagedFile* f) {
    if (!f) return STATUS_BAD_CALL;
    for (char* b : f->all) std::free(b);
    std::fclose(f->stream);
    delete f;
    return 0;
}

}  // namespace

const PagedFileStatistics& pagedFileStatistics() { return statistics; }

void setPagedFileBufferLimit(int32_t extraBuffers) { bufferLimit = std::max(0, extraBuffers); }

void fillPagedFiles(HostVector& v) {
    v.xcbpgsz = hostXcbpgsz;
    v.xcbopen = hostXcbopen;
    v.xcbgetp = hostXcbgetp;
    v.xcbwrtp = hostXcbwrtp;
    v.xcbmlok = hostXcbmlok;
    v.xcbcnob = hostXcbcnob;
    v.xcbclos = hostXcbclos;
}

}  // namespace qev
