// The run's parameter-name and label tables, built from the levelized model's design columns.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/logicontrol.h"
#include "design/levalloc.h"
#include "design/levmodel.h"
#include "design/levnames.h"
#include "frame/frame.h"
#include "host/helpers.h"

// The parameter-name and label tables: the intercepts, then the design columns.
int32_t logimn(LogiControl* ctl, uint32_t* maxLabelLength, uint32_t* maxVarLabelLength) {
    LevModel* m = ctl->design.model;
    uint32_t levels = ctl->responseLevels;
    // One intercept fewer than the response levels: 3 levels give k = 2. With 0 or 1 level the
    // subtraction is skipped, so k is 0 or 1 and never drops below zero.
    int32_t k = levels < 2 ? static_cast<int32_t>(levels) : static_cast<int32_t>(levels) - 1;
    int32_t p = m->nColumns;
    size_t total = static_cast<size_t>(k) + static_cast<size_t>(p);
    // One block holds both tables: names fill the first total entries and labels the next total,
    // so the two pointers must not be released separately.
    NameEntry* entries = levNew<NameEntry>(ctl->poolA, 2 * total);
    ctl->parmNames = entries;
    ctl->parmLabels = entries + total;
    // Decimal digits of the largest intercept number: k = 12 has a logarithm of about 1.08, which
    // truncates to 1 and gives 2 digits. The guard avoids taking the logarithm of 0.
    int32_t digits = k > 0 ? static_cast<int32_t>(std::log10(static_cast<double>(k))) + 1 : 1;
    // "Intercept" + number + NUL, and "Intercept " + number + NUL, per intercept.
    size_t nameRoom = static_cast<size_t>(digits) + 10, labelRoom = static_cast<size_t>(digits) + 11;
    char* texts = levNew<char>(ctl->poolA, (nameRoom + labelRoom) * static_cast<size_t>(k > 0 ? k : 1));
    for (int32_t i = 0; i < k; i++) {
        char* name = texts + static_cast<size_t>(i) * (nameRoom + labelRoom);
        char* label = name + nameRoom;
        // The first name carries no number even when there are several intercepts, so k = 2 gives
        // the names Intercept and Intercept2 but the labels Intercept 1 and Intercept 2.
        if (i == 0) std::snprintf(name, nameRoom, "Intercept");
        else std::snprintf(name, nameRoom, "Intercept%d", static_cast<int>(i + 1));
        if (k == 1) std::snprintf(label, labelRoom, "Intercept");
        else std::snprintf(label, labelRoom, "Intercept %d", static_cast<int>(i + 1));
        ctl->parmNames[i] = NameEntry{0, static_cast<int16_t>(std::strlen(name)), name};
        ctl->parmLabels[i] = NameEntry{0, static_cast<int16_t>(std::strlen(label)), label};
    }
    for (int32_t j = 0; j < p; j++) {
        // The entries point at the model's own strings instead of copying them, so the model's
        // column texts must outlive both tables. A missing table yields empty texts of length 0.
        const char* name = m->columnNames ? m->columnNames[j] : "";
        const char* label = m->columnLabels ? m->columnLabels[j] : "";
        ctl->parmNames[k + j] = NameEntry{0, static_cast<int16_t>(std::strlen(name)), name};
        ctl->parmLabels[k + j] = NameEntry{0, static_cast<int16_t>(std::strlen(label)), label};
    }
    uint32_t longestName = 0, longestLabel = 0, longestVarLabel = 0;
    for (size_t i = 0; i < total; i++) {
        if (static_cast<uint32_t>(ctl->parmNames[i].length) > longestName) longestName = static_cast<uint32_t>(ctl->parmNames[i].length);
        if (static_cast<uint32_t>(ctl->parmLabels[i].length) > longestLabel) longestLabel = static_cast<uint32_t>(ctl->parmLabels[i].length);
    }
    // A CLASS variable's label counts towards the width when at least one effect contains the
    // variable. Lengths are taken after wzstrip, unlike the parameter texts above, which use
    // strlen.
    for (int32_t i = 0; i < m->nClass; i++) {
        bool used = false;
        for (int32_t e = 0; e < m->nEffects && !used; e++) {
            for (int32_t q = 0; q < m->effects[e].nClass; q++) used = used || m->effects[e].classVars[q] == i;
        }
        uint32_t n = static_cast<uint32_t>(wzstrip(m->classVars[i].var->label, m->classVars[i].var->labelLength));
        if (used && n > longestVarLabel) longestVarLabel = n;
    }
    for (int32_t i = 0; i < m->nCont; i++) {
        uint32_t n = static_cast<uint32_t>(wzstrip(m->contVars[i].var->label, m->contVars[i].var->labelLength));
        if (n > longestVarLabel) longestVarLabel = n;
    }
    ctl->maxParmNameLen = longestName;
    if (maxLabelLength) *maxLabelLength = longestLabel;
    if (maxVarLabelLength) *maxVarLabelLength = longestVarLabel;
    return 0;
}
