// The secondary statements: TEST, UNITS, OUTPUT and CONTRAST into their request records, in
// statement order. EXACT statements belong to the exact analysis and are passed over here.
#include <cstring>
#include <vector>

#include "core/requests.h"
#include "design/effects.h"
#include "design/levmodel.h"
#include "frame/grammar.h"
#include "frame/parse.h"
#include "host/helpers.h"

namespace {

// These limits apply to the CONTRAST statement's ALPHA= alone; readOutput tests its own value
// against 0 and 1.
constexpr double ALPHA_MIN = 1e-4;
constexpr double ALPHA_MAX = 0.9999;

enum StatementMessage : int32_t {
    MSG_OUTPUT_ALPHA_RANGE = 230,
    MSG_OUTPUT_ALPHA_IGNORED = 235,
    MSG_OUTPUT_NOT_USED = 315,
    MSG_STATEMENT_DROPPED = 352,
    MSG_UNITS_CLASS = 642,
    MSG_UNITS_NOT_IN_MODEL = 644,
    MSG_CONTRAST_ALPHA_HIGH = 648,
    MSG_CONTRAST_ALPHA_LOW = 650,
};

// True when a statement node has the given name.
bool named(const StatementNode* node, const char* name, size_t length) {
    // The name is compared as raw bytes without a terminator, so length must stay within the
    // node's name field and padding blanks have to be part of the literal.
    return std::memcmp(node->name, name, length) == 0;
}

// Why TEST and UNITS cannot be carried out under SELECTION=SCORE or NOFIT, or null.
const char* notFitted(const LogiControl* ctl) {
    // When both conditions hold, the SCORE text is the one reported.
    if (ctl->selection == SEL_SCORE) return "SELECTION=SCORE";
    if (ctl->noFit) return "the NOFIT option";
    return nullptr;
}

// The entries of a list option, or null when the slot holds no list.
template <typename T>
const T* listEntries(const StatementNode* node, int slot) {
    // The cast to T is unchecked: only the slot's kind and count are tested, so the caller must
    // know the element type that the slot holds.
    const OptionSlot* s = optionSlot(node, slot);
    return (s && s->kind == OPTION_LIST && s->count > 0) ? static_cast<const T*>(s->entries) : nullptr;
}

// A copy in pool A of a list of 16-bit entries.
int16_t* copyCodes(LogiControl* ctl, const StatementNode* node, int slot, uint32_t* count) {
    int32_t n = optionListCount(node, slot);
    *count = static_cast<uint32_t>(n);
    // An empty list gives a null pointer with a count of 0, so users of the copy must go by the
    // count.
    if (n <= 0) return nullptr;
    int16_t* copy = static_cast<int16_t*>(requestAlloc(ctl, sizeof(int16_t) * static_cast<size_t>(n)));
    // List values arrive as doubles, whatever they stand for, and are narrowed to 16 bits here.
    for (int32_t i = 0; i < n; i++) copy[i] = static_cast<int16_t>(optionListValue(node, slot, i));
    return copy;
}

// A copy in pool A of a list as doubles.
double* copyNumbers(LogiControl* ctl, const StatementNode* node, int slot, uint32_t* count) {
    int32_t n = optionListCount(node, slot);
    *count = static_cast<uint32_t>(n);
    if (n <= 0) return nullptr;
    double* copy = static_cast<double*>(requestAlloc(ctl, sizeof(double) * static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; i++) copy[i] = optionListValue(node, slot, i);
    return copy;
}

// Records a TEST statement: its label, PRINT flag, and the tokens, names and constants of its
// equations; dropped, with a note, when the model is not fitted.
void readTest(LogiControl* ctl, const StatementNode* node) {
    // This test comes before appendTestStmt, so a dropped statement leaves no half-filled record
    // behind.
    if (const char* why = notFitted(ctl)) {
        procMessage(MSG_STATEMENT_DROPPED, {hostText("TEST"), hostText(why)});
        return;
    }
    TestStmt* t = appendTestStmt(ctl);
    int32_t length = 0;
    t->label = optionText(node, TEST_LABEL, &length);
    // The length field has 16 bits; a longer label is cut to 32767 in the count while the text
    // itself stays as it is.
    t->labelLength = static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);
    t->print = statementFlag(node, TEST_FLAG_PRINT);
    // One TEST statement with PRINT turns the run-wide switch on, and later statements without it
    // do not turn it off.
    if (t->print) ctl->testPrint = 1;
    t->tokens = copyCodes(ctl, node, TEST_CODES, &t->nTokens);
    const OptionSlot* names = optionSlot(node, TEST_NAMES);
    // The names are not copied, unlike the tokens and constants: the record points into the
    // option's own list, which must therefore live as long as the record. A slot of another kind
    // leaves the two fields as appendTestStmt set them.
    if (names && names->kind == OPTION_LIST && names->listKind == LIST_NAMES) {
        t->names = static_cast<const HostNameChunk*>(names->entries);
        t->nNames = static_cast<uint32_t>(names->count);
    }
    t->constants = copyNumbers(ctl, node, TEST_NUMBERS, &t->nConstants);
}

// Records a UNITS statement: the units of change of each continuous variable; dropped, with a
// note, under a link other than logit or when the model is not fitted.
void readUnits(LogiControl* ctl, const StatementNode* node) {
    // The link is tested before the fit, so a statement that fails on both counts gets one note
    // only.
    if (ctl->link != LINK_LOGIT) {
        procMessage(MSG_STATEMENT_DROPPED,
                    {hostText("UNITS"), hostText(ctl->link == LINK_NORMIT ? "LINK=NORMIT" : "LINK=CLOGLOG")});
        return;
    }
    if (const char* why = notFitted(ctl)) {
        procMessage(MSG_STATEMENT_DROPPED, {hostText("UNITS"), hostText(why)});
        return;
    }
    // The variables come from the first parse model, so its effects must have been read before
    // this runs. A variable without a descriptor is entered as 0 to keep the positions in step
    // with contVars.
    const LevModel* model = ctl->parseModels;
    std::vector<int32_t> continuous;
    for (int32_t i = 0; i < model->nCont; i++)
        continuous.push_back(model->contVars[i].var ? model->contVars[i].var->number : 0);
    auto isClass = [&](int32_t number) {
        for (int32_t i = 0; i < model->nClass; i++)
            if (model->classVars[i].var && model->classVars[i].var->number == number) return true;
        return false;
    };

    // Count each continuous variable's units (the first time it is named).
    struct Run { uint32_t count = 0; int32_t firstCode = -1; int32_t firstValue = 0; };
    // The runs stand in model order, not in the order of the statement; firstCode stays -1 until
    // the variable has been named.
    std::vector<Run> runs(continuous.size());
    int32_t nCodes = optionListCount(node, UNITS_CODES);
    int32_t nValues = optionListCount(node, UNITS_VALUES);
    int32_t code = 0, value = 0;
    uint32_t total = 0;
    // Two cursors walk the lists because the codes carry an end mark for each variable and the
    // values do not. With two units for the first variable and one for the second, the codes are
    // a, b, end, c, end and the values are 1, 2, 5. The first run is count 2 from code 0 and value
    // 0; the cursors move to 3 and 2, so the second run is count 1 from code 3 and value 2.
    for (int32_t j = 0; j < optionListCount(node, UNITS_VARIABLES); j++) {
        int32_t number = static_cast<int32_t>(optionListValue(node, UNITS_VARIABLES, j));
        uint32_t n = 0;
        while (code + static_cast<int32_t>(n) < nCodes &&
               optionListValue(node, UNITS_CODES, code + static_cast<int32_t>(n)) != static_cast<double>(UNIT_END))
            n++;
        size_t at = 0;
        while (at < continuous.size() && continuous[at] != number) at++;
        if (at < continuous.size()) {
            // Only the first mention of a variable counts. A repeat adds nothing to the total, but
            // the cursors below still step over its units.
            if (runs[at].firstCode < 0) {
                runs[at] = {n, code, value};
                total += n;
            }
        } else {
            VarDesc desc{};
            xvname(ctl->dataSet, number, &desc);
            HostArg name = hostText(desc.name, wzstrip(desc.name, desc.nameLength > 0 ? desc.nameLength : 32));
            // A CLASS variable is noted and skipped, whereas a variable that is in neither list
            // ends the run.
            if (isClass(number)) {
                procMessage(MSG_UNITS_CLASS, {name});
            } else {
                procMessage(MSG_UNITS_NOT_IN_MODEL, {name});
                xexit(EXIT_STATEMENTS);
                return;
            }
        }
        // The extra 1 steps over the end mark, which has no counterpart among the values.
        code += static_cast<int32_t>(n) + 1;
        value += static_cast<int32_t>(n);
    }

    UnitsRequest* u = newUnitsRequest(ctl);
    int32_t nDefault = optionListCount(node, UNITS_DEFAULT_CODES);
    // The codes need one more place per continuous variable for its end mark; the values do not.
    // With 3 units, 2 continuous variables and 1 default unit this makes 6 codes and 4 values.
    size_t codeRoom = total + continuous.size() + static_cast<size_t>(nDefault);
    size_t valueRoom = total + static_cast<size_t>(nDefault);
    // At least one element is requested, so that the size passed to requestAlloc is never zero.
    u->codes = static_cast<int16_t*>(requestAlloc(ctl, sizeof(int16_t) * (codeRoom > 0 ? codeRoom : 1)));
    u->values = static_cast<double*>(requestAlloc(ctl, sizeof(double) * (valueRoom > 0 ? valueRoom : 1)));
    size_t c = 0, v = 0;
    if (optionListCount(node, UNITS_VARIABLES) > 0 && !continuous.empty()) {
        u->nEntries = static_cast<uint32_t>(continuous.size());
        u->entries = static_cast<UnitsEntry*>(requestAlloc(ctl, sizeof(UnitsEntry) * continuous.size()));
        for (size_t i = 0; i < continuous.size(); i++) {
            UnitsEntry& e = u->entries[i];
            e.count = runs[i].count;
            // A continuous variable without units keeps its entry with a count of 0, so that entry
            // i still belongs to continuous variable i. Its code and value pointers are not set
            // here.
            if (e.count == 0) continue;
            e.codes = u->codes + c;
            e.values = u->values + v;
            for (uint32_t k = 0; k < e.count; k++) {
                u->codes[c++] = static_cast<int16_t>(optionListValue(node, UNITS_CODES, runs[i].firstCode + static_cast<int32_t>(k)));
                int32_t vi = runs[i].firstValue + static_cast<int32_t>(k);
                // A unit whose position lies past the end of the value list gets the value 0.
                u->values[v++] = vi < nValues ? optionListValue(node, UNITS_VALUES, vi) : 0;
            }
            u->codes[c++] = UNIT_END;
        }
    }
    // The defaults follow the variables' units in the same two arrays, starting where c and v
    // stopped. No end mark is written after them, so their extent is known from the count alone.
    if (nDefault > 0) {
        u->defaultEntry = static_cast<UnitsEntry*>(requestAlloc(ctl, sizeof(UnitsEntry)));
        u->defaultEntry->count = static_cast<uint32_t>(nDefault);
        u->defaultEntry->codes = u->codes + c;
        u->defaultEntry->values = u->values + v;
        for (int32_t k = 0; k < nDefault; k++) {
            u->codes[c++] = static_cast<int16_t>(optionListValue(node, UNITS_DEFAULT_CODES, k));
            u->values[v++] = optionListValue(node, UNITS_DEFAULT_VALUES, k);
        }
    }
    // An existing request is shared and keeps its unitsOnly setting; the mark is set only when
    // UNITS itself has to create the request.
    ClRequest* cl = ctl->clRequest;
    if (!cl) {
        cl = newClRequest(ctl);
        cl->unitsOnly = 1;
    }
    cl->units = 1;
}

// Records the OUTPUT statement's data set and ALPHA=. An ALPHA= out of range with LOWER= or
// UPPER= is an error for later; notes when ALPHA= is unused or the statement cannot be used.
void readOutput(LogiControl* ctl, StatementNode* node, double procAlpha, int* deferred) {
    // These fields belong to the control block and not to a list, so a later OUTPUT statement
    // replaces what an earlier one stored.
    ctl->outputStatement = node;
    ctl->outputSet = optionDataSet(node, OUTPUT_OUT);
    bool alphaGiven = optionGiven(node, OUTPUT_ALPHA);
    ctl->outputAlpha = optionNumber(node, OUTPUT_ALPHA, procAlpha);
    bool limits = optionGiven(node, OUTPUT_LOWER) || optionGiven(node, OUTPUT_UPPER);
    if (limits && !ctl->noFit) {
        // The negated form also rejects a NaN, for which both comparisons are false. An ALPHA= of
        // 1.5 sets the deferred error, while 0 and 1 themselves pass. The flag is only ever raised
        // here, so an error from an earlier statement is kept.
        if (!(ctl->outputAlpha >= 0 && ctl->outputAlpha <= 1)) {
            procMessage(MSG_OUTPUT_ALPHA_RANGE);
            *deferred = 1;
        }
    } else if (alphaGiven) {
        // This is reached when no limits are requested or nothing is fitted; an ALPHA= inherited
        // from the procedure gives no note.
        procMessage(MSG_OUTPUT_ALPHA_IGNORED);
    }
    if (ctl->selection == SEL_SCORE) procMessage(MSG_OUTPUT_NOT_USED, {hostText("SELECTION=SCORE")});
    else if (ctl->noFit) procMessage(MSG_OUTPUT_NOT_USED, {hostText("NOFIT")});
}

// Records a CONTRAST statement: its label, effects, coefficient rows, ESTIMATE=, SINGULAR= and
// ALPHA=, kept within its bounds.
void readContrast(LogiControl* ctl, const StatementNode* node, double procAlpha) {
    ContrastStmt* c = appendContrastStmt(ctl);
    c->pool = v_global_gcb_anchor->parsePool;
    int32_t length = 0;
    c->label = optionText(node, CONTRAST_LABEL, &length);
    c->labelLength = static_cast<int16_t>(length > INT16_MAX ? INT16_MAX : length);

    int32_t nEntries = optionListCount(node, CONTRAST_EFFECTS);
    c->nEntries = static_cast<uint32_t>(nEntries);
    if (nEntries > 0) {
        c->effects = static_cast<EffectRec**>(requestAlloc(ctl, sizeof(EffectRec*) * static_cast<size_t>(nEntries)));
        // Only the pointers are copied; the effect records themselves remain shared with the parse
        // tree.
        std::memcpy(c->effects, listEntries<EffectRec*>(node, CONTRAST_EFFECTS),
                    sizeof(EffectRec*) * static_cast<size_t>(nEntries));
    }
    c->valueEnds = copyCodes(ctl, node, CONTRAST_ENTRY_ENDS, &c->nValueEnds);
    c->values = copyNumbers(ctl, node, CONTRAST_NUMBERS, &c->nValues);
    c->rowEnds = copyCodes(ctl, node, CONTRAST_ROW_ENDS, &c->nRows);
    c->interceptNumbers = copyNumbers(ctl, node, CONTRAST_INTERCEPT_NUMBERS, &c->nInterceptNumbers);
    c->interceptEnds = copyCodes(ctl, node, CONTRAST_INTERCEPT_ENDS, &c->nInterceptEnds);
    c->e = statementFlag(node, CONTRAST_FLAG_E);
    // A number given with ESTIMATE= takes precedence over the plain flag. The flag alone stores 2,
    // and neither stores 0.
    if (optionGiven(node, CONTRAST_ESTIMATE))
        c->estimate = static_cast<uint8_t>(boundedCount(optionNumber(node, CONTRAST_ESTIMATE, 2), "ESTIMATE", 3));
    else
        c->estimate = statementFlag(node, CONTRAST_FLAG_ESTIMATE) ? 2 : 0;
    c->singular = optionNumber(node, CONTRAST_SINGULAR, 1e-4);
    double alpha = optionNumber(node, CONTRAST_ALPHA, procAlpha);
    // The label is prepared before the range tests because both messages carry it; a missing label
    // becomes an empty text.
    HostArg label = hostText(c->label ? c->label : "", c->label ? c->labelLength : 0);
    // A value out of range is moved to the nearer bound with a message, and the statement is kept:
    // 0.99995 becomes 0.9999 and 0 becomes 0.0001. A NaN fails the negated second test and also
    // ends at the lower bound.
    if (alpha > ALPHA_MAX) {
        procMessage(MSG_CONTRAST_ALPHA_HIGH, {label, hostDouble(ALPHA_MAX)});
        alpha = ALPHA_MAX;
    } else if (!(alpha >= ALPHA_MIN)) {
        procMessage(MSG_CONTRAST_ALPHA_LOW, {label, hostDouble(ALPHA_MIN)});
        alpha = ALPHA_MIN;
    }
    c->alpha = alpha;
    c->glm = ctl->glmCoding == 1 ? 1 : 0;
}

}  // namespace

// The readers consult the link, SELECTION=, NOFIT, the coding and the parse models, so these must
// already be in the control block. A null root does nothing, and a node with an unlisted name is
// passed over without a message.
void ParseSecondary(LogiControl* ctl, StatementNode* root, double procAlpha, int* deferred) {
    for (StatementNode* node = root ? root->next : nullptr; node; node = node->next) {
        // The names in the tree are padded with blanks to eight characters, hence the literals.
        // Four characters are enough for UNITS, so that the shorter spelling matches too.
        if (named(node, "TEST    ", 8)) readTest(ctl, node);
        else if (named(node, "UNIT", 4)) readUnits(ctl, node);
        else if (named(node, "OUTPUT  ", 8)) readOutput(ctl, node, procAlpha, deferred);
        else if (named(node, "CONTRAST", 8)) readContrast(ctl, node, procAlpha);
    }
}
