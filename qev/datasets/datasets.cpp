// The data-set routines of the host vector: information items, variables by number and name,
// single values of the current observation and vector-get lists.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"
#include "qev/runtime/runtime.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {

constexpr int MSG_READ_STATUS = 41;
constexpr size_t kFormattedLength = 16;
constexpr size_t kInfoTextLength = 256;

const Variable* variableOf(const DataSet* ds, int32_t number) {
    if (!ds || number < 1 || static_cast<size_t>(number) > ds->variables.size()) return nullptr;
    return &ds->variables[static_cast<size_t>(number) - 1];
}

// The variable `number` of the current observation's data set, or null when there is none.
const Variable* currentVariable(const DataSet* ds, int32_t number) {
    if (!ds || ds->output || ds->current < 0 || ds->current >= ds->rows) return nullptr;
    return variableOf(ds, number);
}

// Copies a text into a field of `length` bytes, cut or blank-padded.
void putPadded(void* destination, size_t length, std::string_view text) {
    char* d = static_cast<char*>(destination);
    size_t n = std::min(length, text.size());
    std::memcpy(d, text.data(), n);
    std::memset(d + n, ' ', length - n);
}

// An i16 length followed by the text (at most 256 bytes, cut where a character begins).
void putCounted(void* destination, const std::string& text) {
    int16_t n = static_cast<int16_t>(prefixOfBytes(text, kInfoTextLength));
    std::memcpy(destination, &n, sizeof n);
    std::memcpy(static_cast<char*>(destination) + sizeof n, text.data(), static_cast<size_t>(n));
}

int32_t hostXoinfo(DataSet* ds, int32_t item, void* value) {
    if (!value) return 1;
    if (item == DSINFO_USABLE) {
        int32_t usable = !ds ? -1 : ds->failed ? 0 : 1;
        std::memcpy(value, &usable, sizeof usable);
        return 0;
    }
    if (!ds) return 1;
    switch (item) {
    case DSINFO_NAME: putCounted(value, ds->displayName); return 0;
    case DSINFO_LABEL:
        if (ds->output) return 3;  // setting the label of an output data set comes with its routines
        putCounted(value, ds->label);
        return 0;
    case DSINFO_TYPE:
        if (ds->output) return 3;
        putPadded(value, 8, ds->type);
        return 0;
    default: return 2;
    }
}

// Reports the data set's error after a failed read or write.
int32_t hostXofprc(DataSet* ds, int32_t status) {
    std::string name = ds ? ds->displayName : std::string("(none)");
    if (ds && !ds->writeError.empty()) {
        // One message for a data set that cannot be written, not one for each of its rows.
        if (!ds->writeErrorReported) logHostMessage(10, {name, ds->writeError});
        ds->writeErrorReported = true;
        return 0;
    }
    char code[16];
    std::snprintf(code, sizeof code, "0x%X", static_cast<unsigned>(status));
    logHostMessage(MSG_READ_STATUS, {name, code});
    return 0;
}

int32_t hostXvallv(DataSet* ds, int32_t* count) {
    if (!ds || !count) return 1;
    *count = static_cast<int32_t>(ds->variables.size());
    return 0;
}

uint32_t hostXvfind(DataSet* ds, const char* name, int32_t length, int32_t* number, int32_t) {
    if (!ds || !name) return HOST_VAR_NOT_FOUND;
    size_t n = length < 0 ? std::strlen(name) : static_cast<size_t>(length);
    while (n > 0 && name[n - 1] == ' ') n--;
    int index = findVariable(*ds, std::string_view(name, n));
    if (index < 0) return HOST_VAR_NOT_FOUND;
    if (number) *number = index + 1;
    return 0;
}

int32_t hostXvname(DataSet* ds, int32_t number, VarDesc* desc) {
    const Variable* v = variableOf(ds, number);
    if (!v || !desc) return 1;
    putPadded(desc->name, sizeof desc->name, v->name);
    desc->nameLength = static_cast<int32_t>(std::min(v->name.size(), sizeof desc->name));
    // A label longer than its field is cut where a character begins.
    const std::string_view label(v->label.data(), prefixOfBytes(v->label, sizeof desc->label));
    putPadded(desc->label, sizeof desc->label, label);
    desc->labelLength = static_cast<int32_t>(label.size());
    desc->type = v->numeric ? 1 : 2;
    desc->length = v->length;
    putPadded(desc->format, sizeof desc->format, v->formatName);
    desc->formatWidth = v->formatWidth;
    desc->formatDecimals = v->formatDecimals;
    desc->formattedWidth = v->formatWidth ? v->formatWidth : v->numeric ? 12 : v->length;
    desc->number = number;
    return 0;
}

int32_t hostXvget1f(DataSet* ds, int32_t number, double* value) {
    const Variable* v = currentVariable(ds, number);
    if (!v || !v->numeric || !value) return 1;
    *value = v->numbers[static_cast<size_t>(ds->current)];
    return 0;
}

int32_t hostXvget1v(DataSet* ds, int32_t number, char* value16) {
    const Variable* v = currentVariable(ds, number);
    if (!v || !value16) return 1;
    putPadded(value16, kFormattedLength, formattedValue(*v, ds->current));
    return 0;
}

int32_t hostXvget1c(DataSet* ds, int32_t number, char* value, int32_t length) {
    const Variable* v = currentVariable(ds, number);
    if (!v || v->numeric || !value || length < 0) return 1;
    putPadded(value, static_cast<size_t>(length), characterValue(*v, ds->current));
    return 0;
}

int32_t hostXvgeti(DataSet* ds, int32_t count, VectorGet** getter) {
    if (!getter) return 1;
    *getter = nullptr;
    if (!ds || ds->output || count < 0) return 1;
    auto g = std::make_unique<VectorGet>();
    g->dataSet = ds;
    g->capacity = count;
    g->closed = false;
    g->entries.reserve(static_cast<size_t>(count));
    *getter = g.get();
    ds->getters.push_back(std::move(g));
    return 0;
}

int32_t hostXvgetd(VectorGet* g, int32_t number, void* destination, int32_t length, int32_t mode) {
    if (!g || g->closed || static_cast<int32_t>(g->entries.size()) >= g->capacity) return 2;
    if (!variableOf(g->dataSet, number) || !destination) return 1;
    if (mode != VGET_FORMATTED && mode != VGET_RAW) return 3;
    const Variable& v = g->dataSet->variables[static_cast<size_t>(number) - 1];
    g->entries.push_back(VectorGetEntry{number - 1, destination, length, mode, v.numeric ? v.numbers.data() : nullptr, {}});
    return 0;
}

constexpr int kFormattedSlotBits = 6;        // 64 slots to begin with
constexpr int kMostFormattedSlotBits = 14;   // at most 16,384
constexpr size_t kPrefetchRows = 64;

// The slot of a value's bits in a table of 2^tableBits slots.
size_t formattedSlotOf(uint64_t bits, int tableBits) {
    return static_cast<size_t>(((bits ^ (bits >> 29) ^ (bits >> 47)) * 0x9E3779B97F4A7C15ull) >> (64 - tableBits));
}

// Writes the formatted value of a numeric variable, formatting each distinct value once. The
// slots are a table indexed by a hash of the value's bits; a variable with more values than
// slots (one formatting in every four reads since the table was last grown) gets four times
// as many slots, up to the most. The values already formatted move to the grown table, and a
// slot that a new value takes keeps its buffer, so a variable of thousands of values is
// formatted about once a value by each list (each thread reads through a list of its own).
void putFormattedNumber(VectorGetEntry& e, const Variable& v, double x, size_t length) {
    if (e.formatted.empty()) {
        e.formattedBits = kFormattedSlotBits;
        e.formatted.resize(size_t{1} << e.formattedBits);
    }
    if (e.formattedMisses * 4 > e.formattedReads && e.formattedReads >= (int64_t{4} << e.formattedBits) &&
        e.formattedBits < kMostFormattedSlotBits) {
        std::vector<FormattedSlot> old = std::move(e.formatted);
        e.formattedBits = std::min(e.formattedBits + 2, kMostFormattedSlotBits);
        e.formatted.assign(size_t{1} << e.formattedBits, FormattedSlot{});
        for (FormattedSlot& s : old) {
            if (s.used) e.formatted[formattedSlotOf(s.bits, e.formattedBits)] = std::move(s);
        }
        e.formattedReads = e.formattedMisses = 0;
    }
    e.formattedReads++;
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    FormattedSlot& slot = e.formatted[formattedSlotOf(bits, e.formattedBits)];
    if (!slot.used || slot.bits != bits) {
        e.formattedMisses++;
        slot.text.assign(formattedNumber(v, x));
        slot.text.resize(std::max(length, slot.text.size()), ' ');
        slot.bits = bits;
        slot.used = true;
    }
    std::memcpy(e.destination, slot.text.data(), length);
}

// Fills every destination of the list from one row: raw values (a double, or the character
// bytes blank-padded to the destination's length) or formatted values. It reads the data set
// and writes only the list's own destinations and cache, so lists of their own may be filled
// from several threads at once.
int32_t fillFromRow(VectorGet* g, int64_t position) {
    const DataSet* ds = g->dataSet;
    if (position < 0 || position >= ds->rows) return 2;
    const size_t row = static_cast<size_t>(position);
    for (VectorGetEntry& e : g->entries) {
        if (e.column && e.mode == VGET_RAW) {
            // Reads go down the columns: ask for the lines of the rows ahead early.
            if (row + kPrefetchRows < static_cast<size_t>(ds->rows)) __builtin_prefetch(e.column + row + kPrefetchRows);
            if (e.length <= 0 || e.length >= 8) std::memcpy(e.destination, e.column + row, sizeof(double));
            else std::memcpy(e.destination, e.column + row, static_cast<size_t>(e.length));
            continue;
        }
        const Variable& v = ds->variables[static_cast<size_t>(e.variable)];
        if (e.mode == VGET_FORMATTED) {
            size_t length = e.length > 0 ? static_cast<size_t>(e.length) : kFormattedLength;
            if (v.numeric) putFormattedNumber(e, v, v.numbers[row], length);
            else putPadded(e.destination, length, formattedText(v, position));
        } else if (v.numeric) {
            double x = v.numbers[row];
            std::memcpy(e.destination, &x, e.length > 0 && e.length < 8 ? static_cast<size_t>(e.length) : sizeof x);
        } else {
            size_t length = e.length > 0 ? static_cast<size_t>(e.length) : static_cast<size_t>(v.length);
            putPadded(e.destination, length, characterValue(v, position));
        }
    }
    return 0;
}

int32_t hostXyvget(VectorGet* g) { return g ? fillFromRow(g, g->dataSet->current) : 1; }

int32_t hostXyvgetn(VectorGet* g, int64_t position) { return g ? fillFromRow(g, position) : 1; }

int32_t hostXvgete(VectorGet* g) {
    if (!g) return 1;
    g->closed = true;
    return 0;
}

// Values are held in memory ready to format, so preparing formatted reads only checks the list.
int32_t hostXffile(DataSet* ds, char, const int16_t* variables, int32_t count) {
    if (!ds || count < 0 || (count > 0 && !variables)) return 1;
    for (int32_t i = 0; i < count; i++)
        if (!variableOf(ds, variables[i])) return 2;
    return 0;
}

}  // namespace

void fillVariableRoutines(HostVector& v) {
    v.xoinfo = hostXoinfo;
    v.xofprc = hostXofprc;
    v.xvallv = hostXvallv;
    v.xvfind = hostXvfind;
    v.xvname = hostXvname;
    v.xvget1f = hostXvget1f;
    v.xvget1v = hostXvget1v;
    v.xvget1c = hostXvget1c;
    v.xvgeti = hostXvgeti;
    v.xvgetd = hostXvgetd;
    v.xyvget = hostXyvget;
    v.xyvgetn = hostXyvgetn;
    v.xvgete = hostXvgete;
    v.xffile = hostXffile;
}

void fillDataSets(HostVector& v) {
    fillByGroupRoutines(v);
    fillVariableRoutines(v);
}

}  // namespace qev
