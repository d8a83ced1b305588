// The exact analysis's output data sets: OUTSUFF= (the observed sufficient statistics), one
// OUTDIST= data set per EXACT statement (the exact distributions), and the exact estimate rows
// of OUTEST=.
#include <algorithm>
#include <cstring>
#include <vector>

#include "core/logicontrol.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "exact/exact.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/outest.h"

namespace {

constexpr int32_t MSG_STATUS_CONVERGED = 390;
constexpr int32_t MSG_STATUS_FAILED = 391;
constexpr int32_t MSG_OUTSUFF_LABEL = 682;
constexpr int32_t MSG_VALUE_LABEL = 699;
constexpr int32_t MSG_OUTDIST_LABEL = 700;
constexpr int32_t NAME_FIELD = 32;
constexpr int32_t STATUS_FIELD = 11;

// The OUTSUFF= writer with the name buffer its Parameter variable is bound to.
struct ExactSuffRow {
    VarWriter* writer;
    char name[NAME_FIELD];
};

// Fills a field with blanks and copies in as much of the text as fits.
void padInto(char* field, int32_t width, const char* text, int32_t length) {
    std::memset(field, ' ', static_cast<size_t>(width));
    if (text && length > 0) std::memcpy(field, text, static_cast<size_t>(std::min(length, width)));
}

// Fetches a message's text into the buffer; its length, 0 when none.
int32_t messageText(int32_t number, char* buffer, int32_t size) {
    int32_t n = xpmstr(buffer, size, PROC_MSG_SET, number);
    return n > 0 ? n : 0;
}

// Gives the data set the text of a message as its label.
void setLabel(DataSet* ds, int32_t message) {
    char counted[2 + 256];
    char text[256];
    int16_t n = static_cast<int16_t>(messageText(message, text, sizeof text));
    std::memcpy(counted, &n, sizeof n);
    std::memcpy(counted + sizeof n, text, static_cast<size_t>(n));
    int32_t rc = xoinfo(ds, DSINFO_LABEL, counted);
    if (rc != 0) xprlog(rc);
}

// Adds one numeric or character variable with its name, label and value address.
bool defineVariable(VarWriter* writer, const char* name, int32_t nameLen, const char* label, int32_t labelLen,
                    bool numeric, int32_t length, void* address) {
    VarDesc d;
    if (xvnamei(writer, &d) != 0) return false;
    padInto(d.name, NAME_FIELD, name, nameLen);
    d.nameLength = std::min(nameLen, NAME_FIELD);
    padInto(d.label, static_cast<int32_t>(sizeof d.label), label, labelLen);
    d.labelLength = std::min(labelLen, 256);
    d.type = numeric ? 1 : 2;
    d.length = numeric ? 8 : length;
    return xvputd(writer, &d, address, numeric ? 8 : 0) == 0;
}

// Adds one numeric variable named and labelled by C strings.
bool defineNumber(VarWriter* writer, const char* name, const char* label, double* address) {
    return defineVariable(writer, name, static_cast<int32_t>(std::strlen(name)), label,
                          static_cast<int32_t>(std::strlen(label)), true, 8, address);
}

// Starts the variable list of a data set, the BY variables first; null when memory runs out.
VarWriter* beginDefinitions(LogiControl* ctl, DataSet* ds, int32_t count) {
    VarWriter* writer = nullptr;
    if (xvputi(ds, count, NAME_FIELD, &writer) != 0 || !writer) {
        xmemmsg();
        return nullptr;
    }
    if (ctl->byVarCount > 0 && ctl->byVarList)
        xvputcv(writer, ctl->dataSet, ctl->byVarList, static_cast<int32_t>(ctl->byVarCount));
    return writer;
}

// Entry i of a name table, or null without a table.
const NameEntry* nameAt(const NameEntry* table, int32_t i) { return table ? &table[i] : nullptr; }

// The parameter columns of the run's model, or the slope count without one.
int32_t runParmColumns(const LogiControl* ctl) {
    const LevModel* m = ctl->parseModels ? &ctl->parseModels[0] : ctl->design.model;
    return m ? m->nColumns : static_cast<int32_t>(ctl->nSlopes);
}

}  // namespace

// The largest run-level parameter count among the statements with OUTDIST=.
int32_t XctMaxParm(const ExactStatement* first) {
    int32_t most = 0;
    for (const ExactStatement* s = first; s; s = s->next)
        if (s->outdist) most = std::max(most, s->runParmCount);
    return most;
}

// Defines the OUTSUFF= variables: the BY variables, Parameter and Value.
int32_t XctSetOutSuff(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    setLabel(o->outsuff, MSG_OUTSUFF_LABEL);
    auto* row = levNew<ExactSuffRow>(ctl->poolA, 1);
    row->writer = beginDefinitions(ctl, o->outsuff, static_cast<int32_t>(ctl->byVarCount) + 2);
    if (!row->writer) return 1;
    int32_t width = std::clamp(static_cast<int32_t>(ctl->maxParmNameLen), 1, NAME_FIELD);
    defineVariable(row->writer, "Parameter", 9, "Parameter", 9, false, width, row->name);
    char label[256];
    int32_t n = messageText(MSG_VALUE_LABEL, label, sizeof label);
    defineVariable(row->writer, "Value", 5, label, n, true, 8, &o->rowBuffer[0]);
    xvpute(row->writer);
    o->outsuffHandle = row;
    return 0;
}

// Defines each OUTDIST= data set: the BY variables, one variable per run-level parameter of
// its statement, Count, Score and Prob, all bound to the row buffer.
int32_t XctSetOut(LogiControl* ctl, double* rowBuffer) {
    ExactOptions* o = ctl->exactOptions;
    int32_t h = ctl->noInt ? 1 : 0;
    for (ExactStatement* s = o->statements; s; s = s->next) {
        if (!s->outdist) continue;
        setLabel(s->outdist, MSG_OUTDIST_LABEL);
        VarWriter* writer = beginDefinitions(ctl, s->outdist, static_cast<int32_t>(ctl->byVarCount) + s->runParmCount + 3);
        if (!writer) return 1;
        for (int32_t i = 0; i < s->runParmCount; i++) {
            const NameEntry* name = nameAt(ctl->parmNames, s->runParms[i] + h);
            const NameEntry* label = nameAt(ctl->parmLabels, s->runParms[i] + h);
            defineVariable(writer, name ? name->text : "", name ? name->length : 0, label ? label->text : nullptr,
                           label ? label->length : 0, true, 8, &rowBuffer[i]);
        }
        defineNumber(writer, "Count", "Count", &rowBuffer[s->runParmCount]);
        defineNumber(writer, "Score", "Score", &rowBuffer[s->runParmCount + 1]);
        defineNumber(writer, "Prob", "Prob", &rowBuffer[s->runParmCount + 2]);
        xvpute(writer);
        s->outdistHandle = writer;
    }
    return 0;
}

// The exact row buffer, then the OUTSUFF= and OUTDIST= definitions (once per run).
void logixod(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    if (!o) return;
    int32_t p = runParmColumns(ctl);
    int32_t w = p - (ctl->noInt ? 1 : 0) + 4;
    w = std::max(w, XctMaxParm(o->statements));
    if (ctl->outestSet) w = std::max(w, (static_cast<int32_t>(ctl->nIntercepts) + p) / 2 - 2);
    // Room for the intercept too, whatever the size rule gives.
    w = std::max(w, p + 1);
    o->rowBuffer = levNew<double>(ctl->poolA, static_cast<size_t>(2 * (w + 3)));
    o->rowBufferSize = 2 * (w + 3);
    if (o->outsuff) XctSetOutSuff(ctl);
    if (o->exactFile) XctSetOut(ctl, o->rowBuffer);
}

// One OUTSUFF= row per exact parameter: its name and observed statistic.
void XctOutSuff(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    auto* row = static_cast<ExactSuffRow*>(o->outsuffHandle);
    ExactTestsHeader* header = o->testsHeader;
    if (!row || !row->writer || !header || !header->observed) return;
    const NameEntry* names = ctl->currentParmNames ? ctl->currentParmNames : ctl->parmNames;
    int32_t h = ctl->noInt ? 1 : 0;
    int32_t nparm = ExactParmCount(ctl);
    for (int32_t j = 0; j < nparm; j++) {
        const NameEntry* name = nameAt(names, j + h);
        padInto(row->name, NAME_FIELD, name ? name->text : nullptr, name ? name->length : 0);
        o->rowBuffer[0] = header->observed[j];
        if (xyvput(row->writer) != 0) xofprc(o->outsuff, 4);
    }
}

namespace {

// Whether the records of test t go to statement s's OUTDIST= data set.
bool testBelongs(const ExactTest& t, const ExactStatement& s) {
    for (int32_t q = 0; q < t.nparms; q++)
        if (!ExactMaskHas(&s.mask, t.parms[q])) return false;
    if (t.nparms == s.byParmCount && (s.nEffects == 1 || s.joint != 0)) return true;
    bool wholeEffect = t.effect && t.effect->nColumns == t.nparms && t.nparms > 0;
    if (t.nparms < s.byParmCount && wholeEffect && s.joint != 2) return true;
    return t.nparms == 1 && s.estimate != 0;
}

}  // namespace

// Copies each test's distribution records from the exact utility file to the OUTDIST= data
// sets of the statements it belongs to.
void XctOutRec(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    ExactTestsHeader* header = o->testsHeader;
    UtilFile* file = header ? header->exactFile : nullptr;
    if (!file || !o->rowBuffer) return;
    const double missing = hostMissing();
    for (ExactStatement* s = o->statements; s; s = s->next) {
        auto* writer = static_cast<VarWriter*>(s->outdistHandle);
        if (!s->outdist || !writer) continue;
        for (int32_t ti = 0; ti < header->nTests; ti++) {
            const ExactTest& t = header->tests[ti];
            if (!t.outdistSlot || t.outdistSlot->count <= 0 || !testBelongs(t, *s)) continue;
            const int32_t n = t.nparms;
            // The record and the statement's row must both fit the buffer's two halves.
            if (n + 3 > o->rowBufferSize / 2 || s->runParmCount + 3 > o->rowBufferSize / 2) continue;
            std::vector<int32_t> target(static_cast<size_t>(n), -1);
            for (int32_t q = 0; q < n; q++)
                for (int32_t i = 0; i < s->byParmCount; i++)
                    if (s->byParms[i] == t.parms[q]) target[static_cast<size_t>(q)] = s->runIndex[i];
            bool straight = s->runParmCount == n;
            double* record = straight ? o->rowBuffer : o->rowBuffer + o->rowBufferSize / 2;
            xcpntd(file, t.outdistSlot->first);
            for (int64_t r = 0; r < t.outdistSlot->count; r++) {
                if (xcreadAll(file, record, static_cast<int64_t>(n + 3) * 8) != 0) break;
                if (!straight) {
                    std::fill(o->rowBuffer, o->rowBuffer + s->runParmCount, missing);
                    for (int32_t q = 0; q < n; q++)
                        if (target[static_cast<size_t>(q)] >= 0) o->rowBuffer[target[static_cast<size_t>(q)]] = record[q];
                    for (int32_t e = 0; e < 3; e++) o->rowBuffer[s->runParmCount + e] = record[n + e];
                }
                if (xyvput(writer) != 0) xofprc(s->outdist, 4);
            }
        }
    }
}

// The exact estimate rows of OUTEST=: one row of conditional MLEs and one of median unbiased
// estimates, each only when some parameter has an estimate of that kind.
void logifo3(LogiControl* ctl) {
    ExactOptions* o = ctl->exactOptions;
    OutestRow* row = ctl->outestRow;
    ExactTestsHeader* header = o ? o->testsHeader : nullptr;
    if (!row || !row->writer || !header) return;
    const double missing = hostMissing();
    const int32_t h = ctl->noInt ? 1 : 0;
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    const int32_t n = k + static_cast<int32_t>(ctl->nSlopes);
    const int32_t P = runParmColumns(ctl);
    const int32_t kAll = ctl->responseLevels > 1 ? static_cast<int32_t>(ctl->responseLevels) - 1
                                                 : static_cast<int32_t>(ctl->responseLevels);
    const int32_t m = kAll + P;
    const NameEntry* groupNames = ctl->currentParmNames ? ctl->currentParmNames : ctl->parmNames;
    const int32_t flag = ctl->byVarCount > 0 || n < m ? 1 : 0;

    // The individual test of each parameter that has estimates.
    auto individual = [&](int32_t position) -> const ExactTest* {
        for (int32_t i = 0; i < header->nTests; i++) {
            const ExactTest& t = header->tests[i];
            if (t.nparms == 1 && t.parms[0] == position && t.estimateKind > 0 && t.result && t.status == 1) return &t;
        }
        return nullptr;
    };
    bool kinds[2] = {false, false};   // [1] conditional MLE, [0] median unbiased
    for (const ExactStatement* s = o->statements; s; s = s->next)
        for (int32_t i = 0; i < s->byParmCount; i++)
            if (const ExactTest* t = individual(s->byParms[i]); t && !t->result->degenerate)
                kinds[t->result->estimateType ? 1 : 0] = true;

    std::vector<double> work(static_cast<size_t>(n + 1));
    const VarDesc* response = nullptr;
    if (ctl->eventsTrials) {
        uint32_t at = ctl->hasOffset ? 1u : 0u;
        if (ctl->design.responseVars && ctl->design.nResponse > at && ctl->design.responseVars[at])
            response = ctl->design.responseVars[at]->var;
    } else if (ctl->responseVar) {
        response = ctl->responseVar->var;
    } else if (ctl->design.model && ctl->design.model->classVars && ctl->responseIndex < static_cast<uint32_t>(ctl->design.model->nClass)) {
        response = ctl->design.model->classVars[ctl->responseIndex].var;
    }
    for (int pass = 1; pass >= 0; pass--) {
        if (!kinds[pass]) continue;
        std::fill(work.begin(), work.end(), missing);
        std::fill(row->values, row->values + m, missing);
        std::memcpy(row->link, "LOGIT   ", 8);
        std::memcpy(row->type, pass ? "EPARMMLE" : "EPARMMUE", 8);
        char text[64];
        padInto(row->status, STATUS_FIELD, text, messageText(MSG_STATUS_CONVERGED, text, sizeof text));
        row->lnLike = missing;
        int32_t nameLen = response ? wzstrip(response->name, response->nameLength > 0 ? response->nameLength : NAME_FIELD) : 0;
        padInto(row->name, NAME_FIELD, response ? response->name : nullptr, nameLen);
        for (const ExactStatement* s = o->statements; s; s = s->next) {
            if (s->estimate != 1 && s->estimate != 3) continue;
            for (int32_t i = 0; i < s->byParmCount; i++) {
                const ExactTest* t = individual(s->byParms[i]);
                if (!t || (t->result->estimateType ? 1 : 0) != pass) continue;
                int32_t at = s->byParms[i] + h;
                if (at < 0 || at >= n) continue;
                work[static_cast<size_t>(at)] = t->result->degenerate ? missing : t->result->estimate;
                if (t->result->failBits >= 4)
                    padInto(row->status, STATUS_FIELD, text, messageText(MSG_STATUS_FAILED, text, sizeof text));
            }
        }
        logimap(flag, m, ctl->parmNames, row->values, n, groupNames, work.data());
        if (xyvput(row->writer) != 0) xofprc(ctl->outestSet, 4);
    }
}
