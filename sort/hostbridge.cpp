// The bridge to the host's sort product: turns the request into the host's option and key
// lists, learns which options the host takes on, and lets the host sort through the record
// routines, or reports that the library must sort itself (8212). A dummy host copies the
// records unsorted.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "sort/sort.h"

namespace {

constexpr int32_t MESSAGE_SET_SORT = 127;
// A warning start: zsorhsi carries on with it exactly as with 0, both for reading the accepted
// flags and for running the sort.
constexpr uint32_t HOST_SORT_ACCEPTED_WARN = 8214;
constexpr uint32_t HOST_SORT_NOT_STARTED = 8213;
constexpr uint32_t HOST_SORT_FAILED = 8194;
constexpr uint32_t HOST_REFUSED_INPUT = 0x80002002u;
constexpr uint32_t HOST_GAVE_UP = 0x80002019u;
// buildOptions can add at most 15 entries, and addOption does not check the bound, so raise this
// before adding more than one further option.
constexpr int MAX_OPTIONS = 16;

// Shared value for the on/off options. It has static storage because the list keeps its address,
// not a copy.
const uint8_t ONE = 1;

// The option list and the values it points to, in one block.
struct OptionBlock {
    // The entries point into the value fields below, so the block must stay allocated and unmoved
    // for as long as the host uses the list.
    HostSortOptionList list;
    HostSortOption entries[MAX_OPTIONS];
    uint8_t block[2];
    int32_t sortwkno, sortsize, leave;
    char sortseq[8];
    char technique[4];
};

// Appends a named option with its value to the host sort's option list.
void addOption(OptionBlock* b, const char* name, const void* value, int32_t valueLength) {
    // Appends at the current count, which must be zero before the first call; buildOptions sets
    // the entries pointer but not the count.
    HostSortOption& o = b->entries[b->list.count++];
    o.name = name;
    // The trailing blanks count as part of the name, so named() must be given the same padded
    // spelling, such as "LEAVE   ".
    o.nameLength = static_cast<int32_t>(std::strlen(name));
    o.value = value;
    o.valueLength = valueLength;
}

// The host sort's option list from the descriptor's options.
void buildOptions(SortDescriptor* d, OptionBlock* b) {
    b->list.entries = b->entries;
    if (d->blockFlag) {
        b->block[0] = 0;
        b->block[1] = d->blockValue;
        addOption(b, "BLOCK   ", b->block, 2);
    }
    if (d->equser) addOption(b, "EQUSER  ", &ONE, 1);
    if (d->equals) addOption(b, "EQUALS  ", &ONE, 1);
    if (d->nodupkey) addOption(b, "NODUPKEY", &ONE, 1);
    if (d->noduprec) addOption(b, "NODUPREC", &ONE, 1);
    if (d->diag) addOption(b, "DIAG    ", &ONE, 1);
    if (d->list) addOption(b, "LIST    ", &ONE, 1);
    if (d->message) addOption(b, "MESSAGE ", &ONE, 1);
    if (d->tagsort) addOption(b, "TAGSORT ", &ONE, 1);
    // Zero sends nothing, while a negative value sends an explicit 0: -1 goes out as SORTWKNO 0,
    // and 3 as 3.
    if (d->sortwkno != 0) {
        b->sortwkno = d->sortwkno < 0 ? 0 : d->sortwkno;
        addOption(b, "SORTWKNO", &b->sortwkno, 4);
    }
    // The largest 32-bit value means no SORTSIZE option; 0 is still sent.
    if (d->sortsize != 2147483647) {
        b->sortsize = d->sortsize;
        addOption(b, "SORTSIZE", &b->sortsize, 4);
    }
    if (d->leave != 0) {
        b->leave = d->leave;
        addOption(b, "LEAVE   ", &b->leave, 4);
    }
    // The request flag is consumed here and set again only by the host's answer, so afterwards
    // modify reflects what was agreed rather than what was asked.
    if (d->modify) {
        d->modify = 0;
        addOption(b, "MODIFY  ", nullptr, 0);
    }
    if (d->charTranslated) {
        std::memcpy(b->sortseq, d->sortseq, 8);
        addOption(b, "SORTSEQ ", b->sortseq, 8);
    }
    if (!sortFieldBlank(d->technique, 4)) {
        std::memcpy(b->technique, d->technique, 4);
        addOption(b, "TECHNIQUE", b->technique, 4);
    }
}

// True when an option has the given name.
bool named(const HostSortOption& o, const char* name) {
    // Comparing lengths first keeps memcmp inside both names.
    return o.nameLength == static_cast<int32_t>(std::strlen(name)) && std::memcmp(o.name, name, o.nameLength) == 0;
}

}  // namespace

// The dummy host's copy loop: every record from the input routine to the output routine.
int32_t myhsort(HostSortInput in, void* inContext, HostSortOutput out, void* outContext) {
    for (;;) {
        void* record = nullptr;
        int32_t status = in(inContext, &record);
        // End of file is the normal end and becomes 0; any other nonzero input status stops the
        // copy and is returned.
        if (status != 0) return (static_cast<uint32_t>(status) & SORT_STATUS_MASK) == HOST_EOF ? 0 : status;
        status = out(outContext, record);
        if (status != 0) return status;
    }
}

// Offers the sort to the host; 0 when the host sorted, 8212 when the library must sort.
uint32_t zsorhsi(SortDescriptor* d) {
    // The init exit must have built the key table before this runs. From here the path is: build
    // the lists, start the host, read back which options it took, prepare a record buffer, run the
    // sort, then end the session and free everything.
    if (d->keyCount <= 0 || !d->internalKeys) return SORT_NO_KEYS;
    OptionBlock* options = static_cast<OptionBlock*>(sortAllocate(d, sizeof(OptionBlock)));
    HostSortKeyList* keys = static_cast<HostSortKeyList*>(sortAllocate(d, sizeof(HostSortKeyList)));
    HostSortKey* keyEntries = static_cast<HostSortKey*>(
        sortAllocate(d, static_cast<int64_t>(sizeof(HostSortKey)) * d->internalKeyCount));
    if (!options || !keys || !keyEntries) return d->defaultStatus;
    buildOptions(d, options);
    keys->count = d->internalKeyCount;
    keys->keys = keyEntries;
    for (int32_t i = 0; i < d->internalKeyCount; i++) {
        const SortInternalKey& k = d->internalKeys[i];
        keyEntries[i].length = k.length;
        // Host positions count from 1, so a key at offset 0 becomes position 1; translateHostKeys
        // subtracts the 1 again.
        keyEntries[i].position = static_cast<int32_t>(k.offset) + 1;
        keyEntries[i].character = k.type == SORT_KEY_DOUBLE ? 0 : 1;
        keyEntries[i].descending = k.order == SORT_DESCENDING ? 1 : 0;
    }
    // Published for the record routines, which find the character fields through it; it is cleared
    // again once the list is freed.
    d->hostKeys = keys;

    void* handle = nullptr;
    // A negative count carries its limit as a magnitude: -500 with negativeLimit set gives 500.
    // Widening before negating keeps the smallest 32-bit value from overflowing.
    int64_t limit = d->negativeLimit ? -static_cast<int64_t>(d->recordCount) : d->recordCount;
    uint32_t status = static_cast<uint32_t>(wzsrini(&handle, &options->list, keys, limit, d->recordLength));
    // Folded into the general failure status, which becomes SORT_USE_INTERNAL near the end.
    if ((status & SORT_STATUS_MASK) == (HOST_REFUSED_INPUT & SORT_STATUS_MASK)) status = HOST_SORT_FAILED;
    // Taken before the status can be overridden below, so it still tells whether a host session
    // has to be ended.
    bool started = status == 0 || status == HOST_SORT_ACCEPTED_WARN;
    bool accepted[MAX_OPTIONS] = {};
    if (started) {
        for (int32_t i = 0; i < options->list.count; i++) {
            HostSortOption& o = options->entries[i];
            accepted[i] = o.accepted[0] != 0;
            if (named(o, "MODIFY  ") && accepted[i]) {
                // The host returns its prefix size in the option's value length. The record
                // routines place and find each record that many bytes into the buffer.
                d->prefixLength = o.valueLength;
                d->modify = 1;
                if (o.accepted[0] == 2) d->privateRecordPool = 1;
            } else if (named(o, "BLOCK   ") && accepted[i]) {
                d->blockFlag = 1;
            } else if ((named(o, "EQUALS  ") || named(o, "NODUPKEY") || named(o, "TAGSORT ")) && !accepted[i]) {
                // The record routines have no substitute for these options, so a refusal hands the
                // whole job to the library's sort.
                status = SORT_USE_INTERNAL;
            } else if (named(o, "NODUPREC") && !accepted[i]) {
                // A refused NODUPREC is made good in zxcout1, which drops a record equal to the
                // previous one. Marking it accepted suppresses the message about ignored options.
                d->dupInOutput = 1;
                accepted[i] = true;
            } else if (named(o, "SORTSEQ ") && !accepted[i]) {
                // The routines translate character keys on input and translate them back on output
                // instead of the host.
                d->translateInRoutines = 1;
                d->modify = 1;
                accepted[i] = true;
            }
        }
    }
    if (d->dummyHost) {
        wrmksub("DUMMYHOST", 9);
        // Overrides even a failed start or a refusal above, so the copy loop always gets its turn.
        status = 0;
    }
    d->hostStatus = status;
    uint32_t result = status;
    AllocatorObject* recordPool = nullptr;
    if (status == 0 || status == HOST_SORT_ACCEPTED_WARN) {
        char name[12];
        int32_t n = wrgtsub(name, 12);
        if (n <= 0) {
            std::memcpy(name, "HOST", 4);
            n = 4;
        }
        vzMP(name, n, d->sortProduct, 12);
        for (int32_t i = 0; i < options->list.count; i++) {
            const HostSortOption& o = options->entries[i];
            if (accepted[i] || named(o, "EQUSER  ") || named(o, "MODIFY  ") || named(o, "BLOCK   ")) continue;
            xpmlog(MESSAGE_SET_SORT, 14, {hostText(o.name, o.nameLength)});
        }
        // With no prefix and no private pool, the caller's own record buffer can serve, unless
        // translation still requires a separate one.
        if (d->initUsed && d->prefixLength == 0 && !d->privateRecordPool) d->modify = 0;
        // A buffer of the library's own whenever records are modified in it, translated back
        // out of it, or the caller gave none.
        if (d->modify || d->translateInRoutines || !d->recordBuffer) {
            // One prefix and two records: the second is the scratch area where zxcout1 translates
            // keys back. With prefix 8 and record length 100 this is 208 bytes, the record at 8
            // and the scratch at 108. The 64-bit sum avoids overflow.
            int64_t bytes = static_cast<int64_t>(d->prefixLength) + 2 * static_cast<int64_t>(d->recordLength);
            if (d->privateRecordPool) {
                recordPool = xmpoolc(nullptr, 1024, 0);
                d->routinePool = recordPool;
                d->routineBuffer = recordPool ? static_cast<unsigned char*>(vmalcp_handler(recordPool, static_cast<size_t>(bytes), 0)) : nullptr;
            } else {
                d->routineBuffer = static_cast<unsigned char*>(sortAllocate(d, bytes));
            }
            // Skips the sort but still falls through to the cleanup below.
            if (!d->routineBuffer) result = d->defaultStatus;
        }
        HostSortInput in = nullptr;
        HostSortOutput out = nullptr;
        void* inContext = nullptr;
        void* outContext = nullptr;
        if (result == 0 || result == HOST_SORT_ACCEPTED_WARN) {
            int32_t provided = d->provider(d, &in, &inContext, &out, &outContext);
            if (provided < 0) {
                result = static_cast<uint32_t>(provided);
            } else if (d->dummyHost) {
                result = static_cast<uint32_t>(myhsort(in, inContext, out, outContext));
            } else if (d->blockFlag) {
                // In block mode the host gets no record routines, only their contexts.
                result = static_cast<uint32_t>(wzsrsor(handle, nullptr, inContext, nullptr, outContext));
            } else {
                result = static_cast<uint32_t>(wzsrsor(handle, in, inContext, out, outContext));
            }
        }
        if (d->diagnostics) {
            xpslog("modify=%d prefield=%d nodupf=%d",
                   {hostInt(d->modify), hostInt(d->prefixLength), hostInt(d->dupInOutput)});
            xpslog("zxvput=%d sortseqf=%d yieldobs=%d",
                   {hostInt(d->putData ? 1 : 0), hostInt(d->translateInRoutines), hostInt(d->yieldInterval)});
        }
    }
    // Relies on recordsRead, so a caller's own input routine must count its records or a
    // successful sort is reported as empty.
    if (result == 0 && d->recordsRead == 0) result = SORT_EMPTY_INPUT;
    if (result == HOST_GAVE_UP) {
        xpmlog(MESSAGE_SET_SORT, 29);
        result = SORT_USE_INTERNAL;
        // Here hostStatus is rewritten too; for the statuses converted further down it keeps what
        // the host start returned.
        d->hostStatus = SORT_USE_INTERNAL;
    }
    if (started && handle) wzsrter(handle);
    if (result == HOST_SORT_NOT_STARTED || result == HOST_SORT_FAILED) result = SORT_USE_INTERNAL;

    sortFree(d, options, sizeof(OptionBlock));
    sortFree(d, keyEntries, static_cast<int64_t>(sizeof(HostSortKey)) * d->internalKeyCount);
    sortFree(d, keys, sizeof(HostSortKeyList));
    d->hostKeys = nullptr;
    // A buffer from the private pool is released with that pool below, not individually.
    if (!d->privateRecordPool) sortFree(d, d->routineBuffer, 0);
    d->routineBuffer = nullptr;
    if (recordPool) xmpoold(recordPool);
    d->routinePool = nullptr;
    return result;
}
