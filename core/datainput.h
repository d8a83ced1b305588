// The run set-up before the first BY group and the data input of each BY group: the design
// request's procedure-side routines, the per-group design set-up and work areas, the
// observation input into analysis records, and the summaries that finish a group's data.
#pragma once

#include <cstdint>

#include "core/logicontrol.h"
#include "design/levmodel.h"
#include "design/levreg.h"

// ---------------------------------------------------------------------------------------
// Records of the data input.

// One entry per CLASS variable (LogiControl.polyLevelNames): marked for a variable whose
// coding names its columns P1, P2, ... instead of by its level texts.
struct PolyLevelNames {
    uint8_t marked;
    char* names;                 // nLevels texts of LEV_TEXT bytes ("P1", blank-padded)
};

// Effect containment (LogiControl.effectContainment): 2 × nEffects lists, first for each
// effect the effects that it contains, then for each the effects that contain it.
struct EffectContainment {
    int32_t count;
    int32_t* effects;            // nEffects slots
};

// A CLASS variable with levels that have no observation in the BY group.
struct EmptyClassLevel {
    EmptyClassLevel* next;
    int32_t classIndex;
    int32_t count;               // number of empty levels
    int32_t* levels;             // their indices, ascending
    int32_t reference;           // the replacement reference level
};

// A slope that cannot be estimated (LogiControl.emptyParmColumns).
struct EmptyParmColumn {
    EmptyParmColumn* next;
    int32_t slope;               // index among the design columns
};

// ---------------------------------------------------------------------------------------
// Run set-up.

// The design request's readers within the current BY group: the design library's defaults
// themselves, so that the passes know them and can read a group on several threads.
inline constexpr LevReaderInit ByGetInit = GetInit;
inline constexpr LevReaderNext ByGetNext = GetNext;
// The design set-up over all observations; a model that cannot be coded ends the run (1008).
void Datargi(LogiControl* ctl);
// The levelization over all observations, the full-rank cells and the P1, P2 ... level names.
void logirle(LogiControl* ctl);
// Drops the intercept effect of the request's model and builds the level combinations of the
// full-rank columns; blocks come from `pool`.
void tloglev(LogiControl* ctl, AllocatorObject* pool);
// The OFFSET= check; ends the run (1012) when OFFSET= is also a continuous effect variable.
void CheckOffsetVar(LogiControl* ctl);
// Binds the INEST= variables to the start values.
void ScatterInest(LogiControl* ctl);

// ---------------------------------------------------------------------------------------
// Per-BY-group set-up.

// 0, or -1 when the group cannot be analysed.
int32_t logidta(LogiControl* ctl);
// 0, or -1 (SCORE selection with a multi-column effect).
int32_t SetMiscAsym(LogiControl* ctl);
// 0, or 116 when the packed matrices would be too large.
int32_t AllocateMemory(LogiControl* ctl, AllocatorObject* pool);
int32_t EffectsHierarchy(LogiControl* ctl);
int32_t levefc_all(const LevModel* model, int32_t e1, int32_t e2);
int32_t levefc_class(const LevModel* model, int32_t e1, int32_t e2);
int32_t cont_lstcmp(const int32_t* list1, int32_t n1, int32_t* list2, int32_t n2);

// ---------------------------------------------------------------------------------------
// The group's data summary.

int32_t MissingResponseLevel(LogiControl* ctl, AllocatorObject* pool, LevVar* response,
                             double* levelFreq, double* levelWeight);
int32_t AdjustResponse(LogiControl* ctl, const int32_t* levelMap);
void EmptyClassLevels(LogiControl* ctl, double** classFreq);
void MissingParmIndicator(LogiControl* ctl);
void CovStdErr(LogiControl* ctl, double* stats);
int32_t HierarchyViolation(LogiControl* ctl);
void SetPLCL(LogiControl* ctl);
void ByParmNames(LogiControl* ctl);

// The test aid: with the system option DEBUG containing DESIGN, one log line per BY group
// that shows its levels, codings, columns, names, skip counts and analysis records as JSON.
bool designDumpWanted();
void DumpDesign(LogiControl* ctl, int32_t status);

// Messages of the data input (set 372).
enum DataInputMessage : int32_t {
    MSG_NO_VALID_OFFSET = 10,
    MSG_NOINT_ONE_RECORD = 12,
    MSG_OFFSET_CONTINUOUS = 21,
    MSG_ASSOC_MEMORY = 28,
    MSG_NO_VALID_OBS = 50,
    MSG_ONE_LEVEL = 51,
    MSG_ALL_ONE_OUTCOME = 139,
    MSG_WILLIAMS_BOUND = 402,
    MSG_OFFSET_CLASS = 429,
    MSG_SCORE_MULTICOLUMN = 562,
    MSG_MODEL_TOO_LARGE = 563,
    MSG_START_HIERARCHY = 564,
    MSG_INCLUDE_HIERARCHY = 565,
    MSG_GLM_FORWARD = 568,
    MSG_GLM_BACKWARD = 569,
    MSG_GLM_STEPWISE = 570,
    MSG_NOT_CODABLE = 632,
    MSG_NO_USABLE_VALUE = 1104,
    MSG_NO_INEST_VAR = 653,
};
