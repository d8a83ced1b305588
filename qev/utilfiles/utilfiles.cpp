// Utility files: the module writes records, points back to the start and reads them again,
// notes and seeks positions, or empties the file to rewrite it. A read that finds fewer bytes
// than asked for reports the end of the file (0x801).
//
// A file is held in memory, in one mapping of consecutive bytes counted against the limit in
// chunks of fixed size, while the bytes held by all utility files stay within the limit
// UTILMEM=. The mapping grows without copying (the system moves its pages), so the bytes of a
// file in memory can be handed out where they lie. The write that would pass the limit moves the file to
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
#include <mutex>
#include <set>
#include <string>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "qev/datasets/store.h"
#include "qev/options/options.h"
#include "qev/pools/pools.h"
#include "qev/runtime/runtime.h"

struct UtilFile {
    char* bytes;                 // in memory: the file's bytes; null before the first write
    int64_t mapped;              // bytes of address space the mapping spans
    int64_t held;                // of which counted against the limit: whole chunks
    FILE* stream;                // on disk once spilled; null while in memory
    char* streamBuffer;          // the stream's buffer, STREAM_BUFFER bytes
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
int64_t heldBytes = 0;           // held bytes of every file in memory
std::mutex positionedReads;      // what positioned reads from several threads do in turn

int64_t chunkCount(int64_t bytes) { return (bytes + CHUNK_BYTES - 1) / CHUNK_BYTES; }

void logFailure(int message) {
    std::string reason = std::strerror(errno);
    logHostMessage(message, {scratchFolder(), reason});
}

void freeChunks(UtilFile* f) {
    if (f->bytes) ::munmap(f->bytes, static_cast<size_t>(f->mapped));
    heldBytes -= f->held;
    f->bytes = nullptr;
    f->mapped = f->held = 0;
}

// Widens the mapping to at least `bytes`, doubling it so that a growing file is moved rarely;
// pages that are never written take no memory.
bool growMapping(UtilFile* f, int64_t bytes) {
    size_t size = static_cast<size_t>(std::max(bytes, 2 * f->mapped));
    void* at = f->bytes ? ::mremap(f->bytes, static_cast<size_t>(f->mapped), size, MREMAP_MAYMOVE)
                        : ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return false;
    f->bytes = static_cast<char*>(at);
    f->mapped = static_cast<int64_t>(size);
    adviseHugePages(f->bytes, size);
    return true;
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
    // The stream takes a buffer it is given; asked only for a size, it keeps a small one.
    char* buffer = new char[STREAM_BUFFER];
    std::setvbuf(stream, buffer, _IOFBF, STREAM_BUFFER);
    // What is held goes out in pieces of the buffer's size: one write of all of it is slower.
    for (size_t at = 0, n = static_cast<size_t>(f->end); at < n; at += STREAM_BUFFER) {
        size_t piece = std::min(STREAM_BUFFER, n - at);
        if (std::fwrite(f->bytes + at, 1, piece, stream) != piece) {
            logFailure(HOST_MSG_UTIL_WRITE);
            std::fclose(stream);
            delete[] buffer;
            return false;
        }
    }
    freeChunks(f);
    f->stream = stream;
    f->streamBuffer = buffer;
    f->writing = true;
    f->streamAt = f->end;
    return true;
}

// Makes room in memory for the bytes up to `upTo`: false when the limit does not allow it.
bool reserveChunks(UtilFile* f, int64_t upTo) {
    int64_t want = chunkCount(upTo) * CHUNK_BYTES;
    if (want <= f->held) return true;
    if (heldBytes + want - f->held > utilityMemoryLimit()) return false;
    if (want > f->mapped && !growMapping(f, want)) return false;
    heldBytes += want - f->held;
    f->held = want;
    return true;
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

// A stream is used by one thread at a time (positioned reads do not use it), so it is not
// locked for each record.
bool writeStream(UtilFile* f, const void* buffer, size_t n) {
    if (::fwrite_unlocked(buffer, 1, n, f->stream) != n) {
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
    UtilFile* f = new UtilFile{nullptr, 0, 0, nullptr, nullptr, desc ? desc->recordLength : 0, true, 0, 0, 0};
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
        if (f->position > f->end) std::memset(f->bytes + f->end, 0, static_cast<size_t>(f->position - f->end));
        std::memcpy(f->bytes + f->position, buffer, static_cast<size_t>(length));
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
        std::memcpy(buffer, f->bytes + f->position, static_cast<size_t>(want));
        f->position += want;
    } else if (want > 0) {
        if (!seekTo(f, f->position, false)) return static_cast<uint32_t>(STATUS_UTIL_IO);
        size_t got = ::fread_unlocked(buffer, 1, static_cast<size_t>(want), f->stream);
        f->position += static_cast<int64_t>(got);
        f->streamAt += static_cast<int64_t>(got);
        if (static_cast<int64_t>(got) != want) {
            // A short read is the end of the file unless the stream reports an error, which
            // must not pass for the end of the records.
            if (std::ferror(f->stream)) {
                logFailure(HOST_MSG_UTIL_READ);
                return static_cast<uint32_t>(STATUS_UTIL_IO);
            }
            return HOST_EOF;
        }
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

// A switch from writing to reading flushes the stream once, in turn with the other threads;
// the reads themselves run side by side, since a positioned read moves no shared position.
int64_t hostXcreadat(UtilFile* f, int64_t offset, void* buffer, int64_t length) {
    if (!f || offset < 0 || length < 0) return -1;
    int64_t want = std::clamp<int64_t>(f->end - offset, 0, length);
    if (want == 0) return 0;
    if (!f->stream) {
        std::memcpy(buffer, f->bytes + offset, static_cast<size_t>(want));
        return want;
    }
    {
        std::lock_guard<std::mutex> turn(positionedReads);
        if (f->writing) {
            if (std::fflush(f->stream) != 0) {
                logFailure(HOST_MSG_UTIL_WRITE);
                return -1;
            }
            f->writing = false;
        }
    }
    int fd = ::fileno(f->stream);
    for (int64_t got = 0; got < want;) {
        ssize_t r = ::pread(fd, static_cast<char*>(buffer) + got, static_cast<size_t>(want - got),
                            static_cast<off_t>(offset + got));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            std::lock_guard<std::mutex> turn(positionedReads);
            if (r == 0) errno = EIO;   // shorter than its own end: the file was cut from outside
            logFailure(HOST_MSG_UTIL_READ);
            return -1;
        }
        got += r;
    }
    return want;
}

const void* hostXcview(UtilFile* f, int64_t offset, int64_t length) {
    if (!f || f->stream || !f->bytes || offset < 0 || length < 0 || offset > f->end - length) return nullptr;
    return f->bytes + offset;
}

void* hostXcreserve(UtilFile* f, int64_t length) {
    if (!f || f->stream || length < 0) return nullptr;
    int64_t upTo = f->position + length;
    if (!reserveChunks(f, upTo)) return nullptr;
    if (f->position > f->end) std::memset(f->bytes + f->end, 0, static_cast<size_t>(f->position - f->end));
    char* at = f->bytes + f->position;
    f->position = upTo;
    f->end = std::max(f->end, f->position);
    return at;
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
    delete[] f->streamBuffer;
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
    v.xcview = hostXcview;
    v.xcreserve = hostXcreserve;
    v.xcreadat = hostXcreadat;
}

}  // namespace qev
