// The description of a BY group's data: Model Information, Response Profile, the notes on
// skipped observations, the modelled-level message, Class Level Information, the simple
// statistics and the class-level frequency and weight tables.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/logicontrol.h"
#include "core/reportout.h"
#include "core/requests.h"
#include "core/tabledef.h"
#include "design/levmodel.h"
#include "frame/frame.h"
#include "frame/grammar.h"
#include "frame/parse.h"
#include "host/helpers.h"
#include "numerics/numerics.h"
#include "report/tables.h"

namespace {

// How the likelihood weights of the group were formed (LogiControl.weightKind).
enum WeightKind : uint32_t {
    WEIGHT_KIND_NONE = 0,
    WEIGHT_KIND_WEIGHT = 1,          // a WEIGHT variable
    WEIGHT_KIND_WILLIAMS = 2,        // Williams' weights 1 / (1 + phi (trials - 1))
    WEIGHT_KIND_BOTH = 3,            // a WEIGHT variable divided by Williams' divisor
};

enum DescriptionMessage : int32_t {
    MSG_DATA_SET = 13, MSG_RESPONSE = 14, MSG_LEVELS = 15, MSG_OBSERVATIONS = 16,
    MSG_FREQ_VAR = 17, MSG_SUM_WEIGHTS = 18, MSG_NORMALIZED = 20, MSG_SELECTION_BASE = 171,
    MSG_EVENT = 176, MSG_NONEVENT = 177, MSG_EVENTS_VAR = 178, MSG_TRIALS_VAR = 179,
    MSG_SUM_FREQ = 195, MSG_LINK_BASE = 196, MSG_OFFSET_VAR = 244, MSG_SIMPLE_NONEVENT = 335,
    MSG_SIMPLE_EVENT = 336, MSG_SIMPLE_TOTAL = 337, MSG_WEIGHT_VAR = 338, MSG_MODEL = 383,
    MSG_FISHER = 396, MSG_NEWTON = 397, MSG_TECHNIQUE = 399, MSG_MODELED_NUMBER_PAIR = 621,
    MSG_MODELED_PAIR = 622, MSG_MODELED_NUMBER = 623, MSG_MODELED = 624,
    MSG_SKIP_DESIGN = 661, MSG_SKIP_DESIGN_OFFSET = 662, MSG_SKIPS_DESIGN = 663,
    MSG_SKIPS_DESIGN_OFFSET = 664, MSG_SKIP_WEIGHT = 665, MSG_SKIPS_WEIGHT = 667,
    MSG_SKIP_TRIALS = 669, MSG_SKIPS_TRIALS = 671,
};

constexpr int32_t NOTE_LEVEL = 1;
constexpr int32_t SELECTION_NOTE_LEVEL = 2;
constexpr int32_t MIN_LEVEL_WIDTH = 8;
constexpr double SD_TOLERANCE = 1e-12;

// True when tables are printed: NOPRINT is off and there is an output manager.
bool printing(const LogiControl* ctl) { return !ctl->noPrint && ctl->outputManager; }

// The group's levelized model, or the parse-time model before the group has one.
LevModel* groupModel(LogiControl* ctl) {
    return ctl->design.model ? ctl->design.model : ctl->parseModels;
}


// Copies a text into a blank-filled cell.
void putText(char* cell, int32_t cellLength, const char* text, int32_t length) {
    wzstmov(text, length, cell, cellLength);
}

// The text of a catalogue message into a blank-filled cell.
void putMessage(char* cell, int32_t cellLength, int32_t number, HostArgs args = {}) {
    char buf[256];
    int32_t n = xpmstr(buf, sizeof buf, PROC_MSG_SET, number, args);
    putText(cell, cellLength, buf, n > 0 ? n : 0);
}

// Formats a number with a printf format into a blank-filled cell.
void putNumber(char* cell, int32_t cellLength, const char* format, double x) {
    char buf[64];
    int n = std::snprintf(buf, sizeof buf, format, x);
    putText(cell, cellLength, buf, std::clamp(n, 0, static_cast<int>(sizeof buf) - 1));
}

// The number of levels of the group's response (2 for events/trials).
int32_t groupLevels(const LogiControl* ctl) {
    if (ctl->eventsTrials) return 2;
    return ctl->responseVar ? ctl->responseVar->nLevels : 0;
}

// True when the response is a numeric variable without a format.
bool responseWithoutFormat(const LogiControl* ctl) {
    return numericWithoutFormat(ctl->responseVar ? ctl->responseVar->var : nullptr);
}

// The widest trimmed level text of the response, at least 8.
int32_t responseLevelWidth(const LogiControl* ctl) {
    return std::min(std::max(MIN_LEVEL_WIDTH, widestLevelText(ctl->responseVar)), LEV_TEXT);
}

// Level i's text into a cell: right-justified within the response-level width when the
// response is numeric without a format, else as it stands.
void putLevelText(const LogiControl* ctl, int32_t level, char* cell, int32_t cellLength) {
    const char* text = ctl->responseVar->levelTexts + static_cast<size_t>(level) * LEV_TEXT;
    int32_t n = trimmedLength(text, LEV_TEXT);
    vzBL(cell, cellLength);
    int32_t at = 0;
    if (responseWithoutFormat(ctl)) at = std::max(0, std::min(responseLevelWidth(ctl), cellLength) - n);
    std::memcpy(cell + at, text, static_cast<size_t>(std::min(n, cellLength - at)));
}

// The new index of an old response level, -1 when it was dropped.
int32_t mappedLevel(const LogiControl* ctl, int32_t old) {
    return ctl->levelMap ? ctl->levelMap[old] : old;
}

// The group's frequency and weight totals over all response levels.
double totalFrequency(const LogiControl* ctl) {
    return ctl->levelFreq ? ctl->levelFreq[groupLevels(ctl)] : ctl->totalFreq;
}
double totalWeight(const LogiControl* ctl) {
    return ctl->levelWeight ? ctl->levelWeight[groupLevels(ctl)] : 0.0;
}

// One Model Information row: the description message, a value, and optionally a label.
void infoRow(LogiControl* ctl, void* inst, int32_t description) {
    putMessage(ctl->nameText, sizeof ctl->nameText, description);
    emitReportRow(inst);
    vzBL(ctl->textBuffer, sizeof ctl->textBuffer);
    vzBL(ctl->varLabelText, sizeof ctl->varLabelText);
}

// A Model Information row whose value is a variable's name and label; none when there is no variable.
void infoVariable(LogiControl* ctl, void* inst, int32_t description, const VarDesc* v) {
    if (!v) return;
    putText(ctl->textBuffer, sizeof ctl->textBuffer, v->name, varNameLength(v));
    putText(ctl->varLabelText, sizeof ctl->varLabelText, v->label, varLabelLength(v));
    infoRow(ctl, inst, description);
}

// A Model Information row whose value is a number.
void infoNumber(LogiControl* ctl, void* inst, int32_t description, double x) {
    // Counts and sums keep every digit that a double can show.
    putNumber(ctl->textBuffer, sizeof ctl->textBuffer, "%.12g", x);
    infoRow(ctl, inst, description);
}

}  // namespace

// Model Information: the data set, the response side, the counts, the weights, link and
// technique.
static void PrintModelInfo(LogiControl* ctl) {
    if (!printing(ctl)) return;
    void* inst = openReportInstance(ctl, ctl->modelInfoTable, "Plov.Logistic.ModelInfo",
                                    {templateInt("valwidth", ctl->modelInfoValueWidth),
                                     templateInt("valwidth_max", ctl->modelInfoValueWidthMax),
                                     templateInt("labwidth", ctl->modelInfoLabelWidth),
                                     templateInt("labwidth_max", ctl->modelInfoLabelWidthMax)});
    if (!inst) return;
    vzBL(ctl->textBuffer, sizeof ctl->textBuffer);
    vzBL(ctl->varLabelText, sizeof ctl->varLabelText);
    putText(ctl->textBuffer, sizeof ctl->textBuffer, ctl->dataSetName, std::max<int32_t>(ctl->dataSetNameLength, 0));
    infoRow(ctl, inst, MSG_DATA_SET);
    if (ctl->eventsTrials) {
        infoVariable(ctl, inst, MSG_EVENTS_VAR, eventsVarDesc(ctl));
        infoVariable(ctl, inst, MSG_TRIALS_VAR, trialsVarDesc(ctl));
    } else {
        infoVariable(ctl, inst, MSG_RESPONSE, ctl->responseVar ? ctl->responseVar->var : nullptr);
        putNumber(ctl->textBuffer, sizeof ctl->textBuffer, "%.0f", groupLevels(ctl));
        infoRow(ctl, inst, MSG_LEVELS);
    }
    infoNumber(ctl, inst, MSG_OBSERVATIONS, ctl->eventsTrials ? ctl->observationsUsed : ctl->nRecords);
    infoVariable(ctl, inst, MSG_OFFSET_VAR, offsetVarDesc(ctl));
    if (ctl->design.freqVar) {
        infoVariable(ctl, inst, MSG_FREQ_VAR, ctl->design.freqVar->var);
        infoNumber(ctl, inst, MSG_SUM_FREQ, totalFrequency(ctl));
    }
    if (ctl->weightKind != WEIGHT_KIND_NONE) {
        const VarDesc* w = ctl->design.weightVar ? ctl->design.weightVar->var : nullptr;
        const VarDesc* t = trialsVarDesc(ctl);
        char buf[256];
        int n = 0;
        if (ctl->weightKind == WEIGHT_KIND_WEIGHT) {
            infoVariable(ctl, inst, MSG_WEIGHT_VAR, w);
        } else {
            if (ctl->weightKind == WEIGHT_KIND_WILLIAMS)
                n = std::snprintf(buf, sizeof buf, "1 / ( 1 + %8g * (%.*s - 1) )", ctl->williamsPhi,
                                  varNameLength(t), t ? t->name : "");
            else
                n = std::snprintf(buf, sizeof buf, "%.*s / ( 1 + %8g * (%.*s - 1) )", varNameLength(w),
                                  w ? w->name : "", ctl->williamsPhi, varNameLength(t), t ? t->name : "");
            putText(ctl->textBuffer, sizeof ctl->textBuffer, buf, std::clamp(n, 0, 255));
            infoRow(ctl, inst, MSG_WEIGHT_VAR);
        }
        double sum = ctl->weightKind == WEIGHT_KIND_WEIGHT
                         ? (ctl->normalize ? totalFrequency(ctl) : totalWeight(ctl))
                         : totalWeight(ctl) * ctl->weightFactor;
        infoNumber(ctl, inst, MSG_SUM_WEIGHTS, sum);
    }
    putMessage(ctl->textBuffer, sizeof ctl->textBuffer, MSG_LINK_BASE + static_cast<int32_t>(std::min(ctl->link, 2u)));
    infoRow(ctl, inst, MSG_MODEL);
    putMessage(ctl->textBuffer, sizeof ctl->textBuffer, ctl->newton ? MSG_NEWTON : MSG_FISHER);
    infoRow(ctl, inst, MSG_TECHNIQUE);
    closeReportInstance(ctl, inst);
}

// Response Profile: per response level its ordered value, text, count and weight.
static void PrintResponseProfile(LogiControl* ctl) {
    if (!printing(ctl) || !ctl->levelFreq) return;
    int32_t levels = groupLevels(ctl);
    void* inst;
    if (ctl->weightKind != WEIGHT_KIND_NONE && ctl->levelWeight) {
        double largest = 0;
        for (int32_t i = 0; i < levels; i++) largest = std::max(largest, ctl->levelWeight[i]);
        inst = openReportInstance(ctl, ctl->responseProfileTable, "Plov.Logistic.ResponseProfile",
                                  {templateInt("ndec", zpfmt(largest, 10))});
    } else {
        inst = openReportInstance(ctl, ctl->responseProfileTable, "Plov.Logistic.ResponseProfile");
    }
    for (int32_t i = 0; inst && i < levels; i++) {
        ctl->profileOrderedValue = i + 1;
        if (ctl->eventsTrials) putMessage(ctl->profileOutcome, sizeof ctl->profileOutcome, i == 0 ? MSG_EVENT : MSG_NONEVENT);
        else putLevelText(ctl, i, ctl->profileOutcome, sizeof ctl->profileOutcome);
        ctl->profileCount = ctl->levelFreq[i];
        ctl->profileWeight = ctl->levelWeight ? ctl->levelWeight[i] : hostMissing();
        emitReportRow(inst);
    }
    closeReportInstance(ctl, inst);
}

// The notes on skipped observations, NORMALIZE and the selection method.
static void PrintSkipNotes(LogiControl* ctl) {
    if (!printing(ctl)) return;
    struct Skip {
        double count;
        int32_t one, more;
    };
    const Skip skips[3] = {
        {ctl->skipDesign, ctl->hasOffset ? MSG_SKIP_DESIGN_OFFSET : MSG_SKIP_DESIGN,
         ctl->hasOffset ? MSG_SKIPS_DESIGN_OFFSET : MSG_SKIPS_DESIGN},
        {ctl->skipWeight, MSG_SKIP_WEIGHT, MSG_SKIPS_WEIGHT},
        {ctl->skipEventsTrials, MSG_SKIP_TRIALS, MSG_SKIPS_TRIALS},
    };
    for (const Skip& s : skips) {
        if (!(s.count > 0)) continue;
        addReportNote(ctl, NOTE_LEVEL,
                       ruxmsgs(0, s.count == 1 ? s.one : s.more, {hostDouble(s.count)}));
    }
    if (ctl->normalize) addReportNote(ctl, NOTE_LEVEL, msgText(MSG_NORMALIZED));
    if (!ctl->noFit && ctl->modelBuilding && ctl->selection >= SEL_FORWARD && ctl->selection <= SEL_STEPWISE)
        addReportNote(ctl, SELECTION_NOTE_LEVEL,
                       msgText(MSG_SELECTION_BASE + static_cast<int32_t>(ctl->selection)));
}

// The log message that names the response level whose probability a binary model describes.
void ModeledLevelMessage(LogiControl* ctl) {
    const LevVar* r = ctl->responseVar;
    if (ctl->eventsTrials || !r || !r->var || r->nLevels < 1 || !r->levelTexts) return;
    const VarDesc* v = r->var;
    HostArg name = hostText(v->name, varNameLength(v));
    auto level = [&](int32_t i) {
        const char* t = r->levelTexts + static_cast<size_t>(i) * LEV_TEXT;
        return hostText(t, trimmedLength(t, LEV_TEXT));
    };
    // The response is also a CLASS variable when it stands among the CLASS statement's variables.
    const ModuleBlock* mb = moduleBlock();
    bool inClass = mb && mb->parseRoot &&
                   ctl->responseIndex < static_cast<uint32_t>(std::max(0, optionListCount(mb->parseRoot, SLOT_CLASS)));
    bool plain = responseWithoutFormat(ctl);
    if (ctl->descending || inClass || r->nLevels < 2)
        xpmlog(PROC_MSG_SET, plain ? MSG_MODELED_NUMBER : MSG_MODELED, {name, level(0)});
    else
        xpmlog(PROC_MSG_SET, plain ? MSG_MODELED_NUMBER_PAIR : MSG_MODELED_PAIR, {name, level(0), name, level(1)});
}

// Class Level Information: per listed CLASS variable one row per level with its design values.
void PrintClassInfo(LogiControl* ctl) {
    ClassInfoBlock* b = ctl->classInfo;
    LevModel* m = groupModel(ctl);
    if (!printing(ctl) || ctl->noDummyPrint || !b || !m) return;
    void* inst = openReportInstance(ctl, b->classLevelTable, "Plov.Logistic.ClassLevelInfo",
                                    {templateText("designfmt", b->designFormat)});
    const double blank = hostSpecial(SPECIAL_BLANK);
    for (int32_t c = 0; inst && c < m->nClass; c++) {
        if (!b->selection[c]) continue;
        const LevVar& v = m->classVars[c];
        for (int32_t lv = 0; lv < v.nLevels; lv++) {
            if (lv == 0) putText(ctl->nameText, sizeof ctl->nameText, v.var->name, varNameLength(v.var));
            else vzBL(ctl->nameText, sizeof ctl->nameText);
            putText(ctl->textBuffer, sizeof ctl->textBuffer, v.levelTexts + static_cast<size_t>(lv) * LEV_TEXT, LEV_TEXT);
            for (int32_t j = 0; j < b->designColumns; j++) {
                double x = blank;
                if (ctl->glmCoding) {
                    if (j < v.nLevels) x = j == lv ? 1.0 : 0.0;
                } else if (j < v.nLevels - 1 && v.coding) {
                    x = v.coding[static_cast<size_t>(lv) * static_cast<size_t>(v.nLevels - 1) + static_cast<size_t>(j)];
                }
                b->designValues[j] = x;
            }
            b->controlValue = lv == v.nLevels - 1 ? '1' : '0';
            emitReportRow(inst);
        }
    }
    b->controlValue = '0';
    closeReportInstance(ctl, inst);
}

namespace {

// Mean, standard deviation, minimum and maximum of one variable over a set of levels.
struct SimpleStats {
    double mean, sd, min, max;
};

// Mean, standard deviation, minimum and maximum from the centred sums (sum, sum of squares,
// minimum, maximum), for total weight w over n observations.
SimpleStats simpleStats(const LogiControl* ctl, const double sums[4], double centre, double w, double n) {
    const double f = ctl->weightFactor > 0 ? ctl->weightFactor : 1.0;
    SimpleStats s;
    s.mean = w > 0 ? sums[0] * f / w + centre : hostMissing();
    if (n <= 1.0 || !(w > 0)) {
        s.sd = hostMissing();
    } else {
        double css = sums[1] - sums[0] * (s.mean - centre);
        if (ctl->normalize) css *= f;
        css = std::fabs(css);
        s.sd = css <= SD_TOLERANCE * sums[1] ? 0.0 : std::sqrt(css / (n - 1.0));
    }
    s.min = sums[2] + centre;
    s.max = sums[3] + centre;
    return s;
}

// Puts the four statistics into the first four cells of the row buffer.
void putStats(LogiControl* ctl, const SimpleStats& s) {
    double* rb = ctl->rowBuffer->values;
    rb[0] = s.mean;
    rb[1] = s.sd;
    rb[2] = s.min;
    rb[3] = s.max;
}

}  // namespace

// The simple statistics of the continuous variables (and the offset) per response level and
// over all levels; the overall standard deviations replace the centres in the column statistics.
void logisim(LogiControl* ctl) {
    LevModel* m = groupModel(ctl);
    if (!m || !ctl->contLevelSums || !ctl->columnStats) return;
    const int32_t nVars = m->nCont + (ctl->hasOffset ? 1 : 0);
    const int32_t levels = groupLevels(ctl);
    const int32_t oldLevels = static_cast<int32_t>(ctl->levelsBeforeDrop) > 0 ? static_cast<int32_t>(ctl->levelsBeforeDrop) : levels;
    if (nVars == 0 || levels == 0) return;
    const bool show = printing(ctl) && ctl->simple && ctl->simpleStatsTable && ctl->rowBuffer;
    void* inst = show ? openReportInstance(ctl, ctl->simpleStatsTable, "Plov.Logistic.SimpleStatistics") : nullptr;
    for (int32_t v = 0; v < nVars; v++) {
        const double centre = ctl->columnStats[v];
        const VarDesc* desc = v < m->nCont ? m->contVars[v].var : offsetVarDesc(ctl);
        double total[4] = {0, 0, HUGE_VAL, -HUGE_VAL};
        bool first = true;
        SimpleStats level0{};
        for (int32_t r = 0; r < oldLevels; r++) {
            int32_t at = mappedLevel(ctl, r);
            if (at < 0 || at >= levels) continue;
            const double* sums = ctl->contLevelSums + (static_cast<size_t>(r) * static_cast<size_t>(nVars) + static_cast<size_t>(v)) * 4;
            total[0] += sums[0];
            total[1] += sums[1];
            total[2] = std::min(total[2], sums[2]);
            total[3] = std::max(total[3], sums[3]);
            SimpleStats s = simpleStats(ctl, sums, centre, ctl->levelWeight[at], ctl->levelFreq[at]);
            if (at == 0) level0 = s;
            if (!inst) continue;
            vzBL(ctl->nameText, sizeof ctl->nameText);
            vzBL(ctl->textBuffer, sizeof ctl->textBuffer);
            if (first && desc) {
                putText(ctl->nameText, sizeof ctl->nameText, desc->name, varNameLength(desc));
                putText(ctl->textBuffer, sizeof ctl->textBuffer, desc->label, varLabelLength(desc));
            }
            first = false;
            if (ctl->eventsTrials)
                putMessage(ctl->outcomeText, sizeof ctl->outcomeText, at == 0 ? MSG_SIMPLE_EVENT : MSG_SIMPLE_NONEVENT);
            else
                putLevelText(ctl, at, ctl->responseValueText, sizeof ctl->responseValueText);
            ctl->simpleControl = ' ';
            putStats(ctl, s);
            emitReportRow(inst);
        }
        SimpleStats all = levels > 1 ? simpleStats(ctl, total, centre, totalWeight(ctl), totalFrequency(ctl)) : level0;
        if (inst && levels > 1) {
            vzBL(ctl->nameText, sizeof ctl->nameText);
            vzBL(ctl->textBuffer, sizeof ctl->textBuffer);
            if (ctl->eventsTrials) putMessage(ctl->outcomeText, sizeof ctl->outcomeText, MSG_SIMPLE_TOTAL);
            else putMessage(ctl->responseValueText, sizeof ctl->responseValueText, MSG_SIMPLE_TOTAL);
            ctl->simpleControl = '-';
            putStats(ctl, all);
            emitReportRow(inst);
        }
        ctl->columnStats[v] = all.sd;
    }
    ctl->simpleControl = ' ';
    closeReportInstance(ctl, inst);
}

// One class-level table: frequencies (kind 1) or weights (kind 2) by response level.
void ClasSimple(LogiControl* ctl, int32_t kind) {
    ClassInfoBlock* b = ctl->classInfo;
    LevModel* m = groupModel(ctl);
    double* const* tables = kind == CLASS_SIMPLE_FREQ ? ctl->classFreq : ctl->classWeight;
    if (!printing(ctl) || !b || !m || !tables || !ctl->rowBuffer) return;
    logip18(ctl, kind);
    void* table = kind == CLASS_SIMPLE_FREQ ? b->frequencyTable : b->weightTable;
    const LevVar* r = ctl->responseVar;
    const std::string response = ctl->eventsTrials || !r || !r->var
        ? std::string("Outcome")
        : std::string(r->var->name, static_cast<size_t>(varNameLength(r->var)));
    void* inst = kind == CLASS_SIMPLE_FREQ
        ? openReportInstance(ctl, table, "Plov.Logistic.ClassLevelFreq", {templateText("Response", response.c_str())})
        : openReportInstance(ctl, table, "Plov.Logistic.ClassLevelWgt",
                             {templateText("Response", response.c_str()),
                              templateInt("ndec", zpfmt(totalFrequency(ctl), 8))});
    const int32_t levels = std::min<int32_t>(groupLevels(ctl), static_cast<int32_t>(ctl->rowBuffer->count) - 1);
    const int32_t oldLevels = static_cast<int32_t>(ctl->levelsBeforeDrop) > 0 ? static_cast<int32_t>(ctl->levelsBeforeDrop) : levels;
    double* rb = ctl->rowBuffer->values;
    for (int32_t c = 0; inst && c < m->nClass; c++) {
        if (!b->selection[c] || !tables[c]) continue;
        const LevVar& v = m->classVars[c];
        for (int32_t lv = 0; lv < v.nLevels; lv++) {
            if (lv == 0) putText(ctl->nameText, sizeof ctl->nameText, v.var->name, varNameLength(v.var));
            else vzBL(ctl->nameText, sizeof ctl->nameText);
            putText(ctl->textBuffer, sizeof ctl->textBuffer, v.levelTexts + static_cast<size_t>(lv) * LEV_TEXT, LEV_TEXT);
            const double* row = tables[c] + static_cast<size_t>(lv) * static_cast<size_t>(oldLevels + 1);
            for (int32_t old = 0; old < oldLevels; old++) {
                int32_t at = mappedLevel(ctl, old);
                if (at >= 0 && at < levels) rb[at] = row[old];
            }
            rb[levels] = row[oldLevels];
            b->controlValue = lv == v.nLevels - 1 ? '1' : '0';
            emitReportRow(inst);
        }
    }
    b->controlValue = '0';
    closeReportInstance(ctl, inst);
}

void logisim2(LogiControl* ctl) {
    if (!ctl->simple || !printing(ctl) || !ctl->classInfo) return;
    ClasSimple(ctl, CLASS_SIMPLE_FREQ);
    if (ctl->design.weightVar) ClasSimple(ctl, CLASS_SIMPLE_WEIGHT);
}

// Model Information, Response Profile and the notes, when printing.
void PrintDataDescription(LogiControl* ctl) {
    if (!printing(ctl)) return;
    PrintModelInfo(ctl);
    PrintResponseProfile(ctl);
    PrintSkipNotes(ctl);
}
