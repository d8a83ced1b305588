// The test aid of the data input: with DEBUG=DESIGN (any case, anywhere in the option's value)
// every BY group writes one log line "DESIGN {...}" holding, as JSON, what its data input
// built: the CLASS levels with their order, reference and coding matrix, the continuous
// ranges, the effects' column ranges and cells, the parameter names and labels, the response
// totals, the skip counts, the status strings and the decoded analysis records.
#include <charconv>
#include <cstring>
#include <string>

#include "core/datainput.h"
#include "core/records.h"
#include "design/levalloc.h"
#include "design/levnames.h"
#include "design/levpass.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int64_t MOST_RECORDS = 2000;

struct JsonLine {
    std::string s;
    bool first = true;

    // Writes the comma that separates an element from the one before it.
    void comma() {
        if (!first) s += ',';
        first = false;
    }
    // Starts a member: its quoted key and the colon.
    void key(const char* k) {
        comma();
        s += '"';
        s += k;
        s += "\":";
        first = true;
    }
    // Starts an object or an array with the bracket `c`.
    void open(char c) {
        comma();
        s += c;
        first = true;
    }
    // Ends an object or an array with the bracket `c`.
    void close(char c) {
        s += c;
        first = false;
    }
    // A number element; the host missing value and NaN are written as null.
    void number(double x) {
        comma();
        if (wzmis(x) || x != x) {
            s += "null";
            return;
        }
        char buf[32];
        auto end = std::to_chars(buf, buf + sizeof buf, x);
        s.append(buf, end.ptr);
    }
    // A quoted text element of n bytes, with quotes and backslashes escaped and control bytes as blanks.
    void text(const char* t, int32_t n) {
        comma();
        s += '"';
        for (int32_t i = 0; i < n; i++) {
            unsigned char c = static_cast<unsigned char>(t[i]);
            if (c == '"' || c == '\\') { s += '\\'; s += static_cast<char>(c); }
            else if (c < 0x20) s += ' ';
            else s += static_cast<char>(c);
        }
        s += '"';
    }
    // A text element of a NUL-terminated text; an empty one for null.
    void text(const char* t) { text(t ? t : "", t ? static_cast<int32_t>(std::strlen(t)) : 0); }
    // A blank-padded text without its trailing blanks.
    void trimmed(const char* t, int32_t n) { text(t, t ? wzstrip(t, n) : 0); }
    // A member with a number or a text value.
    void field(const char* k, double x) { key(k); number(x); }
    void field(const char* k, const char* t) { key(k); text(t); }
};

// A member that lists n parameter names as texts.
void names(JsonLine& j, const char* k, const NameEntry* entries, size_t n) {
    j.key(k);
    j.open('[');
    for (size_t i = 0; entries != nullptr && i < n; i++) j.text(entries[i].text, entries[i].length);
    j.close(']');
}

// A member that shows n status bytes as one text; nothing when there are none.
void status(JsonLine& j, const char* k, const char* bytes, size_t n) {
    if (bytes == nullptr) return;
    j.key(k);
    j.text(bytes, static_cast<int32_t>(n));
}

// One CLASS variable as an object: name, order, coding, reference, levels and their texts.
void classVariable(JsonLine& j, const LevVar& v) {
    j.open('{');
    j.key("name");
    j.trimmed(v.var->name, v.var->nameLength);
    char order[2] = {static_cast<char>(v.order), 0};
    j.field("order", order);
    j.field("descending", v.descending);
    j.field("param", v.param);
    j.field("ref", v.ref);
    j.key("levels");
    j.open('[');
    for (int32_t l = 0; l < v.nLevels && v.levelTexts != nullptr; l++)
        j.trimmed(v.levelTexts + static_cast<size_t>(l) * LEV_TEXT, LEV_TEXT);
    j.close(']');
    // A variable that no effect uses has no matrix of its own: the dump shows the one its
    // settings give, built in a pool of its own.
    LevVar coded = v;
    AllocatorObject* scratch = nullptr;
    if (coded.coding == nullptr && coded.nLevels > 0 && coded.levelTexts != nullptr) {
        scratch = levPool();
        LevBuildCoding(scratch, &coded);
    }
    j.key("coding");
    j.open('[');
    for (int32_t l = 0; l < coded.nLevels && coded.coding != nullptr; l++) {
        j.open('[');
        for (int32_t c = 0; c + 1 < coded.nLevels; c++)
            j.number(coded.coding[static_cast<size_t>(l) * (coded.nLevels - 1) + c]);
        j.close(']');
    }
    j.close(']');
    j.close('}');
    if (scratch != nullptr) xmpoold(scratch);
}

// The model's CLASS variables, its continuous variables (range, centre, half range) and its
// effects with their first column, column count and level cells.
void model(JsonLine& j, const LevModel* m) {
    j.key("class");
    j.open('[');
    for (int32_t i = 0; i < m->nClass; i++) classVariable(j, m->classVars[i]);
    j.close(']');
    j.key("continuous");
    j.open('[');
    for (int32_t i = 0; i < m->nCont; i++) {
        const LevVar& v = m->contVars[i];
        j.open('{');
        j.key("name");
        j.trimmed(v.var->name, v.var->nameLength);
        j.field("range", v.nLevels);
        j.field("centre", v.centre);
        j.field("halfRange", v.halfRange);
        j.close('}');
    }
    j.close(']');
    j.key("effects");
    j.open('[');
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        j.open('{');
        j.field("name", eff.name);
        j.field("first", eff.firstColumn);
        j.field("columns", eff.nColumns);
        if (eff.cells != nullptr && eff.nClass > 0) {
            int32_t rows = (m->flags & LEV_FULL_RANK) ? eff.nColumns : eff.nCells;
            j.key("cells");
            j.open('[');
            for (int32_t r = 0; r < rows; r++) {
                j.open('[');
                for (int32_t q = 0; q < eff.nClass; q++) j.number(eff.cells[static_cast<size_t>(r) * eff.nClass + q]);
                j.close(']');
            }
            j.close(']');
        }
        j.close('}');
    }
    j.close(']');
}

// The first MOST_RECORDS analysis records of the group, each as an array of numbers.
void records(JsonLine& j, LogiControl* ctl) {
    AnalysisRecordReader reader;
    if (ctl->nRecords <= 0 || beginAnalysisRecords(ctl, &reader) != 0) return;
    j.key("analysis");
    j.open('[');
    int64_t shown = 0;
    while (const double* rec = nextAnalysisRecord(&reader)) {
        if (shown++ >= MOST_RECORDS) break;
        j.open('[');
        for (int32_t i = 0; i < reader.layout.length; i++) j.number(rec[i]);
        j.close(']');
    }
    j.close(']');
}

}  // namespace

bool designDumpWanted() {
    int32_t rc = 0;
    const char* value = xoptcgt("DEBUG", &rc);
    if (value == nullptr) return false;
    std::string upper(value);
    for (char& c : upper) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    return upper.find("DESIGN") != std::string::npos;
}

void DumpDesign(LogiControl* ctl, int32_t result) {
    JsonLine j;
    j.open('{');
    j.field("group", ctl->byGroupNumber);
    j.field("status", result);
    j.field("returnCode", ctl->returnCode);
    const LevModel* m = ctl->design.model;
    // A model the group's data could not code has no arrays worth showing.
    bool coded = ctl->design.codingRow != nullptr;
    if (coded) {
        size_t k = ctl->nIntercepts, p = static_cast<size_t>(m->nColumns);
        j.field("k", static_cast<double>(k));
        j.field("p", static_cast<double>(p));
        j.field("observedK", ctl->observedK);
        model(j, m);
        if (ctl->currentParmNames != nullptr) {
            names(j, "names", ctl->currentParmNames, k + p);
            names(j, "labels", ctl->currentParmNames + k + p, k + p);
        }
        status(j, "parmStatus", ctl->parmStatus, k + p);
        status(j, "parmIndicator", ctl->parmIndicator, k + p);
        status(j, "effectStatus", ctl->effectStatus, static_cast<size_t>(m->nEffects));
        if (ctl->levelFreq != nullptr) {
            size_t levels = k + 2;
            j.key("levelFreq");
            j.open('[');
            for (size_t l = 0; l < levels; l++) j.number(ctl->levelFreq[l]);
            j.close(']');
            j.key("levelWeight");
            j.open('[');
            for (size_t l = 0; l < levels; l++) j.number(ctl->levelWeight[l]);
            j.close(']');
        }
        if (result == 0 && ctl->columnStats != nullptr) {
            j.key("columnMeans");
            j.open('[');
            for (size_t c = 0; c < p; c++) j.number(ctl->columnStats[m->nCont + 1 + c]);
            j.close(']');
        }
    }
    j.key("skips");
    j.open('{');
    j.field("design", ctl->skipDesign);
    j.field("weight", ctl->skipWeight);
    j.field("eventsTrials", ctl->skipEventsTrials);
    j.close('}');
    j.field("used", ctl->observationsUsed);
    j.field("records", ctl->nRecords);
    j.field("inMemory", ctl->recordsInMemory != nullptr ? 1 : 0);
    j.field("totalFreq", ctl->totalFreq);
    j.field("weightFactor", ctl->weightFactor);
    if (coded) records(j, ctl);
    j.close('}');
    xpslog("DESIGN %s", {hostText(j.s.c_str(), static_cast<int32_t>(j.s.size()))});
}
