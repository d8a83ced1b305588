// The common definition steps of the procedure's tables.
#include "core/tabledef.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/logicontrol.h"
#include "design/levmodel.h"
#include "host/helpers.h"
#include "host/outobj.h"

// Builds report tables by sending attribute lists to an output object through wobmth:
// createDataObject opens one, addColumn ties columns to caller-owned memory, and endDefinition
// closes it. A null object passes through these steps without a call, so logicst can run the whole
// sequence unconditionally. Columns hold addresses rather than values, so the bound memory must
// stay in place while rows are emitted. The remaining helpers measure padded text and pick out
// response-side variables for callers that size or label columns.
const TextHandle* msgPercent(int32_t number, double alpha) {
    return ruxmsgs(0, number, {hostDouble(100.0 * (1.0 - alpha))});
}

void* createDataObject(void* manager, const char* name, const TextHandle* title) {
    if (!manager) return nullptr;
    OutAttr a[6]{};
    outObjectAttributes(a, "data", name);
    outAttrText(a[5], OK_TITLE, title);
    reportRc(wobmth(manager, nullptr, OM_CREATE_OBJECT, 6, a));
    // The handle of the new object comes back through a[2], one of the slots outObjectAttributes
    // prepared, so it can be read only after the wobmth call.
    return outAttrHandle(a[2]);
}

void addColumn(void* object, int32_t kind, const char* name, const TextHandle* label,
               int32_t textWidth, const void* bound, const char* columnTemplate) {
    if (!object) return;
    OutAttr a[6]{};
    // Optional attributes are packed without gaps and n is the count passed on. A labelled text
    // column with a template uses all six slots, so a further attribute needs a larger array.
    int32_t n = 0;
    outAttrInt(a[n++], OK_COLUMN_TYPE, kind);
    outAttrText(a[n++], OK_NAME, literalText(name));
    if (label) outAttrText(a[n++], OK_TITLE, label);
    if (kind == COL_TEXT) outAttrInt(a[n++], OK_TEXT_WIDTH, textWidth);
    outAttrBound(a[n++], OK_BOUND, bound);
    if (columnTemplate) outAttrText(a[n++], OK_TEMPLATE, literalText(columnTemplate));
    reportRc(wobmth(object, nullptr, OM_ADD_COLUMN, n, a));
}

void* endDefinition(void* object) {
    if (object) reportRc(wobmth(object, nullptr, OM_END_DEFINITION, 0, nullptr));
    return object;
}

int32_t trimmedLength(const char* text, int32_t length) {
    if (!text || length <= 0) return 0;
    // Blanks are stripped first, then again before the first NUL: "AB", two blanks, a NUL and
    // "xyz" with length 8 gives n = 8, finds the NUL at 4 and returns 2.
    int32_t n = wzstrip(text, length);
    // A NUL ends the text as well.
    for (int32_t i = 0; i < n; i++)
        if (text[i] == '\0') return wzstrip(text, i);
    return n;
}

int32_t varNameLength(const VarDesc* v) {
    // A name length that is not positive falls back to scanning 32 characters, whereas a label
    // without a length counts as empty.
    return v ? trimmedLength(v->name, v->nameLength > 0 ? v->nameLength : 32) : 0;
}

int32_t varLabelLength(const VarDesc* v) {
    return v ? trimmedLength(v->label, v->labelLength > 0 ? v->labelLength : 0) : 0;
}

bool numericWithoutFormat(const VarDesc* v) {
    return v && v->type == 1 && trimmedLength(v->format, static_cast<int32_t>(sizeof v->format)) == 0;
}

namespace {

// Response-side variable i of the design (the offset, events and trials, in that order).
const VarDesc* responseSideVar(const LogiControl* ctl, uint32_t i) {
    // The bound check turns an absent variable into null, which lets the callers pass fixed
    // positions.
    return i < ctl->design.nResponse ? ctl->design.responseVars[i]->var : nullptr;
}

}  // namespace

const VarDesc* responseVarDesc(const LogiControl* ctl) {
    return ctl->responseVar != nullptr ? ctl->responseVar->var : nullptr;
}
const VarDesc* offsetVarDesc(const LogiControl* ctl) {
    return ctl->hasOffset ? responseSideVar(ctl, 0) : nullptr;
}
// An offset occupies position 0 and shifts the others: events and trials are at 1 and 2 with it,
// at 0 and 1 without it.
const VarDesc* eventsVarDesc(const LogiControl* ctl) { return responseSideVar(ctl, ctl->hasOffset ? 1u : 0u); }
const VarDesc* trialsVarDesc(const LogiControl* ctl) { return responseSideVar(ctl, ctl->hasOffset ? 2u : 1u); }

int32_t widestLevelText(const LevVar* v) {
    int32_t w = 0;
    for (int32_t i = 0; v && v->levelTexts && i < v->nLevels; i++)
        w = std::max(w, trimmedLength(v->levelTexts + static_cast<size_t>(i) * LEV_TEXT, LEV_TEXT));
    return w;
}

namespace {

// The titles of a chi-square table's columns.
enum ChiSqTableMessage : int32_t {
    MSG_CST_REMOVED = 71, MSG_CST_CHISQ = 72, MSG_CST_DF = 73, MSG_CST_PROB = 74,
};

}  // namespace

// A chi-square test table under the given name and title; the object of a known name is kept
// in its field.
void* logicst(LogiControl* ctl, const char* name, int32_t nameLength, int32_t titleMessage,
              RowBuffer* row, char* text, uint32_t textWidth) {
    // The name is taken by its length, so it needs no terminating NUL; a negative length gives an
    // empty name.
    std::string objectName(name, static_cast<size_t>(std::max(nameLength, 0)));
    double* values = row ? row->values : nullptr;
    void* t = createDataObject(ctl->outputManager, objectName.c_str(), msgText(titleMessage));
    if (text)
        addColumn(t, COL_TEXT, "EffectRemoved", msgText(MSG_CST_REMOVED),
                  std::min<int32_t>(static_cast<int32_t>(textWidth), TEXT_CELL), text);
    // The three numeric columns need a row of at least three doubles; without a row they are bound
    // to null.
    addColumn(t, COL_DOUBLE, "ChiSq", msgText(MSG_CST_CHISQ), 0, values ? values + 0 : nullptr);
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_CST_DF), 0, values ? values + 1 : nullptr);
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_CST_PROB), 0, values ? values + 2 : nullptr);
    t = endDefinition(t);
    struct Known {
        const char* name;
        void* LogiControl::*field;
    };
    static const Known known[] = {
        {"GlobalScore", &LogiControl::globalScoreTable},
        {"ResidualChiSq", &LogiControl::residualChiSqTable},
        {"CumulativeModelTest", &LogiControl::cumulativeTestTable},
        {"LackFitChiSq", &LogiControl::lackFitTable},
    };
    for (const Known& k : known)
        if (objectName == k.name) ctl->*k.field = t;
    return t;
}
