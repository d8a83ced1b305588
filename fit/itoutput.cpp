// The printed output of an iteration loop under ITPRINT: the IterHistory rows inside the
// "Itprint" group, then the LoglikeChange factoid and the LastGradient matrix.
#include <cstddef>
#include <cstring>

#include "design/levnames.h"
#include "fit/fit.h"
#include "fit/loop.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

void report(int32_t rc) {
    if (rc < 0) xprlog(rc);
}

const TextHandle* literal(const char* text) {
    return ruxtxt(text, static_cast<int32_t>(std::strlen(text)));
}

}  // namespace

const OutLabel* nameLabels(const NameEntry* names) {
    static_assert(sizeof(NameEntry) == sizeof(OutLabel), "a name entry is an output label");
    static_assert(offsetof(NameEntry, length) == offsetof(OutLabel, length), "same layout");
    static_assert(offsetof(NameEntry, text) == offsetof(OutLabel, text), "same layout");
    return reinterpret_cast<const OutLabel*>(names);
}

void openIterationHistory(LogiControl* ctl, void* table, IterationOutput* out) {
    out->group = out->instance = nullptr;
    if (table == nullptr || ctl->outputManager == nullptr) return;
    OutAttr g[3]{};
    outAttrText(g[0], OK_NAME, literal("Itprint"));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsg(372, 154));
    report(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 3, g));
    out->group = outAttrHandle(g[1]);
    OutAttr o[3]{};
    outAttrObject(o[0], OK_OBJECT, nullptr);
    outAttrObject(o[1], OK_OBJECT, table);
    outAttrText(o[2], OK_TEMPLATE, literal("Plov.Logistic.IterHistory"));
    report(wobmth(ctl->outputManager, nullptr, OM_OPEN_INSTANCE, 3, o));
    out->instance = outAttrHandle(o[0]);
}

void emitIterationRow(LogiControl*, IterationOutput* out) {
    if (out->instance == nullptr) return;
    report(wobmth(out->instance, nullptr, OM_EMIT_ROW, 0, nullptr));
}

void closeIterationHistory(LogiControl* ctl, IterationOutput* out, double change, int32_t mode,
                           int32_t m) {
    if (out->instance == nullptr) return;
    void* manager = ctl->outputManager;
    OutAttr e[1]{};
    outAttrInt(e[0], OK_END_ROWS, 1);
    report(wobmth(out->instance, nullptr, OM_END_ROWS, 1, e));
    OutAttr c[1]{};
    outAttrObject(c[0], OK_OBJECT, out->instance);
    report(wobmth(manager, nullptr, OM_CLOSE_INSTANCE, 1, c));

    if (ctl->iteration > 0) {
        OutAttr f[7]{};
        outAttrCounted(f[0], OK_CLASS, "rux", 3);
        outAttrCounted(f[1], OK_KIND, "factoid", 7);
        outAttrObject(f[2], OK_HANDLE_OUT, nullptr);
        outAttrInt(f[3], OK_MINUS_ONE, -1);
        outAttrText(f[4], OK_NAME, literal("LoglikeChange"));
        outAttrText(f[5], OK_TITLE, ruxmsg(372, 233));
        outAttrText(f[6], OK_TEMPLATE, literal("Plov.Logistic.Factoid"));
        report(wobmth(manager, nullptr, OM_CREATE_OBJECT, 7, f));
        void* factoid = outAttrHandle(f[2]);
        if (factoid != nullptr) {
            OutAttr a[5]{};
            outAttrInt(a[0], OK_FACTOID_COLUMN, 1);
            outAttrText(a[1], OK_TITLE, ruxmsg(372, 192));
            outAttrDouble(a[2], OK_VALUE, change);
            outAttrInt(a[3], OK_WIDTH, 12);
            outAttrInt(a[4], OK_DECIMALS, 99);
            report(wobmth(factoid, nullptr, OM_ADD_FACTOID_ENTRY, 5, a));
            OutAttr r[1]{};
            outAttrInt(r[0], OK_END_FACTOID, 1);
            report(wobmth(factoid, nullptr, OM_END_ROWS, 1, r));
            report(endGroup(factoid));
        }
    }

    // The last gradient over the first m positions, compacted to the in-model parameters
    // unless every slope is in the model and there is no NOINT (mode 0).
    const FitDims d = fitDims(ctl);
    const double* g = ctl->information + gradientAt(d.n);
    bool whole = mode == 0 && !ctl->noInt;
    for (int32_t i = d.k; i < d.n && whole; i++) whole = inModel(ctl->parmStatus[i]);
    double* row = ctl->sweepDiagonal;   // free once the loop has ended
    int32_t columns = 0;
    for (int32_t i = 0; i < m; i++)
        if (whole || inModel(ctl->parmStatus[i])) row[columns++] = g[i];
    const NameEntry* names = mode == 0 ? ctl->parmNameList : ctl->currentParmNames;
    OutAttr x[8]{};
    int32_t count = 0;
    outAttrText(x[count++], OK_TEMPLATE, literal("Plov.Logistic.Matrix"));
    outAttrText(x[count++], OK_NAME, literal("LastGradient"));
    outAttrText(x[count++], OK_TITLE, ruxmsg(372, 194));
    outAttrArray(x[count++], OK_MATRIX_VALUES, OAT_DOUBLES, row);
    outAttrInt(x[count++], OK_MATRIX_ROWS, 1);
    outAttrInt(x[count++], OK_MATRIX_COLUMNS, columns);
    outAttrCounted(x[count++], OK_STORAGE, "rb", 2);
    if (names != nullptr) outAttrArray(x[count++], OK_COLUMN_LABELS, OAT_LABELS, nameLabels(names));
    report(wobmth(manager, nullptr, OM_OUTPUT_MATRIX, count, x));
    if (out->group != nullptr) report(endGroup(out->group));
    out->group = out->instance = nullptr;
}
