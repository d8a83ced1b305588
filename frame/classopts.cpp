// The CLASS statement's options: defaults after "/" for every CLASS variable, then the options
// written after each variable, which override the defaults for that variable.
#include <cstring>

#include "design/levmodel.h"
#include "frame/grammar.h"
#include "frame/parse.h"
#include "host/helpers.h"

namespace {

constexpr int16_t PARAM_GLM = -6;
constexpr int16_t REF_BY_VALUE = -3;
constexpr int32_t MSG_CLASS_REPEATED = 1103;

// The i-th code of a per-variable option list, as an integer.
int32_t codeAt(const StatementNode* root, int slot, int32_t i) {
    return static_cast<int32_t>(optionListValue(root, slot, i));
}

// The CLASS variable that a per-variable option names by its 1-based position, or null.
LevVar* classVarAt(LevModel* model, const StatementNode* root, int positionSlot, int32_t i) {
    double position = optionListValue(root, positionSlot, i);
    if (!(position >= 1 && position <= model->nClass)) return nullptr;
    return &model->classVars[static_cast<int32_t>(position) - 1];
}

// The level order that an ORDER= code names; the formatted order when the code is none of the others.
int32_t orderOfCode(int32_t code) {
    switch (code) {
        case -1: return LEV_ORDER_DATA;
        case -2: return LEV_ORDER_FREQ;
        case -3: return LEV_ORDER_INTERNAL;
        default: return LEV_ORDER_FORMATTED;
    }
}

// The stored PARAM= value of a code; GLM is stored as 0.
int32_t paramOfCode(int32_t code) { return code <= 0 && code >= -5 ? -code : 0; }

// A CPREFIX= or LPREFIX= value as an integer.
int32_t prefixValue(double v, const char* name) {
    return static_cast<int32_t>(boundedCount(v, name));
}

// The quoted reference value: left-justified and blank-padded to 16 characters.
char* refText(const StatementNode* root, int32_t index) {
    const OptionSlot* s = optionSlot(root, SLOT_CLASS_REF_TEXT);
    char* text = static_cast<char*>(vmalcp_handler(v_global_gcb_anchor->parsePool, LEV_TEXT, 4096));
    if (!text) return nullptr;
    std::memset(text, ' ', LEV_TEXT);
    if (s && s->kind == OPTION_LIST && s->entries && index < s->count && s->entryWidth > 0) {
        const char* entry = static_cast<const char*>(s->entries) + static_cast<size_t>(index) * static_cast<size_t>(s->entryWidth);
        int32_t n = 0;
        while (n < s->entryWidth && n < LEV_TEXT && entry[n] != '\0') n++;
        wzstmov(entry, n, text, LEV_TEXT);
        wzstjls(text, LEV_TEXT, 'L', nullptr, nullptr);
    }
    return text;
}

// Sets the CPREFIX= or LPREFIX= of every CLASS variable: the statement-wide default, then the
// values given per variable.
void applyPrefix(LevModel* model, const StatementNode* root, int defaultSlot, int valueSlot,
                 int positionSlot, const char* name, bool cprefix) {
    int32_t dflt = -1;
    for (int32_t i = 0; i < optionListCount(root, defaultSlot); i++)
        dflt = prefixValue(optionListValue(root, defaultSlot, i), name);
    (cprefix ? model->defaultCprefix : model->defaultLprefix) = dflt;
    for (int32_t v = 0; v < model->nClass; v++)
        (cprefix ? model->classVars[v].cprefix : model->classVars[v].lprefix) = dflt;
    for (int32_t i = 0; i < optionListCount(root, valueSlot); i++) {
        LevVar* var = classVarAt(model, root, positionSlot, i);
        if (!var) continue;
        int32_t value = prefixValue(optionListValue(root, valueSlot, i), name);
        (cprefix ? var->cprefix : var->lprefix) = value;
    }
}

// A variable named more than once in the CLASS statement takes the options of its last mention
// at every mention, with a warning that says so.
void mergeRepeatedClassVars(LevModel* model) {
    for (int32_t i = 0; i < model->nClass; i++) {
        LevVar& first = model->classVars[i];
        bool repeated = false;
        for (int32_t j = 0; j < i; j++)
            if (model->classVars[j].var->number == first.var->number) repeated = true;
        if (repeated) continue;
        int32_t last = i;
        for (int32_t j = i + 1; j < model->nClass; j++)
            if (model->classVars[j].var->number == first.var->number) last = j;
        if (last == i) continue;
        procMessage(MSG_CLASS_REPEATED, {varName(first.var)});
        const LevVar& chosen = model->classVars[last];
        for (int32_t j = i; j < last; j++) {
            LevVar& v = model->classVars[j];
            if (v.var->number == first.var->number) copyClassOptions(chosen, v);
        }
    }
}

}  // namespace

void ParseClass(LevModel* model, const StatementNode* root) {
    // PARAM=: the defaults (GLM clears full-rank coding for the whole model), then per variable.
    if (int32_t n = optionListCount(root, SLOT_CLASS_PARAM_DEFAULT)) {
        for (int32_t i = 0; i < n; i++) {
            int32_t code = codeAt(root, SLOT_CLASS_PARAM_DEFAULT, i);
            if (code == PARAM_GLM) model->flags = static_cast<uint8_t>(model->flags & ~LEV_FULL_RANK);
            model->defaultParam = paramOfCode(code);
        }
        for (int32_t v = 0; v < model->nClass; v++) model->classVars[v].param = model->defaultParam;
    }
    for (int32_t i = 0; i < optionListCount(root, SLOT_CLASS_PARAM); i++)
        if (LevVar* var = classVarAt(model, root, SLOT_CLASS_PARAM_POS, i))
            var->param = paramOfCode(codeAt(root, SLOT_CLASS_PARAM, i));

    // ORDER=.
    if (int32_t n = optionListCount(root, SLOT_CLASS_ORDER_DEFAULT)) {
        for (int32_t i = 0; i < n; i++) model->defaultOrder = orderOfCode(codeAt(root, SLOT_CLASS_ORDER_DEFAULT, i));
        for (int32_t v = 0; v < model->nClass; v++) model->classVars[v].order = model->defaultOrder;
    }
    for (int32_t i = 0; i < optionListCount(root, SLOT_CLASS_ORDER); i++)
        if (LevVar* var = classVarAt(model, root, SLOT_CLASS_ORDER_POS, i))
            var->order = orderOfCode(codeAt(root, SLOT_CLASS_ORDER, i));

    // REF=: FIRST, LAST, or a quoted value per variable (its texts taken in order).
    if (int32_t n = optionListCount(root, SLOT_CLASS_REF_DEFAULT)) {
        for (int32_t i = 0; i < n; i++) {
            int32_t code = codeAt(root, SLOT_CLASS_REF_DEFAULT, i);
            model->defaultRef = code == LEV_REF_FIRST ? LEV_REF_FIRST : LEV_REF_LAST;
        }
        for (int32_t v = 0; v < model->nClass; v++) model->classVars[v].ref = model->defaultRef;
    }
    int32_t texts = 0;
    for (int32_t i = 0; i < optionListCount(root, SLOT_CLASS_REF); i++) {
        int32_t code = codeAt(root, SLOT_CLASS_REF, i);
        char* text = code == REF_BY_VALUE ? refText(root, texts++) : nullptr;
        LevVar* var = classVarAt(model, root, SLOT_CLASS_REF_POS, i);
        if (!var) continue;
        var->ref = code == REF_BY_VALUE ? LEV_REF_VALUE : (code == LEV_REF_FIRST ? LEV_REF_FIRST : LEV_REF_LAST);
        if (text) var->refText = text;
    }

    // DESCENDING.
    if (optionListCount(root, SLOT_CLASS_DESC_DEFAULT) > 0) {
        model->defaultDescending = 1;
        for (int32_t v = 0; v < model->nClass; v++) model->classVars[v].descending = 1;
    }
    for (int32_t i = 0; i < optionListCount(root, SLOT_CLASS_DESC); i++)
        if (LevVar* var = classVarAt(model, root, SLOT_CLASS_DESC_POS, i)) var->descending = 1;

    // CPREFIX= and LPREFIX=.
    applyPrefix(model, root, SLOT_CLASS_CPREFIX_DEFAULT, SLOT_CLASS_CPREFIX, SLOT_CLASS_CPREFIX_POS,
                "CPREFIX", true);
    applyPrefix(model, root, SLOT_CLASS_LPREFIX_DEFAULT, SLOT_CLASS_LPREFIX, SLOT_CLASS_LPREFIX_POS,
                "LPREFIX", false);
    mergeRepeatedClassVars(model);
}
