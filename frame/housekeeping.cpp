// The run's utility files, its shared buffers and the tables defined once per run.
#include <cstdlib>
#include <cstring>

#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "frame/frame.h"
#include "host/helpers.h"
#include "host/hostcalls.h"
#include "report/tables.h"

namespace {

constexpr char RESIDUAL_CHISQ[] = "ResidualChiSq";
constexpr char GLOBAL_SCORE[] = "GlobalScore";
constexpr int32_t MSG_GLOBAL_SCORE_TITLE = 42;
constexpr int32_t MSG_RESIDUAL_TITLE = 535;
constexpr uint32_t UNLABELLED_TEST_WIDTH = 8;
constexpr int32_t PLOT_BLOCK_BYTES = 64;
constexpr int32_t PLOT_DOUBLES_PER_ROW = 13;
constexpr int32_t OUTPUT_ROW_EXTRA = 15;

// Opens one utility file from a fresh descriptor; a refusal ends the run.
UtilFile* openUtilFile() {
    UtilFileDesc desc{};
    std::memcpy(desc.type, "UTILITY ", 8);
    desc.flags = 0x80000008u;
    desc.recordLength = 0;
    UtilFile* file = nullptr;
    int32_t rc = xcopen(&file, &desc);
    if (rc != 0 || file == nullptr) {
        xprlog(rc);
        if (xmemdef() > 0) xmemmsg();
        xexit(EXIT_MEMORY);
        std::abort();  // xexit does not return
    }
    return file;
}

// True when the odds ratios get confidence limits (profile or Wald).
bool oddsLimits(const LogiControl* ctl) {
    return ctl->clRequest != nullptr && (ctl->clRequest->oddsProfile || ctl->clRequest->oddsWald);
}

// Opens the utility files that the run's requests need: the analysis file always, the others
// only for the analyses that read or write them.
void openFiles(LogiControl* ctl) {
    ctl->analysisFile = openUtilFile();
    if (oddsLimits(ctl)) ctl->oddsFile = openUtilFile();
    if (ctl->contrastList != nullptr || ctl->influence || ctl->lackfit || ctl->outrocSet != nullptr ||
        ctl->aggregateCount > 0 || oddsLimits(ctl))
        ctl->scratchFile = openUtilFile();
    if (ctl->ctable && ctl->ctableRequest != nullptr && ctl->ctableRequest->nPprob == 0)
        ctl->ctableRequest->classificationFile = openUtilFile();
    if (ctl->scaleGiven || ctl->lackfit || ctl->outrocSet != nullptr) ctl->scratchFile2 = openUtilFile();
    if (ctl->aggregateCount > 0) ctl->aggregateFile = openUtilFile();
}

// The widest TEST label (an unlabelled statement counts 8) and whether any asks for PRINT.
void testTables(LogiControl* ctl) {
    if (ctl->testList == nullptr) return;
    uint32_t widest = 0;
    int32_t anyPrint = 0;
    for (const TestStmt* t = ctl->testList; t != nullptr; t = t->next) {
        uint32_t width = t->labelLength > 0 ? static_cast<uint32_t>(t->labelLength) : UNLABELLED_TEST_WIDTH;
        if (width > widest) widest = width;
        if (t->print) anyPrint = 1;
    }
    if (!ctl->noPrint) logip13(ctl, widest, anyPrint);
    ctl->testPrint = static_cast<uint8_t>(anyPrint);
}

}  // namespace

// Opens the utility files, allocates the shared buffers and has the tables used once per run
// defined.
void housekeeping(LogiControl* ctl) {
    openFiles(ctl);
    uint32_t levels = ctl->responseLevels;
    RowBuffer* row = newRowBuffer(ctl, levels);
    int32_t p = ctl->design.model->nColumns;

    if (!ctl->noPrint) {
        logicst(ctl, GLOBAL_SCORE, 11, MSG_GLOBAL_SCORE_TITLE, row, nullptr, 0);
        logip14(ctl);
        logip15(ctl);
        if (ctl->simple) logipr9(ctl);
        logip16(ctl);
        logip17(ctl);
    }
    if (!ctl->noFit && !ctl->noPrint) {
        logipr7(ctl);
        logipr2(ctl, 0);
        if (ctl->ctable) logipr8(ctl);
        if (ctl->scaleGiven && ctl->scaleRequest != nullptr) ctl->scaleRequest->scaleTable = logip12(ctl);
    }
    if (ctl->influence || ctl->iplots || ctl->ctable || ctl->outputSet != nullptr)
        ctl->outputRow = levNew<double>(ctl->poolA, static_cast<size_t>(p) + levels + OUTPUT_ROW_EXTRA);
    if (ctl->outrocSet != nullptr) logisro(ctl);
    if (ctl->outputSet != nullptr) logioup(ctl, ctl->outputStatement);
    if (ctl->modelBuilding && !ctl->noPrint) {
        if (ctl->details || ctl->printQ) {
            if (ctl->forward || ctl->stepwise) logipr2(ctl, 1);
            if (ctl->backward || ctl->stepwise) logipr2(ctl, 2);
        }
        if (ctl->fast) logipr3(ctl);
        logipr6(ctl);
        bool removalText = ctl->stopRes && ctl->selection == SEL_BACKWARD;
        logicst(ctl, RESIDUAL_CHISQ, 13, MSG_RESIDUAL_TITLE, row, removalText ? ctl->textBuffer : nullptr,
                ctl->maxEffectNameLen);
    }
    testTables(ctl);
    if (ctl->iplots) {
        size_t m = static_cast<size_t>(p) + 8;
        ctl->plotWork[0] = static_cast<double*>(levAlloc(ctl->poolA, m, sizeof(int32_t)));
        ctl->plotWork[1] = static_cast<double*>(levAlloc(ctl->poolA, m, sizeof(int32_t)));
        ctl->plotWork[2] = static_cast<double*>(levAlloc(ctl->poolA, m, PLOT_BLOCK_BYTES));
        ctl->plotWork[3] = levNew<double>(ctl->poolA, PLOT_DOUBLES_PER_ROW * m);
    }
    if (!ctl->noPrint && ctl->clRequest != nullptr && ctl->clRequest->anyProfile) newPlWork(ctl, ctl->clRequest);
}
