// The variables of the OUTPUT statement's data set: every input variable, then the PREDPROBS
// variables, _LEVEL_, the requested statistics and the DFBETA variables, each bound to a slot
// of the OUTPUT row buffer or of the PREDPROBS buffer that the per-observation pass fills.
#include "core/outputrow.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/optionrecord.h"
#include "core/statementslots.h"
#include "core/tabledef.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/tables.h"

namespace {

constexpr int32_t MSG_DATA_SET_LABEL = 45;
constexpr int32_t MSG_LEVEL_LABEL = 200;
constexpr int32_t MSG_DFBETA_SLOPE = 213;
constexpr int32_t MSG_DFBETA_INTERCEPT = 260;
constexpr int32_t MSG_FROM = 451;
constexpr int32_t MSG_INTO_EVENTS_TRIALS = 452;
constexpr int32_t MSG_INTO = 453;
constexpr int32_t MSG_IP_BY_VALUE = 462;     // 463 CP, 464 XP
constexpr int32_t MSG_IP_BY_NUMBER = 465;    // 466 CP, 467 XP
constexpr int32_t MSG_NAME_OF_INPUT = 1170;
constexpr int32_t MSG_NAME_GIVEN_TWICE = 1171;
constexpr int32_t PREDPROBS_ALLOC_FLAGS = 4102;
constexpr int32_t NAME_FIELD = 32;
constexpr int32_t LEVEL_NAME_FIELD = 29;
constexpr double ALPHA_LOW = 0.0001;
constexpr double ALPHA_HIGH = 0.9999;
constexpr const char* PREDPROBS_USE = "PREDPROBS=";
constexpr const char* DFBETAS_USE = "DFBETAS=";

// One statistic of the OUTPUT statement: its option slot, its label and the row slot bound
// (as an offset from 0, or from p when `afterColumns`).
struct Statistic {
    int16_t option;
    int32_t label;
    int32_t slot;
    bool afterColumns;
    bool confidence;        // the label carries the confidence level
    const char* keyword;    // the option, as the messages name it
};

// In the order of definition.
const Statistic STATISTICS_BEFORE[] = {
    {OUTPUT_XBETA, 201, 12, true, false, "XBETA="},   {OUTPUT_STDXBETA, 202, 13, true, false, "STDXBETA="},
    {OUTPUT_PREDICTED, 203, 1, false, false, "PREDICTED="}, {OUTPUT_LOWER, 204, 2, false, true, "LOWER="},
    {OUTPUT_UPPER, 205, 3, false, true, "UPPER="},    {OUTPUT_RESCHI, 206, 4, false, false, "RESCHI="},
    {OUTPUT_RESDEV, 207, 5, false, false, "RESDEV="},  {OUTPUT_H, 208, 6, false, false, "H="},
};
const Statistic STATISTICS_AFTER[] = {
    {OUTPUT_C, 209, 8, true, false, "C="},        {OUTPUT_CBAR, 210, 9, true, false, "CBAR="},
    {OUTPUT_DIFDEV, 211, 10, true, false, "DIFDEV="},  {OUTPUT_DIFCHISQ, 212, 11, true, false, "DIFCHISQ="},
};

// The variables that the OUTPUT statement adds to its data set, as they are defined: each
// name with what it holds, so that a name that an input variable or another new variable
// already has is refused (with both uses named) instead of being defined.
struct NewVariables {
    VarWriter* writer = nullptr;
    DataSet* input = nullptr;
    std::vector<std::pair<std::string, const char*>> names;   // upper-cased name, its use
    bool clash = false;
};

// The name list of an OUTPUT statistic option, or null when none was given.
const HostNameChunk* nameList(const StatementNode* node, int slot) {
    const OptionSlot* s = optionSlot(node, slot);
    if (s == nullptr || !s->given || s->kind != OPTION_LIST || s->listKind != LIST_NAMES) return nullptr;
    return static_cast<const HostNameChunk*>(s->entries);
}

// The number of names given for an OUTPUT statistic option.
int32_t nameCount(const StatementNode* node, int slot) {
    return nameList(node, slot) != nullptr ? optionListCount(node, slot) : 0;
}

// Name i of a statistic's list (its text and length), false when there is none.
bool listName(const StatementNode* node, int slot, int32_t i, const char** text, int32_t* length) {
    const HostNameChunk* list = nameList(node, slot);
    return list != nullptr && zgetnmr(list, i, text, length) == 0 && *length > 0;
}

// Copies a text into a blank-padded field of the width.
void padInto(char* field, int32_t width, const char* text, int32_t length) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (text != nullptr && length > 0) std::memcpy(field, text, static_cast<size_t>(std::min(length, width)));
}

// The text of message `number` of the procedure's set, for a label; returns its length.
int32_t labelText(char* buffer, int32_t size, int32_t number, HostArgs args = {}) {
    const int32_t n = xpmstr(buffer, size, PROC_MSG_SET, number, args);
    return n > 0 ? std::min(n, size) : 0;
}

// Upper-cases a copy of the word into `out` (room for 32 characters).
int32_t upperWord(const char* word, int32_t length, char* out) {
    const int32_t n = std::min(length, NAME_FIELD);
    std::memcpy(out, word, static_cast<size_t>(n));
    wztxxlt(2, out, out, n);
    return n;
}

// Claims a name for a new variable that holds `use`: false, with an error, when an input
// variable or a new variable defined before has the name already (names compare without case).
bool claimName(NewVariables* out, const char* name, int32_t nameLength, const char* use) {
    char upper[NAME_FIELD];
    const int32_t n = upperWord(name, nameLength, upper);
    const std::string key(upper, static_cast<size_t>(n));
    int32_t number = 0;
    VarDesc input;
    if (out->input != nullptr && xvfind(out->input, name, n, &number, 0) == 0 && number > 0 &&
        xvname(out->input, number, &input) == 0) {
        xpmlog(PROC_MSG_SET, MSG_NAME_OF_INPUT,
               {hostText(name, n), hostText(use), hostText(input.name, wzstrip(input.name, input.nameLength))});
        out->clash = true;
        return false;
    }
    for (const auto& [other, otherUse] : out->names)
        if (other == key) {
            xpmlog(PROC_MSG_SET, MSG_NAME_GIVEN_TWICE, {hostText(name, n), hostText(use), hostText(otherUse)});
            out->clash = true;
            return false;
        }
    out->names.emplace_back(key, use);
    return true;
}

// Defines one variable bound to `address`; numeric variables have length 8.
void defineBound(NewVariables* out, const char* use, const char* name, int32_t nameLength, const char* label,
                 int32_t labelLength, bool numeric, int32_t length, void* address) {
    if (!claimName(out, name, nameLength, use)) return;
    VarWriter* writer = out->writer;
    VarDesc d;
    if (xvnamei(writer, &d) != 0) return;
    padInto(d.name, NAME_FIELD, name, nameLength);
    d.nameLength = std::min(nameLength, NAME_FIELD);
    padInto(d.label, static_cast<int32_t>(sizeof d.label), label, labelLength);
    d.labelLength = std::min(labelLength, static_cast<int32_t>(sizeof d.label));
    d.type = numeric ? 1 : 2;
    d.length = numeric ? 8 : length;
    xvputd(writer, &d, address, numeric ? 8 : 0);
}

// Defines a numeric OUTPUT variable bound to `address`, labelled by a message of the procedure's set.
void defineNumber(NewVariables* out, const char* use, const char* name, int32_t nameLength, int32_t labelMessage,
                  HostArgs args, double* address) {
    char label[256];
    const int32_t n = labelText(label, sizeof label, labelMessage, args);
    defineBound(out, use, name, nameLength, label, n, true, 8, address);
}

// The IP_/CP_/XP_ variables of a single-variable response: all IP first, then CP, then XP.
void defineLevelProbabilities(LogiControl* ctl, NewVariables* out, uint32_t flags) {
    const uint32_t L = ctl->responseLevels;
    const LevVar* v = ctl->responseVar;
    const VarDesc* d = responseVarDesc(ctl);
    static const char* const prefixes[3] = {"IP_", "CP_", "XP_"};
    static const uint32_t bits[3] = {OUT_INDIVIDUAL, OUT_CUMULATIVE, OUT_CROSSVALIDATE};
    double* areas[3] = {predIP(ctl), predCP(ctl), predXP(ctl)};
    for (int32_t kind = 0; kind < 3; kind++) {
        if (!(flags & bits[kind])) continue;
        for (uint32_t i = 0; i < L; i++) {
            char name[NAME_FIELD + 8];
            int32_t n;
            char label[256];
            int32_t labelLength;
            if (ctl->byVarCount > 0 || v == nullptr || v->levelTexts == nullptr || d == nullptr) {
                n = std::snprintf(name, sizeof name, "%s%u", prefixes[kind], i + 1);
                labelLength = labelText(label, sizeof label, MSG_IP_BY_NUMBER + kind, {hostInt(i + 1)});
            } else {
                const char* text = v->levelTexts + static_cast<size_t>(i) * LEV_TEXT;
                const int32_t t = wzstrip(text, LEV_TEXT);
                std::memcpy(name, prefixes[kind], 3);
                const int32_t room = std::min(t, LEVEL_NAME_FIELD);
                std::memcpy(name + 3, text, static_cast<size_t>(room));
                name[3 + room] = '\0';
                n = zmzname(3, name, NAME_FIELD, 1);
                labelLength = labelText(label, sizeof label, MSG_IP_BY_VALUE + kind,
                                        {hostText(d->name, wzstrip(d->name, d->nameLength)), hostText(text, t)});
            }
            defineBound(out, PREDPROBS_USE, name, n, label, labelLength, true, 8, &areas[kind][i]);
        }
    }
}

// The events/trials PREDPROBS variables.
void defineEventProbabilities(LogiControl* ctl, NewVariables* out, uint32_t flags) {
    double* ip = predIP(ctl);
    double* cp = predCP(ctl);
    double* xp = predXP(ctl);
    if (flags & OUT_INDIVIDUAL) {
        defineNumber(out, PREDPROBS_USE, "IP_Event", 8, 454, {}, &ip[0]);
        defineNumber(out, PREDPROBS_USE, "IP_Nonevent", 11, 455, {}, &ip[1]);
    }
    if (flags & OUT_CUMULATIVE) {
        defineNumber(out, PREDPROBS_USE, "CP_Event", 8, 456, {}, &cp[0]);
        defineNumber(out, PREDPROBS_USE, "CP_Nonevent", 11, 457, {}, &cp[1]);
    }
    if (flags & OUT_CROSSVALIDATE) {
        defineNumber(out, PREDPROBS_USE, "XP_Event_R1E", 12, 458, {}, &xp[0]);
        defineNumber(out, PREDPROBS_USE, "XP_Nonevent_R1E", 15, 460, {}, &xp[1]);
        defineNumber(out, PREDPROBS_USE, "XP_Event_R1N", 12, 459, {}, &xp[2]);
        defineNumber(out, PREDPROBS_USE, "XP_Nonevent_R1N", 15, 461, {}, &xp[3]);
    }
}

}  // namespace

uint32_t predProbsWord(const char* word, int32_t length) {
    if (length == 1) {
        switch (word[0]) {
        case 'C': case 'c': return OUT_CUMULATIVE;
        case 'I': case 'i': return OUT_INDIVIDUAL;
        case 'X': case 'x': return OUT_CROSSVALIDATE;
        default: return 0;
        }
    }
    char upper[NAME_FIELD];
    const int32_t n = upperWord(word, length, upper);
    static const struct { const char* keyword; uint32_t bit; } keywords[] = {
        {"CUMULATIVE", OUT_CUMULATIVE}, {"INDIVIDUAL", OUT_INDIVIDUAL},
        {"XVALIDATE", OUT_CROSSVALIDATE}, {"CROSSVALIDATE", OUT_CROSSVALIDATE},
    };
    for (const auto& k : keywords) {
        const int32_t m = std::min(n, static_cast<int32_t>(std::strlen(k.keyword)));
        if (m > 0 && std::memcmp(upper, k.keyword, static_cast<size_t>(m)) == 0) return k.bit;
    }
    return 0;
}

namespace {

// What the OUTPUT statement asks for: the number of variables to define and the request bits.
struct OutputCounts {
    int32_t count = 0;        // variables of the data set
    uint32_t flags = 0;       // OutputFlagBits
    int32_t nDfbeta = 0;      // DFBETA variables
    bool allDfbeta = false;   // DFBETAS=_ALL_
    bool level = false;       // the _LEVEL_ variable
    int32_t nInput = 0;       // variables copied from the input data set
};

// Counts the statistics asked for and the DFBETA variables of `parms` parameters.
void countStatistics(const StatementNode* node, int32_t parms, OutputCounts* c) {
    for (const Statistic& s : STATISTICS_BEFORE) {
        if (!optionGiven(node, s.option)) continue;
        c->count++;
        if (s.option == OUTPUT_PREDICTED || s.option == OUTPUT_LOWER || s.option == OUTPUT_UPPER ||
            s.option == OUTPUT_XBETA || s.option == OUTPUT_STDXBETA)
            c->flags |= OUT_LEVEL_STATS;
    }
    for (const Statistic& s : STATISTICS_AFTER) c->count += optionGiven(node, s.option) ? 1 : 0;
    if (optionGiven(node, OUTPUT_DFBETAS)) {
        const char* text = nullptr;
        int32_t length = 0;
        const int32_t names = nameCount(node, OUTPUT_DFBETAS);
        if (names == 1 && listName(node, OUTPUT_DFBETAS, 0, &text, &length) && length == 5) {
            char upper[NAME_FIELD];
            upperWord(text, length, upper);
            c->allDfbeta = std::memcmp(upper, "_ALL_", 5) == 0;
        }
        c->nDfbeta = c->allDfbeta ? parms : std::min(names, parms);
        c->count += c->nDfbeta;
    }
}

// Reads the PREDPROBS words and counts their variables for L response levels; a word that is
// no PREDPROBS option ends the run.
void readPredProbs(const StatementNode* node, uint32_t L, bool et, OutputCounts* c) {
    if (!optionGiven(node, OUTPUT_PREDPROBS)) return;
    c->flags |= OUT_PREDPROBS;
    const int32_t words = nameCount(node, OUTPUT_PREDPROBS);
    for (int32_t i = 0; i < words; i++) {
        const char* text = nullptr;
        int32_t length = 0;
        if (!listName(node, OUTPUT_PREDPROBS, i, &text, &length)) continue;
        const uint32_t bit = predProbsWord(text, length);
        if (bit == 0) {
            xpslog("%1zPREDPROBS=%*s is not a valid option.", {hostInt(length), hostText(text, length)});
            xexit(EXIT_CHECK);
            return;
        }
        c->flags |= bit;
    }
    c->count += et ? 1 : 2;
    if (c->flags & OUT_INDIVIDUAL) c->count += static_cast<int32_t>(L);
    if (c->flags & OUT_CUMULATIVE) c->count += static_cast<int32_t>(L);
    if (c->flags & OUT_CROSSVALIDATE) c->count += static_cast<int32_t>(et ? L + 2 : L);
}

// The PREDPROBS buffer: doubles, then the two texts rounded up to whole doubles. False when
// the memory is refused (the shortage is reported).
bool allocatePredProbs(LogiControl* ctl) {
    const int32_t len = predProbsTextLength(ctl);
    const size_t bytes = static_cast<size_t>(predBufferDoubles(ctl)) * sizeof(double);
    AllocatorObject* pool = ctl->poolA != nullptr ? ctl->poolA : v_global_gcb_anchor->allocator;
    ctl->predProbs = static_cast<double*>(vmalcp_handler(pool, bytes, PREDPROBS_ALLOC_FLAGS));
    if (ctl->predProbs == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return false;
    }
    std::memset(ctl->predProbs, 0, bytes);
    std::memset(predFrom(ctl), ' ', static_cast<size_t>(2 * len));
    return true;
}

// Sets the OUTPUT data set's label.
void setOutputLabel(const LogiControl* ctl) {
    char counted[2 + 256];
    const int16_t n = static_cast<int16_t>(labelText(counted + 2, 256, MSG_DATA_SET_LABEL));
    std::memcpy(counted, &n, sizeof n);
    const int32_t rc = xoinfo(ctl->outputSet, DSINFO_LABEL, counted);
    if (rc != 0) xpslog("%1zERROR: xoinfo(set data set label) with rc = %i", {hostInt(rc)});
}

// Defines _FROM_, _INTO_ and the probabilities that PREDPROBS asks for.
void definePredProbsVariables(LogiControl* ctl, NewVariables* out, uint32_t flags, bool et) {
    const int32_t len = predProbsTextLength(ctl);
    char label[256];
    if (!et)
        defineBound(out, PREDPROBS_USE, "_FROM_", 6, label, labelText(label, sizeof label, MSG_FROM), false, len, predFrom(ctl));
    defineBound(out, PREDPROBS_USE, "_INTO_", 6, label,
                labelText(label, sizeof label, et ? MSG_INTO_EVENTS_TRIALS : MSG_INTO), false, len,
                predInto(ctl));
    if (et) defineEventProbabilities(ctl, out, flags);
    else defineLevelProbabilities(ctl, out, flags);
}

// Defines _LEVEL_, the response level whose probability a row gives, bound to the raw response.
void defineLevelVariable(LogiControl* ctl, NewVariables* out) {
    VarDesc d = *responseVarDesc(ctl);
    padInto(d.name, NAME_FIELD, "_LEVEL_", 7);
    d.nameLength = 7;
    char label[256];
    const int32_t labelLength = labelText(label, sizeof label, MSG_LEVEL_LABEL);
    padInto(d.label, static_cast<int32_t>(sizeof d.label), label, labelLength);
    d.labelLength = labelLength;
    if (claimName(out, "_LEVEL_", 7, "_LEVEL_")) xvputd(out->writer, &d, ctl->rawResponse, d.type == 1 ? 8 : 0);
}

// Defines the DFBETA variables: DFBETA_INTERCEPT and DFBETA_ followed by each slope's name
// under _ALL_, else the names of the list, bound to the row after its first ROW_DFBETA slots.
void defineDfbetaVariables(LogiControl* ctl, const StatementNode* node, NewVariables* out, double* row,
                           int32_t p, const OutputCounts& c) {
    const uint32_t L = ctl->responseLevels;
    const int32_t kNames = L < 2 ? static_cast<int32_t>(L) : static_cast<int32_t>(L) - 1;
    auto slopeName = [&](int32_t j, const char** text, int32_t* length) {
        *text = "";
        *length = 0;
        if (ctl->parmNames == nullptr) return;
        *text = ctl->parmNames[kNames + j].text;
        *length = ctl->parmNames[kNames + j].length;
    };
    int32_t defined = 0;
    int32_t next = 0;   // next name of the list
    if (!ctl->noInt) {
        char name[NAME_FIELD + 1];
        const char* text = "DFBETA_INTERCEPT";
        int32_t length = 16;
        if (!c.allDfbeta) listName(node, OUTPUT_DFBETAS, next++, &text, &length);
        std::snprintf(name, sizeof name, "%.*s", static_cast<int>(std::min(length, NAME_FIELD)), text);
        defineNumber(out, DFBETAS_USE, name, static_cast<int32_t>(std::strlen(name)), MSG_DFBETA_INTERCEPT, {},
                     row + ROW_DFBETA);
        defined++;
    }
    for (int32_t j = 0; j < p && defined < c.nDfbeta; j++, defined++) {
        const char* slope = nullptr;
        int32_t slopeLength = 0;
        slopeName(j, &slope, &slopeLength);
        char name[NAME_FIELD + 8];
        const char* text = name;
        int32_t length;
        if (c.allDfbeta) {
            length = std::snprintf(name, sizeof name, "DFBETA_%.*s", static_cast<int>(slopeLength), slope);
            length = std::min(length, NAME_FIELD);
        } else if (!listName(node, OUTPUT_DFBETAS, next++, &text, &length)) {
            break;
        }
        defineNumber(out, DFBETAS_USE, text, length, MSG_DFBETA_SLOPE, {hostText(slope, slopeLength)},
                     row + ROW_DFBETA + 1 + j);
    }
}

}  // namespace

// Defines the OUTPUT data set's variables once per run and leaves the writer, the PREDPROBS
// buffer and the request bits in the control block.
void logioup(LogiControl* ctl, StatementNode* node) {
    const LevModel* model = ctl->parseModels != nullptr ? &ctl->parseModels[0] : ctl->design.model;
    const int32_t p = model != nullptr ? model->nColumns : 0;
    const uint32_t L = ctl->responseLevels;
    const bool et = ctl->eventsTrials != 0;
    double* row = ctl->outputRow;
    if (row == nullptr) return;

    OutputCounts c;
    countStatistics(node, ctl->noInt ? p : p + 1, &c);
    readPredProbs(node, L, et, &c);
    c.level = (c.flags & OUT_LEVEL_STATS) && !et && ctl->rawResponse != nullptr && responseVarDesc(ctl) != nullptr;
    c.count += c.level ? 1 : 0;
    xvallv(ctl->dataSet, &c.nInput);
    c.count += c.nInput;

    ctl->outputFlags = c.flags;
    if ((c.flags & OUT_PREDPROBS) && !allocatePredProbs(ctl)) return;

    setOutputLabel(ctl);
    NewVariables out;
    out.input = ctl->dataSet;
    VarWriter*& writer = out.writer;
    if (xvputi(ctl->outputSet, c.count, NAME_FIELD, &writer) != 0 || writer == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }

    // The variables in their order: the input variables, PREDPROBS, _LEVEL_, the statistics
    // before the DFBETAs, the DFBETAs, the statistics after them.
    if (c.nInput > 0) {
        std::vector<int16_t> inputs(static_cast<size_t>(c.nInput));
        for (int32_t i = 0; i < c.nInput; i++) inputs[static_cast<size_t>(i)] = static_cast<int16_t>(i + 1);
        xvputcv(writer, ctl->dataSet, inputs.data(), c.nInput);
    }
    if (c.flags & OUT_PREDPROBS) definePredProbsVariables(ctl, &out, c.flags, et);
    if (c.level) defineLevelVariable(ctl, &out);
    double alpha = std::clamp(ctl->outputAlpha, ALPHA_LOW, ALPHA_HIGH);
    const double confidence = 100.0 * (1.0 - alpha);
    auto defineStatistic = [&](const Statistic& s) {
        const char* text = nullptr;
        int32_t length = 0;
        if (!optionGiven(node, s.option) || !listName(node, s.option, 0, &text, &length)) return;
        double* at = row + (s.afterColumns ? p : 0) + s.slot;
        if (s.confidence) defineNumber(&out, s.keyword, text, length, s.label, {hostDouble(confidence)}, at);
        else defineNumber(&out, s.keyword, text, length, s.label, {}, at);
    };
    for (const Statistic& s : STATISTICS_BEFORE) defineStatistic(s);
    if (c.nDfbeta > 0) defineDfbetaVariables(ctl, node, &out, row, p, c);
    for (const Statistic& s : STATISTICS_AFTER) defineStatistic(s);

    // A name given twice is a statement error: the run ends before any data are read.
    if (out.clash) {
        xexit(EXIT_STATEMENTS);
        return;
    }

    // Ends the definitions; the writer then takes the rows.
    if (xvpute(writer) != 0) return;
    ctl->outputWriter = writer;
}
