// The OUTEST= data set: variable definitions (logifo2) and the rows of each BY group (logifo).
#include "report/outest.h"

#include <cstdio>
#include <cstring>

#include "core/parmvector.h"
#include "core/requests.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/tables.h"

namespace {

// Message numbers in the procedure's set, read through messageText: this one labels the data set,
// and 525 to 529 label the fixed variables.
constexpr int32_t MSG_LABEL = 44;
constexpr int32_t MSG_STATUS_FIRST = 390;   // 390 .. 393 by fit class
constexpr int32_t MSG_LINK_LABEL = 525;
constexpr int32_t MSG_TYPE_LABEL = 526;
constexpr int32_t MSG_STATUS_LABEL = 527;
constexpr int32_t MSG_NAME_LABEL = 528;
constexpr int32_t MSG_LNLIKE_LABEL = 529;
constexpr int32_t OUTEST_ALLOC_FLAGS = 4102;
// Width of the name buffer in OutestRow; logifo2 also caps the length of _NAME_ at it.
constexpr int32_t NAME_FIELD = 32;

// The pool that outlives the BY group: pool A, else the host's allocator.
AllocatorObject* runPool(LogiControl* ctl) {
    // logifo2 runs once, and logifo uses its row in each BY group, so that memory must not come
    // from the BY group's own pool.
    return ctl->poolA != nullptr ? ctl->poolA : v_global_gcb_anchor->allocator;
}

// Zero-filled bytes from the run's pool; null when refused.
void* runAlloc(LogiControl* ctl, size_t bytes) {
    void* p = vmalcp_handler(runPool(ctl), bytes, OUTEST_ALLOC_FLAGS);
    // The zero fill matters: `writer` stays null until xvputi succeeds, and logifo takes a null
    // writer as a sign to write nothing.
    if (p != nullptr) std::memset(p, 0, bytes);
    return p;
}

// The number of intercept variables of OUTEST=: one less than the response levels, one for a
// single level.
int32_t interceptVariables(const LogiControl* ctl) {
    // Three response levels give two intercepts and two levels give one. A single level still
    // keeps one variable, and zero levels give zero.
    return ctl->responseLevels > 1 ? static_cast<int32_t>(ctl->responseLevels) - 1
                                   : static_cast<int32_t>(ctl->responseLevels);
}

// The descriptor of the OFFSET variable (the first response-side variable), or null.
const VarDesc* offsetDesc(const LogiControl* ctl) {
    if (!ctl->hasOffset || ctl->design.nResponse == 0 || ctl->design.responseVars == nullptr ||
        ctl->design.responseVars[0] == nullptr)
        return nullptr;
    return ctl->design.responseVars[0]->var;
}

// The response variable's descriptor: the events variable under events/trials.
const VarDesc* responseDesc(const LogiControl* ctl) {
    if (ctl->eventsTrials) {
        // With an OFFSET the first response-side variable is the offset, so the events variable
        // moves from position 0 to 1.
        const uint32_t at = ctl->hasOffset ? 1u : 0u;
        if (ctl->design.responseVars == nullptr || ctl->design.nResponse <= at) return nullptr;
        return ctl->design.responseVars[at] ? ctl->design.responseVars[at]->var : nullptr;
    }
    if (ctl->responseVar != nullptr) return ctl->responseVar->var;
    const LevModel* m = ctl->design.model;
    // responseIndex is checked against the number of CLASS variables before it is used; a failed
    // check gives null, which nameLength turns into length 0.
    if (m == nullptr || m->classVars == nullptr || ctl->responseIndex >= static_cast<uint32_t>(m->nClass))
        return nullptr;
    return m->classVars[ctl->responseIndex].var;
}

// The length of a variable's name without trailing blanks; 0 for none.
int32_t nameLength(const VarDesc* d) {
    // A descriptor without a recorded length is searched over the full 32 bytes instead.
    return d == nullptr ? 0 : wzstrip(d->name, d->nameLength > 0 ? d->nameLength : 32);
}

// Copies a text into a blank-padded field.
void padInto(char* field, int32_t width, const char* text, int32_t length) {
    // Blanking first means that a null or empty text leaves a clean blank field. A longer text is
    // cut at the width, and no terminator is written.
    std::memset(field, ' ', static_cast<size_t>(width));
    if (text != nullptr && length > 0)
        std::memcpy(field, text, static_cast<size_t>(length < width ? length : width));
}

// A message text of the procedure's set into `buffer`; its length (0 when there is none).
int32_t messageText(int32_t number, char* buffer, int32_t size) {
    const int32_t n = xpmstr(buffer, size, PROC_MSG_SET, number);
    // Zero and negative returns both become 0, so callers can use the result directly as a copy
    // length.
    return n > 0 ? n : 0;
}

// The name of intercept variable i (0-based) of k' under 8-character names.
void shortInterceptName(int32_t i, int32_t kAll, char* out, size_t room) {
    // The stem gives up a letter for each further digit, so names stay within 8 characters:
    // INTERCP9, INTERC12, INTER123. The choice follows the total, not i, so with 12 intercepts the
    // first is INTERC1.
    if (kAll == 1) std::snprintf(out, room, "INTERCEP");
    else if (kAll < 10) std::snprintf(out, room, "INTERCP%d", static_cast<int>(i + 1));
    else if (kAll < 100) std::snprintf(out, room, "INTERC%d", static_cast<int>(i + 1));
    else std::snprintf(out, room, "INTER%d", static_cast<int>(i + 1));
}

// One variable: a fresh descriptor with name, label, type and length, bound to `address`.
bool defineVariable(VarWriter* writer, const char* name, int32_t nameLen, const char* label,
                    int32_t labelLen, bool numeric, int32_t length, void* address) {
    VarDesc d;
    if (xvnamei(writer, &d) != 0) return false;
    padInto(d.name, static_cast<int32_t>(sizeof d.name), name, nameLen);
    // The recorded lengths are clipped just as padInto clips the texts, so that they never exceed
    // what the fields hold.
    d.nameLength = nameLen < 32 ? nameLen : 32;
    padInto(d.label, static_cast<int32_t>(sizeof d.label), label, labelLen);
    d.labelLength = labelLen < 256 ? labelLen : 256;
    // Type 1 is numeric and 2 is character. Numeric variables take 8 bytes whatever length was
    // passed.
    d.type = numeric ? 1 : 2;
    d.length = numeric ? 8 : length;
    return xvputd(writer, &d, address, numeric ? 8 : 0) == 0;
}

// Defines an OUTEST= variable whose label is a message of the procedure's set.
bool defineWithMessageLabel(VarWriter* writer, const char* name, int32_t labelMessage,
                            bool numeric, int32_t length, void* address) {
    char label[256];
    const int32_t n = messageText(labelMessage, label, sizeof label);
    return defineVariable(writer, name, static_cast<int32_t>(std::strlen(name)), label, n, numeric,
                          length, address);
}

// True when two name entries hold the same text.
bool sameName(const NameEntry& a, const NameEntry& b) {
    // Shared text pointers settle most of the work without comparing bytes. Otherwise length and
    // bytes must both agree, so a name does not match a longer one that starts with it.
    if (a.text == b.text && a.length == b.length) return true;
    return a.length == b.length && a.text != nullptr && b.text != nullptr &&
           std::memcmp(a.text, b.text, static_cast<size_t>(a.length)) == 0;
}

// Writes the row bound to the variables; a failure is reported and the work goes on.
void writeRow(LogiControl* ctl, OutestRow* row) {
    if (xyvput(row->writer) != 0) xofprc(ctl->outestSet, 4);
}

// True when parameter i is in the model and was estimated (swept).
bool estimableInModel(const LogiControl* ctl, int32_t i) {
    // Without a sweep result, membership in the model alone decides.
    return inModel(ctl->parmStatus[i]) &&
           (ctl->sweepResult == nullptr || ctl->sweepResult[i] == SWEPT);
}

}  // namespace

void logimap(int32_t flag, int32_t m, const NameEntry* modelNames, double* destination,
             int32_t nGroup, const NameEntry* groupNames, const double* source) {
    // Flag 0 means that the group's parameters stand in the same order and number as the data
    // set's variables, so the m values are copied by position.
    if (flag == 0 || modelNames == nullptr || groupNames == nullptr) {
        std::memcpy(destination, source, static_cast<size_t>(m) * sizeof(double));
        return;
    }
    const double missing = hostMissing();
    // Both name lists must be in the same order, since the search resumes after the last match.
    // Model names A, B, C, D with group names A, C give the first value, missing, the second
    // value, missing. A name occurring twice is matched to successive group entries, not twice to
    // the same one.
    int32_t next = 0;
    for (int32_t c = 0; c < m; c++) {
        // Set before the search, so a variable that is absent from this group is written as
        // missing and not with a value from an earlier row.
        destination[c] = missing;
        for (int32_t g = next; g < nGroup; g++) {
            if (sameName(modelNames[c], groupNames[g])) {
                destination[c] = source[g];
                next = g + 1;
                break;
            }
        }
    }
}

void Rowname(int32_t i, int32_t k, uint32_t shortNames, const NameEntry* slopeNames,
             char* destination) {
    char text[40];
    const char* name = text;
    int32_t length;
    if (i >= k) {
        // slopeNames starts at the first slope, so the k intercepts are subtracted from the index.
        name = slopeNames != nullptr ? slopeNames[i - k].text : "";
        length = slopeNames != nullptr ? slopeNames[i - k].length : 0;
    } else if (!shortNames) {
        // The first intercept carries no number: with k = 3 the names are Intercept, Intercept2,
        // Intercept3. The short form does number the first.
        if (k == 1 || i == 0) std::snprintf(text, sizeof text, "Intercept");
        else std::snprintf(text, sizeof text, "Intercept%d", static_cast<int>(i + 1));
        length = static_cast<int32_t>(std::strlen(text));
    } else {
        shortInterceptName(i, k, text, sizeof text);
        length = static_cast<int32_t>(std::strlen(text));
    }
    padInto(destination, NAME_FIELD, name, length);
}

// Defines the OUTEST= variables once per run.
void logifo2(LogiControl* ctl) {
    const int32_t kAll = interceptVariables(ctl);
    const LevModel* model = ctl->design.model != nullptr ? ctl->design.model
                            : ctl->parseModels != nullptr ? &ctl->parseModels[0]
                                                          : nullptr;
    const int32_t P = model != nullptr ? model->nColumns : 0;
    const VarDesc* offset = offsetDesc(ctl);
    const int32_t o = offset != nullptr ? 1 : 0;
    // The 5 are _LINK_, _TYPE_, _STATUS_, _NAME_ and _LNLIKE_. One BY variable, two intercepts,
    // three slopes and an offset give 1 + 2 + 3 + 1 + 5 = 12, so a newly added variable must be
    // counted here as well.
    const int32_t count = static_cast<int32_t>(ctl->byVarCount) + kAll + P + o + 5;

    OutestRow* row = static_cast<OutestRow*>(runAlloc(ctl, sizeof(OutestRow)));
    if (row == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }
    // The layout is intercepts, then slopes, then the offset. With two intercepts and three
    // slopes, the slopes are at 2 to 4 and the offset at 5; logifo fills the same positions.
    row->values = static_cast<double*>(runAlloc(ctl, static_cast<size_t>(kAll + P + o + 1) * sizeof(double)));
    if (row->values == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }
    row->slopeValues = row->values + kAll;
    static const char* const links[3] = {"LOGIT   ", "NORMIT  ", "CLOGLOG "};
    // A link value above LINK_CLOGLOG falls back to the first entry, which keeps the index inside
    // the table. The texts are blank-padded to exactly 8 bytes and copied without a terminator.
    std::memcpy(row->link, links[ctl->link <= LINK_CLOGLOG ? ctl->link : 0], 8);
    padInto(row->type, 8, nullptr, 0);
    padInto(row->status, 11, nullptr, 0);
    padInto(row->name, NAME_FIELD, nullptr, 0);
    // The row is stored before the writer exists, which is why logifo tests both pointers.
    ctl->outestRow = row;

    char type[8] = {'E', 'S', 'T', ' ', ' ', ' ', ' ', ' '};
    xoinfo(ctl->outestSet, DSINFO_TYPE, type);
    // The label is handed over as a 2-byte length followed by the text, so the buffer has 2 bytes
    // more than the longest label.
    char counted[2 + 256];
    char dsLabel[256];
    const int16_t n = static_cast<int16_t>(messageText(MSG_LABEL, dsLabel, sizeof dsLabel));
    std::memcpy(counted, &n, sizeof n);
    std::memcpy(counted + sizeof n, dsLabel, static_cast<size_t>(n));
    const int32_t rc = xoinfo(ctl->outestSet, DSINFO_LABEL, counted);
    // A failed label is only logged; the variables are still defined.
    if (rc != 0) xpslog("%1zERROR: xoinfo(set data set label) with rc = %i", {hostInt(rc)});

    VarWriter* writer = nullptr;
    if (xvputi(ctl->outestSet, count, 32, &writer) != 0 || writer == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }
    row->writer = writer;
    if (ctl->byVarCount > 0 && ctl->byVarList != nullptr)
        xvputcv(writer, ctl->dataSet, ctl->byVarList, static_cast<int32_t>(ctl->byVarCount));

    // _NAME_ holds the response's name, or under COVOUT also every parameter's (and the
    // OFFSET variable's) name, so that no COV row loses part of its name.
    int32_t nameLen = nameLength(responseDesc(ctl));
    if (ctl->covout) {
        // Covariance rows put parameter names in _NAME_, so the length grows to the longest of the
        // response, parameter and offset names. Generated short intercept names can take 8
        // characters, hence the minimum under short names.
        if (static_cast<int32_t>(ctl->maxParmNameLen) > nameLen) nameLen = static_cast<int32_t>(ctl->maxParmNameLen);
        if (nameLength(offset) > nameLen) nameLen = nameLength(offset);
        if (ctl->shortNames && nameLen < 8) nameLen = 8;
    }
    // Without a response name the length would be 0; one character is the least used here.
    if (nameLen < 1) nameLen = 1;
    if (nameLen > NAME_FIELD) nameLen = NAME_FIELD;

    // Each definition binds a variable to a field of the row, and logifo then only changes those
    // fields before each write. The lengths must agree with the widths it pads to: 8, 8, 11 and at
    // most NAME_FIELD.
    defineWithMessageLabel(writer, "_LINK_", MSG_LINK_LABEL, false, 8, row->link);
    defineWithMessageLabel(writer, "_TYPE_", MSG_TYPE_LABEL, false, 8, row->type);
    defineWithMessageLabel(writer, "_STATUS_", MSG_STATUS_LABEL, false, 11, row->status);
    defineWithMessageLabel(writer, "_NAME_", MSG_NAME_LABEL, false, nameLen, row->name);
    for (int32_t i = 0; i < kAll; i++) {
        const NameEntry* label = ctl->parmLabels != nullptr ? &ctl->parmLabels[i] : nullptr;
        char shortName[16];
        const char* name = shortName;
        int32_t len;
        if (ctl->shortNames || ctl->parmNames == nullptr) {
            // Names are generated when short names are in force or when there is no name list to
            // take them from.
            shortInterceptName(i, kAll, shortName, sizeof shortName);
            len = static_cast<int32_t>(std::strlen(shortName));
        } else {
            name = ctl->parmNames[i].text;
            len = ctl->parmNames[i].length;
        }
        defineVariable(writer, name, len, label ? label->text : nullptr, label ? label->length : 0,
                       true, 8, &row->values[i]);
    }
    for (int32_t j = 0; j < P && ctl->parmNames != nullptr; j++) {
        // Names and labels of slopes come after those of the intercepts in the same arrays, hence
        // the shift by kAll.
        const NameEntry& name = ctl->parmNames[kAll + j];
        const NameEntry* label = ctl->parmLabels != nullptr ? &ctl->parmLabels[kAll + j] : nullptr;
        defineVariable(writer, name.text, name.length, label ? label->text : nullptr,
                       label ? label->length : 0, true, 8, &row->slopeValues[j]);
    }
    if (offset != nullptr) {
        // The offset variable starts from a copy of its input descriptor, so its attributes carry
        // over and the original is left alone.
        VarDesc d = *offset;
        xvputd(writer, &d, &row->values[kAll + P], 8);
    }
    defineWithMessageLabel(writer, "_LNLIKE_", MSG_LNLIKE_LABEL, true, 8, &row->lnLike);
    // Ends the definitions, so it has to follow the last variable.
    xvpute(writer);
}

// Writes the PARMS row and, with COVOUT, the COV rows of the current BY group.
int32_t logifo(LogiControl* ctl) {
    OutestRow* row = ctl->outestRow;
    // A failed allocation or definition in logifo2 shows up here, and the group is passed over
    // without a row.
    if (row == nullptr || row->writer == nullptr) return 0;
    const double missing = hostMissing();
    const int32_t kAll = interceptVariables(ctl);
    const int32_t P = ctl->parseModels != nullptr ? ctl->parseModels[0].nColumns
                      : ctl->design.model != nullptr ? ctl->design.model->nColumns
                                                     : 0;
    // m counts the parameter variables of the data set, and n the parameters of this group's fit.
    // Values are computed in group order and spread over the m variables by logimap.
    const int32_t m = kAll + P;
    const VarDesc* offset = offsetDesc(ctl);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const int32_t n = k + static_cast<int32_t>(ctl->nSlopes);
    const NameEntry* groupNames = ctl->currentParmNames != nullptr ? ctl->currentParmNames : ctl->parmNames;
    // Matching by name is needed when BY groups may differ in their parameters or when the fit has
    // fewer than the data set. With m = 6 and n = 4, two variables come out missing.
    const int32_t flag = ctl->byVarCount > 0 || n < m ? 1 : 0;

    AllocatorObject* pool = ctl->byPool != nullptr ? ctl->byPool : runPool(ctl);
    // The extra element keeps the request above zero bytes even when the model has no parameters.
    const size_t workBytes = static_cast<size_t>(n + 1) * sizeof(double);
    double* work = static_cast<double*>(vmalcp_handler(pool, workBytes, 0));
    if (work == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return 0;
    }

    // PARMS row.
    std::memcpy(row->type, "PARMS   ", 8);
    const VarDesc* response = responseDesc(ctl);
    padInto(row->name, NAME_FIELD, response ? response->name : nullptr, nameLength(response));
    padInto(row->status, 11, nullptr, 0);
    // A fit class of 2 picks message 392. Classes above 3 have no message and leave _STATUS_
    // blank.
    if (ctl->fitClass <= 3) {
        char text[64];
        const int32_t len = messageText(MSG_STATUS_FIRST + static_cast<int32_t>(ctl->fitClass), text, sizeof text);
        padInto(row->status, 11, text, len);
    }
    if (wzmis(ctl->finalNeg2LogL)) {
        row->lnLike = missing;
    } else {
        double scale = 1.0;
        if (ctl->scaleGiven && ctl->scaleRequest != nullptr && !wzmis(ctl->scaleRequest->scale) &&
            ctl->scaleRequest->scale > 0.0)
            scale = ctl->scaleRequest->scale;
        // A scale is used only when given, not missing and positive, so there is no division by
        // zero. With -2 log L of 200 and scale 2, the value is -50.
        row->lnLike = -0.5 * ctl->finalNeg2LogL / scale;
    }
    for (int32_t i = 0; i < n; i++)
        work[i] = ctl->parmStatus != nullptr && ctl->parmStatus[i] > STATUS_IN_MODEL ? missing : ctl->beta[i];
    logimap(flag, m, ctl->parmNames, row->values, n, groupNames, work);
    // The offset enters the model with a fixed coefficient of 1. logimap fills only positions 0 to
    // m - 1, so position m is set separately.
    if (offset != nullptr) row->values[m] = 1.0;
    writeRow(ctl, row);

    if (ctl->covout && ctl->covariance != nullptr) {
        std::memcpy(row->type, "COV     ", 8);
        // A fixed coefficient has no covariance with the estimates. One assignment serves all the
        // parameter rows below, because logimap does not touch position m.
        if (offset != nullptr) row->values[m] = 0.0;
        const NameEntry* slopeNames = groupNames != nullptr ? groupNames + k : nullptr;
        // Under NOINT parameter 0 is still the intercept's place, so its row is left out by
        // starting at 1.
        for (int32_t i = ctl->noInt ? 1 : 0; i < n; i++) {
            Rowname(i, k, ctl->shortNames, slopeNames, row->name);
            // A covariance is written only if both parameters were estimated. The packed matrix
            // holds each pair once, but the rows form the full square, so three parameters give
            // nine values from six stored ones.
            const bool rowKnown = estimableInModel(ctl, i);
            for (int32_t j = 0; j < n; j++)
                work[j] = rowKnown && estimableInModel(ctl, j)
                              ? ctl->covariance[packedIndex(i, j)]
                              : missing;
            logimap(flag, m, ctl->parmNames, row->values, n, groupNames, work);
            writeRow(ctl, row);
        }
        if (offset != nullptr) {
            padInto(row->name, NAME_FIELD, offset->name, nameLength(offset));
            // The offset's own row mirrors its column: 0 against estimated parameters, missing
            // against the others, and 0 for its variance.
            for (int32_t j = 0; j < n; j++) work[j] = estimableInModel(ctl, j) ? 0.0 : missing;
            logimap(flag, m, ctl->parmNames, row->values, n, groupNames, work);
            row->values[m] = 0.0;
            writeRow(ctl, row);
        }
    }
    // The pool and the byte count must be the ones used in the allocation, which is why both are
    // kept in locals.
    vmfree_handler(pool, work, static_cast<long>(workBytes), 0);
    return 0;
}
