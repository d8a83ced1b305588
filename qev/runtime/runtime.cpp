// The global control block, the task block and the vector of host routines.
#include "qev/runtime/runtime.h"

#include <cstring>
#include <limits>

#include "qev/datasets/datasets.h"
#include "qev/datasets/output_routines.h"
#include "qev/messages/messages.h"
#include "qev/pools/pools.h"
#include "qev/utilfiles/utilfiles.h"
#include "qev/output/output.h"
#include "qev/print/numberformat.h"
#include "qev/print/lineprinter.h"
#include "qev/syntax/syntax.h"
#include "qev/catalog/catalog.h"
#include "qev/polling/polling.h"
#include "qev/pools/cells.h"
#include "qev/sort/hostsort.h"
#include "qev/utilfiles/paged.h"

namespace qev {

namespace {

// Static tables and blocks are filled once, on the first call of hostGlobal, and the module
// reaches them through the pointers in the global block. beginRun and endRun change only what
// belongs to a single run: the pools, the default input and the procedure slot. Missing values are
// recognized by their bit pattern, so they are made and tested by copying bits, not by comparing
// numbers.
struct Tables {
    unsigned char identity[256];
    unsigned char lower[256];
    unsigned char upper[256];
    const unsigned char* list[XLT_COUNT];
};

// The host missing value: a NaN whose first 16 bits are all ones, kind byte 0.
double makeMissing() {
    uint64_t bits = 0xFFFF000000000000ull;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

double specials[SPECIAL_COUNT];
Tables tables;
HostVector vector;
TaskBlock task;
int taskHandleWord;
int processWord;
HostGlobal global;
// Becomes true only at the end of build, so the fill routines must not call hostGlobal, which
// would start the build again.
bool built = false;

void build() {
    // Every entry starts as missing, so an index that gets no value of its own below reads as
    // missing.
    for (int i = 0; i < SPECIAL_COUNT; i++) specials[i] = makeMissing();
    specials[SPECIAL_MISSING] = makeMissing();
    uint64_t blankBits = 0xFFFF200000000000ull;  // a missing value of its own kind
    // The first 16 bits are still all ones, so isMissing accepts this value too; only the kind
    // byte, 0x20, differs.
    std::memcpy(&specials[SPECIAL_BLANK], &blankBits, sizeof(double));
    // The standardized-estimate cell of intercept rows (special 95) is shown blank.
    specials[95] = specials[SPECIAL_BLANK];
    specials[SPECIAL_LARGEST] = std::numeric_limits<double>::max();
    // The largest negative finite number, not an infinity, so it still passes a test for finite
    // values.
    specials[SPECIAL_LOWER_INF] = -std::numeric_limits<double>::max();

    for (int c = 0; c < 256; c++) {
        tables.identity[c] = static_cast<unsigned char>(c);
        // Only the ASCII letters change; other bytes, including those above 127, map to
        // themselves.
        tables.lower[c] = static_cast<unsigned char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c);
        tables.upper[c] = static_cast<unsigned char>((c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c);
    }
    tables.list[XLT_IDENTITY] = tables.identity;
    tables.list[XLT_LOWER] = tables.lower;
    tables.list[XLT_UPPER] = tables.upper;
    tables.list[XLT_EBCDIC_FREE_1] = tables.identity;
    tables.list[XLT_EBCDIC_FREE_2] = tables.identity;

    // Must come before the fill calls. A routine that none of them sets stays null.
    std::memset(&vector, 0, sizeof vector);
    vector.routineCount = HOST_VECTOR_ROUTINES;
    fillConnection(vector);
    fillMessages(vector);
    fillPrint(vector);
    fillPools(vector);
    fillOptions(vector);
    fillDataSets(vector);
    fillOutputRoutines(vector);
    fillUtilFiles(vector);
    fillOutput(vector);
    fillVectorArithmetic(vector);
    fillBytes(vector);
    fillSyntax(vector);
    fillNumberFormat(vector);
    fillHostSort(vector);
    fillPagedFiles(vector);
    fillCellPools(vector);
    fillCatalog(vector);
    fillPolling(vector);
    fillLinePrinter(vector);

    task.taskHandle = &taskHandleWord;
    global.eyeCatcher = HOST_GLOBAL_EYE;
    global.vector = &vector;
    global.task = &task;
    global.allocator = processAllocator();
    global.collatingTable = tables.upper;  // names and keywords collate without case
    global.specialDoubles = specials;
    global.heap = processAllocator();
    global.parsePool = nullptr;
    global.translation = tables.list;
    built = true;
}

}  // namespace

HostGlobal* hostGlobal() {
    if (!built) build();
    return &global;
}

void* processAnchor() { return &processWord; }

// Valid only after hostGlobal has run once; until then the array holds zeros.
double missingValue() { return specials[SPECIAL_MISSING]; }

// An ordinary NaN such as 0x7FF8000000000000 is not missing, because its first 16 bits are not all
// ones. Comparing with == would not work, since a NaN is unequal even to itself.
bool isMissing(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits >> 48) == 0xFFFFu;
}

void beginRun() {
    HostGlobal* g = hostGlobal();
    g->parsePool = beginRunPools();
    task.procedureSlot = nullptr;
    task.defaultInput = nullptr;
    if (!defaultInputName().empty()) {
        // A default input that cannot be opened is reported once, by the procedure statement
        // that would have read it.
        std::string error;
        task.defaultInput = openDefaultInput(error);
    }
}

// The pools go last, so that blocks taken from them remain valid while output, utility files and
// data sets are closed. endRunPools renews the allocator and heap pointers itself, but the parse
// pool pointer has to be cleared here.
void endRun() {
    endRunOutput();
    closeRunUtilFiles();
    closeRunDataSets();
    task.defaultInput = nullptr;
    endRunPools();
    hostGlobal()->parsePool = nullptr;
    task.procedureSlot = nullptr;
}

}  // namespace qev
