// parse: runs the host's syntax processor over the run's statements with the procedure's
// grammar, then reads the procedure statement's option record (which also holds MODEL, CLASS,
// WEIGHT, FREQ, BY and INITIAL) into the control block, with defaults, range checks and their
// messages; builds the levelized-model template, the output manager and the request records;
// then reads the secondary statements.
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/requests.h"
#include "design/effects.h"
#include "design/levmodel.h"
#include "exact/exact.h"
#include "frame/frame.h"
#include "frame/grammar.h"
#include "frame/parse.h"
#include "frame/xsparse.h"
#include "host/helpers.h"
#include "host/outobj.h"

// The link likelihood routines, by LINK= code.
int32_t zprbllg(int32_t mode, double* x, void* unused, double* out);
int32_t logilnm(int32_t mode, double* x, void* unused, double* out);
int32_t logilwb(int32_t mode, double* x, void* unused, double* out);

namespace {

constexpr double ALPHA_MIN = 1e-4;
constexpr double ALPHA_MAX = 0.9999;
// Least value accepted for ABSFCONV= and XCONV=; readIterationOptions raises anything lower to it
// after a message. GCONV= and FCONV= have no such floor.
constexpr double CONV_FLOOR = 1e-12;
constexpr double PROB_LOW = -1.1102230246251565e-16;   // -2^-53
// Rounding room at the upper end of a probability list: a largest value of 1 + 1e-13 still passes
// the range check in readProbList, while 1.001 fails it.
constexpr double PROB_SLACK = 1e-12;
constexpr int32_t HOST_ALLOC_BY_VALUES = 4102;

constexpr int32_t MSG_PROCEDURE_TITLE = 601;

// Procedure-statement messages.
enum ProcMessage : int32_t {
    MSG_NO_MODEL = 2, MSG_NO_EFFECTS = 3, MSG_NO_DATA = 4, MSG_NOFIT_OFFSET = 67,
    MSG_COVOUT_NO_OUTEST = 159, MSG_NOFIT = 160, MSG_START_ABOVE = 188, MSG_STOP_ABOVE = 189,
    MSG_NOINT_NO_EFFECTS = 216, MSG_PPROB_RANGE = 217, MSG_PPROB_EMPTY = 218,
    MSG_SL_RANGE = 219, MSG_DETAILS_IGNORED = 220, MSG_FAST_IGNORED = 221,
    MSG_INCLUDE_IGNORED = 222, MSG_MAXSTEP_IGNORED = 223, MSG_SEQUENTIAL_IGNORED = 224,
    MSG_SLENTRY_IGNORED = 225, MSG_SLSTAY_IGNORED = 226, MSG_START_IGNORED = 227,
    MSG_STOP_IGNORED = 228, MSG_STOPRES_IGNORED = 229, MSG_INCLUDE_ABOVE = 232,
    MSG_OPTION_TEXT_IGNORED = 234, MSG_SECOND_MODEL = 246, MSG_FAST_FORWARD = 250,
    MSG_FAST_WITH = 251, MSG_OPTION_IGNORED = 301, MSG_OPTION_VALUE_IGNORED = 302,
    MSG_LINK_WITHDRAWN = 313, MSG_OUTEST_IGNORED = 314, MSG_MODEL_ALPHA_LOW = 353,
    MSG_MODEL_ALPHA_HIGH = 354, MSG_SCALE_NOT_POSITIVE = 358, MSG_PEVENT_EMPTY = 359,
    MSG_PEVENT_RANGE = 360, MSG_XCONV_LOW = 377, MSG_ABSFCONV_LOW = 378,
    MSG_WILLIAMS_ABOVE_1 = 404, MSG_WILLIAMS_AGGREGATE = 406, MSG_INEST_MISSING = 408,
    MSG_INEST_UNUSABLE = 409, MSG_INEST_BY = 413, MSG_FAST_MULTIPLE = 519,
    MSG_SEQUENTIAL_MULTIPLE = 523, MSG_RESPONSE_WIDE = 530, MSG_ALPHA_LOW = 566,
    MSG_ALPHA_HIGH = 567, MSG_ROLE_NOT_NUMERIC = 1101, MSG_LACKFIT_RANGE = 1102,
    MSG_OUTPUT_TWICE = 1105, MSG_OUTPUT_IS_INPUT = 1106,
};

// Codes of the confidence-limit list (slot 32).
enum ClCode : int16_t {
    CL_PLCL = -1, CL_PLRL = -2, CL_WALDCL = -3, CL_WALDRL = -4, CL_RL = -5, CL_CL = -6,
    CL_PARM_PL = -7, CL_ODDS_PL = -8, CL_PARM_WALD = -9, CL_ODDS_WALD = -10,
    CL_PARM_BOTH = -11, CL_ODDS_BOTH = -12,
};

// True when a statement node carries the flag `bit`.
bool flag(const StatementNode* n, int bit) { return statementFlag(n, bit); }

// The name of a non-logit link, for messages.
const char* linkName(uint32_t link) { return link == LINK_NORMIT ? "NORMIT" : "CLOGLOG"; }

// A LevVar of the design request whose descriptor the host fills.
void describeVar(LogiControl* ctl, LevVar* v, int32_t number) {
    v->var = static_cast<VarDesc*>(requestAlloc(ctl, sizeof(VarDesc)));
    if (xvname(ctl->dataSet, number, v->var) != 0) {
        xexit(EXIT_DATA_SET);
        return;
    }
    v->var->number = number;
}

// A new LevVar in the request pool, described by the host from the data set's variable `number`.
LevVar* newLevVar(LogiControl* ctl, int32_t number) {
    LevVar* v = static_cast<LevVar*>(requestAlloc(ctl, sizeof(LevVar)));
    describeVar(ctl, v, number);
    return v;
}

// A WEIGHT, FREQ, OFFSET= or trials variable is read as a number: a character one ends the run
// with a statement error that names the variable and its role.
void requireNumeric(const LevVar* v, const char* role) {
    if (v->var->type == 1) return;
    procMessage(MSG_ROLE_NOT_NUMERIC, {varName(v->var), hostText(role)});
    xexit(EXIT_STATEMENTS);
}

// Creates the output manager on the root object, unless NOPRINT.
void createOutputManager(LogiControl* ctl) {
    xobinit(&ctl->rootObject, 0);
    OutAttr create[4]{};
    outAttrCounted(create[0], OK_CLASS, "rux", 3);
    outAttrCounted(create[1], OK_KIND, "manager", 7);
    outAttrObject(create[2], OK_HANDLE_OUT, nullptr);
    outAttrInt(create[3], OK_MESSAGE_SET, PROC_MSG_SET);
    int32_t rc = wobmth(ctl->rootObject, nullptr, OM_CREATE_OBJECT, 4, create);
    if (rc < 0) xprlog(rc);
    // The create call returns the new object's handle through the third attribute, so it can be
    // read only after the call. Without a handle the function stops here, since there is no object
    // to set attributes on.
    ctl->outputManager = outAttrHandle(create[2]);
    if (!ctl->outputManager) return;
    OutAttr attrs[4]{};
    outAttrBool(attrs[1], OK_MANAGER_FLAG, true);
    outAttrInt(attrs[2], OK_MINUS_ONE, -1);
    outAttrText(attrs[3], OK_TEXT, ruxmsg(0, MSG_PROCEDURE_TITLE));
    rc = wobmth(ctl->outputManager, nullptr, OM_SET_ATTRIBUTES, 4, attrs);
    if (rc < 0) xprlog(rc);
}

// Opens the input data set and sets up the design request's data access.
void readDataSet(LogiControl* ctl, const StatementNode* root) {
    ctl->dataSet = optionDataSet(root, SLOT_DATA);
    if (!ctl->dataSet) {
        // A data set that was named but could not be opened has had its message already.
        if (!optionGiven(root, SLOT_DATA)) procMessage(MSG_NO_DATA);
        xexit(EXIT_DATA_SET);
        return;
    }
    // The access block ties the data set to the parse pool and hangs on the design request. The
    // data set must be open by now, because the same handle is stored here and queried below.
    LevDataAccess* access = static_cast<LevDataAccess*>(requestAlloc(ctl, sizeof(LevDataAccess)));
    access->dataSet = ctl->dataSet;
    access->pool = v_global_gcb_anchor->parsePool;
    ctl->design.data = access;
    int32_t n = 0;
    if (xvallv(ctl->dataSet, &n) != 0) xexit(EXIT_DATA_SET);
    int32_t status = 0;
    if (xoinfo(ctl->dataSet, DSINFO_USABLE, &status) != 0 || status != 1) xexit(EXIT_DATA_SET);
    xoinfo(ctl->dataSet, DSINFO_NAME, &ctl->dataSetNameLength);
}

// Sets the hierarchy rule from HIERARCHY= and BUILDRULE=.
void readHierarchy(LogiControl* ctl, const StatementNode* root) {
    // BUILDRULE= is read first because two of the HIERARCHY= codes defer to it. The limits 2 and 6
    // match the highest rule and the last row of the table.
    uint32_t build = boundedCount(optionNumber(root, SLOT_BUILDRULE, 1), "BUILDRULE", 2);
    // Each row holds the rule and the class-only switch; a rule of -1 means that BUILDRULE=
    // decides. HIERARCHY code 4 gives rule 1 with the switch on, whereas code 1 with BUILDRULE
    // code 2 gives rule 2 with the switch on. Rule 2 is the one that readStepFlags treats as
    // MULTIPLE.
    static const int rules[7][2] = {{-1, 0}, {-1, 1}, {0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}};
    int code = static_cast<int>(boundedCount(optionNumber(root, SLOT_HIERARCHY, 0), "HIERARCHY", 6));
    ctl->hierarchyRule = rules[code][0] < 0 ? build : static_cast<uint32_t>(rules[code][0]);
    ctl->hierarchyClassOnly = static_cast<uint32_t>(rules[code][1]);
}

// Builds the levelized-model template with the CLASS options.
LevModel* buildModel(LogiControl* ctl, StatementNode* root) {
    // With BY variables a second model is allocated next to the template. Just the first is filled
    // here, and the design request points at it. The BY count must therefore be set before this
    // function runs.
    int nModels = ctl->byVarCount > 0 ? 2 : 1;
    LevModel* models = static_cast<LevModel*>(requestAlloc(ctl, sizeof(LevModel) * static_cast<size_t>(nModels)));
    ctl->parseModels = models;
    ctl->design.model = &models[0];
    LevModel* model = &models[0];
    model->flags |= LEV_NO_ORDER_NOTE;
    if (zlevmod(model, ctl->dataSet, SLOT_CONTINUOUS, SLOT_CLASS, root, SLOT_EFFECTS, 0, 0) != 0) {
        xexit(EXIT_STATEMENTS);
        return model;
    }
    // Full-rank coding is the default and is set before ParseClass reads the CLASS options.
    // parseStatements looks at this flag after the return to decide the coding, so the order of
    // these two steps matters.
    model->flags |= LEV_NO_ORDER_NOTE | LEV_FULL_RANK;
    ParseClass(model, root);
    return model;
}

// Reads WEIGHT, FREQ, OFFSET= and the response-side variables.
void readDesignVariables(LogiControl* ctl, const StatementNode* root) {
    // optionVariable yields a variable number, and 0 stands for an option that was not given, so
    // the assignment doubles as the test.
    if (int32_t w = optionVariable(root, SLOT_WEIGHT)) {
        ctl->hasWeight = 1;
        ctl->design.weightVar = newLevVar(ctl, w);
        requireNumeric(ctl->design.weightVar, "WEIGHT");
    }
    if (int32_t f = optionVariable(root, SLOT_FREQ)) {
        ctl->hasFreq = 1;
        ctl->design.freqVar = newLevVar(ctl, f);
        requireNumeric(ctl->design.freqVar, "FREQ");
    }
    int32_t offset = optionVariable(root, SLOT_OFFSET);
    ctl->hasOffset = offset ? 1 : 0;
    int32_t trials = optionVariable(root, SLOT_TRIALS);
    ctl->eventsTrials = trials ? 1 : 0;

    // An offset takes one place and events/trials two, so the count is 0 to 3. The order is fixed
    // as offset, events, trials. A single response is not counted here; readResponse puts it among
    // the CLASS variables instead.
    uint32_t count = (offset ? 1u : 0u) + (trials ? 2u : 0u);
    ctl->design.nResponse = count;
    if (count == 0) return;
    LevVar* vars = static_cast<LevVar*>(requestAlloc(ctl, sizeof(LevVar) * count));
    LevVar** list = static_cast<LevVar**>(requestAlloc(ctl, sizeof(LevVar*) * count));
    uint32_t k = 0;
    if (offset) {
        describeVar(ctl, &vars[k], offset);
        requireNumeric(&vars[k++], "OFFSET=");
    }
    if (trials) {
        // The address is taken before k moves on, so it stays on the events variable while the
        // trials variable is described in the next place.
        LevVar* events = &vars[k];
        describeVar(ctl, &vars[k++], optionVariable(root, SLOT_RESPONSE));
        describeVar(ctl, &vars[k++], trials);
        if (events->var->type != 1) {
            xpsout("%1z%s %s", {hostText("Response variable for events/trial syntax"),
                                hostText("must be numeric.")});
            xexit(EXIT_DATA_SET);
            return;
        }
        // After both increments k is one past the trials variable, hence k - 1. With an offset k
        // is 3 and the trials variable is vars[2].
        requireNumeric(&vars[k - 1], "trials");
    }
    for (uint32_t i = 0; i < count; i++) list[i] = &vars[i];
    ctl->design.responseVars = list;
}

// Makes a single response a CLASS variable of the model, appending it when it is not one.
void readResponse(LogiControl* ctl, const StatementNode* root, LevModel* model) {
    int32_t number = optionVariable(root, SLOT_RESPONSE);
    VarDesc desc{};
    if (xvname(ctl->dataSet, number, &desc) != 0) {
        xexit(EXIT_DATA_SET);
        return;
    }
    // The name is compared without its trailing padding. A descriptor with no stored length falls
    // back to the 32 bytes of the name field.
    int32_t length = wzstrip(desc.name, desc.nameLength > 0 ? desc.nameLength : 32);
    int32_t found = -1;
    // Looks for the response among the CLASS variables already declared, so that one named in both
    // places keeps a single entry with its CLASS options. The comparison is by bytes and is
    // therefore case-sensitive.
    for (int32_t i = 0; i < model->nClass && found < 0; i++) {
        const VarDesc* v = model->classVars[i].var;
        if (!v) continue;
        int32_t vl = wzstrip(v->name, v->nameLength > 0 ? v->nameLength : 32);
        if (vl == length && std::memcmp(v->name, desc.name, static_cast<size_t>(length)) == 0) found = i;
    }
    if (found < 0) {
        // The array has no spare room, so appending means a new block with one more entry, a copy
        // of the old entries and release of the old block. The release passes the old size, so
        // nClass must not change until that is done.
        LevVar* grown = static_cast<LevVar*>(parsePoolAlloc(sizeof(LevVar) * static_cast<size_t>(model->nClass + 1)));
        if (model->nClass > 0)
            std::memcpy(grown, model->classVars, sizeof(LevVar) * static_cast<size_t>(model->nClass));
        if (model->classVars)
            vmfree_handler(v_global_gcb_anchor->parsePool, model->classVars,
                           static_cast<long>(sizeof(LevVar) * static_cast<size_t>(model->nClass)), 4);
        model->classVars = grown;
        LevVar* r = &grown[model->nClass];
        r->var = static_cast<VarDesc*>(parsePoolAlloc(sizeof(VarDesc)));
        *r->var = desc;
        // The copied descriptor belongs to the new entry, so it does not depend on the local desc
        // after the return. The number is set explicitly, as describeVar does.
        r->var->number = number;
        r->order = LEV_ORDER_FORMATTED;
        r->ref = LEV_REF_LAST;
        r->wideMessageSet = PROC_MSG_SET;
        r->wideMessageNumber = MSG_RESPONSE_WIDE;
        // The post-increment yields the index of the entry just appended: with 2 CLASS variables
        // the response gets index 2 and nClass becomes 3.
        found = model->nClass++;
    }
    ctl->responseIndex = static_cast<uint32_t>(found);
    // This pointer goes into the CLASS array, so it may be taken only after the array has been
    // replaced above. Growing the array again later would leave it pointing at released memory.
    ctl->responseVar = &model->classVars[found];
    if (optionGiven(root, SLOT_ORDER)) {
        // Codes 0 and 2 both mean formatted order, and 2 is the fallback. Without ORDER= this
        // block is skipped, so a response that was already a CLASS variable keeps its own order.
        static const int32_t orders[5] = {LEV_ORDER_FORMATTED, LEV_ORDER_DATA, LEV_ORDER_FORMATTED,
                                          LEV_ORDER_FREQ, LEV_ORDER_INTERNAL};
        ctl->responseVar->order = orders[boundedCount(optionNumber(root, SLOT_ORDER, 2), "ORDER", 4)];
    }
    // The flag can switch descending order on but does not clear it, so a setting made on the
    // CLASS statement survives when the procedure option is absent.
    if (flag(root, FLAG_DESCENDING)) ctl->responseVar->descending = 1;
}

// Reads the raw BY values that OUTEST= and OUTROC= rows carry.
void readByValues(LogiControl* ctl) {
    int32_t n = static_cast<int32_t>(ctl->byVarCount);
    xffile(ctl->dataSet, 'F', ctl->byVarList, n);
    std::vector<int32_t> lengths;
    uint32_t total = 0;
    // First pass: finds each value's length and the total. A numeric variable takes 8 bytes, a
    // character one its declared length and at least 1.
    for (int32_t i = 0; i < n; i++) {
        VarDesc d{};
        if (xvname(ctl->dataSet, ctl->byVarList[i], &d) != 0) xexit(EXIT_DATA_SET);
        int32_t len = d.type == 1 ? 8 : (d.length > 0 ? d.length : 1);
        lengths.push_back(len);
        total += static_cast<uint32_t>(len);
    }
    ctl->byLength = total;
    // At least one byte is requested, so a null result means that the allocation failed and not
    // that there was nothing to store.
    ctl->byValues = vmalcp_handler(v_global_gcb_anchor->allocator, total > 0 ? total : 1, HOST_ALLOC_BY_VALUES);
    if (!ctl->byValues || xvgeti(ctl->dataSet, n, &ctl->byGetter) != 0) {
        xmemdef();
        xmemmsg();
        xexit(EXIT_MEMORY);
        return;
    }
    // Second pass: the values are packed end to end without padding. A character variable of
    // length 5 followed by a numeric one puts them at offsets 0 and 5, 13 bytes in all. A numeric
    // value may thus be unaligned and should be copied out bytewise.
    uint32_t offset = 0;
    for (int32_t i = 0; i < n; i++) {
        xvgetd(ctl->byGetter, ctl->byVarList[i], static_cast<char*>(ctl->byValues) + offset,
               lengths[static_cast<size_t>(i)], VGET_RAW);
        offset += static_cast<uint32_t>(lengths[static_cast<size_t>(i)]);
    }
    xvgete(ctl->byGetter);
}

// A limited probability list (PPROB=, PEVENT=) copied into pool A; *deferred on an error.
double* readProbList(LogiControl* ctl, const StatementNode* root, int slot, uint32_t* count,
                     int32_t emptyMessage, int32_t rangeMessage, int* deferred) {
    int32_t n = optionListCount(root, slot);
    *count = 0;
    // A list without values is a deferred error: the caller gets null and a count of 0, reading
    // goes on so that further messages can appear, and parseStatements reports the failure through
    // its return value.
    if (n <= 0) {
        procMessage(emptyMessage);
        *deferred = 1;
        return nullptr;
    }
    double* values = static_cast<double*>(requestAlloc(ctl, sizeof(double) * static_cast<size_t>(n)));
    double lo = 0, hi = 0;
    for (int32_t i = 0; i < n; i++) {
        values[i] = optionListValue(root, slot, i);
        // The first value seeds both bounds, so the list need not be sorted for the range check.
        if (i == 0 || values[i] < lo) lo = values[i];
        if (i == 0 || values[i] > hi) hi = values[i];
    }
    // The lower bound admits a value that rounding has pushed just below 0. A list out of range is
    // still stored and returned with its count; it is the deferred mark that tells the caller of
    // the error.
    if (!(lo >= PROB_LOW) || !(hi <= 1 + PROB_SLACK)) {
        procMessage(rangeMessage);
        *deferred = 1;
    }
    // Looks at the final entry alone. A list ending in 1 has that entry stored as 1 + 1e-12,
    // slightly above 1, while one ending in 0.9 is left as it is.
    if (std::fabs(values[n - 1] - 1) <= PROB_SLACK) values[n - 1] = 1 + PROB_SLACK;
    *count = static_cast<uint32_t>(n);
    return values;
}

// What readSelection decides and readEffectCounts needs. The effect count is a double so that it
// can be compared with option numbers before they are converted to counts; a model with an
// intercept and 3 effects has E = 3.
struct SelectionInfo {
    uint32_t method;       // SelectionCode (NONE under NOFIT)
    bool bareBackward;     // the BACKWARD keyword without SELECTION=
    double effects;        // E: model effects without the intercept
};

// LACKFIT(n): the degrees of freedom that the Hosmer-Lemeshow test takes from its partition.
void readLackfit(LogiControl* ctl, const StatementNode* root) {
    if (optionGiven(root, SLOT_LACKFIT)) {
        // Here LACKFIT(n) must be a whole number from 0 to the 32-bit limit, else the range
        // message and the default. Whether it leaves the partition a degree of freedom is known
        // only once each BY group's partition is formed; the Hosmer-Lemeshow test checks it there.
        double n = optionNumber(root, SLOT_LACKFIT, 2);
        if (n >= 0 && n == std::floor(n) && n <= static_cast<double>(std::numeric_limits<int32_t>::max())) {
            ctl->lackfitDfReduction = n;
        } else {
            procMessage(MSG_LACKFIT_RANGE, {hostDouble(n), hostDouble(ctl->lackfitDfReduction)});
        }
    }
}

// Without a model-building method its options do nothing: a note for each one given.
void noteUnusedSelectionOptions(const StatementNode* root) {
    if (flag(root, FLAG_DETAILS)) procMessage(MSG_DETAILS_IGNORED);
    if (flag(root, FLAG_FAST)) procMessage(MSG_FAST_IGNORED);
    if (optionGiven(root, SLOT_MAXSTEP)) procMessage(MSG_MAXSTEP_IGNORED);
    if (flag(root, FLAG_SEQUENTIAL)) procMessage(MSG_SEQUENTIAL_IGNORED);
    if (optionGiven(root, SLOT_SLENTRY)) procMessage(MSG_SLENTRY_IGNORED);
    if (optionGiven(root, SLOT_SLSTAY)) procMessage(MSG_SLSTAY_IGNORED);
    if (flag(root, FLAG_STOPRES)) procMessage(MSG_STOPRES_IGNORED);
}

// SEQUENTIAL, FAST and STOPRES with the combinations that cancel them (MULTIPLE hierarchy,
// STEPWISE, FAST with STOPRES), and NORESCHI when STOPRES is off.
void readStepFlags(LogiControl* ctl, const StatementNode* root) {
    // The hierarchy rule and the stepwise switch must be known by now. The MULTIPLE checks come
    // first, so a FAST that the hierarchy has already cancelled does not produce a second message
    // when STOPRES is read. When STOPRES and FAST are both valid, STOPRES wins.
    const char* multiple = ctl->hierarchyClassOnly ? "MULTIPLECLASS" : "MULTIPLE";
    ctl->sequential = flag(root, FLAG_SEQUENTIAL);
    if (ctl->sequential && ctl->hierarchyRule == 2) {
        procMessage(MSG_SEQUENTIAL_MULTIPLE, {hostText(multiple)});
        ctl->sequential = 0;
    }
    ctl->fast = flag(root, FLAG_FAST);
    if (ctl->fast && ctl->hierarchyRule == 2) {
        procMessage(MSG_FAST_MULTIPLE, {hostText(multiple)});
        ctl->fast = 0;
    }
    uint8_t stopRes = flag(root, FLAG_STOPRES);
    if (stopRes && ctl->stepwise) {
        procMessage(MSG_STOPRES_IGNORED);
        stopRes = 0;
    }
    if (stopRes && ctl->fast) {
        procMessage(MSG_FAST_WITH, {optionName("STOPRES")});
        ctl->fast = 0;
    }
    if (!stopRes) ctl->noResChi = flag(root, FLAG_NORESCHI);
    ctl->stopRes = stopRes;
}

// MAXSTEP=: given only for STEPWISE (a note otherwise), else twice the number of effects.
void readMaxStep(LogiControl* ctl, const StatementNode* root, const SelectionInfo* sel) {
    if (optionGiven(root, SLOT_MAXSTEP)) {
        if (ctl->stepwise) {
            ctl->maxStep = optionCount(root, SLOT_MAXSTEP, 0, "MAXSTEP");
        } else {
            procMessage(MSG_MAXSTEP_IGNORED);
            ctl->maxStep = 0;
        }
    } else {
        // The default applies to FORWARD and BACKWARD too: 4 effects allow 8 steps, enough for
        // each effect to enter and leave once.
        ctl->maxStep = boundedCount(2 * sel->effects, "MAXSTEP");
    }
}

// SLENTRY= (not for BACKWARD) and SLSTAY= (not for FORWARD), each 0.05 when out of [0, 1];
// FAST is dropped under FORWARD and with SEQUENTIAL.
void readSignificanceLevels(LogiControl* ctl, const StatementNode* root) {
    // Runs after readStepFlags because it can withdraw the FAST switch set there. The level that a
    // method does not use is stored as 0, so FORWARD ends with slStay = 0 and BACKWARD with
    // slEntry = 0.
    if (ctl->backward) {
        if (optionGiven(root, SLOT_SLENTRY)) procMessage(MSG_SLENTRY_IGNORED);
        ctl->slEntry = 0;
    } else {
        ctl->slEntry = optionNumber(root, SLOT_SLENTRY, 0.05);
        // Written as a negated range test so that a NaN, for which both comparisons are false, is
        // replaced by the default as well.
        if (!(ctl->slEntry >= 0 && ctl->slEntry <= 1)) {
            procMessage(MSG_SL_RANGE, {optionName("SLENTRY")});
            ctl->slEntry = 0.05;
        }
    }
    if (ctl->forward) {
        if (ctl->fast) {
            procMessage(MSG_FAST_FORWARD);
            ctl->fast = 0;
        }
        if (optionGiven(root, SLOT_SLSTAY)) procMessage(MSG_SLSTAY_IGNORED);
        ctl->slStay = 0;
    } else {
        if (ctl->sequential && ctl->fast) {
            procMessage(MSG_FAST_WITH, {optionName("SEQUENTIAL")});
            ctl->fast = 0;
        }
        ctl->slStay = optionNumber(root, SLOT_SLSTAY, 0.05);
        if (!(ctl->slStay >= 0 && ctl->slStay <= 1)) {
            procMessage(MSG_SL_RANGE, {optionName("SLSTAY")});
            ctl->slStay = 0.05;
        }
    }
}

// Reads the selection method and its options.
void readSelection(LogiControl* ctl, const StatementNode* root, SelectionInfo* sel) {
    uint32_t method = boundedCount(optionNumber(root, SLOT_SELECTION, SEL_NONE), "SELECTION", SEL_SCORE);
    sel->bareBackward = false;
    // The bare keywords BACKWARD and STEPWISE count only when SELECTION= has not chosen a method.
    // Both lead to the stepwise method; BACKWARD is remembered separately, because
    // readEffectCounts then starts from the full model instead of an empty one.
    if (method == SEL_NONE && (flag(root, FLAG_BACKWARD) || flag(root, FLAG_STEPWISE))) {
        sel->bareBackward = flag(root, FLAG_BACKWARD);
        method = SEL_STEPWISE;
    }
    sel->method = method;
    ctl->stepwise = method == SEL_STEPWISE;
    ctl->forward = method == SEL_FORWARD;
    ctl->backward = method == SEL_BACKWARD;
    ctl->modelBuilding = ctl->stepwise || ctl->forward || ctl->backward;
    const LevModel* model = ctl->parseModels;
    // Room for one bit per effect, rounded up to whole bytes: 8 effects need (8 + 7) / 8 = 1 byte
    // and 9 need 2. The intercept is part of nEffects and has its own bit.
    if (ctl->stepwise) ctl->modelSetBytes = static_cast<uint32_t>(model->nEffects + 7) / 8;

    // Read before the early return below, so LACKFIT(n) is taken for models without selection as
    // well.
    readLackfit(ctl, root);

    if (method == SEL_NONE || method == SEL_SCORE) {
        noteUnusedSelectionOptions(root);
        return;
    }
    readStepFlags(ctl, root);
    readMaxStep(ctl, root, sel);
    readSignificanceLevels(ctl, root);
    ctl->printQ = flag(root, FLAG_PRINTQ);
    ctl->printI = flag(root, FLAG_PRINTI);
    ctl->details = flag(root, FLAG_DETAILS);
}

// Checks INCLUDE=, START= and STOP= against the number of effects E.
void readEffectCounts(LogiControl* ctl, const StatementNode* root, const SelectionInfo* sel) {
    // Each count is capped at E before it is stored, and STOP= is compared with the capped START=.
    // That is why START= has to be settled first.
    double e = sel->effects;
    uint32_t method = sel->method;
    if (method == SEL_NONE) {
        if (optionGiven(root, SLOT_INCLUDE)) procMessage(MSG_INCLUDE_IGNORED);
        if (optionGiven(root, SLOT_START)) procMessage(MSG_START_IGNORED);
        if (optionGiven(root, SLOT_STOP)) procMessage(MSG_STOP_IGNORED);
        return;
    }
    double include = optionNumber(root, SLOT_INCLUDE, 0);
    if (include > e) {
        procMessage(MSG_INCLUDE_ABOVE);
        include = e;
    }
    ctl->include = boundedCount(include, "INCLUDE");

    // BACKWARD, in either spelling, starts with all E effects in the model and the other methods
    // with none: for E = 5 the default is 5 or 0.
    double start = optionNumber(root, SLOT_START, (method == SEL_BACKWARD || sel->bareBackward) ? e : 0);
    if (start > e) {
        procMessage(MSG_START_ABOVE);
        start = e;
    }
    ctl->startEffects = boundedCount(start, "START");

    // The fallback is the end point that lets a method run its full course: 0 effects for
    // BACKWARD, E for the others.
    double fallback = method == SEL_BACKWARD ? 0 : e;
    double stop = fallback;
    if (optionGiven(root, SLOT_STOP)) {
        stop = optionNumber(root, SLOT_STOP, fallback);
        if (stop > e) {
            procMessage(MSG_STOP_ABOVE);
            stop = fallback;
        }
        // A stop that lies behind the start is dropped. FORWARD with E = 5, START=3 and STOP=2
        // gets a message and stop = 5; BACKWARD with START=2 and STOP=4 gets stop = 0. For
        // STEPWISE a given STOP= is ignored whatever its value.
        if ((method == SEL_FORWARD || method == SEL_SCORE) && stop < start) {
            procMessage(MSG_STOP_IGNORED);
            stop = e;
        } else if (method == SEL_BACKWARD && stop > start) {
            procMessage(MSG_STOP_IGNORED);
            stop = 0;
        } else if (method == SEL_STEPWISE) {
            procMessage(MSG_STOP_IGNORED);
            stop = e;
        }
    }
    ctl->stopEffects = boundedCount(stop, "STOP");
}

// Under SELECTION=SCORE, reads BEST= and notes each of the fit's options as ignored.
void readScoreRestrictions(LogiControl* ctl, const StatementNode* root) {
    // SCORE takes this path instead of readFitOptions, so the switches below stay at the values
    // they had in the control block. The options are named in messages and nothing else is done
    // with them.
    if (ctl->outestSet) procMessage(MSG_OUTEST_IGNORED, {hostText("SELECTION=SCORE")});
    ctl->best = optionCount(root, SLOT_BEST, 0, "BEST");
    static const struct { int bit; const char* name; } flags[] = {
        {FLAG_COVB, "COVB"}, {FLAG_CORRB, "CORRB"}, {FLAG_CTABLE, "CTABLE"},
        {FLAG_ITPRINT, "ITPRINT"}, {FLAG_INFLUENCE, "INFLUENCE"}, {FLAG_IPLOTS, "IPLOTS"},
        {FLAG_LACKFIT, "LACKFIT"}, {FLAG_NOCHECK, "NOCHECK"}, {FLAG_PL, "PL"},
        {FLAG_AGGREGATE, "AGGREGATE"}, {FLAG_RSQUARE, "RSQUARE"},
    };
    for (const auto& f : flags)
        if (flag(root, f.bit)) procMessage(MSG_OPTION_IGNORED, {optionName(f.name)});
    // The order follows ClCode, from -1 to -12. The first six entries are plain keywords and the
    // last six are texts with a value, which is why the loop below splits at k = 6 and uses a
    // different message for each group.
    static const char* const clNames[] = {"PLCL", "PLRL", "WALDCL", "WALDRL", "RL", "CL",
                                          "CLPARM=PL", "CLODDS=PL", "CLPARM=WALD",
                                          "CLODDS=WALD", "CLPARM=BOTH", "CLODDS=BOTH"};
    for (int32_t i = 0; i < optionListCount(root, SLOT_CL_CODES); i++) {
        double code = optionListValue(root, SLOT_CL_CODES, i);
        // Skips a code outside the table; without this test the index k could fall outside
        // clNames.
        if (!(code <= -1 && code >= -12)) continue;
        int k = static_cast<int>(-code) - 1;
        if (k < 6) procMessage(MSG_OPTION_IGNORED, {optionName(clNames[k])});
        else procMessage(MSG_OPTION_TEXT_IGNORED, {hostText(clNames[k])});
    }
    static const struct { int slot; const char* name; } values[] = {
        {SLOT_PLCONV, "PLCONV"}, {SLOT_PEVENT, "PEVENT"}, {SLOT_PPROB, "PPROB"},
        {SLOT_ROCEPS, "ROCEPS"}, {SLOT_SCALE, "SCALE"},
    };
    for (const auto& v : values)
        if (optionGiven(root, v.slot)) procMessage(MSG_OPTION_VALUE_IGNORED, {optionName(v.name)});
}

// Reads SCALE= into its request.
void readScale(LogiControl* ctl, const StatementNode* root) {
    // SCALE= holds either a number or a keyword, so the slot itself is examined instead of going
    // through optionNumber.
    const OptionSlot* s = optionSlot(root, SLOT_SCALE);
    if (!s || !s->given) return;
    ctl->scaleGiven = 1;
    ScaleRequest* sr = newScaleRequest(ctl);
    bool aggregate = flag(root, FLAG_AGGREGATE);
    sr->noAggregate = aggregate ? 0 : 1;
    if (s->kind == OPTION_NUMBER) {
        if (!(s->number > 0)) {
            procMessage(MSG_SCALE_NOT_POSITIVE);
            xexit(EXIT_STATEMENTS);
            return;
        }
        sr->method = SCALE_CONSTANT;
        // The constant is kept squared: SCALE=2 is stored as 4. Code that needs the scale itself
        // has to take the root.
        sr->constant = s->number * s->number;
        return;
    }
    // A keyword is recognised by its first letter in either case, so Pearson and p choose the same
    // method. An empty text counts as N and, like an unlisted letter, ends in SCALE_NONE.
    char first = s->text && s->textLength > 0 ? static_cast<char>(std::toupper(static_cast<unsigned char>(s->text[0]))) : 'N';
    switch (first) {
        case 'D': sr->method = SCALE_DEVIANCE; break;
        case 'P': sr->method = SCALE_PEARSON; break;
        case 'W': sr->method = SCALE_WILLIAMS; break;
        default: sr->method = SCALE_NONE; break;
    }
    if (sr->method != SCALE_WILLIAMS) return;
    if (optionGiven(root, SLOT_WILLIAMS)) {
        double phi = optionNumber(root, SLOT_WILLIAMS, 0);
        if (phi > 1) {
            procMessage(MSG_WILLIAMS_ABOVE_1);
            xexit(EXIT_STATEMENTS);
            return;
        }
        // For the Williams method the same field holds phi, not a squared scale. phiGiven
        // separates a phi supplied by the user from one that was not, so the field must be read
        // together with method and phiGiven.
        sr->constant = phi;
        sr->phiGiven = 1;
    }
    // The Williams method does not use AGGREGATE: the setting made above from the flag is
    // overridden, with a message when the option had been given.
    if (aggregate) procMessage(MSG_WILLIAMS_AGGREGATE);
    sr->noAggregate = 1;
}

// Builds the confidence-limit request from the slot-32 codes, MODEL ALPHA= and PLCONV=.
void readLimits(LogiControl* ctl, const StatementNode* root, double procAlpha) {
    int32_t n = optionListCount(root, SLOT_CL_CODES);
    ClRequest* cl = nullptr;
    if (n > 0) {
        cl = newClRequest(ctl);
        cl->alpha = procAlpha;
        // CL and RL do not say which kind of limit is wanted, so the PL flag decides: with it they
        // mean profile limits, without it Wald limits. The explicit codes ignore the flag, and
        // several codes add up in one request.
        bool pl = flag(root, FLAG_PL);
        for (int32_t i = 0; i < n; i++) {
            double code = optionListValue(root, SLOT_CL_CODES, i);
            switch (static_cast<int>(code)) {
                case CL_PLCL: case CL_PARM_PL: cl->parmProfile = 1; break;
                case CL_PLRL: case CL_ODDS_PL: cl->oddsProfile = 1; break;
                case CL_WALDCL: case CL_PARM_WALD: cl->parmWald = 1; break;
                case CL_WALDRL: case CL_ODDS_WALD: cl->oddsWald = 1; break;
                case CL_PARM_BOTH: cl->parmProfile = cl->parmWald = 1; break;
                case CL_ODDS_BOTH: cl->oddsProfile = cl->oddsWald = 1; break;
                case CL_CL: (pl ? cl->parmProfile : cl->parmWald) = 1; break;
                case CL_RL: (pl ? cl->oddsProfile : cl->oddsWald) = 1; break;
                default: break;
            }
        }
        // Limits for odds ratios are kept for the logit link alone, so the link must have been
        // read before. If the list asked for nothing else, the request is released and both
        // pointers are cleared, and the ALPHA= and PLCONV= tests below then treat the limits as
        // not requested.
        if (ctl->link != LINK_LOGIT && (cl->oddsProfile || cl->oddsWald)) {
            procMessage(MSG_LINK_WITHDRAWN, {hostText("RISKLIMITS"), hostText(linkName(ctl->link))});
            cl->oddsProfile = cl->oddsWald = 0;
            if (!cl->parmProfile && !cl->parmWald) {
                vmfree_handler(ctl->poolA, cl, sizeof *cl, 4);
                ctl->clRequest = cl = nullptr;
            }
        }
        // Called once the four switches are final, since the withdrawal above may have cleared two
        // of them.
        if (cl) deriveClFlags(cl);
    }
    ctl->modelAlpha = procAlpha;
    if (optionGiven(root, SLOT_MODEL_ALPHA)) {
        // Without a limit request and with a non-logit link MODEL ALPHA= is ignored, and
        // modelAlpha stays at the procedure's level. With the logit link it is stored even when no
        // limits were requested.
        if (!cl && ctl->link != LINK_LOGIT) {
            procMessage(MSG_OPTION_IGNORED, {optionName("ALPHA")});
        } else {
            double a = optionNumber(root, SLOT_MODEL_ALPHA, procAlpha);
            if (!(a >= ALPHA_MIN)) {
                procMessage(MSG_MODEL_ALPHA_LOW, {hostDouble(ALPHA_MIN)});
                a = ALPHA_MIN;
            } else if (a > ALPHA_MAX) {
                procMessage(MSG_MODEL_ALPHA_HIGH, {hostDouble(ALPHA_MAX)});
                a = ALPHA_MAX;
            }
            ctl->modelAlpha = a;
            if (cl) cl->alpha = a;
        }
    }
    if (optionGiven(root, SLOT_PLCONV)) {
        // PLCONV= is taken when at least one kind of profile limit remains in the request; with
        // Wald limits alone it is reported as ignored.
        if (cl && cl->anyProfile) cl->plConv = optionNumber(root, SLOT_PLCONV, 1e-4);
        else procMessage(MSG_OPTION_IGNORED, {optionName("PLCONV")});
    }
}

// Reads CTABLE with its PPROB= and PEVENT= lists.
void readCtable(LogiControl* ctl, const StatementNode* root, int* deferred) {
    // PPROB= and PEVENT= do nothing by themselves: without CTABLE they get a message and no
    // request is created, so their values are not checked either.
    if (!flag(root, FLAG_CTABLE)) {
        if (optionGiven(root, SLOT_PPROB)) procMessage(MSG_OPTION_TEXT_IGNORED, {hostText("PPROB=")});
        if (optionGiven(root, SLOT_PEVENT)) procMessage(MSG_OPTION_TEXT_IGNORED, {hostText("PEVENT=")});
        return;
    }
    ctl->ctable = 1;
    CtableRequest* ct = newCtableRequest(ctl);
    if (optionGiven(root, SLOT_PPROB))
        ct->pprob = readProbList(ctl, root, SLOT_PPROB, &ct->nPprob, MSG_PPROB_EMPTY, MSG_PPROB_RANGE, deferred);
    if (optionGiven(root, SLOT_PEVENT))
        ct->pevent = readProbList(ctl, root, SLOT_PEVENT, &ct->nPevent, MSG_PEVENT_EMPTY, MSG_PEVENT_RANGE, deferred);
}

// Reads the start values from INEST= or INITIAL.
void readStartValues(LogiControl* ctl, const StatementNode* root) {
    DataSet* inest = optionDataSet(root, SLOT_INEST);
    // INEST= takes precedence: once it is given, this branch returns without looking at INITIAL. A
    // named data set that could not be opened also comes here, so that it is reported instead of
    // being passed over.
    if (inest || optionGiven(root, SLOT_INEST)) {
        ctl->startSource = 1;
        int32_t n = 0;
        if (xvallv(inest, &n) != 0) n = 0;
        newStartSpec(ctl, inest, static_cast<uint32_t>(n > 0 ? n : 0));
        // Starts at -1 so that a status which the query does not fill in is reported as a missing
        // data set, apart from 0, which is reported as an unusable one.
        int32_t status = -1;
        xoinfo(inest, DSINFO_USABLE, &status);
        if (status == -1) {
            procMessage(MSG_INEST_MISSING);
            xexit(EXIT_STATEMENTS);
            return;
        }
        if (status == 0) {
            procMessage(MSG_INEST_UNUSABLE);
            xexit(EXIT_STATEMENTS);
            return;
        }
        int32_t rc = xbylist(ctl->dataSet, inest);
        if (rc != 0) {
            if (rc == 2) procMessage(MSG_INEST_BY);
            xexit(EXIT_STATEMENTS);
        }
        return;
    }
    if (!optionGiven(root, SLOT_INITIAL)) return;
    int32_t n = optionListCount(root, SLOT_INITIAL);
    using CountType = decltype(ctl->initialCount);
    // Checked before the cast below, so that a long list is refused with a message instead of
    // wrapping around in the narrower count field.
    if (n > static_cast<int32_t>(std::numeric_limits<CountType>::max())) {
        procMessage(MSG_TOO_MANY_VALUES, {hostText("INITIAL"), hostInt(n),
                                          hostInt(std::numeric_limits<CountType>::max())});
        xexit(EXIT_STATEMENTS);
        return;
    }
    // The source is marked as 3 even for an empty list; in that case the count is 0 and no value
    // array is allocated, so readers must look at the count first.
    ctl->startSource = 3;
    ctl->initialCount = static_cast<CountType>(n);
    if (n <= 0) return;
    ctl->initialValues = static_cast<double*>(requestAlloc(ctl, sizeof(double) * static_cast<size_t>(n)));
    for (int32_t i = 0; i < n; i++) ctl->initialValues[i] = optionListValue(root, SLOT_INITIAL, i);
}

// Reads the fit's own options, when neither NOFIT nor SCORE stops them.
void readFitOptions(LogiControl* ctl, const StatementNode* root, double procAlpha, int* deferred) {
    ctl->rsquare = flag(root, FLAG_RSQUARE);
    readScale(ctl, root);
    // Depends on the link and the procedure's ALPHA=, both of which readIterationOptions has
    // settled before this function is called.
    readLimits(ctl, root, procAlpha);
    readCtable(ctl, root, deferred);
    ctl->covb = flag(root, FLAG_COVB);
    ctl->corrb = flag(root, FLAG_CORRB);
    ctl->itprint = flag(root, FLAG_ITPRINT);
    ctl->influence = flag(root, FLAG_INFLUENCE);
    ctl->iplots = flag(root, FLAG_IPLOTS);
    ctl->noRankCorr = flag(root, FLAG_NORANKCORR);
    ctl->lackfit = flag(root, FLAG_LACKFIT);
    if (optionGiven(root, SLOT_BEST)) procMessage(MSG_OPTION_VALUE_IGNORED, {optionName("BEST")});
    if (optionGiven(root, SLOT_CONSTANT)) {
        int32_t n = optionListCount(root, SLOT_CONSTANT);
        ConstantList* c = static_cast<ConstantList*>(requestAlloc(ctl, sizeof(ConstantList)));
        // An empty CONSTANT list still creates the block, with a count of 0, so a non-null pointer
        // says that the option was given and not that it holds values.
        c->count = static_cast<uint32_t>(n > 0 ? n : 0);
        if (n > 0) {
            c->values = static_cast<double*>(requestAlloc(ctl, sizeof(double) * static_cast<size_t>(n)));
            for (int32_t i = 0; i < n; i++) c->values[i] = optionListValue(root, SLOT_CONSTANT, i);
        }
        ctl->constants = c;
    }
    readStartValues(ctl, root);
}

// Reads ALPHA=, the link, the iteration options and the convergence criteria.
double readIterationOptions(LogiControl* ctl, const StatementNode* root) {
    double alpha = optionNumber(root, SLOT_PROC_ALPHA, 0.05);
    // The negated comparison sends a NaN to the lower bound too. ALPHA=0.00001 becomes 0.0001, and
    // ALPHA=1 becomes 0.9999 through the second branch. The result is returned as the default
    // level for the MODEL and secondary statements.
    if (!(alpha >= ALPHA_MIN)) {
        procMessage(MSG_ALPHA_LOW, {hostDouble(ALPHA_MIN)});
        alpha = ALPHA_MIN;
    } else if (alpha > ALPHA_MAX) {
        procMessage(MSG_ALPHA_HIGH, {hostDouble(ALPHA_MAX)});
        alpha = ALPHA_MAX;
    }

    ctl->link = boundedCount(optionNumber(root, SLOT_LINK, LINK_LOGIT), "LINK", LINK_CLOGLOG);
    // The link code and its routine are set together and must stay in step: the code steers the
    // checks and messages here, while the routine is kept for the likelihood work. Codes other
    // than NORMIT and CLOGLOG get the logit routine.
    ctl->linkFn = ctl->link == LINK_NORMIT ? logilnm : ctl->link == LINK_CLOGLOG ? logilwb : zprbllg;
    ctl->descending = flag(root, FLAG_DESCENDING);
    ctl->newton = static_cast<uint8_t>(boundedCount(optionNumber(root, SLOT_TECHNIQUE, 0), "TECHNIQUE", 1));
    if (optionGiven(root, SLOT_RIDGING))
        ctl->ridging = static_cast<uint8_t>(boundedCount(optionNumber(root, SLOT_RIDGING, 1), "RIDGING", RIDGE_ABSOLUTE));
    else
        ctl->ridging = flag(root, FLAG_HALVING) ? RIDGE_NONE : RIDGE_RELATIVE;
    if (optionGiven(root, SLOT_RIDGEINIT)) ctl->ridgeInit = optionNumber(root, SLOT_RIDGEINIT, 0);
    ctl->maxHalvings = optionCount(root, SLOT_HALFMAX, ctl->maxHalvings, "HALFMAX");
    ctl->nCluster = optionCount(root, SLOT_NCLUSTER, 0, "NCLUSTER");
    ctl->stb = flag(root, FLAG_STB);
    ctl->expb = flag(root, FLAG_EXPB);
    ctl->parmLabel = flag(root, FLAG_PARMLABEL);
    if (ctl->expb && ctl->link != LINK_LOGIT)
        procMessage(MSG_LINK_WITHDRAWN, {hostText("EXPB"), hostText(linkName(ctl->link))});
    ctl->maxIter = optionCount(root, SLOT_MAXITER, ctl->maxIter, "MAXITER");
    if (optionGiven(root, SLOT_SINGULAR)) ctl->singular = optionNumber(root, SLOT_SINGULAR, ctl->singular);
    ctl->noCheck = flag(root, FLAG_NOCHECK);

    // Gathers one bit for each criterion that was given, so GCONV= and XCONV= together leave both
    // bits set. With no bit set, the line at the end selects GCONV with the value already in the
    // control block.
    uint32_t mask = 0;
    if (optionGiven(root, SLOT_ABSFCONV)) {
        mask |= CONV_ABSFCONV;
        ctl->absfconv = optionNumber(root, SLOT_ABSFCONV, 0);
        if (!(ctl->absfconv >= CONV_FLOOR)) {
            procMessage(MSG_ABSFCONV_LOW, {hostDouble(CONV_FLOOR)});
            ctl->absfconv = CONV_FLOOR;
        }
    }
    if (optionGiven(root, SLOT_GCONV)) {
        mask |= CONV_GCONV;
        ctl->gconv = optionNumber(root, SLOT_GCONV, ctl->gconv);
    }
    if (optionGiven(root, SLOT_FCONV)) {
        mask |= CONV_FCONV;
        ctl->fconv = optionNumber(root, SLOT_FCONV, 0);
    } else {
        // Marks FCONV= as not given while the MODEL options are read. parseStatements replaces it
        // with 0 before it goes on to the secondary statements.
        ctl->fconv = -1;
    }
    if (optionGiven(root, SLOT_XCONV)) {
        mask |= CONV_XCONV;
        ctl->xconv = optionNumber(root, SLOT_XCONV, ctl->xconv);
        if (!(ctl->xconv >= CONV_FLOOR)) {
            procMessage(MSG_XCONV_LOW, {hostDouble(CONV_FLOOR)});
            ctl->xconv = CONV_FLOOR;
        }
    }
    ctl->convergeMask = mask ? mask : CONV_GCONV;
    return alpha;
}

// A data set's name as the host shows it (library.member, or the path of a quoted name).
struct DataSetName {
    // The length and the text form one buffer that the host fills in a single query, so the two
    // fields must stay in this order and adjacent. The text is not NUL-terminated when the name
    // fills it; use the length.
    int16_t length;
    char text[256];
};

// The name of a data set as the host gives it; an empty name when it has none.
DataSetName dataSetNameOf(DataSet* ds) {
    DataSetName name{};
    // A failed query or a negative length gives an empty name, and a length beyond the 256 bytes
    // is cut back so that later comparisons stay inside the buffer.
    if (xoinfo(ds, DSINFO_NAME, &name) != 0 || name.length < 0) name.length = 0;
    if (name.length > static_cast<int16_t>(sizeof name.text)) name.length = sizeof name.text;
    return name;
}

// True when two data-set names are given and equal.
bool sameName(const DataSetName& a, const DataSetName& b) {
    // Empty names do not match each other, so two outputs whose names the host cannot give are not
    // reported as duplicates.
    return a.length > 0 && a.length == b.length && std::memcmp(a.text, b.text, static_cast<size_t>(a.length)) == 0;
}

// Two output data sets of one run may not share a name, since the one written last would
// replace the other; an output that replaces the input data set is warned about.
void checkOutputNames(LogiControl* ctl) {
    struct Output {
        DataSet* set;
        const char* option;
    };
    std::vector<Output> outputs;
    // The set is collected from the procedure, OUTPUT and EXACT statements, so this check has to
    // run after those have been read; outputs set later would escape it.
    if (ctl->outestSet) outputs.push_back({ctl->outestSet, "OUTEST="});
    if (ctl->outrocSet) outputs.push_back({ctl->outrocSet, "OUTROC="});
    if (ctl->outputSet) outputs.push_back({ctl->outputSet, "OUT="});
    if (const ExactOptions* o = ctl->exactOptions) {
        if (o->outsuff) outputs.push_back({o->outsuff, "OUTSUFF="});
        for (const ExactStatement* e = o->statements; e; e = e->next)
            if (e->outdist) outputs.push_back({e->outdist, "OUTDIST="});
    }
    // Runs parallel to outputs: names[i] belongs to outputs[i]. Each name is fetched once and then
    // compared in both loops below.
    std::vector<DataSetName> names;
    for (const Output& out : outputs) names.push_back(dataSetNameOf(out.set));
    for (size_t i = 0; i < outputs.size(); i++) {
        // Starting from j < i compares each pair once and puts the option collected earlier first
        // in the message. The first duplicate found ends the run.
        for (size_t j = 0; j < i; j++) {
            if (!sameName(names[i], names[j])) continue;
            procMessage(MSG_OUTPUT_TWICE, {hostText(names[i].text, names[i].length), hostText(outputs[j].option),
                                           hostText(outputs[i].option)});
            xexit(EXIT_STATEMENTS);
            return;
        }
    }
    if (!ctl->dataSet) return;
    DataSetName input = dataSetNameOf(ctl->dataSet);
    for (size_t i = 0; i < outputs.size(); i++)
        if (sameName(names[i], input))
            procMessage(MSG_OUTPUT_IS_INPUT, {hostText(outputs[i].option), hostText(input.text, input.length)});
}

}  // namespace

// ---------------------------------------------------------------------------------------

int parseStatements(LogiControl* ctl, StatementNode* root) {
    // Collects the errors that do not stop the reading at once. Helpers set it to 1 through a
    // pointer, and it becomes the return value, so 0 means that no deferred error was found.
    int deferred = 0;
    // Creates the root output object and reads the switches that decide what is printed.
    xobinit(&ctl->rootObject, 0);
    ctl->exactOnly = flag(root, FLAG_EXACTONLY);
    ctl->noPrint = flag(root, FLAG_NOPRINT);
    if (!ctl->noPrint) createOutputManager(ctl);

    // Allows one MODEL statement at most.
    if (optionListCount(root, SLOT_MODEL_COUNT) >= 2 && optionListValue(root, SLOT_MODEL_COUNT, 1) == 1) {
        procMessage(MSG_SECOND_MODEL);
        xexit(EXIT_STATEMENTS);
        return 1;
    }
    // The data set comes before anything that refers to a variable, because the describing calls
    // below need its handle.
    readDataSet(ctl, root);

    // Takes the BY variables.
    ctl->byVarCount = static_cast<uint32_t>(optionListCount(root, SLOT_BY));
    // The list is borrowed from the statement tree and not copied, so the tree must stay alive as
    // long as byVarList is used.
    if (ctl->byVarCount > 0) ctl->byVarList = static_cast<int16_t*>(optionSlot(root, SLOT_BY)->entries);

    // A response variable is the sign that a MODEL statement was given. The test precedes
    // buildModel, which works from the effects of that statement.
    if (optionVariable(root, SLOT_RESPONSE) == 0) {
        procMessage(MSG_NO_MODEL);
        xexit(EXIT_STATEMENTS);
        return 1;
    }
    readHierarchy(ctl, root);
    LevModel* model = buildModel(ctl, root);

    // Decides the coding of CLASS effects.
    if (!(model->flags & LEV_FULL_RANK)) {
        ctl->glmCoding = 1;
    } else if (optionNumber(root, SLOT_CODING, 0) == 1) {
        // Clears this one flag and leaves the rest as they are; the cast brings the result of the
        // integer arithmetic back to the width of the field.
        model->flags = static_cast<uint8_t>(model->flags & ~LEV_FULL_RANK);
        ctl->glmCoding = 1;
    }
    // The intercept counts as an effect, so a model with nothing but the intercept has nEffects =
    // 1 and is treated as having no effects.
    bool noEffects = model->nEffects <= 1;
    if (noEffects) procMessage(MSG_NO_EFFECTS);

    readDesignVariables(ctl, root);
    // Needs eventsTrials from the call before it: an events/trials pair has already been stored by
    // readDesignVariables, whereas a single response is placed in the CLASS array here.
    if (!ctl->eventsTrials) readResponse(ctl, root, model);

    // Takes the AGGREGATE= variables.
    if (int32_t n = optionListCount(root, SLOT_AGGREGATE))
        newAggregateInfo(ctl, static_cast<const int16_t*>(optionSlot(root, SLOT_AGGREGATE)->entries),
                         static_cast<uint32_t>(n));
    // DATA_ON_DISK keeps the analysis records on disk.
    if (flag(root, FLAG_DATA_ON_DISK)) {
        ctl->spill = 1;
        xpslog("%3zData are spilled to disk.");
    }
    // Takes the output data sets and the switches that go with them.
    ctl->outestSet = optionDataSet(root, SLOT_OUTEST);
    ctl->outrocSet = optionDataSet(root, SLOT_OUTROC);
    // The BY values are needed for these two outputs alone, so the buffer is built after both
    // options have been read and skipped when neither is present.
    if (ctl->byVarCount > 0 && (ctl->outestSet || ctl->outrocSet)) readByValues(ctl);
    if (optionGiven(root, SLOT_ROCEPS)) ctl->rocEps = optionNumber(root, SLOT_ROCEPS, ctl->rocEps);
    ctl->normalize = flag(root, FLAG_NORMALIZE);
    ctl->noDummyPrint = flag(root, FLAG_NODUMMYPRINT);
    ctl->simple = flag(root, FLAG_SIMPLE);
    ctl->covout = flag(root, FLAG_COVOUT);
    if (ctl->covout && !ctl->outestSet) procMessage(MSG_COVOUT_NO_OUTEST);

    double procAlpha = readIterationOptions(ctl, root);

    // NOINT needs an effect to fit.
    ctl->noInt = flag(root, FLAG_NOINT);
    // Without an intercept and without effects there would be no parameter left to fit, so the run
    // ends here.
    if (ctl->noInt && noEffects) {
        procMessage(MSG_NOINT_NO_EFFECTS);
        xexit(EXIT_STATEMENTS);
        return 1;
    }
    // Default for the paths that do not reach readLimits, which are NOFIT and SELECTION=SCORE.
    ctl->modelAlpha = procAlpha;
    // The intercept is taken off the effect count, and SEL_NONE holds for NOFIT, where
    // readSelection is not called.
    SelectionInfo sel{SEL_NONE, false, static_cast<double>(model->nEffects - 1)};
    if (flag(root, FLAG_NOFIT)) {
        // No fit, so neither selection nor the fit's options apply.
        ctl->noFit = 1;
        procMessage(ctl->hasOffset ? MSG_NOFIT_OFFSET : MSG_NOFIT);
        if (ctl->outestSet) procMessage(MSG_OUTEST_IGNORED, {hostText("NOFIT")});
    } else {
        readSelection(ctl, root, &sel);
        // Must follow readSelection, which puts the method and the backward mark into sel.
        readEffectCounts(ctl, root, &sel);
        if (sel.method == SEL_SCORE) readScoreRestrictions(ctl, root);
        else readFitOptions(ctl, root, procAlpha, &deferred);
    }
    ctl->selection = sel.method;
    // FCONV= not given counts as 0 from here on.
    if (!optionGiven(root, SLOT_FCONV)) ctl->fconv = 0;

    // The secondary statements are read after the MODEL options, with the procedure's ALPHA=
    // passed on. The output-name check comes last so that data sets named there are included.
    ParseSecondary(ctl, root, procAlpha, &deferred);
    ReadExactStatements(ctl, root, procAlpha);
    checkOutputNames(ctl);
    return deferred;
}

// Runs the syntax processor over the run's statements and reads them into the control block.
// Returns 1 when a deferred statement error was found.
int parse(LogiControl* ctl) {
    int32_t status = 0;
    const char* valid = xoptcgt("VALIDVARNAME", &status);
    // Looks at the second character, so a setting such as V6 switches the short names on. The
    // length test keeps a missing or one-character setting from being read past its end.
    if (valid && std::strlen(valid) >= 2 && valid[1] == '6') ctl->shortNames = 1;

    ModuleBlock* mb = moduleBlock();
    uint32_t once = 0;
    // The module block points at a local word while the syntax processor runs, so that the check
    // callback's state starts at 0 for each parse. The pointer is cleared right after the call,
    // before any of the exits below.
    mb->checkOnce = &once;
    ParseUserBlock user{};
    user.check = check;
    GrammarControl* grammar = tlogisg();
    int32_t result = xsparse(grammar, &user);
    // The once-word lives in this frame only.
    mb->checkOnce = nullptr;
    // The status left in the module block is looked at before the result of xsparse, so when both
    // report a failure the run ends with the former.
    if (mb->parseStatus != 0) {
        xexit(mb->parseStatus);
        return 1;
    }
    if (result != 0) {
        xexit(result);
        return 1;
    }
    // A parse that reported no failure but left no statement tree ends the run with code 0;
    // parseStatements needs a root to read from.
    if (!mb->parseRoot) {
        xexit(0);
        return 1;
    }
    return parseStatements(ctl, mb->parseRoot);
}
