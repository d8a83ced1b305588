// The definitions of the printed tables that the run set-up and the per-group set-up ask for,
// and the printing of the data-description tables at the end of a BY group's data input.
// Each definer creates a data object on the output manager, adds its columns bound to the
// control-block memory that the printers fill, and keeps the object's handle in the control
// block (or the request record named).
#pragma once

#include <cstdint>

#include "core/logicontrol.h"

// Tables defined once per run.
void* logip12(LogiControl* ctl);                         // GoodnessOfFit, bound to the row buffer
void logip13(LogiControl* ctl, uint32_t widestLabel, int32_t anyPrint);   // TestStmts
void logip14(LogiControl* ctl);                          // ModelInfo
void logip15(LogiControl* ctl);                          // ResponseProfile
void logip16(LogiControl* ctl);                          // ConvergenceStatus
void logip17(LogiControl* ctl);                          // ClassLevelInfo and the ClassInfoBlock
void logipr2(LogiControl* ctl, int32_t mode);            // TypeIII, EffectNotInModel, EffectInModel
void logipr3(LogiControl* ctl);                          // FastElimination
void logipr6(LogiControl* ctl);                          // ModelBuildingSummary
void logipr7(LogiControl* ctl);                          // Fitting, then Global
void Fitting(LogiControl* ctl);                          // FitStatistics
void Global(LogiControl* ctl);                           // GlobalTests
void logipr8(LogiControl* ctl);                          // Classification
void logipr9(LogiControl* ctl);                          // SimpleStatistics
void logisro(LogiControl* ctl);                          // OUTROC= variables
void logioup(LogiControl* ctl, StatementNode* outputStatement);   // OUTPUT data set variables
// Reads a PREDPROBS word of the OUTPUT statement into flag bits; 0 for a word that is no
// PREDPROBS option.
uint32_t predProbsWord(const char* word, int32_t length);
void logifo2(LogiControl* ctl);                          // OUTEST= variables
// ClassFreq (CLASS_SIMPLE_FREQ) or ClassWgt, defined by the data description when needed.
void logip18(LogiControl* ctl, int32_t which);

// The ModelInfo widths fitted to a 60-character line: the description width d, the value and
// label widths in, the fitted widths out.
void FitModelInfoWidths(int32_t d, int32_t* valueWidth, int32_t* labelWidth);

// Tables defined for every BY group: parameter estimates and odds ratios (logipr1, which also
// clears the odds-ratio index), and the confidence-limit tables that the request asks for: of
// the parameters (logip10: ClparmPL, CLparmWald) and of the odds ratios (logip11: CloddsPL,
// CLoddsWald, or OddsEst for UNITS alone), their objects in ClRequest.limitTables.
void logipr1(LogiControl* ctl);
void logip10(LogiControl* ctl);
void logip11(LogiControl* ctl);
void EstimateTable(LogiControl* ctl, EstimateTableBlock* block);
void OddsRatioTable(LogiControl* ctl, EstimateTableBlock* block);
// One limit table: ClparmPL (profile nonzero) or CLparmWald; OddsEst (estimatesOnly nonzero),
// CloddsPL or CLoddsWald. Returns the object.
void* DefineParmLimits(LogiControl* ctl, int32_t profile, double alpha, RowBuffer* row);
void* DefineOddsLimits(LogiControl* ctl, int32_t profile, int32_t estimatesOnly, double alpha,
                       RowBuffer* row);

// The data description at the end of a BY group's data input: Model Information, Response
// Profile and the notes on skipped observations; the log message naming the modeled response
// level of a binary response; Class Level Information; the simple statistics of the continuous
// variables (which also replace the centres in LogiControl.columnStats by the overall standard
// deviations, printing or not) and, under SIMPLE, the class-level frequencies and weights.
void PrintDataDescription(LogiControl* ctl);
void ModeledLevelMessage(LogiControl* ctl);
void PrintClassInfo(LogiControl* ctl);
void logisim(LogiControl* ctl);
void logisim2(LogiControl* ctl);
void ClasSimple(LogiControl* ctl, int32_t kind);
