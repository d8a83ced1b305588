// Paged files: numbered pages of one size in a temporary file on disk, read and written through
// a limited number of page buffers.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

namespace qev {

void fillPagedFiles(HostVector& v);

// Counters over the process; tests read them.
struct PagedFileStatistics {
    int64_t opened;
    int64_t pagesWritten;
    int64_t pagesRead;
    int64_t highestPage;     // the highest page number written to any file
};
const PagedFileStatistics& pagedFileStatistics();

// Test aid: the most extra buffers xcbcnob grants a file (default 4096).
void setPagedFileBufferLimit(int32_t extraBuffers);

}  // namespace qev
