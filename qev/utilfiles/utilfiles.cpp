// Utility files as unnamed temporary files on disk: the module writes records, points back to
// the start and reads them again, notes and seeks positions, or empties the file to rewrite
// it. A read that finds fewer bytes than asked for reports the end of the file (0x801).
//
// The file keeps its own end: emptying it moves the end back to 0 without truncating, since a
// truncated file that is then closed makes the file system write all of it out first. Bytes
// past the end are never read, and a write that starts past the end fills the gap with zeros.
#include "qev/utilfiles/utilfiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

#include "qev/runtime/runtime.h"

struct UtilFile {
    FILE* stream;
    int32_t recordLength;
    bool writing;          // the stream's last operation was a write
    int64_t position;      // where the next read or write starts
    int64_t end;           // the file's logical size
};

namespace qev {

namespace {

constexpr size_t STREAM_BUFFER = size_t{1} << 20;
std::set<UtilFile*> openFiles;

bool seekTo(UtilFile* f, int64_t at, bool writing) {
    // A switch between reading and writing needs a seek in between; so does a move.
    if (f->writing != writing || ftello(f->stream) != at) {
        if (fseeko(f->stream, at, SEEK_SET) != 0) return false;
        f->writing = writing;
    }
    return true;
}

int32_t hostXcopen(UtilFile** file, const UtilFileDesc* desc) {
    if (!file) return 1;
    *file = nullptr;
    FILE* stream = std::tmpfile();
    if (!stream) return 2;
    std::setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER);
    UtilFile* f = new UtilFile{stream, desc ? desc->recordLength : 0, true, 0, 0};
    openFiles.insert(f);
    *file = f;
    return 0;
}

int32_t hostXcwrite(UtilFile* f, const void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    if (length == 0) return 0;
    if (f->position > f->end) {
        static const char zeros[4096] = {};
        if (!seekTo(f, f->end, true)) return 2;
        for (int64_t gap = f->position - f->end; gap > 0;) {
            size_t n = static_cast<size_t>(std::min<int64_t>(gap, sizeof zeros));
            if (std::fwrite(zeros, 1, n, f->stream) != n) return 2;
            gap -= static_cast<int64_t>(n);
        }
    } else if (!seekTo(f, f->position, true)) {
        return 2;
    }
    if (std::fwrite(buffer, 1, static_cast<size_t>(length), f->stream) != static_cast<size_t>(length))
        return 2;
    f->position += length;
    f->end = std::max(f->end, f->position);
    return 0;
}

uint32_t hostXcread(UtilFile* f, void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    if (length == 0) return 0;
    int64_t available = std::max<int64_t>(0, f->end - f->position);
    int64_t want = std::min(length, available);
    if (want > 0) {
        if (!seekTo(f, f->position, false)) return HOST_EOF;
        size_t got = std::fread(buffer, 1, static_cast<size_t>(want), f->stream);
        f->position += static_cast<int64_t>(got);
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
    std::fclose(f->stream);
    openFiles.erase(f);
    delete f;
    return 0;
}

}  // namespace

void closeRunUtilFiles() {
    while (!openFiles.empty()) hostXcclose(*openFiles.begin());
}

int64_t openUtilFileCount() { return static_cast<int64_t>(openFiles.size()); }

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
