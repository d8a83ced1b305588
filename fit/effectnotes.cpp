// Effect-name notes, dependency equations and level-name swaps.
#include "fit/effectnotes.h"

#include <cmath>
#include <string>
#include <utility>

#include "core/datainput.h"
#include "core/parmvector.h"
#include "core/reportout.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "fit/loop.h"

// The pointer and length tests come before the string is built, so a null list, a null text or a
// length of 0 or less gives an empty string. The index i is not checked against the size of the
// list; callers must keep it in range.
std::string logiNameText(const NameEntry* names, int32_t i) {
    if (names == nullptr || names[i].text == nullptr || names[i].length <= 0) return std::string();
    return std::string(names[i].text, static_cast<size_t>(names[i].length));
}

// Lists the intercepts and effects of a selection status in one note.
void logipvi(LogiControl* ctl, const char* relation, char status) {
    const LevModel* model = ctl->design.model;
    // Just the first letter of relation is read, and anything other than L or l selects by
    // equality.
    const bool less = relation[0] == 'L' || relation[0] == 'l';
    std::string text;
    if (less) {
        // Starting at 1 under NOINT leaves out the first intercept, so with nIntercepts = 1 none
        // is listed.
        for (uint32_t i = ctl->noInt ? 1 : 0; i < ctl->nIntercepts; i++)
            text += logiNameText(ctl->currentParmNames, static_cast<int32_t>(i)) + "  ";
    }
    for (int32_t e = 0; model != nullptr && e < model->nEffects; e++) {
        char s = ctl->effectStatus[e];
        // Statuses compare as characters: with status '2', the L form takes effects at '0' and
        // '1', the E form those at '2'.
        if (less ? s < status : s == status) text += std::string(model->effects[e].name) + "  ";
    }
    addReportNote(ctl, 1, ruxtxt(text.data(), static_cast<int32_t>(text.size())));
}

// The linear dependencies of the parameters that could not be estimated.
void logiplc(LogiControl* ctl, const char* sweepResult, const double* swept) {
    if (ctl->outputManager == nullptr) return;
    const FitDims d = fitDims(ctl);
    OutAttr q[6]{};
    outObjectAttributes(q, "equation", "Linear");
    outAttrText(q[5], OK_TEMPLATE, literalText("Plov.Logistic.Equation"));
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_OBJECT, 6, q));
    // The new object's handle is read back from the attribute array passed to the create call, so
    // this must follow that call.
    void* equation = outAttrHandle(q[2]);
    if (equation == nullptr) return;
    const OutLabel* labels = nameLabels(ctl->currentParmNames);
    for (int32_t i = d.k; i < d.n; i++) {
        if (sweepResult[i] == SWEPT || !inModel(ctl->parmStatus[i])) continue;
        std::string lhs = logiNameText(ctl->currentParmNames, i);
        OutAttr b[2]{};
        outAttrText(b[0], OK_EQUATION_LHS, ruxtxt(lhs.data(), static_cast<int32_t>(lhs.size())));
        outAttrDouble(b[1], OK_EQUATION_CONSTANT, 0.0);
        reportRc(wobmth(equation, nullptr, OM_BEGIN_EQUATION, 2, b));
        // Stopping below i keeps (i, j) in the stored lower triangle of the packed matrix. Under
        // NOINT the intercepts are passed over.
        for (int32_t j = ctl->noInt ? d.k : 0; j < i; j++) {
            if (sweepResult[j] == NOT_SWEPT) continue;
            const double c = swept[packedIndex(i, j)];
            // The negated comparison also drops a NaN coefficient, which a plain <= test would let
            // through.
            if (!(std::fabs(c) > 1e-06) || labels == nullptr) continue;
            OutAttr t[3]{};
            outAttrInt(t[0], OK_TERM_COUNT, 1);
            outAttrArray(t[1], OK_TERM_LABELS, OAT_LABELS, labels + j);
            outAttrArray(t[2], OK_TERM_COEFFICIENTS, OAT_DOUBLES, &c);
            reportRc(wobmth(equation, nullptr, OM_ADD_FACTOID_ENTRY, 3, t));
        }
    }
    reportRc(endGroup(equation));
}

// Entries and classVars are matched by index. A second call with the same arguments restores the
// texts, so calls must come in pairs.
void tlogscl(int32_t count, LevVar* classVars, PolyLevelNames* entries) {
    if (classVars == nullptr || entries == nullptr) return;
    for (int32_t i = 0; i < count; i++)
        if (entries[i].marked && entries[i].names != nullptr)
            std::swap(classVars[i].levelTexts, entries[i].names);
}

// Swaps the saved level texts back into the marked CLASS variables.
void tlogrcl(int32_t count, LevVar* classVars, PolyLevelNames* entries) {
    tlogscl(count, classVars, entries);
}

int32_t logipiv(const char* parmStatus, const char* sweepResult, const double* packed, int32_t n) {
    int32_t best = -1;
    double largest = 0.0;
    for (int32_t i = 0; i < n; i++) {
        if (!inModel(parmStatus[i]) || sweepResult[i] != NOT_SWEPT) continue;
        const double v = packed[diagonalAt(i)];
        // The strict comparison passes over zero, negative and NaN diagonals and keeps the
        // earliest of equal ones: unswept in-model diagonals 0.5, 2.0, 2.0 give index 1.
        if (v > largest) {
            largest = v;
            best = i;
        }
    }
    return best;
}
