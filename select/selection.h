// The shared bookkeeping of the model-selection steps: the record of one step, the copy of a
// fitted model that a pending removal can restore, the step groups of the output, and the
// forward and backward steps that the selection loops alternate with refits.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logicontrol.h"
#include "host/hostcalls.h"

struct NameEntry;
struct EffectContainment;

// One model change of a selection, in creation order on LogiControl.stepList.
struct StepRecord {
    StepRecord* next;
    uint32_t step;                 // step number
    uint32_t nInModel;             // effects in the model after the change
    uint32_t effect;               // the effect entered or removed (a group's leader)
    int32_t df;                    // degrees of freedom of the statistic
    const NameEntry* entered;      // null for a removal
    const NameEntry* removed;      // null for an entry
    double scoreChiSq;             // missing for a removal
    double waldChiSq;              // missing for an entry
    double pValue;
    uint8_t* modelSet;             // STEPWISE without FAST: bit 0x80 >> (e % 8) of byte e / 8
};

// The fitted model as it stood before a pending removal (STOPRES under BACKWARD).
struct SavedModel {
    std::vector<double> covariance;
    std::vector<double> beta;
    std::vector<char> parmStatus;
    std::vector<char> sweepResult;
    std::vector<char> effectStatus;
    std::vector<char> sweepMask;
    uint32_t nEstimableSlopes = 0;
    uint32_t nEffectsInModel = 0;
    double concordant = 0.0;
    double discordant = 0.0;
    // The fit statistics of the saved model, so that OUTEST= and the final report do not
    // describe the rejected refit.
    double neg2LogL = 0.0;
    double finalNeg2LogL = 0.0;
    double lrChiSq = 0.0;
    double globalScore = 0.0;
};

// The notes of a removal, written by the backward step and by the confirmation of a pending
// one: one effect removed, or a group.
constexpr int32_t MSG_REMOVED = 705;
constexpr int32_t MSG_GROUP_REMOVED = 605;

// Transient status marks of the steps.
constexpr char MARK_NO_PIVOT = '*';
constexpr char MARK_GROUP = 'X';
constexpr char MARK_PENDING = '9';
// Added once to the last entered or removed index when several effects changed together.
constexpr int32_t GROUP_OFFSET = 10000;

// One forward-selection step; 0 when an effect entered and the model should be refitted.
int32_t logifw(LogiControl* ctl, int32_t mode);
// Backward elimination and stepwise selection; the last refit's code.
int32_t backward(LogiControl* ctl);
int32_t stepwise(LogiControl* ctl);
// Best-subset score selection.
int32_t logirsm(LogiControl* ctl);
// The summary table of a selection.
void modelsummary(LogiControl* ctl);

// One backward step: 0 the model changed, 1 nothing meets SLSTAY, 2 nothing can be removed,
// 3 a FAST step removed exactly what the steps just before had entered.
int32_t logibw(LogiControl* ctl);

// Under FAST: the in-model effect whose removal from the swept covariance matrix W (bordered
// by the estimates) is least significant; -1 when none qualifies.
int32_t FindMaxEffect(LogiControl* ctl, const double* W, double* scratch, const double* tolerances,
                      double* chiSq, double* df, double* p);

// Helpers shared by the steps.
int32_t selectionEffects(const LogiControl* ctl);
const EffectContainment* effectContains(const LogiControl* ctl, int32_t e);     // effects e contains
const EffectContainment* effectContainedBy(const LogiControl* ctl, int32_t e);  // effects containing e
bool selectionPrinting(const LogiControl* ctl);
void selectionNote(LogiControl* ctl, int32_t level, int32_t message, HostArgs args = {});
// Ends the current step group and opens "Step<step>" (step 0: "Step0").
void openStepGroup(LogiControl* ctl, uint32_t step);
// Sets the ParmStatus bytes of effect e's columns.
void setEffectParms(LogiControl* ctl, int32_t e, char status);
// Appends a StepRecord for the current step number.
StepRecord* appendStep(LogiControl* ctl, int32_t effect, int32_t df, bool entry, double chiSq,
                       double pValue);
// The effect's name ("" when it has none).
const char* effectName(const LogiControl* ctl, int32_t e);
// The effect's name, blank-padded, in LogiControl.textBuffer.
void effectNameToBuffer(LogiControl* ctl, int32_t e);
// Starts a selection's bookkeeping for the BY group (step 0).
void resetSteps(LogiControl* ctl);
// Step 0 of a forward or backward selection: starts the bookkeeping and, when printing, opens
// Step0 with the starting model: the INCLUDE= effects, then the rest of the START= model (or a
// note that INCLUDE= is the whole start). A forward start without effects says so instead.
// Returns 0.
int32_t selectionStepZero(LogiControl* ctl, bool forward);
