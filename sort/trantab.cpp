// Collating-sequence tables: a pair of 256-byte translation tables kept as a catalogue object
// of type "TRANTAB ": the input table (record kind 94) maps each byte of a character key to its
// collating position, the output table (kind 95) maps it back.
#include <cstring>

#include "host/helpers.h"
#include "host/hostcalls.h"
#include "sort/sort.h"

namespace {

constexpr int32_t KIND_INPUT_TABLE = 94;
constexpr int32_t KIND_OUTPUT_TABLE = 95;
constexpr int32_t TABLE_BYTES = 256;
constexpr int32_t NAME_LIMIT = 32;

// A counted name: a 2-byte length followed by up to 32 characters.
struct CountedName {
    int16_t length;
    char text[NAME_LIMIT];
};

// A counted, blank-padded copy of a name of at most NAME_LIMIT characters.
void makeCounted(const char* name, int32_t length, CountedName* counted) {
    if (length > NAME_LIMIT) length = NAME_LIMIT;
    if (length < 0) length = 0;
    counted->length = static_cast<int16_t>(length);
    std::memset(counted->text, ' ', NAME_LIMIT);
    if (length > 0) std::memcpy(counted->text, name, static_cast<size_t>(length));
}

// The length of a sequence name of up to 8 characters, ending at a NUL or before trailing blanks.
int32_t strippedLength(const char* name) {
    if (!name) return 0;
    int32_t n = 0;
    while (n < 8 && name[n] != '\0') n++;
    return wzstrip(name, n);
}

// Opens the translation table of the name in the catalog, for reading or writing (mode 2).
uint32_t openTable(const CountedName* name, int32_t mode, CatalogObject** object) {
    CatalogDesc desc{};
    std::memcpy(desc.type, "TRANTAB ", 8);
    desc.name = name->text;
    desc.nameLength = name->length;
    desc.mode = mode;
    desc.recordLength = mode == 2 ? 512 : 0;
    return static_cast<uint32_t>(xhoopen(object, &desc));
}

// The other name under which a table of a sequence may be kept.
const char* alternativeName(const CountedName& name) {
    if (name.length == 8 && std::memcmp(name.text, "NORWEGIA", 8) == 0) return "DANISH";
    if (name.length == 7 && std::memcmp(name.text, "FINNISH", 7) == 0) return "SWEDISH";
    return nullptr;
}

}  // namespace

// Loads the translation pair of a blank-padded sequence name of up to 8 characters.
uint32_t zgetttb(const char* name, unsigned char* tabIn, unsigned char* tabOut) {
    CountedName counted;
    makeCounted(name, strippedLength(name), &counted);
    return zgettab(reinterpret_cast<const char*>(&counted), tabIn, tabOut);
}

// Loads the tables asked for from the TRANTAB object of a counted name: 0 success, 1 the object
// holds no input table, 2 it is empty, 0x1C00A the output table is missing, else the host's
// status (0x8001C006: no such object).
uint32_t zgettab(const char* countedName, unsigned char* tabIn, unsigned char* tabOut) {
    if (!tabIn && !tabOut) return 0;
    CountedName name;
    std::memcpy(&name, countedName, sizeof name);
    if (name.length < 0 || name.length > NAME_LIMIT) return SORT_TABLE_MISSING;
    wzstrup(name.text, name.length);
    CatalogObject* object = nullptr;
    uint32_t status = openTable(&name, 1, &object);
    if (sortStatusIs(status, SORT_TABLE_MISSING)) {
        const char* other = alternativeName(name);
        if (!other) return status;
        makeCounted(other, static_cast<int32_t>(std::strlen(other)), &name);
        status = openTable(&name, 1, &object);
    }
    if (status != 0) return status;

    unsigned char record[TABLE_BYTES];
    int32_t kind = 0;
    status = static_cast<uint32_t>(xhoread(object, record, TABLE_BYTES, &kind));
    if (status != 0) {
        xhoclos(object);
        return sortStatusIs(status, SORT_TABLE_UNREADABLE) ? 2 : status;
    }
    if (kind == KIND_OUTPUT_TABLE) {
        xhoclos(object);
        if (tabOut) std::memcpy(tabOut, record, TABLE_BYTES);
        return tabIn ? 1 : 0;
    }
    if (tabIn) std::memcpy(tabIn, record, TABLE_BYTES);
    if (!tabOut) {
        xhoclos(object);
        return 0;
    }
    status = static_cast<uint32_t>(xhoread(object, tabOut, TABLE_BYTES, &kind));
    xhoclos(object);
    return status;
}

// Stores a translation pair under a blank-padded sequence name of up to 8 characters.
uint32_t zputttb(const char* name, const unsigned char* tabIn, const unsigned char* tabOut) {
    CountedName counted;
    makeCounted(name, strippedLength(name), &counted);
    return zputtab(reinterpret_cast<const char*>(&counted), tabIn, tabOut);
}

// Writes whichever tables are given to the TRANTAB object of a counted name.
uint32_t zputtab(const char* countedName, const unsigned char* tabIn, const unsigned char* tabOut) {
    CountedName name;
    std::memcpy(&name, countedName, sizeof name);
    if (name.length <= 0 || name.length > NAME_LIMIT) return SORT_TABLE_MISSING;
    CatalogObject* object = nullptr;
    uint32_t status = openTable(&name, 2, &object);
    if (status != 0) return status;
    status = 0;
    if (tabIn) status = static_cast<uint32_t>(xhowrit(object, tabIn, TABLE_BYTES, KIND_INPUT_TABLE));
    if (status == 0 && tabOut) status = static_cast<uint32_t>(xhowrit(object, tabOut, TABLE_BYTES, KIND_OUTPUT_TABLE));
    xhoclos(object);
    return status;
}
