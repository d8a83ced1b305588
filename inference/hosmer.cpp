// The Hosmer-Lemeshow goodness-of-fit test of a binary or events/trials model: the records
// ordered by their predicted event probability, practically equal probabilities merged, the
// order cut into about ten groups of similar total frequency, and the chi-square of observed
// against expected events over the groups.
#include "inference/hosmer.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/records.h"
#include "core/reportout.h"
#include "core/tabledef.h"
#include "core/triplesort.h"
#include "design/levmodel.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "inference/analysis_steps.h"
#include "numerics/numerics.h"

namespace {

constexpr int32_t MSG_LACKFIT_GROUP = 289;
constexpr int32_t MSG_GROUP = 303;
constexpr int32_t MSG_TOTAL = 304;
constexpr int32_t MSG_EVENTS_OBSERVED = 305;
constexpr int32_t MSG_EVENTS_EXPECTED = 306;
constexpr int32_t MSG_NONEVENT_HEADING = 307;
constexpr int32_t MSG_EVENT_HEADING = 308;
constexpr int32_t MSG_PARTITION_TITLE = 309;
constexpr int32_t MSG_CHISQ_TITLE = 310;
constexpr int32_t MSG_CLAMPED = 311;
constexpr int32_t MSG_ORDINAL = 361;
constexpr int32_t MSG_NO_SLOPE = 362;
constexpr int32_t MSG_ONE_LEVEL = 421;
constexpr int32_t MSG_LACKFIT_RANGE = 1102;
constexpr int32_t MSG_NONEVENTS_OBSERVED = 505;
constexpr int32_t MSG_NONEVENTS_EXPECTED = 506;

constexpr double MERGE_DISTANCE = 0.0001;
constexpr double P_LOW = 0.0001, P_HIGH = 0.9999;

// The event or nonevent heading of a binary response: "name = value".
std::string levelHeading(const LogiControl* ctl, int32_t level) {
    const LevVar* v = ctl->responseVar;
    if (v == nullptr || v->var == nullptr) return std::string();
    std::string text(v->var->name, static_cast<size_t>(wzstrip(v->var->name, v->var->nameLength)));
    text += " = ";
    if (v->levelTexts != nullptr && level < v->nLevels) {
        const char* value = v->levelTexts + static_cast<size_t>(level) * LEV_TEXT;
        text.append(value, static_cast<size_t>(wzstrip(value, LEV_TEXT)));
    }
    return text;
}

// LackFitPartition: Group, Total, the observed and expected events and, with two observed
// levels, nonevents; bound to the row buffer's first six doubles.
void* Partitions(LogiControl* ctl) {
    double* r = reportRow(ctl);
    void* t = createDataObject(ctl->outputManager, "LackFitPartition", ruxmsg(PROC_MSG_SET, MSG_PARTITION_TITLE));
    addColumn(t, COL_DOUBLE, "Group", ruxmsg(PROC_MSG_SET, MSG_GROUP), 0, r + 0);
    addColumn(t, COL_DOUBLE, "Total", ruxmsg(PROC_MSG_SET, MSG_TOTAL), 0, r + 1);
    addColumn(t, COL_DOUBLE, "EventsObserved", ruxmsg(PROC_MSG_SET, MSG_EVENTS_OBSERVED), 0, r + 2);
    addColumn(t, COL_DOUBLE, "EventsExpected", ruxmsg(PROC_MSG_SET, MSG_EVENTS_EXPECTED), 0, r + 3);
    if (ctl->observedK >= 1) {
        addColumn(t, COL_DOUBLE, "NoneventsObserved", ruxmsg(PROC_MSG_SET, MSG_NONEVENTS_OBSERVED), 0, r + 4);
        addColumn(t, COL_DOUBLE, "NoneventsExpected", ruxmsg(PROC_MSG_SET, MSG_NONEVENTS_EXPECTED), 0, r + 5);
    }
    return endDefinition(t);
}

}  // namespace

int64_t MergeLackFitRecords(LackFitRecord* records, int64_t n) {
    int64_t out = 0;
    for (int64_t i = 0; i < n; i++) {
        if (out > 0 && std::fabs(records[i].p - records[out - 1].p) <= MERGE_DISTANCE) {
            records[out - 1].events += records[i].events;
            records[out - 1].nonevents += records[i].nonevents;
        } else {
            records[out++] = records[i];
        }
    }
    return out;
}

int32_t PartitionLackFit(const LackFitRecord* merged, int64_t n, double totalFreq,
                         LackFitGroup* groups, int32_t capacity) {
    const int64_t N = static_cast<int64_t>(totalFreq + 0.5);
    const double G = static_cast<double>((N + 5) / 10);
    const double S = static_cast<double>(N / 20);
    int32_t count = 0;
    double c = 0.0;
    if (capacity < 1) return 0;
    groups[0] = LackFitGroup{};
    count = 1;
    for (int64_t i = 0; i < n; i++) {
        const double t = merged[i].events + merged[i].nonevents;
        if (c >= G || c + std::floor(t / 2.0) > G) {
            if (i > 0) {
                if (count >= capacity) break;
                groups[count++] = LackFitGroup{};
                c = 0.0;
            }
        }
        LackFitGroup& g = groups[count - 1];
        g.expected += merged[i].p * t;
        g.events += merged[i].events;
        g.nonevents += merged[i].nonevents;
        c += t;
    }
    if (c <= S && count > 1) {
        LackFitGroup& prev = groups[count - 2];
        const LackFitGroup& last = groups[count - 1];
        prev.expected += last.expected;
        prev.events += last.events;
        prev.nonevents += last.nonevents;
        count--;
    }
    return count;
}

namespace {

// The test applies to one intercept, an observed response with two levels and at least one
// estimated slope; false, with the note of the reason, otherwise.
bool lackFitApplies(LogiControl* ctl) {
    if (ctl->nIntercepts > 1) {
        xpmlog(PROC_MSG_SET, MSG_ORDINAL);
        return false;
    }
    if (ctl->observedK < 1) {
        xpmlog(PROC_MSG_SET, MSG_ONE_LEVEL);
        return false;
    }
    if (ctl->nEstimableSlopes == 0) {
        xpmlog(PROC_MSG_SET, MSG_NO_SLOPE);
        return false;
    }
    return true;
}

// One lack-of-fit record per analysis record, at most n: its first-level probability and its
// count as events or nonevents. Returns the number read.
int64_t readLackFitRecords(LogiControl* ctl, LackFitRecord* records, int64_t n) {
    AnalysisRecordReader reader;
    beginAnalysisRecords(ctl, &reader);
    LinkLikelihoodFn fn = logiActiveLinkFn(ctl);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    int64_t used = 0;
    while (const double* rec = nextAnalysisRecord(&reader)) {
        if (used >= n) break;
        const double p = logiFirstLevelProbability(fn, reader.layout, rec, ctl->beta, k);
        const double c = rec[reader.layout.countAt];
        const bool event = rec[reader.layout.levelAt] == 0.0;
        records[used++] = LackFitRecord{p, event ? c : 0.0, event ? 0.0 : c};
    }
    return used;
}

// The headings of the event and nonevent columns: the events/trials messages, else the texts
// of the two response levels.
void partitionHeadings(LogiControl* ctl, char (&eventHeading)[300], char (&noneventHeading)[300]) {
    if (ctl->eventsTrials) {
        int32_t a = xpmstr(eventHeading, sizeof eventHeading - 1, PROC_MSG_SET, MSG_EVENT_HEADING);
        int32_t b = xpmstr(noneventHeading, sizeof noneventHeading - 1, PROC_MSG_SET, MSG_NONEVENT_HEADING);
        eventHeading[a > 0 ? a : 0] = '\0';
        noneventHeading[b > 0 ? b : 0] = '\0';
    } else {
        std::snprintf(eventHeading, sizeof eventHeading, "%s", levelHeading(ctl, 0).c_str());
        std::snprintf(noneventHeading, sizeof noneventHeading, "%s", levelHeading(ctl, 1).c_str());
    }

}

// Creates the LackFit output group; returns its handle.
void* openLackFitGroup(LogiControl* ctl) {
    OutAttr g[4]{};
    outAttrText(g[0], OK_NAME, literalText("LackFit"));
    outAttrObject(g[1], OK_HANDLE_OUT, nullptr);
    outAttrText(g[2], OK_TITLE, ruxmsg(PROC_MSG_SET, MSG_LACKFIT_GROUP));
    outAttrBool(g[3], OK_GROUP_FLAG_435, false);
    reportRc(wobmth(ctl->outputManager, nullptr, OM_CREATE_GROUP, 4, g));
    return outAttrHandle(g[1]);

}

// The partition table, one row per group of at least 0.1 observations, with the expected
// counts from the group's mean probability (held within its bounds, *clamped when it had to
// be). Returns the Pearson chi-square over the rows, and their number in *printed.
double partitionRows(LogiControl* ctl, void* inst, const LackFitGroup* groups, int32_t nGroups, int32_t* printedOut,
                     bool* clampedOut) {
    double* row = reportRow(ctl);
    double chiSq = 0.0;
    int32_t printed = 0;
    bool clamped = false;
    for (int32_t i = 0; i < nGroups; i++) {
        const LackFitGroup& grp = groups[i];
        const double T = grp.events + grp.nonevents;
        if (!(T >= 0.1)) continue;
        double pbar = grp.expected / T;
        if (pbar < P_LOW) { pbar = P_LOW; clamped = true; }
        if (pbar > P_HIGH) { pbar = P_HIGH; clamped = true; }
        const double E = T * pbar;
        row[0] = ++printed;
        row[1] = T;
        row[2] = grp.events;
        row[3] = E;
        row[4] = grp.nonevents;
        row[5] = T - E;
        const double d = grp.nonevents - (T - E);
        if (std::fabs(d) > 1e-12) chiSq += d * d / (E * (1.0 - pbar));
        emitReportRow(inst);
    }
    *printedOut = printed;
    *clampedOut = clamped;
    return chiSq;
}

// The chi-square row of the test: its value, the degrees of freedom (the printed groups less
// the LACKFIT reduction) and the p-value.
void chiSquareRow(LogiControl* ctl, void* inst, double chiSq, int32_t printed) {
    double* row = reportRow(ctl);
    // LACKFIT(n) must leave the partition at least one degree of freedom; one that does not
    // gets the range message and the default. (The statement's parse has already refused a
    // number that is not whole.)
    double reduction = ctl->lackfitDfReduction;
    if (printed - reduction < 1 && reduction != LACKFIT_DF_REDUCTION) {
        xpmlog(PROC_MSG_SET, MSG_LACKFIT_RANGE, {hostDouble(reduction), hostDouble(LACKFIT_DF_REDUCTION)});
        reduction = LACKFIT_DF_REDUCTION;
    }
    const double df = printed - reduction;
    row[0] = chiSq;
    row[1] = df;
    row[2] = df > 0.0 ? zpgx2(chiSq, static_cast<int>(df)) : hostMissing();
    emitReportRow(inst);
}

}  // namespace

// The Hosmer-Lemeshow partition and test of the BY group's fitted model. Returns 0.
int32_t logihlt(LogiControl* ctl) {
    if (!lackFitApplies(ctl)) return 0;
    const int64_t n = static_cast<int64_t>(ctl->nRecords);
    if (n <= 0) return 0;
    const size_t recordBytes = static_cast<size_t>(n) * sizeof(LackFitRecord);
    const size_t groupBytes = static_cast<size_t>(n + 1) * sizeof(LackFitGroup);
    LackFitRecord* records = static_cast<LackFitRecord*>(vmalcp_handler(ctl->byPool, recordBytes, 0));
    LackFitGroup* groups = static_cast<LackFitGroup*>(vmalcp_handler(ctl->byPool, groupBytes, 0));
    if (records == nullptr || groups == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return 0;
    }
    const int64_t used = readLackFitRecords(ctl, records, n);
    static_assert(sizeof(LackFitRecord) == 3 * sizeof(double), "a lack-of-fit record is three doubles");
    if (SortTriples(ctl, reinterpret_cast<double*>(records), used, 0, false) != 0) return 0;
    const int64_t merged = MergeLackFitRecords(records, used);
    const int32_t nGroups = PartitionLackFit(records, merged, ctl->totalFreq, groups,
                                             static_cast<int32_t>(n + 1));

    if (ctl->outputManager == nullptr) return 0;
    void* partition = Partitions(ctl);
    if (ctl->lackFitTable == nullptr)
        logicst(ctl, "LackFitChiSq", 12, MSG_CHISQ_TITLE, ctl->rowBuffer, nullptr, 0);
    char eventHeading[300], noneventHeading[300];
    partitionHeadings(ctl, eventHeading, noneventHeading);
    void* group = openLackFitGroup(ctl);

    void* inst = openReportInstance(ctl, partition, "Plov.Logistic.LackFitPartition",
                                    {templateText("E_Heading", eventHeading),
                                     templateText("N_Heading", noneventHeading)});
    int32_t printed = 0;
    bool clamped = false;
    const double chiSq = partitionRows(ctl, inst, groups, nGroups, &printed, &clamped);
    closeReportInstance(ctl, inst);

    inst = openReportInstance(ctl, ctl->lackFitTable, "Plov.Logistic.LackFitChiSq");
    chiSquareRow(ctl, inst, chiSq, printed);
    closeReportInstance(ctl, inst);
    if (group != nullptr) reportRc(endGroup(group));
    if (clamped) addReportNote(ctl, 1, ruxmsg(PROC_MSG_SET, MSG_CLAMPED));
    return 0;
}
