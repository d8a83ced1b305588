// The record sort's standard exits for utility files: the init exit resolves the input and
// builds the internal key table and record layout, the get exit turns each input record into
// an internal record (a byte-comparable key area followed by the record), the put exit writes
// the record part of each sorted internal record, and the record routines feed the host sort.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "sort/sort.h"

namespace {

constexpr uint32_t SORT_BAD_KEY = 0x8003F805u;
constexpr int32_t MESSAGE_SET_SORT = 127;

// Counts an exit call and lets the host run other work at each yield interval.
void yieldOnInterval(SortDescriptor* d) {
    d->routineCount++;
    if (d->yieldInterval > 0 && d->routineCount % d->yieldInterval == 0) vtdoit();
}

// Translates the character keys of a host record in place through a collating table.
void translateHostKeys(SortDescriptor* d, unsigned char* record, const unsigned char* table) {
    if (!d->hostKeys || !table) return;
    for (int32_t i = 0; i < d->hostKeys->count; i++) {
        const HostSortKey& k = d->hostKeys->keys[i];
        if (k.character) wzsttbl(reinterpret_cast<char*>(record + k.position - 1), k.length, table);
    }
}

}  // namespace

// Init exit: resolves the input, checks the keys against the record and builds the internal
// key table and the internal record layout; opens the output file when none was given.
int32_t zsorxci(SortDescriptor* d) {
    if (d->recordLength != 0) {
        d->inputFile = static_cast<UtilFile*>(d->input);
    } else {
        const SortInput* in = static_cast<const SortInput*>(d->input);
        if (!in) return static_cast<int32_t>(SORT_NO_RECORDS);
        d->inputFile = in->file;
        d->recordLength = in->recordLength;
        if (d->recordCount == 0) d->recordCount = in->recordCount;
        if (!d->recordBuffer) d->recordBuffer = in->recordBuffer;
    }
    if (d->keyCount <= 0 || !d->keys) return static_cast<int32_t>(SORT_NO_KEYS);
    if (d->recordCount == 0) return static_cast<int32_t>(SORT_NO_RECORDS);
    if (d->recordCount == -1) d->recordCount = 0;
    if (d->recordCount < 0) d->negativeLimit = 1;

    // Every key must lie inside the record; a double is 8 bytes.
    for (int32_t i = 0; i < d->keyCount; i++) {
        const SortKey& k = d->keys[i];
        if (d->recordLength <= 0 || k.length <= 0 ||
            static_cast<int64_t>(k.offset) + k.length > d->recordLength ||
            (k.type == SORT_KEY_DOUBLE && k.length != 8) ||
            (k.type != SORT_KEY_DOUBLE && k.type != SORT_KEY_CHARACTER && k.type != SORT_KEY_RAW)) {
            xpmlog(MESSAGE_SET_SORT, 15, {hostInt(i + 1), hostInt(k.offset), hostInt(k.length),
                                          hostInt(k.type), hostInt(d->recordLength)});
            return static_cast<int32_t>(SORT_BAD_KEY);
        }
    }

    d->internalKeys = static_cast<SortInternalKey*>(
        sortAllocate(d, static_cast<int64_t>(sizeof(SortInternalKey)) * d->keyCount));
    if (!d->internalKeys) return static_cast<int32_t>(d->defaultStatus);
    d->internalKeyCount = d->keyCount;
    int32_t position = 0;
    for (int32_t i = 0; i < d->keyCount; i++) {
        const SortKey& k = d->keys[i];
        SortInternalKey& e = d->internalKeys[i];
        e.length = k.length;
        e.offset = k.offset;
        e.type = k.type;
        e.order = k.order;
        e.position = position;
        position += k.length;
        if (k.order == SORT_DESCENDING) d->descendingPresent = 1;
        if (k.type == SORT_KEY_RAW) d->forceInternal = 1;
        if (k.type == SORT_KEY_CHARACTER && d->inputTable) {
            e.type = SORT_KEY_TRANSLATED;
            d->charTranslated = 1;
        }
    }
    d->keyLength = position;
    d->sequenceOffset = position;
    d->keyAreaLength = d->equals ? position + 4 : position;
    d->internalLength = (d->keyAreaLength + d->recordLength + 3) & ~3;

    if (!d->output) {
        UtilFileDesc desc{};
        std::memcpy(desc.type, "UTILITY ", 8);
        desc.flags = 0x80000008u;
        desc.recordLength = d->recordLength;
        int32_t status = xcopen(&d->output, &desc);
        if (status != 0) return status;
        d->outputOpened = 1;
    }
    d->initUsed = 1;
    d->modify = 1;
    return d->inputFile ? xcpoint(d->inputFile, UTIL_POINT_START) : 0;
}

// Term exit: on success points the output file at its first record; on failure closes the
// output file when the init exit opened it and clears the output field.
void zsorxct(SortDescriptor* d) {
    if (d->finalStatus == 0) {
        if (d->output) d->finalStatus = static_cast<uint32_t>(xcpoint(d->output, UTIL_POINT_START));
    } else {
        if (d->outputOpened && d->output) xcclose(d->output);
        d->output = nullptr;
        d->outputOpened = 0;
    }
    sortFree(d, d->internalKeys, static_cast<int64_t>(sizeof(SortInternalKey)) * d->internalKeyCount);
    d->internalKeys = nullptr;
}

// Get exit: reads the next record behind the key area and builds its comparable key.
int32_t zxcget(SortDescriptor* d, unsigned char* buffer) {
    unsigned char* record = buffer + d->keyAreaLength;
    uint32_t status = xcread(d->inputFile, record, d->recordLength);
    if (status != 0) return static_cast<int32_t>((status & HOST_EOF_MASK) == HOST_EOF ? HOST_EOF : status);
    d->recordsRead++;
    for (int32_t i = 0; i < d->internalKeyCount; i++) {
        const SortInternalKey& k = d->internalKeys[i];
        unsigned char* key = buffer + k.position;
        std::memcpy(key, record + k.offset, static_cast<size_t>(k.length));
        if (k.type == SORT_KEY_DOUBLE) wzcsdbl(key, key);
        else if (k.type == SORT_KEY_TRANSLATED) wzsttbl(reinterpret_cast<char*>(key), k.length, d->inputTable);
        if (k.order == SORT_DESCENDING)
            for (int32_t j = 0; j < k.length; j++) key[j] = static_cast<unsigned char>(~key[j]);
    }
    if (d->equals) {
        uint32_t n = static_cast<uint32_t>(d->recordsRead);
        unsigned char* seq = buffer + d->sequenceOffset;
        seq[0] = static_cast<unsigned char>(n >> 24);
        seq[1] = static_cast<unsigned char>(n >> 16);
        seq[2] = static_cast<unsigned char>(n >> 8);
        seq[3] = static_cast<unsigned char>(n);
    }
    return 0;
}

// Put exit: writes the record part of a sorted internal record (once per distinct record
// under NODUPREC).
int32_t zxcput(SortDescriptor* d, const unsigned char* buffer) {
    const unsigned char* record = buffer + d->keyAreaLength;
    size_t length = static_cast<size_t>(d->recordLength);
    if (d->noduprec && d->previousRecord) {
        if (d->previousValid && std::memcmp(d->previousRecord, record, length) == 0) return 0;
        std::memcpy(d->previousRecord, record, length);
        d->previousValid = 1;
    }
    int32_t status = xcwrite(d->output, record, d->recordLength);
    d->recordsWritten++;
    return status;
}

// Record-routine provider for the host sort: the caller's own routines or the standard ones.
int32_t zxcrtn(SortDescriptor* d, HostSortInput* in, void** inContext, HostSortOutput* out,
               void** outContext) {
    *in = d->ownInput ? d->ownInput : zxcin1;
    *out = d->ownOutput ? d->ownOutput : zxcout1;
    *inContext = d;
    *outContext = d;
    return 0;
}

// Host input routine: reads the next record into the record buffer at the prefix offset.
int32_t zxcin1(void* context, void** record) {
    SortDescriptor* d = static_cast<SortDescriptor*>(context);
    unsigned char* buffer = d->routineBuffer ? d->routineBuffer : d->recordBuffer;
    if (!buffer) return static_cast<int32_t>(d->defaultStatus);
    uint32_t status = xcread(d->inputFile, buffer + d->prefixLength, d->recordLength);
    if (status != 0) {
        if ((status & HOST_EOF_MASK) == HOST_EOF) return static_cast<int32_t>(HOST_SORT_END_OF_INPUT);
        return static_cast<int32_t>(status);
    }
    if (d->translateInRoutines) translateHostKeys(d, buffer + d->prefixLength, d->inputTable);
    d->recordsRead++;
    yieldOnInterval(d);
    *record = buffer;
    return 0;
}

// Host output routine: writes one sorted record (once per distinct record when the library
// removes duplicates, with its character keys translated back when the library translates).
int32_t zxcout1(void* context, const void* hostRecord) {
    SortDescriptor* d = static_cast<SortDescriptor*>(context);
    const unsigned char* record = static_cast<const unsigned char*>(hostRecord) + d->prefixLength;
    size_t length = static_cast<size_t>(d->recordLength);
    if (d->dupInOutput && d->previousRecord) {
        if (d->previousValid && std::memcmp(d->previousRecord, record, length) == 0) return 0;
        std::memcpy(d->previousRecord, record, length);
        d->previousValid = 1;
    }
    if (d->translateInRoutines && d->outputTable && d->routineBuffer) {
        unsigned char* scratch = d->routineBuffer + d->prefixLength + length;
        std::memcpy(scratch, record, length);
        translateHostKeys(d, scratch, d->outputTable);
        record = scratch;
    }
    int32_t status = xcwrite(d->output, record, d->recordLength);
    d->recordsWritten++;
    yieldOnInterval(d);
    return status;
}
