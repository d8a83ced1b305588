// Definitions of the tables that show parameters: ParameterEstimates, OddsRatios, the
// confidence limits of parameters (ClparmPL, CLparmWald) and of odds ratios (CloddsPL,
// CLoddsWald, OddsEst). Their widths depend on the BY group's levels, so they are defined
// anew for every group; the handles always name the latest definition.
#include <algorithm>
#include <cstring>
#include <string>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "report/tables.h"

namespace {

enum EstimateMessage : int32_t {
    MSG_PARAMETER_ESTIMATES = 55, MSG_DF = 81, MSG_ESTIMATE = 82, MSG_STDERR = 83,
    MSG_WALD_CHISQ = 84, MSG_PROB_CHISQ = 85, MSG_LABEL = 86, MSG_VARIABLE = 87,
    MSG_STANDARDIZED = 90, MSG_ODDS_RATIO = 321, MSG_ODDS_ESTIMATES = 328,
    MSG_CLODDS_PL = 424, MSG_CLODDS_WALD = 425, MSG_CLPARM_PL = 426, MSG_CLPARM_WALD = 427,
    MSG_UNIT = 428, MSG_PARM_LOWER_PL = 471, MSG_PARM_UPPER_PL = 472, MSG_PARM_LOWER_WALD = 473,
    MSG_PARM_UPPER_WALD = 474, MSG_ODDS_LOWER_PL = 475, MSG_ODDS_UPPER_PL = 476,
    MSG_ODDS_LOWER_WALD = 477, MSG_ODDS_UPPER_WALD = 478, MSG_ODDS_RATIOS = 479,
    MSG_EXP_ESTIMATE = 638,
    // Our own: the Wald limits of OddsRatios with the confidence level as their argument.
    MSG_ODDS_LOWER = 960, MSG_ODDS_UPPER = 961,
};

constexpr int32_t TEXT_BUFFER = 256;

// Cell i of the row buffer, or null when there is none.
double* rowCell(RowBuffer* rb, int i) { return rb && rb->values ? rb->values + i : nullptr; }

// The group's levelized model, or the parse-time model before the group has one.
LevModel* currentModel(LogiControl* ctl) {
    return ctl->design.model ? ctl->design.model : ctl->parseModels;
}

// The display width of a CLASS variable's level texts, or 0 before the widths are known.
int32_t levelWidth(const LogiControl* ctl, int32_t classVar) {
    return ctl->classLevelWidths ? ctl->classLevelWidths[classVar] : 0;
}


// An effect with odds ratios: exactly one CLASS variable and no continuous one, or exactly one
// continuous variable and no CLASS variable.
bool mainEffect(const LevEffect& e) {
    return (e.nCont == 0 && e.nClass == 1) || (e.nCont == 1 && e.nClass == 0);
}

// The name and class-value columns shared by ParameterEstimates and the parameter limits.
void addNameColumns(void* t, EstimateTableBlock* b, const char* nameColumn, const TextHandle* label) {
    addColumn(t, COL_TEXT, nameColumn, label, b->nameWidth, b->rowText);
    for (int32_t j = 0; j < b->nClassColumns; j++) {
        std::string name = "ClassVal" + std::to_string(j);
        addColumn(t, COL_TEXT, name.c_str(), literalText(" "), b->classWidths[j],
                  b->rowText ? b->rowText + b->nameWidth + 16 * j : nullptr, "GenericClassValue");
    }
}

}  // namespace

// ParameterEstimates: the widths of its name and class-value columns from the group's model.
void EstimateTable(LogiControl* ctl, EstimateTableBlock* b) {
    LevModel* m = currentModel(ctl);
    uint32_t k = std::max(ctl->responseLevels > 0 ? ctl->responseLevels - 1 : 0u, ctl->nIntercepts);
    b->nameWidth = k < 2 ? 9 : k < 10 ? 10 : k < 100 ? 11 : k < 1000 ? 12 : 13;
    b->nClassColumns = 0;
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        const LevEffect& f = m->effects[e];
        if (f.name) b->nameWidth = std::max(b->nameWidth, static_cast<int32_t>(std::strlen(f.name)));
        b->nClassColumns = std::max(b->nClassColumns, f.nClass);
    }
    b->classWidths = b->nClassColumns > 0
        ? levNew<int32_t>(v_global_gcb_anchor->parsePool, static_cast<size_t>(b->nClassColumns))
        : nullptr;
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        const LevEffect& f = m->effects[e];
        for (int32_t j = 0; j < f.nCrossed; j++)
            b->classWidths[j] = std::max(b->classWidths[j], levelWidth(ctl, f.crossed[j]));
        for (int32_t j = 0; j < f.nNested; j++) {
            int32_t& w = b->classWidths[f.nCrossed + j];
            w = std::max(w, widestLevelText(&m->classVars[f.nested[j]]));
        }
    }
    size_t textBytes = static_cast<size_t>(b->nameWidth) + 16u * static_cast<size_t>(b->nClassColumns);
    b->rowText = textBytes > 0 ? levNew<char>(v_global_gcb_anchor->parsePool, textBytes) : nullptr;

    void* t = createDataObject(ctl->outputManager, "ParameterEstimates", msgText(MSG_PARAMETER_ESTIMATES));
    RowBuffer* rb = ctl->rowBuffer;
    addNameColumns(t, b, "Variable", msgText(MSG_VARIABLE));
    addColumn(t, COL_DOUBLE, "DF", msgText(MSG_DF), 0, rowCell(rb, 5));
    addColumn(t, COL_DOUBLE, "Estimate", msgText(MSG_ESTIMATE), 0, rowCell(rb, 0));
    addColumn(t, COL_DOUBLE, "StdErr", msgText(MSG_STDERR), 0, rowCell(rb, 1));
    addColumn(t, COL_DOUBLE, "WaldChiSq", msgText(MSG_WALD_CHISQ), 0, rowCell(rb, 2));
    addColumn(t, COL_DOUBLE, "ProbChiSq", msgText(MSG_PROB_CHISQ), 0, rowCell(rb, 3));
    if (ctl->stb) addColumn(t, COL_DOUBLE, "StandardizedEst", msgText(MSG_STANDARDIZED), 0, rowCell(rb, 4));
    if (ctl->expb && ctl->link == LINK_LOGIT)
        addColumn(t, COL_DOUBLE, "ExpEst", msgText(MSG_EXP_ESTIMATE), 0, &ctl->oddsRow[0]);
    if (ctl->parmLabel)
        addColumn(t, COL_TEXT, "Label", msgText(MSG_LABEL),
                  std::min<int32_t>(static_cast<int32_t>(ctl->maxParmLabelLen), TEXT_BUFFER), ctl->textBuffer);
    b->estimatesTable = endDefinition(t);
}

// OddsRatios: the Effect column holds the effect name and two level texts.
void OddsRatioTable(LogiControl* ctl, EstimateTableBlock* b) {
    LevModel* m = currentModel(ctl);
    int32_t longestLevel = 0;
    b->effectWidth = 0;
    for (int32_t e = 0; m && e < m->nEffects; e++) {
        const LevEffect& f = m->effects[e];
        if (!mainEffect(f)) continue;
        if (f.name) b->effectWidth = std::max(b->effectWidth, static_cast<int32_t>(std::strlen(f.name)));
        if (f.nClass == 1) longestLevel = std::max(longestLevel, levelWidth(ctl, f.classVars[0]));
    }
    b->oddsEffectWidth = b->effectWidth + (longestLevel > 0 ? 2 * longestLevel + 5 : 0);
    b->effectText = b->oddsEffectWidth <= TEXT_BUFFER
        ? ctl->textBuffer
        : static_cast<char*>(requestAlloc(ctl, static_cast<size_t>(b->oddsEffectWidth)));

    // The limits' headers carry the confidence level of the model's ALPHA=.
    double alpha = ctl->modelAlpha > 0 ? ctl->modelAlpha : 0.05;
    void* t = createDataObject(ctl->outputManager, "OddsRatios", msgText(MSG_ODDS_RATIOS));
    addColumn(t, COL_TEXT, "Effect", literalText("Effect"), b->oddsEffectWidth, b->effectText);
    addColumn(t, COL_DOUBLE, "OddsRatioEst", literalText("Odds Ratio Estimate"), 0, &ctl->oddsRow[0]);
    addColumn(t, COL_DOUBLE, "LowerCL", msgPercent(MSG_ODDS_LOWER, alpha), 0, &ctl->oddsRow[1]);
    addColumn(t, COL_DOUBLE, "UpperCL", msgPercent(MSG_ODDS_UPPER, alpha), 0, &ctl->oddsRow[2]);
    b->oddsTable = endDefinition(t);
}

void logipr1(LogiControl* ctl) {
    EstimateTable(ctl, &ctl->estimateBlock);
    if (ctl->link == LINK_LOGIT) OddsRatioTable(ctl, &ctl->estimateBlock);
    ctl->estimateBlock.oddsIndex = nullptr;
}

// The confidence limits of the parameters, profile-likelihood or Wald.
void* DefineParmLimits(LogiControl* ctl, int32_t profile, double alpha, RowBuffer* rb) {
    EstimateTableBlock* b = &ctl->estimateBlock;
    void* t = createDataObject(ctl->outputManager, profile ? "ClparmPL" : "CLparmWald",
                               msgPercent(profile ? MSG_CLPARM_PL : MSG_CLPARM_WALD, alpha));
    addNameColumns(t, b, "Parameter", nullptr);
    addColumn(t, COL_DOUBLE, "Estimate", msgText(MSG_ESTIMATE), 0, rowCell(rb, 0));
    addColumn(t, COL_DOUBLE, "LowerCL", msgPercent(profile ? MSG_PARM_LOWER_PL : MSG_PARM_LOWER_WALD, alpha), 0,
              rowCell(rb, 5));
    addColumn(t, COL_DOUBLE, "UpperCL", msgPercent(profile ? MSG_PARM_UPPER_PL : MSG_PARM_UPPER_WALD, alpha), 0,
              rowCell(rb, 6));
    return endDefinition(t);
}

// The odds ratios per UNITS unit: estimates only, or with profile-likelihood or Wald limits.
void* DefineOddsLimits(LogiControl* ctl, int32_t profile, int32_t estimatesOnly, double alpha, RowBuffer* rb) {
    EstimateTableBlock* b = &ctl->estimateBlock;
    const char* name = estimatesOnly ? "OddsEst" : profile ? "CloddsPL" : "CLoddsWald";
    int32_t title = estimatesOnly ? MSG_ODDS_ESTIMATES : profile ? MSG_CLODDS_PL : MSG_CLODDS_WALD;
    void* t = createDataObject(ctl->outputManager, name, msgPercent(title, alpha));
    addColumn(t, COL_TEXT, "Effect", nullptr, estimatesOnly ? b->effectWidth : b->oddsEffectWidth, b->effectText);
    addColumn(t, COL_DOUBLE, "Unit", msgText(MSG_UNIT), 0, rowCell(rb, 0));
    addColumn(t, COL_DOUBLE, "OddsRatioEst", msgText(MSG_ODDS_RATIO), 0, rowCell(rb, 1));
    if (!estimatesOnly) {
        addColumn(t, COL_DOUBLE, "LowerCL", msgPercent(profile ? MSG_ODDS_LOWER_PL : MSG_ODDS_LOWER_WALD, alpha), 0,
                  rowCell(rb, 2));
        addColumn(t, COL_DOUBLE, "UpperCL", msgPercent(profile ? MSG_ODDS_UPPER_PL : MSG_ODDS_UPPER_WALD, alpha), 0,
                  rowCell(rb, 3));
    }
    return endDefinition(t);
}

// The parameter limits that the request asks for: profile likelihood, then Wald.
void logip10(LogiControl* ctl) {
    ClRequest* cl = ctl->clRequest;
    if (!cl) return;
    if (cl->parmProfile) cl->limitTables[0] = DefineParmLimits(ctl, 1, cl->alpha, ctl->rowBuffer);
    if (cl->parmWald) cl->limitTables[1] = DefineParmLimits(ctl, 0, cl->alpha, ctl->rowBuffer);
}

// The odds-ratio limits that the request asks for, or the odds-ratio estimates alone when the
// request was made for a UNITS statement without limits.
void logip11(LogiControl* ctl) {
    ClRequest* cl = ctl->clRequest;
    if (!cl) return;
    if (cl->unitsOnly) {
        cl->limitTables[2] = DefineOddsLimits(ctl, 0, 1, cl->alpha, ctl->rowBuffer);
        return;
    }
    if (cl->oddsProfile) cl->limitTables[2] = DefineOddsLimits(ctl, 1, 0, cl->alpha, ctl->rowBuffer);
    if (cl->oddsWald) cl->limitTables[3] = DefineOddsLimits(ctl, 0, 0, cl->alpha, ctl->rowBuffer);
}
