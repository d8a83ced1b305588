// The EXACT statements and EXACTOPTIONS: the exact options block, one record per EXACT
// statement, the report of statements that cannot be honoured, and the run set-up of the
// exact analysis (its utility file, tests header and default labels).
#include <cstring>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "design/effects.h"
#include "exact/exact.h"
#include "frame/grammar.h"
#include "frame/parse.h"
#include "host/hostcalls.h"

namespace {

constexpr uint32_t DEFAULT_MAX_TIME = 604800;
constexpr uint32_t DEFAULT_MAX_ITER = 25;
constexpr double DEFAULT_CONV_F = 1e-8;
constexpr double ALPHA_MIN = 1e-4;
constexpr double ALPHA_MAX = 0.9999;
constexpr int32_t INTERCEPT_TEXT_BYTES = 12;
constexpr int32_t DEFAULT_LABEL_BYTES = 16;

enum ExactParseMessage : int32_t {
    MSG_INTERCEPT_WORD = 180,
    MSG_IGNORED_SEVERAL = 571,
    MSG_IGNORED_ONE = 572,
    MSG_ONESIDED_NO_ESTIMATE = 678,
    MSG_NO_EFFECT = 685,
    MSG_INTERCEPT_NOINT = 686,
    MSG_ALPHA_LOW = 687,
    MSG_ALPHA_HIGH = 688,
    MSG_DEFAULT_LABEL = 706,
};

// MAXITER= of the run, or the default when it was not given.
uint32_t exactMaxIter(const LogiControl* ctl) { return ctl->maxIter ? ctl->maxIter : DEFAULT_MAX_ITER; }

// The options block with the defaults that hold without EXACTOPTIONS.
ExactOptions* newExactOptions(LogiControl* ctl) {
    auto* o = static_cast<ExactOptions*>(requestAlloc(ctl, sizeof(ExactOptions)));
    std::memset(o, 0, sizeof(ExactOptions));
    o->maxTime = DEFAULT_MAX_TIME;
    o->maxIter = exactMaxIter(ctl);
    o->convF = ctl->fconv > 0 ? ctl->fconv : DEFAULT_CONV_F;
    o->convX = ctl->xconv;
    o->convAbs = ctl->absfconv;
    return o;
}

// An EXACT statement's label as a message argument (empty without one).
HostArg labelArg(const ExactStatement* s) { return hostText(s->label ? s->label : ""); }

// A NUL-terminated copy of a text in the request pool.
char* poolCopy(LogiControl* ctl, const char* text, int32_t length) {
    auto* copy = static_cast<char*>(requestAlloc(ctl, static_cast<size_t>(length) + 1));
    std::memcpy(copy, text, static_cast<size_t>(length));
    copy[length] = '\0';
    return copy;
}

// Why EXACT statements cannot be honoured in this run, or null when they can.
const char* exactRefusal(const LogiControl* ctl) {
    if (ctl->link == LINK_NORMIT) return "LINK=NORMIT";
    if (ctl->link == LINK_CLOGLOG) return "LINK=CLOGLOG";
    if (ctl->hasOffset) return "OFFSET=";
    switch (ctl->selection) {
        case SEL_FORWARD: return "SELECTION=FORWARD";
        case SEL_BACKWARD: return "SELECTION=BACKWARD";
        case SEL_STEPWISE: return "SELECTION=STEPWISE";
        case SEL_SCORE: return "SELECTION=SCORE";
        default: break;
    }
    if (ctl->hasWeight) return "the WEIGHT statement";
    if (ctl->noFit) return "NOFIT";
    return nullptr;
}

}  // namespace

// Builds (or completes) the exact options block from the procedure's EXACTOPTIONS.
void ParseXOptions(LogiControl* ctl, StatementNode* root, int32_t notAllowed) {
    if (notAllowed) return;
    if (!ctl->exactOptions) ctl->exactOptions = newExactOptions(ctl);
    ExactOptions* o = ctl->exactOptions;
    o->maxTime = static_cast<uint32_t>(optionNumber(root, SLOT_MAXTIME, DEFAULT_MAX_TIME));
    o->maxIter = exactMaxIter(ctl);
    o->convF = ctl->fconv > 0 ? ctl->fconv : DEFAULT_CONV_F;
    o->convAbs = ctl->absfconv;
    o->convX = ctl->xconv;
    o->statusTime = static_cast<uint32_t>(optionNumber(root, SLOT_STATUSTIME, 0));
    o->outsuff = optionDataSet(root, SLOT_OUTSUFF);
    o->bugCopy = statementFlag(root, FLAG_BUGCOPY);
    o->bugIter = statementFlag(root, FLAG_BUGITER);
    o->noFreqLimit = statementFlag(root, FLAG_NOFREQLIMIT);
    o->noSort = optionGiven(root, SLOT_SORT_NONE) ? static_cast<uint32_t>(optionNumber(root, SLOT_SORT_NONE, 0)) : 0;
    if (statementFlag(root, FLAG_NOSORT)) o->noSort = 1;
}

// Turns one EXACT statement into its record and appends it to the statement chain; a
// statement without effects, or that names the intercept under NOINT, is dropped.
int32_t ParseExact(LogiControl* ctl, StatementNode* node, double alpha) {
    bool created = false;
    if (!ctl->exactOptions) {
        ctl->exactOptions = newExactOptions(ctl);
        created = true;
    }
    ExactOptions* o = ctl->exactOptions;
    if (!o->interceptText) {
        o->interceptText = static_cast<char*>(requestAlloc(ctl, INTERCEPT_TEXT_BYTES));
        std::memset(o->interceptText, 0, INTERCEPT_TEXT_BYTES);
    }
    auto* s = static_cast<ExactStatement*>(requestAlloc(ctl, sizeof(ExactStatement)));
    std::memset(s, 0, sizeof(ExactStatement));
    int32_t labelLength = 0;
    if (const char* label = optionText(node, EXACT_LABEL, &labelLength)) s->label = poolCopy(ctl, label, labelLength);
    int32_t n = optionListCount(node, EXACT_EFFECTS);
    const OptionSlot* slot = optionSlot(node, EXACT_EFFECTS);
    if (n > 0 && slot && slot->entries) {
        s->nEffects = static_cast<uint32_t>(n);
        s->effects = static_cast<EffectRec**>(requestAlloc(ctl, sizeof(EffectRec*) * static_cast<size_t>(n)));
        std::memcpy(s->effects, slot->entries, sizeof(EffectRec*) * static_cast<size_t>(n));
    }
    // A dropped record stays unused in the run's pool; only the chain forgets it.
    auto drop = [&](int32_t message) {
        procMessage(message, {labelArg(s)});
        if (created) ctl->exactOptions = nullptr;
        return 0;
    };
    if (s->nEffects == 0) return drop(MSG_NO_EFFECT);
    const EffectRec* first = s->effects[0];
    if (ctl->noInt && first && first->name && std::strcmp(first->name, "Intercept") == 0)
        return drop(MSG_INTERCEPT_NOINT);

    ExactStatement** tail = &o->statements;
    while (*tail) tail = &(*tail)->next;
    *tail = s;
    // ESTIMATE=NONE is an explicit 0 in slot 3, so the bare-keyword default applies only when
    // the slot was not given.
    if (optionGiven(node, EXACT_ESTIMATE)) s->estimate = static_cast<uint32_t>(optionNumber(node, EXACT_ESTIMATE, 0));
    else if (statementFlag(node, EXACT_FLAG_ESTIMATE)) s->estimate = 1;
    s->outdist = optionDataSet(node, EXACT_OUTDIST);
    s->alpha = optionGiven(node, EXACT_ALPHA) ? optionNumber(node, EXACT_ALPHA, alpha) : alpha;
    if (statementFlag(node, EXACT_FLAG_JOINTONLY)) s->joint = 2;
    else if (statementFlag(node, EXACT_FLAG_JOINT)) s->joint = 1;
    s->oneSided = statementFlag(node, EXACT_FLAG_ONESIDED) ? 1 : 0;
    if (s->oneSided && !statementFlag(node, EXACT_FLAG_ESTIMATE) && !optionGiven(node, EXACT_ESTIMATE))
        procMessage(MSG_ONESIDED_NO_ESTIMATE, {labelArg(s)});
    if (s->alpha < ALPHA_MIN) {
        procMessage(MSG_ALPHA_LOW, {labelArg(s)});
        s->alpha = ALPHA_MIN;
    } else if (s->alpha > ALPHA_MAX) {
        procMessage(MSG_ALPHA_HIGH, {labelArg(s)});
        s->alpha = ALPHA_MAX;
    }
    return 0;
}

// Reports EXACT statements that this run cannot honour.
void IgnoreExact(LogiControl* ctl, int32_t count) {
    const char* why = exactRefusal(ctl);
    procMessage(count > 1 ? MSG_IGNORED_SEVERAL : MSG_IGNORED_ONE, {hostText(why ? why : "")});
}

// Reads EXACTOPTIONS and every EXACT statement of the run.
void ReadExactStatements(LogiControl* ctl, StatementNode* root, double procAlpha) {
    bool allowed = exactRefusal(ctl) == nullptr;
    if (statementFlag(root, FLAG_EXACTOPTIONS)) ParseXOptions(ctl, root, allowed ? 0 : 1);
    int32_t ignored = 0;
    for (StatementNode* node = root ? root->next : nullptr; node; node = node->next) {
        if (std::memcmp(node->name, "EXACT   ", 8) != 0) continue;
        if (allowed) ParseExact(ctl, node, procAlpha);
        else ignored++;
    }
    if (ignored > 0) IgnoreExact(ctl, ignored);
}


// Gives default labels when two or more statements exist and not all are labelled; a label
// that cannot be formatted leaves its statement unlabelled.
void SetXctLabel(LogiControl* ctl, ExactStatement* first) {
    int32_t count = 0;
    bool allLabelled = true;
    for (ExactStatement* s = first; s; s = s->next) {
        count++;
        if (!s->label) allLabelled = false;
    }
    if (count < 2 || allLabelled) return;
    int32_t position = 0;
    for (ExactStatement* s = first; s; s = s->next) {
        position++;
        if (s->label) continue;
        char buffer[DEFAULT_LABEL_BYTES] = {};
        int32_t length = xpmstr(buffer, DEFAULT_LABEL_BYTES - 1, PROC_MSG_SET, MSG_DEFAULT_LABEL, {hostInt(position)});
        if (length <= 0) continue;
        if (length >= DEFAULT_LABEL_BYTES) length = DEFAULT_LABEL_BYTES - 1;
        s->label = poolCopy(ctl, buffer, static_cast<int32_t>(strnlen(buffer, static_cast<size_t>(length))));
    }
}

// The run set-up of the exact analysis: the exact utility file, the tests header, default
// labels and the run-level parameter lists of the statements.
void XctInit(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (!o) return;
    xpage();
    o->exactFile = ExactOpenUtilFile();
    auto* header = static_cast<ExactTestsHeader*>(requestAlloc(ctl, sizeof(ExactTestsHeader)));
    std::memset(header, 0, sizeof(ExactTestsHeader));
    header->exactFile = o->exactFile;
    o->testsHeader = header;
    if (o->interceptText && o->interceptText[0] == '\0') {
        int32_t length = xpmstr(o->interceptText, INTERCEPT_TEXT_BYTES - 1, PROC_MSG_SET, MSG_INTERCEPT_WORD);
        if (length <= 0) std::memcpy(o->interceptText, "Intercept", 10);
    }
    SetXctLabel(ctl, o->statements);
    logisxca(ctl);
    if (logixod) logixod(ctl);
}
