// Utility files: the module writes records, points back to the start and reads them again,
// notes and seeks positions, or empties the file to rewrite it. A read that finds fewer bytes
// than asked for reports the end of the file (0x801).
//
// A file is held in memory, in chunks of fixed size, while the bytes held by all utility
// files stay within the limit UTILMEM=; the write that would pass the limit moves the file to
// an unnamed temporary file in the scratch folder (TMPDIR, else /tmp), where it stays. A file
// that cannot be created or written there is logged with the folder and the system's reason,
// and the call fails with STATUS_UTIL_IO.
//
// The file keeps its own end: emptying it moves the end back to 0 without truncating, since a
// truncated file that is then closed makes the file system write all of it out first. Bytes
// past the end are never read, and a write that starts past the end fills the gap with zeros.
#include "qev/utilfiles/utilfiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "qev/datasets/store.h"
#include "qev/options/options.h"
#include "qev/pools/pools.h"
#include "qev/runtime/runtime.h"

struct UtilFile {
    std::vector<char*> chunks;   // in memory: the bytes, CHUNK_BYTES a chunk
    FILE* stream;                // on disk once spilled; null while in memory
    int32_t recordLength;
    bool writing;                // the stream's last operation was a write
    int64_t streamAt;            // where the stream stands
    int64_t position;            // where the next read or write starts
    int64_t end;                 // the file's logical size
};

namespace qev {

namespace {

constexpr int64_t CHUNK_BYTES = int64_t{4} << 20;
constexpr size_t STREAM_BUFFER = size_t{1} << 20;

std::set<UtilFile*> openFiles;
int64_t heldBytes = 0;           // chunk bytes of every file in memory

int64_t chunkCount(int64_t bytes) { return (bytes + CHUNK_BYTES - 1) / CHUNK_BYTES; }

void logFailure(int message) {
    std::string reason = std::strerror(errno);
    logHostMessage(message, {scratchFolder(), reason});
}

void freeChunks(UtilFile* f) {
    for (char* c : f->chunks) std::free(c);
    heldBytes -= static_cast<int64_t>(f->chunks.size()) * CHUNK_BYTES;
    f->chunks.clear();
}

// Moves a file held in memory to a temporary file on disk.
bool spill(UtilFile* f) {
    int fd = openScratchFile();
    if (fd < 0) {
        logFailure(HOST_MSG_UTIL_CREATE);
        return false;
    }
    FILE* stream = ::fdopen(fd, "w+b");
    if (!stream) {
        logFailure(HOST_MSG_UTIL_CREATE);
        ::close(fd);
        return false;
    }
    std::setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER);
    for (int64_t at = 0; at < f->end; at += CHUNK_BYTES) {
        size_t n = static_cast<size_t>(std::min(CHUNK_BYTES, f->end - at));
        if (std::fwrite(f->chunks[static_cast<size_t>(at / CHUNK_BYTES)], 1, n, stream) != n) {
            logFailure(HOST_MSG_UTIL_WRITE);
            std::fclose(stream);
            return false;
        }
    }
    freeChunks(f);
    f->stream = stream;
    f->writing = true;
    f->streamAt = f->end;
    return true;
}

// Makes room in memory for the bytes up to `upTo`: false when the limit does not allow it.
bool reserveChunks(UtilFile* f, int64_t upTo) {
    size_t want = static_cast<size_t>(chunkCount(upTo));
    if (want <= f->chunks.size()) return true;
    int64_t more = static_cast<int64_t>(want - f->chunks.size()) * CHUNK_BYTES;
    if (heldBytes + more > utilityMemoryLimit()) return false;
    while (f->chunks.size() < want) {
        char* c = static_cast<char*>(std::aligned_alloc(size_t{2} << 20, static_cast<size_t>(CHUNK_BYTES)));
        if (!c) return false;
        adviseHugePages(c, static_cast<size_t>(CHUNK_BYTES));
        f->chunks.push_back(c);
        heldBytes += CHUNK_BYTES;
    }
    return true;
}

// Copies between the chunks and a buffer: to the chunks when `in`, else from them.
void copyChunks(UtilFile* f, int64_t at, char* buffer, int64_t length, bool in) {
    while (length > 0) {
        char* chunk = f->chunks[static_cast<size_t>(at / CHUNK_BYTES)];
        int64_t within = at % CHUNK_BYTES;
        int64_t n = std::min(length, CHUNK_BYTES - within);
        if (in) std::memcpy(chunk + within, buffer, static_cast<size_t>(n));
        else std::memcpy(buffer, chunk + within, static_cast<size_t>(n));
        at += n;
        buffer += n;
        length -= n;
    }
}

void zeroChunks(UtilFile* f, int64_t at, int64_t length) {
    while (length > 0) {
        int64_t within = at % CHUNK_BYTES;
        int64_t n = std::min(length, CHUNK_BYTES - within);
        std::memset(f->chunks[static_cast<size_t>(at / CHUNK_BYTES)] + within, 0, static_cast<size_t>(n));
        at += n;
        length -= n;
    }
}

bool seekTo(UtilFile* f, int64_t at, bool writing) {
    // A switch between reading and writing needs a seek in between; so does a move. A switch
    // from writing flushes what the stream holds, which is where a full disk shows.
    if (f->writing != writing || f->streamAt != at) {
        if (f->writing && std::fflush(f->stream) != 0) {
            logFailure(HOST_MSG_UTIL_WRITE);
            return false;
        }
        if (fseeko(f->stream, at, SEEK_SET) != 0) return false;
        f->writing = writing;
        f->streamAt = at;
    }
    return true;
}

bool writeStream(UtilFile* f, const void* buffer, size_t n) {
    if (std::fwrite(buffer, 1, n, f->stream) != n) {
        logFailure(HOST_MSG_UTIL_WRITE);
        return false;
    }
    f->streamAt += static_cast<int64_t>(n);
    return true;
}

int32_t writeOnDisk(UtilFile* f, const void* buffer, int64_t length) {
    if (f->position > f->end) {
        static const char zeros[4096] = {};
        if (!seekTo(f, f->end, true)) return STATUS_UTIL_IO;
        for (int64_t gap = f->position - f->end; gap > 0;) {
            size_t n = static_cast<size_t>(std::min<int64_t>(gap, sizeof zeros));
            if (!writeStream(f, zeros, n)) return STATUS_UTIL_IO;
            gap -= static_cast<int64_t>(n);
        }
    } else if (!seekTo(f, f->position, true)) {
        return STATUS_UTIL_IO;
    }
    if (!writeStream(f, buffer, static_cast<size_t>(length))) return STATUS_UTIL_IO;
    return 0;
}

int32_t hostXcopen(UtilFile** file, const UtilFileDesc* desc) {
    if (!file) return 1;
    *file = nullptr;
    UtilFile* f = new UtilFile{{}, nullptr, desc ? desc->recordLength : 0, true, 0, 0, 0};
    openFiles.insert(f);
    *file = f;
    return 0;
}

int32_t hostXcwrite(UtilFile* f, const void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    if (length == 0) return 0;
    int64_t upTo = f->position + length;
    if (!f->stream && !reserveChunks(f, upTo) && !spill(f)) return STATUS_UTIL_IO;
    if (f->stream) {
        if (int32_t rc = writeOnDisk(f, buffer, length); rc != 0) return rc;
    } else {
        if (f->position > f->end) zeroChunks(f, f->end, f->position - f->end);
        copyChunks(f, f->position, static_cast<char*>(const_cast<void*>(buffer)), length, true);
    }
    f->position = upTo;
    f->end = std::max(f->end, f->position);
    return 0;
}

uint32_t hostXcread(UtilFile* f, void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    if (length == 0) return 0;
    int64_t available = std::max<int64_t>(0, f->end - f->position);
    int64_t want = std::min(length, available);
    if (want > 0 && !f->stream) {
        copyChunks(f, f->position, static_cast<char*>(buffer), want, false);
        f->position += want;
    } else if (want > 0) {
        if (!seekTo(f, f->position, false)) return static_cast<uint32_t>(STATUS_UTIL_IO);
        size_t got = std::fread(buffer, 1, static_cast<size_t>(want), f->stream);
        f->position += static_cast<int64_t>(got);
        f->streamAt += static_cast<int64_t>(got);
        if (static_cast<int64_t>(got) != want) return HOST_EOF;
    }
    return want == length ? 0 : HOST_EOF;
}

int32_t hostXcpoint(UtilFile* f, int64_t where) {
    if (!f) return 1;
    if (where == UTIL_POINT_EMPTY) {
        f->end = 0;
        f->position = 0;
        return 0;
    }
    if (where == UTIL_POINT_START) {
        f->position = 0;
        return 0;
    }
    return 3;
}

int64_t hostXcnote(UtilFile* f) { return f ? f->position : -1; }

int32_t hostXcpntd(UtilFile* f, int64_t offset) {
    if (!f || offset < 0) return 1;
    f->position = offset;
    return 0;
}

int32_t hostXcclose(UtilFile* f) {
    if (!f || !openFiles.count(f)) return 1;
    freeChunks(f);
    if (f->stream) std::fclose(f->stream);
    openFiles.erase(f);
    delete f;
    return 0;
}

}  // namespace

std::string scratchFolder() {
    const char* dir = std::getenv("TMPDIR");
    return dir && *dir ? dir : "/tmp";
}

int openScratchFile() {
    std::string folder = scratchFolder();
#ifdef O_TMPFILE
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0) return fd;
    if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return -1;
#endif
    std::string path = folder + "/qev-util-XXXXXX";
    int made = ::mkostemp(path.data(), O_CLOEXEC);
    if (made >= 0) ::unlink(path.c_str());
    return made;
}

void closeRunUtilFiles() {
    while (!openFiles.empty()) hostXcclose(*openFiles.begin());
}

int64_t openUtilFileCount() { return static_cast<int64_t>(openFiles.size()); }

int64_t utilFileBytesInMemory() { return heldBytes; }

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
