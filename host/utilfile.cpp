// Utility-file calls whose failure ends the run.
#include "host/hostcalls.h"

namespace {

constexpr int32_t EXIT_UTIL_FILE = 1008;   // the data-set exit code

}  // namespace

void xcfailed() { xexit(EXIT_UTIL_FILE); }

void xcwriteAll(UtilFile* file, const void* buffer, int64_t length) {
    if (xcwrite(file, buffer, length) != 0) xcfailed();
}

uint32_t xcreadAll(UtilFile* file, void* buffer, int64_t length) {
    uint32_t rc = xcread(file, buffer, length);
    if (rc != 0 && (rc & HOST_EOF_MASK) != HOST_EOF) xcfailed();
    return rc;
}
