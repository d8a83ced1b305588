// Request records built while the statements are read and the run is set up: small records
// hung off the control block that the analysis reads and whose result fields it fills. All
// come zero-filled from run pool A, so a field not named as set starts at zero or null.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LogiControl;
struct EffectRec;

// Confidence-limit request (LogiControl.clRequest); null unless limits or UNITS are asked for.
struct ClRequest {
    uint8_t anyProfile;        // parmProfile or oddsProfile
    uint8_t anyParm;           // parmProfile or parmWald
    uint8_t anyOdds;           // oddsProfile or oddsWald
    uint8_t units;             // a UNITS statement was given
    uint8_t unitsOnly;         // made for the UNITS statement alone
    uint8_t parmProfile;
    uint8_t oddsProfile;
    uint8_t parmWald;
    uint8_t oddsWald;
    void* limitTables[4];      // the confidence-limit table objects
    double alpha;              // 1 - confidence level
    double plConv;             // PLCONV= (1e-4)
    struct PlWork* plWork;     // the profile-likelihood search block
};

// The profile-likelihood search block.
struct PlWork {
    uint32_t maxIter;          // LogiControl.maxIter
    uint8_t history;           // call the history callback at each iteration
    uint32_t nEstimable;       // n', the number of estimable parameters
    uint32_t* iteration;       // the iteration counter
    double* theta;             // n' work values
    double* theta2;
    double* gradient;
    double* hessian;
    double* direction;
    double* results[2];        // each: the limit value, then the n'-vector at the limit
    double* lower;             // per parameter
    double* upper;
    double target;             // -log L at the estimate
    double singular;           // LogiControl.singular
    double plConv;             // the request's
    double alpha;              // the request's
};

enum ScaleMethod : int32_t {
    SCALE_NONE = -1,
    SCALE_CONSTANT = -2,
    SCALE_DEVIANCE = -3,
    SCALE_PEARSON = -4,
    SCALE_WILLIAMS = -5,
};

// Overdispersion request (LogiControl.scaleRequest), made when SCALE= is given.
struct ScaleRequest {
    void* scaleTable;          // the overdispersion table object
    uint8_t phiGiven;          // WILLIAMS(phi) was given
    int32_t method;            // ScaleMethod
    uint32_t noAggregate;      // statistics per observation rather than per profile
    uint32_t profiles;
    double pearson;
    double deviance;
    double williamsConv;       // 1e-4
    double scale;
    double constant;           // SCALE=number squared, or the WILLIAMS phi
};

// Classification-table request (LogiControl.ctableRequest), made when CTABLE is given.
struct CtableRequest {
    UtilFile* classificationFile;   // opened in the run set-up when no PPROB= list is given
    uint32_t nPprob;
    uint32_t nPevent;
    double* pprob;
    double* pevent;
    double** cuts;                  // the cut-point records, in cut order
    // The row area that the Classification table's columns are bound to.
    char control;
    double probLevel;
    double correctEvents;
    double incorrectNonevents;
    double incorrectEvents;
    double correctNonevents;
    double sensitivity;
    double specificity;
    double correct;
    double falsePositive;
    double falseNegative;
    double probEvent;
};

// Start values from INEST= (LogiControl.startSpec).
struct StartSpec {
    DataSet* inest;
    VectorGet* getter;         // the INEST= variables
    uint32_t nVars;            // variables of the INEST= data set
    uint8_t hasType;           // a _TYPE_ variable exists
    char typeValue[8];         // the current _TYPE_ value
    uint32_t k;                // intercepts
    double* values;            // k + p doubles, preset to the missing value
    uint32_t p;                // slopes
    double* slopeValues;       // values + k
};

// The AGGREGATE= variables (LogiControl.aggregateInfo).
struct AggregateInfo {
    int16_t* variables;        // variable numbers in statement order
    uint32_t count;
    uint32_t* lengths;         // per variable (run set-up)
    uint32_t totalLength;
    char* values;              // formatted values of the current observation
};

// Token codes of a TEST statement's equations.
enum TestToken : int16_t {
    TEST_TOKEN_NAME = 0,
    TEST_TOKEN_PLUS = -1,
    TEST_TOKEN_MINUS = -2,
    TEST_TOKEN_CONSTANT = -3,
    TEST_TOKEN_EQUALS = -4,
    TEST_TOKEN_END = -5,
    TEST_TOKEN_BRACES = -6,
};

// One TEST statement, chained in statement order from LogiControl.testList.
struct TestStmt {
    TestStmt* next;
    int16_t labelLength;       // 0 when unlabelled
    const char* label;
    uint32_t nTokens;
    uint8_t print;             // PRINT
    const int16_t* tokens;     // TestToken codes
    const HostNameChunk* names;   // the names written in the equations
    uint32_t nNames;
    const double* constants;   // one per name, per constant term and per comma (1)
    uint32_t nConstants;
    // Filled by the TEST analysis.
    double* hypothesis;
    double* rhs;
    uint32_t rank;
    double waldChiSq;
    double probChiSq;
};

// One CONTRAST statement, chained in statement order from LogiControl.contrastList.
struct ContrastStmt {
    ContrastStmt* next;
    AllocatorObject* pool;           // the parse-time pool holding the statement's lists
    uint32_t nRows;
    void* model;                     // the contrast model (CONTRAST analysis)
    uint32_t nEntries;
    int16_t* effectIndex;            // per entry, the model effect (CONTRAST analysis)
    const int16_t* valueEnds;        // per entry, values written up to and including it
    uint32_t nValueEnds;
    const double* values;            // every value, in order
    uint32_t nValues;
    int16_t* rowEnds;                // per row, entries up to and including it (pool A copy)
    uint32_t glm;                    // GLM coding
    EffectRec** effects;             // the entries' effect records (pool A copy)
    const char* label;               // counted text: see labelLength
    int16_t labelLength;
    uint8_t e;                       // E
    uint8_t estimate;                // 0 none, 1 EXP, 2 PARM, 3 BOTH
    const int16_t* interceptEnds;    // per INTERCEPT entry, intercept numbers up to it
    uint32_t nInterceptEnds;
    uint32_t nInterceptNumbers;
    double singular;                 // SINGULAR= (1e-4)
    double alpha;                    // ALPHA= within [0.0001, 0.9999]
    const double* interceptNumbers;  // the n of INTERCEPT(n)
};

// Unit codes of UNITS.
enum UnitCode : int16_t {
    UNIT_PLAIN = 0,        // a change in the variable's own units
    UNIT_SD = -1,          // a multiple of the variable's standard deviation
    UNIT_END = -2,         // end of a variable's units
};

struct UnitsEntry {
    uint32_t count;            // units given for the variable (0 none)
    const double* values;      // into UnitsRequest.values
    const int16_t* codes;      // into UnitsRequest.codes; a variable's codes end with UNIT_END
};

// The UNITS statement (LogiControl.unitsRequest).
struct UnitsRequest {
    int16_t* codes;
    double* values;
    UnitsEntry* entries;       // one per continuous variable of the model, or null
    uint32_t nEntries;
    UnitsEntry* defaultEntry;  // DEFAULT=, or null
};

// The CONSTANT= list (LogiControl.constants): given start values for the intercepts.
struct ConstantList {
    uint32_t count;
    double* values;
};

// The shared row of doubles that many tables bind their numeric columns to.
struct RowBuffer {
    uint32_t count;
    double* values;
};

// Zero-filled blocks from run pool A; the run ends with exit code 1016 when there is no room.
void* requestAlloc(LogiControl* ctl, size_t bytes);

// Builders. Each makes its record from pool A and hangs it on the control block.
ClRequest* newClRequest(LogiControl* ctl);
// Sets the derived switches of a confidence-limit request from its four limit switches.
void deriveClFlags(ClRequest* cl);
PlWork* newPlWork(LogiControl* ctl, ClRequest* cl);
ScaleRequest* newScaleRequest(LogiControl* ctl);
CtableRequest* newCtableRequest(LogiControl* ctl);
StartSpec* newStartSpec(LogiControl* ctl, DataSet* inest, uint32_t nVars);
AggregateInfo* newAggregateInfo(LogiControl* ctl, const int16_t* variables, uint32_t count);
TestStmt* appendTestStmt(LogiControl* ctl);
ContrastStmt* appendContrastStmt(LogiControl* ctl);
UnitsRequest* newUnitsRequest(LogiControl* ctl);
RowBuffer* newRowBuffer(LogiControl* ctl, uint32_t responseLevels);
