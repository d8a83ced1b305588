// The exact conditional analysis: its options and statements, the exact tests of a BY group,
// the engine's parameter block and the collapsed covariate patterns.
//
// Exact parameters are numbered from 0: the intercept (absent under NOINT), then the p design
// columns in design order. Every record below uses this numbering.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LogiControl;
struct LevEffect;
struct EffectRec;
struct ExactTest;

// A set of exact parameters. Unlike a 32-bit word it never confuses parameters 32 apart, so a
// model with many CLASS columns still gets the right base tests and conditioning sets.
struct ExactMask {
    uint64_t* words;     // nwords words, bit (position % 64) of word position / 64
    int32_t nwords;
};
// Sizes the mask for nparm parameters (words from the pool, zeroed).
int32_t ExactMaskInit(ExactMask* m, int32_t nparm, AllocatorObject* pool);
void ExactMaskSet(ExactMask* m, int32_t position);
bool ExactMaskHas(const ExactMask* m, int32_t position);
bool ExactMaskEqual(const ExactMask* a, const ExactMask* b);
// True when every parameter of `inner` is in `outer`.
bool ExactMaskCovers(const ExactMask* outer, const ExactMask* inner);

// One confidence-limit interval of a test (filled by the inference).
struct ExactInterval {
    ExactInterval* next;
    int32_t sides;       // 0 two-sided; 1 (-inf, upper]; -1 [lower, +inf)
    double pValue;
    double alpha;
    double lower;
    double upper;
};

// The results of one exact test (statistics preset to the host missing value).
struct ExactResult {
    int16_t degenerate;      // 1: a single support point
    int32_t failBits;        // 1 lower, 2 upper, 4 median unbiased estimate, 8 conditional MLE
    uint8_t estimateType;    // 1 conditional MLE (also when degenerate), 0 median unbiased
    double pointProb;
    double probP;
    double probMidP;
    double scoreValue;
    double scoreP;
    double scoreMidP;
    double estimate;
    ExactInterval* intervals;
};

// One request for confidence limits: a distinct (ONESIDED, ALPHA) pair.
struct ExactRequest {
    ExactRequest* next;
    int32_t wanted;      // 1 when estimates (and limits) are asked for this pair
    int32_t onesided;
    double alpha;
};

// The OUTDIST= slot of a test: the first record position on the exact utility file and the
// record count (count 0 when the test was not computed).
struct ExactOutdistSlot {
    int64_t first;
    int64_t count;
};

// One exact test.
struct ExactTest {
    ExactTest* base;         // the test whose network this one is cut from (itself without base)
    ExactMask mask;          // the test's parameters as a set
    int32_t nparms;
    int32_t* parms;          // positions, ascending
    int32_t estimateKind;    // 0 none, 1 PARM, 2 ODDS, 3 BOTH; -1 dropped as dependent
    int32_t testsWanted;     // 0 none, 1 tests, 2 joint test under JOINTONLY; -1 dependent
    int32_t status;          // 0 not computed, 1 computed, -1 nothing to compute
    int32_t failure;         // why a wanted test was not computed: the engine's code (1, 2, 3), else 0
    ExactRequest* requests;
    ExactOutdistSlot* outdistSlot;
    ExactResult* result;
    LevEffect* effect;       // the model effect or a placeholder (see below)
    int32_t placeholderStatement;   // joint placeholder: the statement's index; intercept: -1
};

// Column count that marks a joint test's placeholder effect.
constexpr int32_t EXACT_JOINT_COLUMNS = 2147483647;

// The tests of a BY group.
struct ExactTestsHeader {
    void* reserved0;
    UtilFile* exactFile;     // the exact utility file
    int32_t nTests;
    double* observed;        // nparm observed sufficient statistics
    void* reserved1;
    ExactTest* tests;        // nTests tests
};

// One EXACT statement.
struct ExactStatement {
    ExactStatement* next;
    EffectRec** effects;     // the statement's effects (nEffects of them)
    char* label;             // terminated, or null
    int8_t joint;            // 0 separate tests, 1 JOINT, 2 JOINTONLY
    int8_t oneSided;
    DataSet* outdist;        // OUTDIST= data set or null
    void* outdistHandle;     // its variable definitions (output data sets)
    uint32_t nEffects;
    uint32_t estimate;       // 0 none, 1 PARM, 2 ODDS, 3 BOTH
    int32_t byParmCount;     // the statement's parameters in the BY group's model
    int32_t* byParms;
    int32_t* runIndex;       // per byParms entry its index in runParms, -1 when absent
    int32_t runParmCount;    // the statement's parameters in the run's model
    int32_t* runParms;
    ExactMask mask;          // the set of byParms
    double alpha;
};

// The exact options (EXACTOPTIONS) and the run's exact state.
struct ExactOptions {
    ExactStatement* statements;
    ExactTestsHeader* testsHeader;
    uint32_t maxIter;
    uint32_t maxTime;
    uint32_t statusTime;
    uint32_t noSort;
    double convF;
    double convAbs;
    double convX;
    double* rowBuffer;       // the exact row buffer (output data sets)
    int32_t rowBufferSize;   // its doubles
    uint16_t noFreqLimit;
    uint16_t bugCopy;
    uint16_t bugIter;
    UtilFile* exactFile;
    DataSet* outsuff;
    void* outsuffHandle;
    char* interceptText;     // 12 bytes: the intercept word
    UtilFile* collapsedFile; // the collapsed rows, their count and buffer
    int32_t collapsedCount;
    double* collapsedBuffer;
};

// The engine's parameter block of one BY group.
struct ExactProblem {
    int32_t nparm;           // p + (NOINT ? 0 : 1)
    int32_t nlev;            // 2
    int32_t nrows;           // collapsed rows
    // 6*nparm + nlev doubles: current row (nparm + nlev), min sums, max sums, copy of min,
    // copy of max, scale (each nparm).
    double* work;
    double* outRow;
    double fconv;
    double absfconv;
    double xconv;
    int32_t* kinds;          // per parameter: 1, -1, 2, -2, 3 (EFFECT coded), 4 (REFERENCE)
    int32_t sortOn;
    int32_t maxIter;
    int32_t maxTime;
    int32_t statusTime;
    AllocatorObject* pool;
    UtilFile** utilFileSlot; // the exact utility file slot of the tests header
    UtilFile* rowsFile;      // the collapsed rows
    uint16_t noFreqLimit;
    uint16_t bugCopy;
    uint16_t bugIter;
};

// Offsets into ExactProblem::work.
inline double* ExactWorkRow(ExactProblem* p) { return p->work; }
// The parameters' smallest attainable sums, after the row in the work area.
inline double* ExactWorkMin(ExactProblem* p) { return p->work + p->nparm + p->nlev; }
// The parameters' largest attainable sums.
inline double* ExactWorkMax(ExactProblem* p) { return p->work + 2 * p->nparm + p->nlev; }
// A saved copy of the smallest sums.
inline double* ExactWorkMinCopy(ExactProblem* p) { return p->work + 3 * p->nparm + p->nlev; }
// A saved copy of the largest sums.
inline double* ExactWorkMaxCopy(ExactProblem* p) { return p->work + 4 * p->nparm + p->nlev; }
// Each parameter's scale factor for its statistic.
inline double* ExactWorkScale(ExactProblem* p) { return p->work + 5 * p->nparm + p->nlev; }

// A collapsed row on the rows file is nparm + nlev doubles: [1.0 (intercept)] x[p] count[nlev],
// count[0] the second response level, count[1] the modelled (first) level. This view reads one.
struct CollapsedRow {
    const double* values;    // nparm design values (intercept first when present)
    double count0;           // second level
    double count1;           // modelled level: y
};

// Parameter kinds.
enum ExactKind : int32_t { EXACT_KIND_POSITIVE = 1, EXACT_KIND_NEGATIVE = -1,
                           EXACT_KIND_MIXED_POS = 2, EXACT_KIND_MIXED_NEG = -2,
                           EXACT_KIND_EFFECT = 3, EXACT_KIND_REFERENCE = 4 };

// --- Statements and options (frame side).
// Builds the options block from EXACTOPTIONS (nothing when notAllowed).
void ParseXOptions(LogiControl* ctl, StatementNode* root, int32_t notAllowed);
// Turns one EXACT statement into its record; returns 0.
int32_t ParseExact(LogiControl* ctl, StatementNode* node, double alpha);
// Reports EXACT statements that cannot be honoured (count of them).
void IgnoreExact(LogiControl* ctl, int32_t count);
// Reads EXACTOPTIONS and the EXACT statements (called by the statement parse).
void ReadExactStatements(LogiControl* ctl, StatementNode* root, double procAlpha);
// Default labels for unlabelled statements when there are several.
void SetXctLabel(LogiControl* ctl, ExactStatement* first);
// The run set-up of the exact analysis.
void XctInit(LogiControl* ctl);

// --- Tests.
int32_t logisxca(LogiControl* ctl);
int32_t logisxc(LogiControl* ctl);
// Number of exact parameters of the current model.
int32_t ExactParmCount(const LogiControl* ctl);

// --- Driver.
// A new utility file; null (the refusal logged) when the host refuses one.
UtilFile* ExactOpenUtilFile();
int32_t ExactAnalysis(LogiControl* ctl);
void CheckDependency(LogiControl* ctl);
int32_t logixct(LogiControl* ctl);
int32_t XctCollapseData(LogiControl* ctl, ExactProblem* problem, double* t, int32_t* kinds,
                        int32_t sortOn);

// --- Engine (network algorithm). Returns 0 when every network succeeded, else the first failure:
// 1 memory, 2 overflow/infeasible, 3 time limit; each test's status and failure say which.
// Declared weak: until the engine is linked in its address is null, and the driver reports that
// it cannot compute instead of calling it.
int32_t zxclmsa(ExactProblem* problem, ExactTestsHeader* header) __attribute__((weak));

// --- Tables and output data sets, declared weak the same way: the driver skips a step whose
// routine is not linked in.
void logixpr(LogiControl* ctl) __attribute__((weak));        // the exact tables
void logifo3(LogiControl* ctl) __attribute__((weak));        // the exact OUTEST= rows
void logixod(LogiControl* ctl) __attribute__((weak));        // OUTSUFF=/OUTDIST= definitions
void XctOutSuff(LogiControl* ctl) __attribute__((weak));     // OUTSUFF= rows
void XctOutRec(LogiControl* ctl) __attribute__((weak));      // OUTDIST= rows
int32_t XctMaxParm(const ExactStatement* first);
int32_t XctSetOutSuff(LogiControl* ctl);
int32_t XctSetOut(LogiControl* ctl, double* rowBuffer);
