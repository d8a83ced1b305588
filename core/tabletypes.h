// The records of the table definitions that the control block carries: the set-up of the
// estimate tables, of the class-level tables, and the row of the model-building summary.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

// The set-up of the parameter-estimate, odds-ratio and confidence-limit tables of a BY group:
// their handles, widths and text buffers. One record inside the control block.
struct EstimateTableBlock {
    void* estimatesTable;        // ParameterEstimates
    void* oddsTable;             // OddsRatios (only under LINK=LOGIT)
    int32_t nameWidth;           // Variable (ParameterEstimates) and Parameter (limit tables)
    int32_t nClassColumns;       // largest number of CLASS variables of a model effect
    int32_t* classWidths;        // per class-value column
    int32_t effectWidth;         // longest name of a main effect that has odds ratios
    int32_t oddsEffectWidth;     // Effect column of OddsRatios, CloddsPL and CLoddsWald
    int32_t* oddsIndex;          // per parameter its odds-ratio record, -1 none (odds printer)
    char* rowText;               // the parameter name (nameWidth) then 16 bytes per class column
    char* effectText;            // Effect text of the odds-ratio rows
};

// The set-up of the Class Level Information table and the class-level frequency and weight
// tables (LogiControl.classInfo).
struct ClassInfoBlock {
    void* classLevelTable;       // ClassLevelInfo
    void* frequencyTable;        // ClassFreq
    void* weightTable;           // ClassWgt
    const uint8_t* selection;    // one byte per CLASS variable, nonzero: listed
    char controlValue;           // '0' within a variable's rows, '1' on its last row
    int32_t designColumns;       // X columns
    int32_t classWidth;          // longest name of a listed variable
    int32_t valueWidth;          // longest level text of a listed variable
    double* designValues;        // the X values of the current row
    const char* designFormat;    // "D6." or "2.0"
};

// The row that ModelBuildingSummary is bound to (LogiControl.summaryRow, made by logipr6):
// the summary printer copies each step into it before it emits the row.
struct SummaryRow {
    int32_t step;
    int32_t df;
    int32_t nInModel;
    double scoreChiSq;
    double waldChiSq;
    double pValue;
    char entered[256];           // blank-padded effect names
    char removed[256];
};

// Modes of logipr2.
enum EffectTestMode : int32_t {
    EFFECT_TEST_TYPE3 = 0,
    EFFECT_TEST_NOT_IN_MODEL = 1,
    EFFECT_TEST_IN_MODEL = 2,
};

// Which class-level table logip18 defines.
enum ClassSimpleKind : int32_t { CLASS_SIMPLE_FREQ = 1, CLASS_SIMPLE_WEIGHT = 2 };
