// A file mapped into memory for reading, followed by at least one zero byte. While it is
// mapped, a read of a page that the file no longer covers (another process truncated it) does
// not end the process by SIGBUS: the handler puts zero pages in place of the rest of the file
// and marks the mapping, and the reader then reports that the file shrank.
#pragma once

#include <cstddef>

namespace qev {

struct MappedFile {
    const char* bytes = nullptr;   // size bytes of the file, then zero bytes
    size_t size = 0;
    size_t length = 0;             // of the whole mapping
    int slot = -1;                 // the guard's slot of the mapping
};

// Maps the first `size` bytes of the open file; false, with errno set, when it cannot (the
// caller then reads the file instead).
bool mapFile(int fd, size_t size, MappedFile* file);
// Whether a read of the mapping fell past the end of the file since it was mapped.
bool mappedFileShrank(const MappedFile& file);
// Unmaps the file; an unmapped one does nothing.
void unmapFile(MappedFile* file);

}  // namespace qev
