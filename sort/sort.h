// The record sort: sorts the fixed-length records of a utility file (or of the caller's own
// exits) into another utility file by one or more keys. The host's sort product is offered the
// job first; when it cannot or may not take it, the library's run-and-merge sort runs.
//
// A caller zeroes a SortRequest whole, sets the fields marked "caller", and calls zsort. Every
// exit and record routine receives the sort descriptor (the part of the request after its two
// exits), never the request itself.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

// One sort key.
struct SortKey {
    uint32_t offset;     // byte offset of the key field in the record
    int16_t length;      // bytes (8 for a double)
    int16_t type;        // SORT_KEY_DOUBLE, SORT_KEY_CHARACTER or SORT_KEY_RAW
    int16_t order;       // SORT_DESCENDING, anything else ascending
    int16_t spare;
};

enum SortKeyType : int16_t {
    SORT_KEY_DOUBLE = 1,
    SORT_KEY_CHARACTER = 2,
    SORT_KEY_RAW = 3,
    SORT_KEY_TRANSLATED = -1,   // a character key translated through the collating table
};
constexpr int16_t SORT_DESCENDING = 2;

// The input description, when the caller does not give the record length itself.
struct SortInput {
    UtilFile* file;
    int32_t recordLength;
    int32_t recordCount;
    unsigned char* recordBuffer;
};

// One key of the internal key table (built by the init exit).
struct SortInternalKey {
    int32_t length;
    uint32_t offset;
    int16_t type;
    int16_t order;
    int32_t position;    // offset of the field in the built key area
    int32_t spare;
};

// A run of the internal sort: its records and pages on the run file.
struct SortRunCell {
    SortRunCell* next;
    int64_t records;
    int64_t pages;
};

struct SortDescriptor;
typedef int32_t (*SortGetExit)(SortDescriptor* d, unsigned char* buffer);
typedef int32_t (*SortPutExit)(SortDescriptor* d, const unsigned char* buffer);
typedef int32_t (*SortRoutineProvider)(SortDescriptor* d, HostSortInput* in, void** inContext,
                                       HostSortOutput* out, void** outContext);

// Option-mask bits.
enum SortOptionBit : uint32_t {
    SORT_OPT_NODUPKEY = 0x002,
    SORT_OPT_TAGSORT = 0x004,
    SORT_OPT_EQUALS = 0x008,
    SORT_OPT_NODUPREC = 0x010,
    SORT_OPT_MESSAGE = 0x080,
    SORT_OPT_LIST = 0x100,
    SORT_OPT_DIAG = 0x200,
    SORT_OPT_EQUSER = 0x400,
};

// Statuses of the sort (compared after masking with SORT_STATUS_MASK).
constexpr uint32_t SORT_STATUS_MASK = 0x803FFFFFu;
constexpr uint32_t SORT_NO_MEMORY = 0x8003F809u;
constexpr uint32_t SORT_NO_KEYS = 0x8003F803u;
constexpr uint32_t SORT_NO_RECORDS = 0x8003F801u;
constexpr uint32_t SORT_EMPTY_INPUT = 0x3F801u;
constexpr uint32_t SORT_USE_INTERNAL = 8212;
constexpr uint32_t SORT_TABLE_MISSING = 0x8001C006u;
constexpr uint32_t SORT_TABLE_UNREADABLE = 0x1C00Au;

// The working state of the internal sort.
struct SortEngineState {
    int64_t expected;            // N
    int64_t budget;              // M
    int32_t pageSize;            // P
    int32_t holds;               // records per page
    int64_t allocationSize;      // A: a page's pointer array with its header
    int32_t initialAreaBytes, extensionAreaBytes;
    int32_t nway;
    int32_t runFilePageSize;
    PagedFile* runFile;
    SortRunCell* runs;           // the current run list
    SortRunCell* freeCells;
    SortRunCell* cellBlocks;     // blocks of cells, freed at the end (chained through next)
    int32_t runCount;
    int64_t highWater;
    int32_t mergeCount;
};

struct SortDescriptor {
    void* input;                     // caller: SortInput*, or the UtilFile* when recordLength is set
    UtilFile* output;                // caller: output file; null: the init exit opens one
    int32_t keyCount;                // caller
    const SortKey* keys;             // caller
    int32_t recordLength;            // 0: from the input description
    int32_t recordCount;             // 0: from the input description; -1: unknown
    unsigned char* recordBuffer;     // 0: from the input description
    uint32_t hostStatus;             // status of the host-sort attempt
    char sortProduct[12];
    int64_t recordsRead;
    int64_t recordsWritten;
    uint8_t nodupkey, noduprec, equals;
    uint8_t message, list, diag, tagsort;
    char technique[4];
    char sortseq[8];                 // blank or NUL: the host option SORTSEQ
    int32_t sortsize;                // 0: the host option SORTSIZE
    int32_t leave;
    int32_t sortwkno;
    SortGetExit getExit;             // caller
    SortPutExit putExit;             // caller
    SortRoutineProvider provider;    // caller; null: the host sort is not tried
    HostSortInput ownInput;          // 0: the standard input routine
    HostSortOutput ownOutput;        // 0: the standard output routine
    AllocatorObject* pool;
    uint8_t forceInternal;           // caller: never try the host sort
    uint8_t noCollating;             // SORTSEQ is not looked at
    int32_t pageSize;                // requested run-file page size (<= 0 default); the size used
    int32_t inputArea;               // kilobytes of initial page buffers (0: 1)
    int32_t outputArea;              // kilobytes of each extension (0: 3)
    unsigned char* inputTable;       // the collating-sequence pair (256 bytes each)
    unsigned char* outputTable;
    uint32_t optionMask;
    uint8_t dummyHost;
    uint8_t stopAfterInit;
    uint8_t equser;
    uint8_t outputOpened;
    uint8_t dupInOutput;             // the output routine removes duplicate records
    uint8_t translateInRoutines;     // the record routines translate character keys
    uint8_t descendingPresent, charTranslated, diagnostics, negativeLimit;
    uint8_t modify;
    uint8_t blockFlag, blockValue;

    // Work fields.
    uint8_t initUsed;
    uint8_t ownPool;                 // pool was made by zsort and is deleted by it
    uint8_t privateRecordPool;       // the host asked for the record buffer in a pool of its own
    unsigned char* routineBuffer;    // the host bridge's record buffer
    AllocatorObject* routinePool;
    int32_t prefixLength;
    UtilFile* inputFile;             // the resolved input file
    int32_t internalKeyCount;
    SortInternalKey* internalKeys;
    int32_t keyLength;               // K
    int32_t keyAreaLength;           // L: K, or K + 4 under EQUALS
    int32_t sequenceOffset;
    int32_t internalLength;          // R
    unsigned char* previousRecord;
    unsigned char* previousKey;
    uint8_t previousValid;
    void* putData;                   // caller: data of the caller's own put exit
    HostSortKeyList* hostKeys;
    int64_t yieldInterval;
    int64_t yieldHundredth;
    int64_t routineCount;            // records through the record routines, for yields
    uint32_t defaultStatus;
    uint32_t finalStatus;
    SortEngineState engine;
};

typedef int32_t (*SortInitExit)(SortDescriptor* d);
typedef void (*SortTermExit)(SortDescriptor* d);

struct SortRequest {
    SortInitExit initExit;           // caller
    SortTermExit termExit;           // caller
    SortDescriptor sd;
};

// The driver.
uint32_t zsort(SortRequest* request);

// The standard exits for utility files.
int32_t zsorxci(SortDescriptor* d);
void zsorxct(SortDescriptor* d);
int32_t zxcget(SortDescriptor* d, unsigned char* buffer);
int32_t zxcput(SortDescriptor* d, const unsigned char* buffer);
int32_t zxcrtn(SortDescriptor* d, HostSortInput* in, void** inContext, HostSortOutput* out,
               void** outContext);
int32_t zxcin1(void* context, void** record);
int32_t zxcout1(void* context, const void* record);

// The host-sort bridge.
uint32_t zsorhsi(SortDescriptor* d);
int32_t myhsort(HostSortInput in, void* inContext, HostSortOutput out, void* outContext);

// The internal sort engine.
uint32_t zsorqev(SortDescriptor* d);
uint32_t zsorbld(SortDescriptor* d);
uint32_t zsormer(SortDescriptor* d);
void zhpsort(unsigned char** pointers, int64_t n, int32_t length, int32_t shortKey);
int64_t OptimalSortSize(int64_t pageSize, int64_t allocationSize, int64_t holds, int64_t records);

// Collating-sequence tables.
uint32_t zgetttb(const char* name, unsigned char* tabIn, unsigned char* tabOut);
uint32_t zgettab(const char* countedName, unsigned char* tabIn, unsigned char* tabOut);
uint32_t zputttb(const char* name, const unsigned char* tabIn, const unsigned char* tabOut);
uint32_t zputtab(const char* countedName, const unsigned char* tabIn, const unsigned char* tabOut);

// Sort-internal helpers shared by the files of the sort.
void* sortAllocate(SortDescriptor* d, int64_t bytes);
void sortFree(SortDescriptor* d, void* block, int64_t bytes);
inline bool sortStatusIs(uint32_t status, uint32_t value) {
    return (status & SORT_STATUS_MASK) == (value & SORT_STATUS_MASK);
}
// True when a fixed-length option field holds only blanks and NULs.
inline bool sortFieldBlank(const char* text, int n) {
    for (int i = 0; i < n; i++)
        if (text[i] != ' ' && text[i] != '\0') return false;
    return true;
}
