// LogiControl: the one record that carries a run of the procedure. It lives in the frame of
// the procedure entry; logiini zeroes it whole and then sets the defaults, so every field
// without a stated default starts as zero, null or false. Every procedure routine receives it
// first. Fields are grouped in regions by role.
//
// Where the module's memory comes from:
// - From the host's pools, through levAlloc, levNew or the allocator handlers, is everything
//   that outlives the routine that makes it, and everything whose size grows with the data
//   (analysis records, values per observation or per level), so that MEMSIZE= bounds it and
//   the release of a pool frees it: poolA and poolB hold what the whole run keeps, byPool what
//   one BY group keeps (released when the group ends), analysisPool the fit's work areas.
// - Standard containers serve a routine's own scratch whose size is set by the model (its
//   parameters, effects, levels of a statement) or by a fixed bound (a round of record blocks),
//   and that the routine gives back on return; they are released on every way out, the
//   unwinding of xexit included.
// - The exact networks grow with the data but hold their own budget, EXACTMEM=, and stop with
//   a message past it; their stage arrays are standard containers within that budget.
// Nothing is allocated with new or malloc.
#pragma once

#include <cstdint>

#include "core/tabletypes.h"
#include "design/levreg.h"
#include "host/qevhost.h"

struct LevModel;
struct LevVar;
struct NameEntry;
struct AnalysisRecord;
struct Type3Result;
struct StepRecord;
struct ClRequest;
struct ScaleRequest;
struct CtableRequest;
struct StartSpec;
struct AggregateInfo;
struct TestStmt;
struct ContrastStmt;
struct UnitsRequest;
struct RowBuffer;
struct ExactOptions;
struct OutestRow;
struct StatementNode;

// The per-link probability routine: minus the log of a probability by mode (0 density,
// -1 upper tail, -2 lower tail, -3 an interval given as centre and half-width).
typedef int32_t (*LinkLikelihoodFn)(int32_t mode, double* x, void* unused, double* out);

// The values of the procedure return code; it only ever rises.
enum ReturnCode : int32_t {
    RC_CLEAN = 0,
    RC_WARNING = 4,
    RC_GROUP_UNUSABLE = 108,
    RC_FIT_FAILED = 112,
};

// Fatal exit codes of a run.
enum ExitCode : int32_t {
    EXIT_NO_BY_POOL = 116,
    EXIT_DATA_SET = 1008,
    EXIT_STATEMENTS = 1012,
    EXIT_MEMORY = 1016,
    EXIT_EFFECT_LIST = 2000,
    EXIT_CHECK = 3000,
};

enum ConvergeCriterion : uint32_t {
    CONV_ABSFCONV = 1,
    CONV_GCONV = 2,
    CONV_FCONV = 4,
    CONV_XCONV = 8,
};

enum LinkCode : uint32_t { LINK_LOGIT = 0, LINK_NORMIT = 1, LINK_CLOGLOG = 2 };
enum SelectionCode : uint32_t {
    SEL_NONE = 0, SEL_FORWARD = 1, SEL_BACKWARD = 2, SEL_STEPWISE = 3, SEL_SCORE = 4,
};
enum RidgingCode : uint8_t { RIDGE_NONE = 0, RIDGE_RELATIVE = 1, RIDGE_ABSOLUTE = 2 };

// The Hosmer-Lemeshow degrees of freedom are the number of groups minus this, unless LACKFIT(n)
// gives another whole number.
constexpr double LACKFIT_DF_REDUCTION = 2;

struct LogiControl {
    // Region 1: run status and design request.
    int32_t returnCode;
    uint32_t shortNames;              // VALIDVARNAME=V6: 8-character names
    LevRegRequest design;

    // Region 2: statement options.
    LevModel* parseModels;            // [0] levelized over all observations, [1] pristine copy (BY)
    uint8_t covout;
    uint8_t noPrint;
    uint8_t simple;
    uint32_t hierarchyRule;           // 0 none, 1 single, 2 multiple
    uint32_t hierarchyClassOnly;
    uint32_t glmCoding;
    uint8_t normalize;
    uint32_t convergeMask;            // ConvergeCriterion bits
    double xconv;
    double absfconv;
    double fconv;
    double gconv;
    double singular;
    double rocEps;
    CtableRequest* ctableRequest;
    uint32_t link;                    // LinkCode
    uint32_t selection;               // SelectionCode
    uint8_t noDummyPrint;
    uint8_t sequential;
    uint8_t fast;
    uint8_t stopRes;
    uint8_t printQ;
    uint8_t printI;
    uint8_t details;
    uint8_t itprint;
    uint8_t noFit;
    uint8_t noInt;
    uint8_t ctable;
    uint8_t covb;
    uint8_t corrb;
    uint8_t influence;
    uint8_t iplots;
    uint8_t lackfit;
    uint8_t descending;
    uint8_t noCheck;
    uint8_t noRankCorr;
    uint8_t rsquare;
    uint8_t newton;
    uint8_t ridging;                  // RidgingCode
    uint8_t noResChi;
    LevVar* responseVar;
    uint32_t responseIndex;
    LevModel* fullModel;
    ContrastStmt* contrastList;
    uint32_t maxIter;
    uint32_t include;
    uint32_t maxStep;
    uint32_t startEffects;
    uint32_t stopEffects;
    uint32_t best;
    uint32_t nCluster;
    double slEntry;
    double slStay;
    double lackfitDfReduction;
    uint8_t hasOffset;
    uint8_t hasFreq;
    uint8_t hasWeight;
    uint8_t initialCount;
    uint32_t startSource;             // 0 none, 1 INEST= data set, 3 INITIAL list
    void* constants;                  // CONSTANT= list: a count and the values
    StartSpec* startSpec;
    double outputAlpha;
    double modelAlpha;
    double ridgeInit;
    uint32_t maxHalvings;

    // Region 3: data sets and host bindings.
    DataSet* dataSet;
    VectorGet* rawGetter;
    DataSet* outestSet;
    OutestRow* outestRow;             // the OUTEST= row block (report/outest.h), made by logifo2
    DataSet* outputSet;
    DataSet* outrocSet;
    void* outrocWriter;               // the OUTROC= variable writer, made by logisro
    void* outputWriter;
    VectorGet* fromGetter;
    int16_t dataSetNameLength;
    char dataSetName[256];
    void* rawResponse;

    // Region 4: names.
    char stepLabel[8];
    uint32_t maxParmNameLen;
    uint32_t maxEffectNameLen;
    uint32_t maxParmLabelLen;         // longest parameter label (the Label column of the estimates)
    uint32_t maxVarLabelLen;          // longest continuous-variable label (SimpleStatistics)
    char textBuffer[256];

    // Region 5: pools and BY groups.
    AllocatorObject* poolA;
    AllocatorObject* poolB;
    AllocatorObject* byPool;
    uint32_t byVarCount;
    uint32_t estimateTablesSwitch;
    uint8_t inestResync;
    VectorGet* byGetter;
    void* byValues;
    uint32_t byGroupNumber;
    uint32_t byLength;
    int16_t* byVarList;

    // Region 6: the current BY group's data.
    uint32_t responseLevels;
    UtilFile* analysisFile;
    UtilFile* oddsFile;
    UtilFile* scratchFile;
    UtilFile* scratchFile2;
    UtilFile* aggregateFile;
    void* levelValues;
    uint32_t observedK;
    uint32_t nIntercepts;
    uint32_t nSlopes;
    uint32_t aggregateCount;
    AggregateInfo* aggregateInfo;
    double* columnStats;
    double* levelFreq;
    double* levelWeight;
    double nRecords;
    double totalFreq;
    double concordant;
    double discordant;
    double* currentRecord;
    const double* recordsInMemory;    // the records where they lie in memory, or null
    uint8_t spill;
    uint8_t dataUnusable;             // the BY loop's flag: this group's data cannot be analysed
    // The per-group set-up and the data input (logidta, logidat) write these as well.
    AllocatorObject* analysisPool;    // work areas of the fit; freed by the analysis (or the next set-up)
    uint8_t binaryResponse;           // k = 1 without NOINT
    uint32_t maxIntercepts;           // the largest k over the BY groups so far
    uint32_t modelContent;            // 2 with CLASS effects, + 1 with continuous effects
    uint32_t levelsBeforeDrop;        // response levels before the empty ones were dropped
    int32_t* levelMap;                // per level before dropping: its new index, -1 dropped
    double** classFreq;               // per CLASS variable: nLevels rows of levelsBeforeDrop + 1
    double** classWeight;             //   doubles (one per response level, then the total)
    double* contLevelSums;            // per response level and continuous variable (then the
                                      //   offset): sum w*d, sum w*d^2, min d, max d
    double observationsUsed;          // observations that gave analysis records
    double skipDesign;                // skipped for a design or response value
    double skipWeight;                // skipped for a weight or frequency value
    double skipEventsTrials;          // skipped as invalid events/trials
    uint32_t weightKind;              // 0 none, 1 WEIGHT, 2 Williams, 3 WEIGHT and Williams
    double williamsPhi;
    double pairsTotal;                // association bases: N(N - 1)
    double pairsUntied;               //   and N^2 - sum of the squared level frequencies

    // Region 7: fit and selection state.
    char* parmStatus;
    uint32_t nEstimableSlopes;
    char* sweepMask;
    char* sweptAtStart;
    RowBuffer* rowBuffer;
    double* outputRow;
    double* predProbs;
    uint32_t outputFlags;
    uint32_t fitClass;
    uint32_t fitMode;
    double globalScore;
    double weightFactor;
    double neg2LogL0;
    double finalNeg2LogL;
    double neg2LogL;
    Type3Result* type3Results;
    NameEntry* parmNameList;
    NameEntry* parmNames;
    NameEntry* inModelNames;
    NameEntry* currentParmNames;
    NameEntry* parmLabels;
    NameEntry* slopeNames;
    NameEntry* effectNames;
    uint8_t stepwise;
    uint8_t forward;
    uint8_t backward;
    uint8_t modelBuilding;
    uint8_t singleRemoval;
    uint32_t stepNumber;
    uint32_t stepCount;
    void* stepGroup;
    StepRecord* stepList;
    void* summaryRow;
    uint32_t modelSetBytes;
    uint32_t iteration;
    int32_t lastEntered;
    int32_t lastRemoved;
    uint32_t fitFailed;
    double* initialValues;
    double* startVector;
    double* workVectors;
    double* beta;
    double* startInfo;
    double* covariance;
    double* information;
    double* covarianceUnscaled;
    char* sweepResult;
    char* sweepResult2;
    double* sweepWork;
    double* sweepDiagonal;
    double* passWork;                 // work area of the information passes and the separation check
    double* plotWork[4];
    uint8_t eventsTrials;
    uint8_t propOddsTest;
    double propOddsChiSq;
    void* savedModel;
    double maxProb;
    double ridgeValue;
    double lrChiSq;
    LinkLikelihoodFn linkFn;
    ClRequest* clRequest;
    uint8_t scaleGiven;
    ScaleRequest* scaleRequest;
    TestStmt* testList;
    TestStmt* testTail;
    uint8_t testPrint;
    UnitsRequest* unitsRequest;
    StatementNode* outputStatement;
    char* effectStatus;
    uint8_t* classUsed;
    char* parmIndicator;
    uint32_t nEffectsInModel;
    void* effectContainment;
    void* emptyClassLevels;
    void* emptyParmColumns;
    void* polyLevelNames;
    struct HermiteBlock* hermiteBlock;   // GLM Type 3 and CONTRAST estimability (BY group)

    // Region 8: output objects.
    EstimateTableBlock estimateBlock; // the estimate and odds-ratio tables of the BY group
    uint8_t stb;
    uint8_t expb;
    uint8_t parmLabel;
    void* rootObject;
    void* outputManager;              // null under NOPRINT
    void* currentInstance;
    char nameText[32];
    double oddsRow[3];
    int32_t* classLevelWidths;        // per CLASS variable the widest trimmed level text (BY group)
    uint32_t responseTextWidth;       // widest trimmed response-level text, at least 8 (BY group)
    uint8_t responseNoFormat;         // the response is numeric without a format (BY group)
    // Cells of the data-description tables.
    int32_t modelInfoValueWidth;      // fitted Value width of ModelInfo
    int32_t modelInfoValueWidthMax;   // the Value width before fitting
    int32_t modelInfoLabelWidth;      // fitted Label width
    int32_t modelInfoLabelWidthMax;   // the Label width before fitting
    char varLabelText[256];           // the Label cell of ModelInfo
    int32_t profileOrderedValue;      // the ResponseProfile row
    double profileCount;
    double profileWeight;
    char profileOutcome[16];
    char outcomeText[8];              // BinaryOutcome of SimpleStatistics
    char responseValueText[256];      // ResponseValue of SimpleStatistics
    char simpleControl;               // control cell of SimpleStatistics ('-' before a total row)
    char testStatus;                  // Status cell of TestStmts
    ClassInfoBlock* classInfo;        // null without listed CLASS variables
    const uint8_t* classInfoSelect;   // one byte per CLASS variable, nonzero: listed
    // Table objects defined once per run.
    void* globalScoreTable;
    void* modelInfoTable;
    void* responseProfileTable;
    void* simpleStatsTable;
    void* convergenceTable;
    void* fitStatsTable;
    void* globalTestsTable;
    void* type3Table;
    void* effectNotInModelTable;
    void* effectInModelTable;
    void* fastElimTable;
    void* buildSummaryTable;
    void* residualChiSqTable;
    void* testStmtsTable;
    void* classificationTable;
    void* cumulativeTestTable;
    void* lackFitTable;

    // Region 9: exact analysis.
    uint8_t exactOnly;
    ExactOptions* exactOptions;
};

// Sets the defaults of the statement options on a zeroed block.
void logiDefaults(LogiControl* ctl);

// Raises the procedure return code to the level given; it never falls.
void raiseReturnCode(LogiControl* ctl, int32_t level);
