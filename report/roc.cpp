// The OUTROC= data set: its variables, defined once per run (logisro), and the points of the
// receiver operating characteristic curve of each reported binary fit (compileroc).
#include <cmath>
#include <cstring>

#include "core/records.h"
#include "core/requests.h"
#include "core/triplesort.h"
#include "fit/fit.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/modelreport.h"
#include "report/roc.h"
#include "report/tables.h"

namespace {

constexpr int32_t MSG_ROC_LABEL = 282;

struct RocVariable {
    const char* name;
    int32_t labelMessage;
    int32_t cell;
    int32_t flags;
};

const RocVariable ROC_VARIABLES[] = {
    {"_PROB_", 286, ROC_PROB, 0},      {"_POS_", 288, ROC_POS, 8},
    {"_NEG_", 372, ROC_NEG, 8},        {"_FALPOS_", 370, ROC_FALPOS, 8},
    {"_FALNEG_", 368, ROC_FALNEG, 8},  {"_SENSIT_", 374, ROC_SENSIT, 8},
    {"_1MSPEC_", 376, ROC_1MSPEC, 8},
};

// Defines a numeric OUTROC= variable bound to `address`, labelled by a message; false when the
// host refuses it.
bool defineNumeric(VarWriter* writer, const char* name, int32_t labelMessage, double* address,
                   int32_t flags) {
    VarDesc d{};
    if (xvnamei(writer, &d) != 0) return false;
    const int32_t nameLen = static_cast<int32_t>(std::strlen(name));
    std::memset(d.name, ' ', sizeof d.name);
    std::memcpy(d.name, name, static_cast<size_t>(nameLen));
    d.nameLength = nameLen;
    std::memset(d.label, ' ', sizeof d.label);
    int32_t n = xpmstr(d.label, static_cast<int32_t>(sizeof d.label), PROC_MSG_SET, labelMessage);
    d.labelLength = n > 0 ? n : 0;
    d.type = 1;
    d.length = 8;
    return xvputd(writer, &d, address, flags) == 0;
}

}  // namespace

int32_t RocRows(const RocPoint* points, int64_t n, double E, double F, double eps, double* row,
                void (*emit)(void*), void* context) {
    const double missing = hostMissing();
    row[ROC_POS] = row[ROC_FALPOS] = 0.0;
    int32_t rows = 0;
    double q = 0.0, e = 0.0, f = 0.0;
    auto start = [&](const RocPoint& pt) {
        q = pt.p;
        row[ROC_PROB] = pt.p;
        e = pt.level == 0.0 ? pt.n : 0.0;
        f = pt.level != 0.0 ? pt.n : 0.0;
    };
    auto close = [&]() {
        row[ROC_POS] += e;
        row[ROC_FALPOS] += f;
        row[ROC_FALNEG] = E - row[ROC_POS];
        row[ROC_NEG] = F - row[ROC_FALPOS];
        row[ROC_SENSIT] = E > 0.0 ? row[ROC_POS] / E : missing;
        row[ROC_1MSPEC] = F > 0.0 ? row[ROC_FALPOS] / F : missing;
        emit(context);
        rows++;
    };
    if (n <= 0) return 0;
    start(points[0]);
    for (int64_t i = 1; i < n; i++) {
        const RocPoint& pt = points[i];
        // A group goes on while the probability lies within ROCEPS of its first one; a value
        // that is not a number always starts a group of its own.
        if (!(std::fabs(q - pt.p) <= eps)) {
            close();
            start(pt);
        } else {
            if (pt.level == 0.0) e += pt.n;
            else f += pt.n;
            row[ROC_PROB] = pt.p;
        }
    }
    close();
    return rows;
}

// Defines the OUTROC= variables: the BY variables, _STEP_ under model building, then the
// cut-off, the four classification counts, the sensitivity and 1 - specificity.
void logisro(LogiControl* ctl) {
    char label[2 + 256];
    const int32_t n = xpmstr(label + 2, 256, PROC_MSG_SET, MSG_ROC_LABEL, {hostInt(ctl->modelBuilding)});
    const int16_t length = static_cast<int16_t>(n > 0 ? n : 0);
    std::memcpy(label, &length, sizeof length);
    const int32_t rc = xoinfo(ctl->outrocSet, DSINFO_LABEL, label);
    if (rc != 0) xpslog("%1zERROR: xoinfo(set data set label) with rc = %i", {hostInt(rc)});

    const int32_t count = static_cast<int32_t>(ctl->byVarCount) + 7 + (ctl->modelBuilding ? 1 : 0);
    VarWriter* writer = nullptr;
    if (xvputi(ctl->outrocSet, count, 32, &writer) != 0 || writer == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return;
    }
    double* row = ctl->rowBuffer->values;
    uint32_t offset = 0;
    for (uint32_t i = 0; i < ctl->byVarCount && ctl->byVarList != nullptr; i++) {
        VarDesc d{};
        if (xvname(ctl->dataSet, ctl->byVarList[i], &d) != 0) continue;
        const int32_t len = d.type == 1 ? 8 : (d.length > 0 ? d.length : 1);
        xvputd(writer, &d, static_cast<char*>(ctl->byValues) + offset, 0);
        offset += static_cast<uint32_t>(len);
    }
    if (ctl->modelBuilding) defineNumeric(writer, "_STEP_", 284, &row[ROC_STEP], 0);
    for (const RocVariable& v : ROC_VARIABLES)
        defineNumeric(writer, v.name, v.labelMessage, &row[v.cell], v.flags);
    xvpute(writer);
    ctl->outrocWriter = writer;
}

// Writes the ROC points of the model just fitted (one response function): the analysis
// records ordered by their predicted event probability from the highest down, probabilities
// within ROCEPS of a group's first one forming one cut-off. Returns the number of rows, or -1
// when the points could not be gathered.
int32_t compileroc(LogiControl* ctl) {
    VarWriter* writer = static_cast<VarWriter*>(ctl->outrocWriter);
    if (writer == nullptr || ctl->nRecords <= 0) return 0;
    const int64_t records = static_cast<int64_t>(ctl->nRecords);
    const size_t bytes = static_cast<size_t>(records) * sizeof(RocPoint);
    RocPoint* points = static_cast<RocPoint*>(vmalcp_handler(ctl->byPool, bytes, 0));
    if (points == nullptr) {
        if (xmemdef() > 0) xmemmsg();
        return -1;
    }

    AnalysisRecordReader reader;
    beginAnalysisRecords(ctl, &reader);
    LinkLikelihoodFn fn = logiActiveLinkFn(ctl);
    const int32_t k = static_cast<int32_t>(ctl->nIntercepts);
    int64_t used = 0;
    while (const double* rec = nextAnalysisRecord(&reader)) {
        if (used >= records) break;
        const double p = logiFirstLevelProbability(fn, reader.layout, rec, ctl->beta, k);
        points[used++] = RocPoint{rec[reader.layout.levelAt], p, rec[reader.layout.countAt]};
    }
    static_assert(sizeof(RocPoint) == 3 * sizeof(double), "a ROC point is three doubles");
    if (SortTriples(ctl, reinterpret_cast<double*>(points), used, 8, true) != 0) {
        vmfree_handler(ctl->byPool, points, static_cast<long>(bytes), 0);
        return -1;
    }

    if (ctl->byVarCount > 0 && ctl->byGetter != nullptr) {
        xbyrwnd(ctl->dataSet, 'B');
        const int32_t status = xybyget(ctl->dataSet);
        if (status < 0) xofprc(ctl->dataSet, status);
        xyvget(ctl->byGetter);
    }

    double* row = ctl->rowBuffer->values;
    if (ctl->modelBuilding) row[ROC_STEP] = static_cast<double>(ctl->stepNumber) - 1.0;
    struct Writer {
        LogiControl* ctl;
        VarWriter* writer;
    } w{ctl, writer};
    auto emit = [](void* context) {
        Writer* x = static_cast<Writer*>(context);
        if (int32_t rc = xyvput(x->writer); rc != 0) xofprc(x->ctl->outrocSet, rc);
    };
    const int32_t rows = RocRows(points, used, ctl->levelFreq[0], ctl->levelFreq[1], ctl->rocEps, row, emit, &w);
    vmfree_handler(ctl->byPool, points, static_cast<long>(bytes), 0);
    return rows;
}
