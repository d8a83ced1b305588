// Utility files as unnamed temporary files: the module writes records, points back to the
// start and reads them again, notes and seeks positions, or empties the file to rewrite it.
// A read that finds fewer bytes than asked for reports the end of the file (0x801).
#include "qev/utilfiles/utilfiles.h"

#include <cstdio>
#include <cstring>
#include <set>

#include <unistd.h>

#include "qev/runtime/runtime.h"

struct UtilFile {
    FILE* stream;
    int32_t recordLength;
    bool writing;
};

namespace qev {

namespace {

constexpr size_t STREAM_BUFFER = 1 << 20;
std::set<UtilFile*> openFiles;

// Switching between reading and writing on one stream needs a seek in between.
void settle(UtilFile* f, bool writing) {
    if (f->writing != writing) {
        std::fseek(f->stream, 0, SEEK_CUR);
        f->writing = writing;
    }
}

int32_t hostXcopen(UtilFile** file, const UtilFileDesc* desc) {
    if (!file) return 1;
    *file = nullptr;
    FILE* stream = std::tmpfile();
    if (!stream) return 2;
    std::setvbuf(stream, nullptr, _IOFBF, STREAM_BUFFER);
    UtilFile* f = new UtilFile{stream, desc ? desc->recordLength : 0, true};
    openFiles.insert(f);
    *file = f;
    return 0;
}

int32_t hostXcwrite(UtilFile* f, const void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    settle(f, true);
    if (length == 0) return 0;
    return std::fwrite(buffer, 1, static_cast<size_t>(length), f->stream) ==
                   static_cast<size_t>(length)
               ? 0
               : 2;
}

uint32_t hostXcread(UtilFile* f, void* buffer, int64_t length) {
    if (!f || length < 0) return 1;
    settle(f, false);
    if (length == 0) return 0;
    size_t got = std::fread(buffer, 1, static_cast<size_t>(length), f->stream);
    return got == static_cast<size_t>(length) ? 0 : HOST_EOF;
}

int32_t hostXcpoint(UtilFile* f, int64_t where) {
    if (!f) return 1;
    if (where == UTIL_POINT_EMPTY) {
        std::fflush(f->stream);
        if (ftruncate(fileno(f->stream), 0) != 0) return 2;
        std::rewind(f->stream);
        f->writing = true;
        return 0;
    }
    if (where == UTIL_POINT_START) {
        std::fflush(f->stream);
        std::rewind(f->stream);
        f->writing = false;
        return 0;
    }
    return 3;
}

int64_t hostXcnote(UtilFile* f) { return f ? static_cast<int64_t>(std::ftell(f->stream)) : -1; }

int32_t hostXcpntd(UtilFile* f, int64_t offset) {
    if (!f || offset < 0) return 1;
    std::fflush(f->stream);
    return std::fseek(f->stream, static_cast<long>(offset), SEEK_SET) == 0 ? 0 : 2;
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
