// A small control block for the table tests: a model with the intercept, a continuous x
// (label "dose") and a CLASS variable group with the levels a and bb under effect coding, a
// binary numeric response y without a format (label "outcome", levels 0 and 1), on a real
// output manager created as the procedure's statement stage creates it.
#pragma once

#include <cstring>

#include "core/logicontrol.h"
#include "core/requests.h"
#include "design/levmodel.h"
#include "host/hostcalls.h"
#include "host/outobj.h"

// Builds a two-slope model and its control block entirely from member arrays, joined by raw
// pointers, so the tables can be defined without parsing or fitting anything. The constructor
// fills the variable descriptors and level texts first, then the model that points at them, then
// the control block that points at the model. The row buffer, one request and the output manager
// come last, since their calls take the control block or hang their result on it. Tests then
// change single fields of `ctl` before calling a table definer.
struct ReportFixture {
    LogiControl ctl{};
    LevModel model{};
    LevVar classVars[2]{};
    LevVar contVars[1]{};
    LevEffect effects[3]{};
    VarDesc groupDesc{}, yDesc{}, xDesc{};
    char groupLevels[2 * LEV_TEXT];
    char yLevels[2 * LEV_TEXT];
    // One coding value per level, in the order of `groupLevels`: a gets 1 and bb gets -1, so two
    // levels need a single design column.
    double groupCoding[2] = {1, -1};
    int32_t xIndex[1] = {0};
    int32_t groupIndex[1] = {0};
    uint8_t classUsed[2] = {1, 0};
    int32_t levelWidths[2] = {2, 1};

    // `ctl`, `model` and the effects hold addresses of this object's own members; a copy would
    // still point into the source object.
    ReportFixture(const ReportFixture&) = delete;
    ReportFixture& operator=(const ReportFixture&) = delete;

    // Text fields are blank-padded without a terminator, so the stored lengths mark where they
    // end. Type 1 fixes the length at 8 whatever the width: y gets length 8 and formatted width
    // 12, while group gets 2 for both.
    static void describe(VarDesc& d, const char* name, const char* label, int32_t type, int32_t width) {
        std::memset(&d, 0, sizeof d);
        std::memset(d.name, ' ', sizeof d.name);
        std::memset(d.label, ' ', sizeof d.label);
        std::memset(d.format, ' ', sizeof d.format);
        d.nameLength = static_cast<int32_t>(std::strlen(name));
        std::memcpy(d.name, name, static_cast<size_t>(d.nameLength));
        d.labelLength = static_cast<int32_t>(std::strlen(label));
        std::memcpy(d.label, label, static_cast<size_t>(d.labelLength));
        d.type = type;
        d.length = type == 1 ? 8 : width;
        d.formattedWidth = width;
    }

    // Each level occupies a fixed slot of LEV_TEXT characters, the second starting at that offset.
    static void levels(char* texts, const char* a, const char* b) {
        std::memset(texts, ' ', 2 * LEV_TEXT);
        std::memcpy(texts, a, std::strlen(a));
        std::memcpy(texts + LEV_TEXT, b, std::strlen(b));
    }

    ReportFixture() {
        describe(groupDesc, "group", "", 2, 2);
        describe(yDesc, "y", "outcome", 1, 12);
        describe(xDesc, "x", "dose", 1, 12);
        levels(groupLevels, "a", "bb");
        levels(yLevels, "0", "1");
        classVars[0].var = &groupDesc;
        classVars[0].nLevels = 2;
        classVars[0].levelTexts = groupLevels;
        classVars[0].param = LEV_PARAM_EFFECT;
        classVars[0].coding = groupCoding;
        classVars[1].var = &yDesc;
        classVars[1].nLevels = 2;
        classVars[1].levelTexts = yLevels;
        contVars[0].var = &xDesc;
        effects[0].name = const_cast<char*>("Intercept");
        effects[1].name = const_cast<char*>("x");
        effects[1].nCont = 1;
        effects[1].contVars = xIndex;
        // Columns count slopes only, from 0: x takes column 0 and group column 1, which makes the
        // model's total 2. The intercept effect keeps zero columns.
        effects[1].firstColumn = 0;
        effects[1].nColumns = 1;
        effects[2].name = const_cast<char*>("group");
        effects[2].nCrossed = 1;
        effects[2].crossed = groupIndex;
        effects[2].nClass = 1;
        effects[2].classVars = groupIndex;
        effects[2].firstColumn = 1;
        effects[2].nColumns = 1;
        model.nClass = 2;
        model.classVars = classVars;
        model.nCont = 1;
        model.contVars = contVars;
        model.nEffects = 3;
        model.effects = effects;
        model.nColumns = 2;

        // Comes before the assignments below so that they override the defaults.
        logiDefaults(&ctl);
        ctl.poolA = xmpoolc(nullptr, 1024, 4098);
        ctl.design.model = &model;
        ctl.parseModels = &model;
        ctl.responseVar = &classVars[1];
        // Must match the position of y in `classVars`, which `responseVar` addresses directly.
        ctl.responseIndex = 1;
        ctl.responseLevels = 2;
        // One fewer than the response levels.
        ctl.nIntercepts = 1;
        ctl.classUsed = classUsed;
        ctl.classLevelWidths = levelWidths;
        ctl.maxEffectNameLen = 5;
        ctl.maxParmLabelLen = 10;
        ctl.stb = ctl.expb = ctl.parmLabel = 1;
        ctl.modelAlpha = 0.1;
        ctl.estimateTablesSwitch = 1;
        const char name[] = "WORK.TINY";
        std::memcpy(ctl.dataSetName, name, sizeof name - 1);
        ctl.dataSetNameLength = static_cast<int16_t>(sizeof name - 1);
        ctl.rowBuffer = newRowBuffer(&ctl, 2);
        CtableRequest* c = newCtableRequest(&ctl);
        c->nPevent = 1;
        createManager();
    }

    ~ReportFixture() { xmpoold(ctl.poolA); }

    // The output manager on the root object, as the statement stage makes it.
    void createManager() {
        xobinit(&ctl.rootObject, 0);
        OutAttr create[4]{};
        outAttrCounted(create[0], OK_CLASS, "rux", 3);
        outAttrCounted(create[1], OK_KIND, "manager", 7);
        // An output slot: the create call fills it, and the handle is read back from this same
        // element afterwards.
        outAttrObject(create[2], OK_HANDLE_OUT, nullptr);
        outAttrInt(create[3], OK_MESSAGE_SET, 372);
        wobmth(ctl.rootObject, nullptr, OM_CREATE_OBJECT, 4, create);
        ctl.outputManager = outAttrHandle(create[2]);
    }
};
