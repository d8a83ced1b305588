// Readers of a statement node's option record: slots by number, with the value kinds that the
// grammar's semantic actions store.
#include "core/optionrecord.h"

#include <cstring>

// Looks up numbered option slots and turns an absent slot, or one of another kind, into a neutral
// answer: the caller's fallback, 0 or null. The typed readers go through this lookup, whose null
// covers a missing node, a missing slot array and a number outside the node's slots. Integer
// options pass from optionCount through optionNumber to boundedCount, which limits them before
// conversion.
const OptionSlot* optionSlot(const StatementNode* node, int slot) {
    if (!node || !node->options || slot < 0 || slot >= node->slotCount) return nullptr;
    return &node->options[slot];
}

bool optionGiven(const StatementNode* node, int slot) {
    const OptionSlot* s = optionSlot(node, slot);
    return s && s->given;
}

double optionNumber(const StatementNode* node, int slot, double fallback) {
    const OptionSlot* s = optionSlot(node, slot);
    if (!s || !s->given || s->kind != OPTION_NUMBER) return fallback;
    return s->number;
}

int32_t optionListCount(const StatementNode* node, int slot) {
    const OptionSlot* s = optionSlot(node, slot);
    if (!s || s->kind != OPTION_LIST || !s->entries || s->count < 0) return 0;
    return s->count;
}

double optionListValue(const StatementNode* node, int slot, int32_t i) {
    const OptionSlot* s = optionSlot(node, slot);
    // An index outside the list gives 0, which a caller cannot tell from a stored 0, so loops
    // should be bounded by optionListCount.
    if (!s || s->kind != OPTION_LIST || !s->entries || i < 0 || i >= s->count) return 0;
    // The offset is in bytes: entry 3 of a list with 2-byte entries starts at byte 6. The width
    // alone then selects the type, and memcpy avoids any alignment demand on the entries.
    const char* at = static_cast<const char*>(s->entries) + static_cast<size_t>(i) * static_cast<size_t>(s->entryWidth);
    if (s->entryWidth == static_cast<int32_t>(sizeof(double))) {
        double d;
        std::memcpy(&d, at, sizeof d);
        return d;
    }
    if (s->entryWidth == static_cast<int32_t>(sizeof(int16_t))) {
        int16_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    if (s->entryWidth == static_cast<int32_t>(sizeof(int32_t))) {
        int32_t v;
        std::memcpy(&v, at, sizeof v);
        return v;
    }
    return 0;
}

const char* optionText(const StatementNode* node, int slot, int32_t* length) {
    const OptionSlot* s = optionSlot(node, slot);
    if (!s || !s->given || s->kind != OPTION_TEXT || !s->text) {
        if (length) *length = 0;
        return nullptr;
    }
    // A negative stored length marks a text that must end in a null byte, since strlen measures
    // it.
    if (length) *length = s->textLength >= 0 ? s->textLength : static_cast<int32_t>(std::strlen(s->text));
    return s->text;
}

DataSet* optionDataSet(const StatementNode* node, int slot) {
    const OptionSlot* s = optionSlot(node, slot);
    return (s && s->kind == OPTION_DATASET) ? s->dataSet : nullptr;
}

int32_t optionVariable(const StatementNode* node, int slot) {
    const OptionSlot* s = optionSlot(node, slot);
    if (!s) return 0;
    if (s->kind == OPTION_LIST) return optionListCount(node, slot) > 0 ? static_cast<int32_t>(optionListValue(node, slot, 0)) : 0;
    // The range test comes before the cast, so a fraction such as 0.5 gives 0 and not a variable
    // number.
    if (s->kind == OPTION_NUMBER && s->given && s->number >= 1 && s->number <= OPTION_LIST_LIMIT)
        return static_cast<int32_t>(s->number);
    return 0;
}

uint32_t boundedCount(double value, const char* name, double limit) {
    // Written as a negated test so that NaN, like a negative value, gives 0.
    if (!(value >= 0)) return 0;
    // With the default limit, 3000000000 is reported and becomes 2147483647, while 2.9 passes and
    // is cut to 2.
    if (value > limit) {
        procMessage(MSG_VALUE_TOO_LARGE, {hostText(name), hostDouble(value), hostDouble(limit)});
        return static_cast<uint32_t>(limit);
    }
    return static_cast<uint32_t>(value);
}

uint32_t optionCount(const StatementNode* node, int slot, uint32_t fallback, const char* name,
                     double limit) {
    if (!optionGiven(node, slot)) return fallback;
    // A slot that is given but holds no number yields the fallback here too, then subject to the
    // limit.
    return boundedCount(optionNumber(node, slot, fallback), name, limit);
}

HostArg optionName(const char* name) {
    return hostText(name, static_cast<int32_t>(std::strlen(name)));
}
