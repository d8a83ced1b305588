// The printed output of an iteration loop under ITPRINT: the IterHistory rows inside the
// "Itprint" group, then the LoglikeChange factoid and the LastGradient matrix.
#include <cstddef>

#include "core/reportout.h"
#include "design/levnames.h"
#include "fit/fit.h"
#include "fit/loop.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

namespace {

// The LoglikeChange factoid: the change in -2 Log L of the last iteration, in as many decimals
// as its field holds.
constexpr int32_t MSG_LOGLIKE_CHANGE_TITLE = 233;
constexpr FactoidField LOGLIKE_CHANGE{FACTOID_LEFT, 192, 12, FACTOID_BEST_FIT};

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
    outAttrText(g[0], OK_NAME, literalText("Itprint"));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsg(PROC_MSG_SET, 154));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 3, g));
    out->group = outAttrHandle(g[1]);
    out->instance = openReportInstance(ctl, table, "Plov.Logistic.IterHistory");
}

void emitIterationRow(LogiControl*, IterationOutput* out) { emitReportRow(out->instance); }

void closeIterationHistory(LogiControl* ctl, IterationOutput* out, double change, int32_t mode,
                           int32_t m) {
    if (out->instance == nullptr) return;
    void* manager = ctl->outputManager;
    closeReportInstance(ctl, out->instance);

    if (ctl->iteration > 0) {
        void* factoid =
            createReportFactoid(ctl, "LoglikeChange", ruxmsg(PROC_MSG_SET, MSG_LOGLIKE_CHANGE_TITLE), "Plov.Logistic.Factoid");
        if (factoid != nullptr) {
            addFactoidEntry(factoid, LOGLIKE_CHANGE, change);
            OutAttr r[1]{};
            outAttrInt(r[0], OK_END_FACTOID, 1);
            reportRc(wobmth(factoid, nullptr, OM_END_ROWS, 1, r));
            reportRc(endGroup(factoid));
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
    outAttrText(x[count++], OK_TEMPLATE, literalText("Plov.Logistic.Matrix"));
    outAttrText(x[count++], OK_NAME, literalText("LastGradient"));
    outAttrText(x[count++], OK_TITLE, ruxmsg(PROC_MSG_SET, 194));
    outAttrArray(x[count++], OK_MATRIX_VALUES, OAT_DOUBLES, row);
    outAttrInt(x[count++], OK_MATRIX_ROWS, 1);
    outAttrInt(x[count++], OK_MATRIX_COLUMNS, columns);
    outAttrCounted(x[count++], OK_STORAGE, "rb", 2);
    if (names != nullptr) outAttrArray(x[count++], OK_COLUMN_LABELS, OAT_LABELS, nameLabels(names));
    reportRc(wobmth(manager, nullptr, OM_OUTPUT_MATRIX, count, x));
    if (out->group != nullptr) reportRc(endGroup(out->group));
    out->group = out->instance = nullptr;
}
