// The output data-set routines of the host vector. A writer collects the variable definitions
// of one output data set, each variable bound to an address of the module's (or copied from
// another data set, whose current observation gives its values), and writes one row from those
// addresses at each xyvput. The rows go to the data-set service's temporary file; the data set
// replaces its old files only when the run commits it whole.
#include "qev/datasets/output_routines.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "qev/datasets/datasets.h"
#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"

struct VarWriter {
    struct Binding {
        int number;                 // 1-based in the output data set
        bool numeric;
        int32_t length;
        const void* address;        // null for a copied variable
        const DataSet* source;      // copied variables: where the value comes from
        int sourceIndex;
    };
    DataSet* ds;
    int32_t capacity;
    int32_t maxNameLength;
    bool ended = false;
    std::vector<Binding> bindings;
};

namespace qev {

namespace {

constexpr int MSG_ALREADY_DEFINED = 60;
constexpr int MSG_TOO_MANY = 61;
constexpr int MSG_NAME_TOO_LONG = 62;
constexpr int MSG_NO_SOURCE_VARIABLE = 63;
constexpr int MSG_NO_VARIABLES = 64;

std::vector<std::unique_ptr<VarWriter>> writers;
int32_t (*previousXoinfo)(DataSet*, int32_t, void*) = nullptr;

bool liveWriter(const VarWriter* w) {
    for (const auto& p : writers)
        if (p.get() == w) return true;
    return false;
}

std::string trimmedText(const char* text, int32_t length, size_t room) {
    size_t n = length > 0 ? std::min(static_cast<size_t>(length), room) : room;
    while (n > 0 && (text[n - 1] == ' ' || text[n - 1] == '\0')) n--;
    return std::string(text, n);
}

// The format text of a descriptor: NAMEw.d, w.d, or "" when none is given.
std::string descFormat(const VarDesc* d) {
    std::string name = trimmedText(d->format, -1, sizeof d->format);
    if (name.empty() && d->formatWidth <= 0) return "";
    std::string text = name;
    if (d->formatWidth > 0) text += std::to_string(d->formatWidth);
    text += '.';
    if (d->formatDecimals > 0) text += std::to_string(d->formatDecimals);
    return text;
}

bool addVariable(VarWriter* w, const OutputVariableSpec& spec, VarWriter::Binding binding) {
    if (static_cast<int32_t>(w->bindings.size()) >= w->capacity) {
        logHostMessage(MSG_TOO_MANY, {w->ds->displayName, std::to_string(w->capacity), spec.name});
        return false;
    }
    if (static_cast<int32_t>(spec.name.size()) > w->maxNameLength) {
        logHostMessage(MSG_NAME_TOO_LONG,
                       {w->ds->displayName, spec.name, std::to_string(w->maxNameLength)});
        return false;
    }
    std::string error;
    int number = addOutputVariable(w->ds, spec, error);
    if (number == 0) {
        logLine(LEVEL_ERROR, error);
        return false;
    }
    binding.number = number;
    w->bindings.push_back(binding);
    return true;
}

int32_t hostXvputi(DataSet* ds, int32_t count, int32_t maxNameLength, VarWriter** writer) {
    if (writer) *writer = nullptr;
    if (!ds || !ds->output || !writer || count < 0) return 1;
    for (const auto& w : writers) {
        if (w->ds == ds) {
            logHostMessage(MSG_ALREADY_DEFINED, {ds->displayName});
            return 2;
        }
    }
    auto w = std::make_unique<VarWriter>();
    w->ds = ds;
    w->capacity = count;
    w->maxNameLength = maxNameLength > 0 && maxNameLength <= 32 ? maxNameLength : 32;
    *writer = w.get();
    writers.push_back(std::move(w));
    return 0;
}

int32_t hostXvnamei(VarWriter* w, VarDesc* desc) {
    if (!liveWriter(w) || !desc) return 1;
    std::memset(desc, 0, sizeof *desc);
    std::memset(desc->name, ' ', sizeof desc->name);
    std::memset(desc->label, ' ', sizeof desc->label);
    std::memset(desc->format, ' ', sizeof desc->format);
    desc->type = 1;
    desc->length = 8;
    return 0;
}

int32_t hostXvputd(VarWriter* w, const VarDesc* desc, void* address, int32_t) {
    if (!liveWriter(w) || !desc || !address || w->ended) return 1;
    OutputVariableSpec spec;
    spec.name = trimmedText(desc->name, desc->nameLength, sizeof desc->name);
    spec.numeric = desc->type != 2;
    spec.length = spec.numeric ? 8 : desc->length;
    spec.label = trimmedText(desc->label, desc->labelLength, sizeof desc->label);
    spec.format = descFormat(desc);
    VarWriter::Binding b{0, spec.numeric, spec.length, address, nullptr, -1};
    return addVariable(w, spec, b) ? 0 : 3;
}

int32_t hostXvputcv(VarWriter* w, DataSet* source, const int16_t* variables, int32_t count) {
    if (!liveWriter(w) || !source || (count > 0 && !variables) || w->ended) return 1;
    for (int32_t i = 0; i < count; i++) {
        const int number = variables[i];
        if (number < 1 || static_cast<size_t>(number) > source->variables.size()) {
            logHostMessage(MSG_NO_SOURCE_VARIABLE,
                           {w->ds->displayName, std::to_string(number), source->displayName});
            return 2;
        }
        const Variable& v = source->variables[static_cast<size_t>(number) - 1];
        OutputVariableSpec spec;
        spec.name = v.name;
        spec.numeric = v.numeric;
        spec.length = v.length;
        spec.label = v.label;
        spec.format = formatText(v);
        VarWriter::Binding b{0, v.numeric, v.length, nullptr, source, number - 1};
        if (!addVariable(w, spec, b)) return 3;
    }
    return 0;
}

int32_t hostXvpute(VarWriter* w) {
    if (!liveWriter(w)) return 1;
    w->ended = true;
    return 0;
}

int32_t hostXyvput(VarWriter* w) {
    if (!liveWriter(w)) return 1;
    if (w->bindings.empty()) {
        logHostMessage(MSG_NO_VARIABLES, {w->ds->displayName});
        return 2;
    }
    // A binding's number and type were checked when it was defined: numbers go to their slots
    // of the row directly.
    double* numbers = w->ds->rowNumbers.data();
    for (const VarWriter::Binding& b : w->bindings) {
        if (b.source) {
            const DataSet* s = b.source;
            const Variable& v = s->variables[static_cast<size_t>(b.sourceIndex)];
            const bool atRow = s->current >= 0 && s->current < s->rows;
            if (v.numeric) {
                numbers[b.number - 1] = atRow ? v.numbers[static_cast<size_t>(s->current)] : missingValue();
            } else {
                std::string_view text = atRow ? characterValue(v, s->current) : std::string_view();
                setOutputText(w->ds, b.number, text.data(), text.size());
            }
        } else if (b.numeric) {
            std::memcpy(&numbers[b.number - 1], b.address, sizeof(double));
        } else {
            std::string text = trimmedText(static_cast<const char*>(b.address), b.length,
                                           static_cast<size_t>(b.length));
            setOutputText(w->ds, b.number, text.data(), text.size());
        }
    }
    std::string error;
    // A failed write is kept with the data set; the caller reports it (xofprc).
    return appendOutputRow(w->ds, error) ? 0 : 3;
}

// Items 21 and 22 set the type and the label of an output data set; everything else is the
// data-set service's.
int32_t outputXoinfo(DataSet* ds, int32_t item, void* value) {
    if (ds && ds->output && value && (item == DSINFO_TYPE || item == DSINFO_LABEL)) {
        if (item == DSINFO_TYPE) {
            setOutputType(ds, trimmedText(static_cast<const char*>(value), 8, 8));
        } else {
            int16_t n;
            std::memcpy(&n, value, sizeof n);
            if (n < 0 || n > 256) return 1;
            setOutputLabel(ds, std::string(static_cast<const char*>(value) + sizeof n,
                                           static_cast<size_t>(n)));
        }
        return 0;
    }
    return previousXoinfo ? previousXoinfo(ds, item, value) : 2;
}

}  // namespace

void fillOutputRoutines(HostVector& v) {
    if (v.xoinfo != outputXoinfo) previousXoinfo = v.xoinfo;
    v.xoinfo = outputXoinfo;
    v.xvputi = hostXvputi;
    v.xvnamei = hostXvnamei;
    v.xvputd = hostXvputd;
    v.xvputcv = hostXvputcv;
    v.xvpute = hostXvpute;
    v.xyvput = hostXyvput;
}

bool commitRunOutputDataSets() {
    bool ok = true;
    for (auto& w : writers) {
        std::string error;
        const bool reported = w->ds->writeErrorReported;
        if (!commitOutputDataSet(w->ds, error)) {
            // The message names the data set, its file and the system's reason.
            if (!reported) logLine(LEVEL_ERROR, error);
            ok = false;
        }
    }
    writers.clear();
    return ok;
}

void abandonRunOutputDataSets() {
    for (auto& w : writers) abandonOutputDataSet(w->ds);
    writers.clear();
}

}  // namespace qev
