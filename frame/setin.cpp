// The run set-up between the statements and the first BY group: the data-side bindings, the
// levelization over all observations, the names, the OUTEST= variables and the INEST= bindings.
#include <cstdlib>
#include <cstring>

#include "core/datainput.h"
#include "core/requests.h"
#include "design/levalloc.h"
#include "design/levnames.h"
#include "exact/exact.h"
#include "frame/frame.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/tables.h"

namespace {

constexpr char TYPE_NAME[] = "_TYPE_";
constexpr char FIRST_INTERCEPT[] = "Intercept1";

// Ends the run for lack of memory, with the host's memory message when it has one.
[[noreturn]] void outOfMemory() {
    if (xmemdef() > 0) xmemmsg();
    xexit(EXIT_MEMORY);
    std::abort();  // xexit does not return
}

// Builds the vector-get list of the DATA= set for the AGGREGATE= values and, with an
// OUTPUT data set and a single response, the raw response.
void rawGetter(LogiControl* ctl) {
    bool response = ctl->outputSet != nullptr && !ctl->eventsTrials && ctl->responseVar != nullptr;
    int32_t size = static_cast<int32_t>(ctl->aggregateCount) + (response ? 1 : 0);
    if (size == 0) return;
    if (xvgeti(ctl->dataSet, size, &ctl->rawGetter) != 0) outOfMemory();
    if (response) {
        const VarDesc* d = ctl->responseVar->var;
        int32_t length = d->type == 1 ? 8 : (d->length > 0 ? d->length : 1);
        ctl->rawResponse = levAlloc(ctl->poolA, static_cast<size_t>(length), 1);
        xvgetd(ctl->rawGetter, d->number, ctl->rawResponse, length, VGET_RAW);
    }
    AggregateInfo* a = ctl->aggregateInfo;
    if (ctl->aggregateCount > 0 && a != nullptr) {
        xffile(ctl->dataSet, 'F', a->variables, static_cast<int32_t>(a->count));
        a->lengths = levNew<uint32_t>(ctl->poolA, a->count);
        a->totalLength = 0;
        for (uint32_t i = 0; i < a->count; i++) {
            VarDesc d{};
            if (xvname(ctl->dataSet, a->variables[i], &d) != 0) xexit(EXIT_DATA_SET);
            // The values are formatted: a numeric variable needs its formatted width, not the
            // 8 bytes of its internal value.
            int32_t length = d.type == 1 ? (d.formattedWidth > 0 ? d.formattedWidth : 12) : d.length;
            a->lengths[i] = static_cast<uint32_t>(length > 0 ? length : 1);
            a->totalLength += a->lengths[i];
        }
        a->values = levNew<char>(ctl->poolA, a->totalLength);
        uint32_t at = 0;
        for (uint32_t i = 0; i < a->count; i++) {
            xvgetd(ctl->rawGetter, a->variables[i], a->values + at, static_cast<int32_t>(a->lengths[i]), VGET_FORMATTED);
            at += a->lengths[i];
        }
    }
    xvgete(ctl->rawGetter);
}

// Writes the notes on GLM coding without a hierarchy rule when an effect crosses CLASS
// variables.
void checkSelect(LogiControl* ctl) {
    if (!ctl->glmCoding || ctl->hierarchyRule != 0 || ctl->hierarchyClassOnly != 0) return;
    const LevModel* m = ctl->design.model;
    bool crossing = false;
    for (int32_t e = 0; e < m->nEffects; e++) crossing = crossing || m->effects[e].nClass >= 2;
    if (!crossing) return;
    if (ctl->selection == SEL_FORWARD) procMessage(MSG_GLM_FORWARD);
    else if (ctl->selection == SEL_BACKWARD) procMessage(MSG_GLM_BACKWARD);
    else if (ctl->selection == SEL_STEPWISE) procMessage(MSG_GLM_STEPWISE);
}

// Marks with one byte per CLASS variable whether some effect uses it; null when none is used.
void classIndicator(LogiControl* ctl) {
    const LevModel* m = ctl->design.model;
    if (m->nClass == 0) return;
    uint8_t* used = levNew<uint8_t>(ctl->poolA, static_cast<size_t>(m->nClass));
    bool any = false;
    for (int32_t e = 0; e < m->nEffects; e++) {
        for (int32_t p = 0; p < m->effects[e].nClass; p++) {
            used[m->effects[e].classVars[p]] = 1;
            any = true;
        }
    }
    if (any) ctl->classUsed = used;
    else vmfree_handler(ctl->poolA, used, m->nClass, 4);
}

// Builds the effect-name table and finds the longest effect name.
void effectNames(LogiControl* ctl) {
    const LevModel* m = ctl->design.model;
    ctl->effectNames = levNew<NameEntry>(ctl->poolA, static_cast<size_t>(m->nEffects));
    ctl->maxEffectNameLen = 0;
    for (int32_t e = 0; e < m->nEffects; e++) {
        const char* name = m->effects[e].name ? m->effects[e].name : "";
        int16_t length = static_cast<int16_t>(std::strlen(name));
        ctl->effectNames[e] = NameEntry{0, length, name};
        if (static_cast<uint32_t>(length) > ctl->maxEffectNameLen) ctl->maxEffectNameLen = static_cast<uint32_t>(length);
    }
}

// Adds the INEST= variable of the given name to the start-value list; false when absent.
bool bindStartValue(StartSpec* s, const char* name, int32_t length, double* value) {
    int32_t number = 0;
    if (xvfind(s->inest, name, length, &number, 0) != 0) return false;
    xvgetd(s->getter, number, value, 8, VGET_RAW);
    return true;
}

}  // namespace

// The OFFSET= variable may not be a continuous explanatory variable; as a CLASS variable it is
// only noted.
void CheckOffsetVar(LogiControl* ctl) {
    if (!ctl->hasOffset || ctl->design.nResponse == 0) return;
    const VarDesc* offset = ctl->design.responseVars[0]->var;
    const LevModel* m = ctl->design.model;
    for (int32_t i = 0; i < m->nCont; i++) {
        if (m->contVars[i].var->number == offset->number) {
            procMessage(MSG_OFFSET_CONTINUOUS, {varName(offset)});
            xexit(EXIT_STATEMENTS);
            return;
        }
    }
    for (int32_t i = 0; i < m->nClass; i++) {
        if (m->classVars[i].var->number == offset->number) {
            procMessage(MSG_OFFSET_CLASS, {varName(offset)});
            return;
        }
    }
}

// Binds every parameter to the INEST= variable of its name; the values start missing.
void ScatterInest(LogiControl* ctl) {
    StartSpec* s = ctl->startSpec;
    if (s == nullptr || s->inest == nullptr) return;
    uint32_t levels = ctl->responseLevels;
    uint32_t k = levels >= 2 ? levels - 1 : levels;
    uint32_t p = static_cast<uint32_t>(ctl->design.model->nColumns);
    uint32_t n = k + p;
    if (xvgeti(s->inest, static_cast<int32_t>(n + 1), &s->getter) != 0) outOfMemory();
    int32_t typeNumber = 0;
    if (xvfind(s->inest, TYPE_NAME, 6, &typeNumber, 0) == 0) {
        s->hasType = 1;
        xvgetd(s->getter, typeNumber, s->typeValue, 8, VGET_RAW);
    }
    s->values = levNew<double>(v_global_gcb_anchor->parsePool, n);
    vzfdl(hostMissing(), s->values, static_cast<int32_t>(n));
    s->k = k;
    s->p = p;
    s->slopeValues = s->values + k;
    const NameEntry* names = ctl->parmNames;
    if (!ctl->noInt && n > 0) {
        if (!bindStartValue(s, names[0].text, names[0].length, &s->values[0]) &&
            !bindStartValue(s, FIRST_INTERCEPT, 10, &s->values[0]))
            procMessage(MSG_NO_INEST_VAR, {hostText(names[0].text, names[0].length)});
    }
    for (uint32_t i = 1; i < n; i++) {
        if (!bindStartValue(s, names[i].text, names[i].length, &s->values[i]))
            procMessage(MSG_NO_INEST_VAR, {hostText(names[i].text, names[i].length)});
    }
    xvgete(s->getter);
}

// The run set-up after the statements are read.
void setin(LogiControl* ctl) {
    rawGetter(ctl);
    if (ctl->byVarCount > 0) {
        if (tlogczm(&ctl->parseModels[0], &ctl->parseModels[1], ctl->poolA) != 0) outOfMemory();
    }
    logirle(ctl);
    if (!ctl->eventsTrials && ctl->responseVar != nullptr && ctl->responseVar->wideNoted != 0)
        raiseReturnCode(ctl, RC_WARNING);
    ctl->responseLevels = ctl->eventsTrials ? 2u
        : (ctl->responseVar != nullptr ? static_cast<uint32_t>(ctl->responseVar->nLevels) : 0u);
    CheckOffsetVar(ctl);
    checkSelect(ctl);
    classIndicator(ctl);
    logimn(ctl, &ctl->maxParmLabelLen, &ctl->maxVarLabelLen);
    effectNames(ctl);
    if (ctl->outestSet != nullptr) logifo2(ctl);
    if (ctl->startSource == 1) ScatterInest(ctl);
    if (ctl->exactOptions != nullptr) XctInit(ctl);
}
