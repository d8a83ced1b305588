// Small steps of the report printers over the output objects: open an instance of a defined
// table with its template variables, emit a row, end and close it, add a note. Every negative
// method result goes to the log and the printer goes on.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

// Logs the host's message for a failed output method (a negative status).
inline void reportRc(int32_t rc) {
    if (rc < 0) xprlog(rc);
}

// A text handle of a literal text.
inline const TextHandle* literalText(const char* text) {
    return ruxtxt(text, static_cast<int32_t>(std::strlen(text)));
}

// One template variable of openInstance: an integer, a double or a text.
struct TemplateVar {
    const char* name;
    enum { INT, DOUBLE, TEXT } kind;
    int32_t i;
    double d;
    const char* text;
};
// A template variable holding an integer, a double or a text.
inline TemplateVar templateInt(const char* name, int32_t v) { return {name, TemplateVar::INT, v, 0.0, nullptr}; }
inline TemplateVar templateDouble(const char* name, double v) { return {name, TemplateVar::DOUBLE, 0, v, nullptr}; }
inline TemplateVar templateText(const char* name, const char* v) { return {name, TemplateVar::TEXT, 0, 0.0, v}; }

// Opens an instance of `table` on the manager with the template path; null when there is no
// manager or table, or when the host refused it. The instance also goes to currentInstance.
inline void* openReportInstance(LogiControl* ctl, void* table, const char* path,
                                std::initializer_list<TemplateVar> vars = {}) {
    ctl->currentInstance = nullptr;
    if (ctl->outputManager == nullptr || table == nullptr) return nullptr;
    OutAttr a[3 + 2 * 4]{};
    int32_t n = 0;
    outAttrObject(a[n++], OK_OBJECT, nullptr);
    outAttrObject(a[n++], OK_OBJECT, table);
    outAttrText(a[n++], OK_TEMPLATE, literalText(path));
    for (const TemplateVar& v : vars) {
        if (n + 2 > static_cast<int32_t>(sizeof a / sizeof a[0])) break;
        outAttrText(a[n++], OK_VARIABLE, literalText(v.name));
        switch (v.kind) {
        case TemplateVar::INT: outAttrInt(a[n++], OK_VALUE, v.i); break;
        case TemplateVar::DOUBLE: outAttrDouble(a[n++], OK_VALUE, v.d); break;
        case TemplateVar::TEXT: outAttrText(a[n++], OK_VALUE, literalText(v.text)); break;
        }
    }
    reportRc(wobmth(ctl->outputManager, nullptr, OM_OPEN_INSTANCE, n, a));
    ctl->currentInstance = outAttrHandle(a[0]);
    return ctl->currentInstance;
}

// Emits one row of an open instance from its bound values.
inline void emitReportRow(void* instance) {
    if (instance != nullptr) reportRc(wobmth(instance, nullptr, OM_EMIT_ROW, 0, nullptr));
}

// endRows (with the end mark 291 = 1 when marked) and closeInstance, carrying the table's
// footnotes in their order (a null footnote is left out).
inline void closeReportInstance(LogiControl* ctl, void* instance, bool marked = true,
                                std::initializer_list<const TextHandle*> footnotes = {}) {
    if (instance == nullptr) return;
    OutAttr e[1]{};
    outAttrInt(e[0], OK_END_ROWS, 1);
    reportRc(wobmth(instance, nullptr, OM_END_ROWS, marked ? 1 : 0, e));
    std::vector<OutAttr> c(1 + footnotes.size());
    int32_t n = 0;
    outAttrObject(c[n++], OK_OBJECT, instance);
    for (const TextHandle* footnote : footnotes)
        if (footnote != nullptr) outAttrText(c[n++], OK_FOOTNOTE, footnote);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CLOSE_INSTANCE, n, c.data()));
    if (ctl->currentInstance == instance) ctl->currentInstance = nullptr;
}

// A note of the output manager at the given level, left-aligned.
inline void addReportNote(LogiControl* ctl, int32_t level, const TextHandle* text) {
    if (ctl->outputManager == nullptr) return;
    OutAttr a[3]{};
    outAttrInt(a[0], OK_LEVEL, level);
    outAttrChar(a[1], OK_ALIGNMENT, 'l');
    outAttrText(a[2], OK_TEXT, text);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_ADD_NOTE, 3, a));
}

// The first five attributes of a createObject call for an object of `kind` ("data",
// "factoid", "equation") named `name`: the class rux, the kind, the handle written back (in
// a[2]), -1 and the name.
inline void outObjectAttributes(OutAttr* a, const char* kind, const char* name) {
    outAttrCounted(a[0], OK_CLASS, "rux", 3);
    outAttrCounted(a[1], OK_KIND, kind, static_cast<uint16_t>(std::strlen(kind)));
    outAttrObject(a[2], OK_HANDLE_OUT, nullptr);
    outAttrInt(a[3], OK_MINUS_ONE, -1);
    outAttrText(a[4], OK_NAME, literalText(name));
}

// A factoid object (class "rux") named `name` with its title and template; null when there is
// no manager or the host refused it.
inline void* createReportFactoid(LogiControl* ctl, const char* name, const TextHandle* title,
                                 const char* path) {
    if (ctl->outputManager == nullptr) return nullptr;
    OutAttr f[7]{};
    outObjectAttributes(f, "factoid", name);
    outAttrText(f[5], OK_TITLE, title);
    outAttrText(f[6], OK_TEMPLATE, literalText(path));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_OBJECT, 7, f));
    return outAttrHandle(f[2]);
}

// Where an entry of a factoid stands, what labels it and how its value is shown.
enum FactoidColumn : int32_t { FACTOID_LEFT = 1, FACTOID_RIGHT = 2 };
constexpr int32_t FACTOID_HOST_WIDTH = -1;   // the host chooses the width and decimals
constexpr int32_t FACTOID_BEST_FIT = 99;     // decimals: as many as the width allows
struct FactoidField {
    FactoidColumn column;
    int32_t label;      // message of the procedure's set
    int32_t width;      // FACTOID_HOST_WIDTH: chosen by the host
    int32_t decimals;
};

// One entry of a factoid with its value, placed and labelled as `field` says.
inline void addFactoidEntry(void* factoid, const FactoidField& field, double value) {
    OutAttr a[5]{};
    int32_t count = 3;
    outAttrInt(a[0], OK_FACTOID_COLUMN, field.column);
    outAttrText(a[1], OK_TITLE, ruxmsg(PROC_MSG_SET, field.label));
    outAttrDouble(a[2], OK_VALUE, value);
    if (field.width >= 0) {
        outAttrInt(a[3], OK_WIDTH, field.width);
        outAttrInt(a[4], OK_DECIMALS, field.decimals);
        count = 5;
    }
    reportRc(wobmth(factoid, nullptr, OM_ADD_FACTOID_ENTRY, count, a));
}

// The shared row of doubles (RowBuffer[i]).
inline double* reportRow(LogiControl* ctl) { return ctl->rowBuffer->values; }

// The guarded exponential: missing stays missing, above 709.78271289339 the host's largest
// value, otherwise exp.
double guardedExp(double x);
