// The definitions of the procedure's printed tables: each definer creates a data object on the
// output manager, adds its columns bound to the control-block memory that the printers fill,
// and keeps the object's handle. The printers open instances of these objects later.
#pragma once

#include <cstdint>

#include "host/qevhost.h"

struct LogiControl;
struct RowBuffer;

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
    char controlValue;           // '0' within a variable's rows, '1' after its last row
    int32_t designColumns;       // X columns
    int32_t classWidth;          // longest name of a listed variable
    int32_t valueWidth;          // longest level text of a listed variable
    double* designValues;        // the X values of the current row
    const TextHandle* designFormat;   // "D6." or "2.0"
};

// Modes of logipr2.
enum EffectTestMode : int32_t {
    EFFECT_TEST_TYPE3 = 0,
    EFFECT_TEST_NOT_IN_MODEL = 1,
    EFFECT_TEST_IN_MODEL = 2,
};

// Which class-level table logip18 defines.
enum ClassSimpleKind : int32_t { CLASS_SIMPLE_FREQ = 1, CLASS_SIMPLE_WEIGHT = 2 };

// ---------------------------------------------------------------------------------------
// The estimate tables, defined for every BY group.

// ParameterEstimates and, under LINK=LOGIT, OddsRatios.
void logipr1(LogiControl* ctl, EstimateTableBlock* block);
void EstimateTable(LogiControl* ctl, EstimateTableBlock* block);
void OddsRatioTable(LogiControl* ctl, EstimateTableBlock* block);
// ClparmPL (profile nonzero) or CLparmWald; returns the object.
void* logip10(LogiControl* ctl, int32_t profile, double alpha, RowBuffer* rowBuffer);
// OddsEst (estimatesOnly nonzero), else CloddsPL (profile nonzero) or CLoddsWald.
void* logip11(LogiControl* ctl, int32_t profile, int32_t estimatesOnly, double alpha,
              RowBuffer* rowBuffer);
// The estimate tables of a BY group in their order, the limit tables as the confidence-limit
// request asks (their handles into the request); clears the odds-ratio index.
void DefineEstimateTables(LogiControl* ctl);

// ---------------------------------------------------------------------------------------
// The data-description, fit, test and selection tables, most defined once per run.

// A chi-square test table (ChiSq, DF, ProbChiSq bound to values[0..2]) under the given name
// and title; with a removed text an EffectRemoved column of removedWidth comes first.
void logicst(void* manager, void** handle, const char* name, const TextHandle* title,
             double* values, char* removedText, int32_t removedWidth);
void logip14(LogiControl* ctl);                     // ModelInfo
void logip15(LogiControl* ctl);                     // ResponseProfile
void logipr9(LogiControl* ctl);                     // SimpleStatistics
void logip16(LogiControl* ctl);                     // ConvergenceStatus
void logip17(LogiControl* ctl);                     // ClassLevelInfo and the ClassInfoBlock
void logipr7(LogiControl* ctl);                     // Fitting, then Global
void Fitting(LogiControl* ctl);                     // FitStatistics
void Global(LogiControl* ctl);                      // GlobalTests
void logipr2(LogiControl* ctl, int32_t mode, void** handle);   // TypeIII, EffectNotInModel, EffectInModel
void logipr8(LogiControl* ctl);                     // Classification
void* logip12(LogiControl* ctl, double* rowBuffer); // GoodnessOfFit
void logipr3(LogiControl* ctl);                     // FastElimination
void logipr6(LogiControl* ctl);                     // ModelBuildingSummary
void logip13(LogiControl* ctl, int32_t anyPrint, int32_t labelWidth);  // TestStmts
void logip18(LogiControl* ctl, int32_t which);      // ClassFreq (1) or ClassWgt (2)

// The CumulativeModelTest table, once per run (guarded by its handle).
void DefineCumulativeModelTest(LogiControl* ctl);

// The ModelInfo widths fitted to a 60-character line: value and label width in, fitted out.
void FitModelInfoWidths(int32_t descriptionWidth, int32_t* valueWidth, int32_t* labelWidth);
