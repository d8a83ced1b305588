// A BY group built by hand for the exact-analysis tests: a levelized model with named effects
// (continuous or CLASS), the EXACT statements as the parse leaves them, and analysis records in
// memory.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/logicontrol.h"
#include "design/effects.h"
#include "design/levmodel.h"
#include "exact/exact.h"
#include "host/hostcalls.h"

// Builds the control block in steps: classVar before the effects that use its index, then
// statements and records, then build, which fills the tests header that test and parms read. ctl
// points into the group's own members; the unique_ptr and the declared destructor keep the group
// from being copied or moved, which would leave those pointers behind.
struct ExactGroup {
    std::unique_ptr<LogiControl> holder = std::make_unique<LogiControl>();
    LogiControl* ctl = holder.get();
    LevModel model{};
    std::vector<LevEffect> effects;
    std::vector<LevVar> classVars;
    // Deques, because push_back leaves existing elements in place. In a vector, growth would move
    // short strings and break the name pointers already handed out.
    std::deque<std::string> names;
    std::deque<std::vector<int32_t>> lists;
    std::deque<EffectRec> parsed;
    std::deque<std::vector<EffectRec*>> statementEffects;
    std::deque<ExactStatement> statements;
    ExactOptions options{};
    std::vector<double> records;
    char interceptText[12] = "Intercept";

    explicit ExactGroup(bool noInt = false) {
        // Has to precede the assignments below, since it wipes the whole block.
        std::memset(ctl, 0, sizeof *ctl);
        ctl->poolA = xmpoolc(nullptr, 1024, 0);
        ctl->byPool = xmpoolc(nullptr, 1024, 0);
        ctl->noInt = noInt ? 1 : 0;
        ctl->nIntercepts = 1;
        ctl->singular = 1e-12;
        ctl->exactOptions = &options;
        options.interceptText = interceptText;
        options.maxTime = 604800;
        // Within these capacities push_back does not move the arrays, so pointers stored by sync
        // stay valid.
        classVars.reserve(8);
        effects.reserve(64);
    }
    // The pools are released here while ctl is still alive; holder frees it after this body.
    ~ExactGroup() {
        xmpoold(ctl->byPool);
        xmpoold(ctl->poolA);
    }

    // A CLASS variable with a coding; returns its index.
    int32_t classVar(int32_t param, int32_t nLevels = 3) {
        LevVar v{};
        v.param = param;
        v.nLevels = nLevels;
        classVars.push_back(v);
        return static_cast<int32_t>(classVars.size()) - 1;
    }

    // An effect with `columns` design columns after the existing ones, with CLASS variables.
    void effect(const std::string& name, int32_t columns = 1, std::vector<int32_t> cls = {}) {
        LevEffect e{};
        names.push_back(name);
        e.name = names.back().data();
        // Columns are laid out in call order: a one-column effect followed by a two-column one
        // start at 0 and 1, leaving nColumns at 3.
        e.firstColumn = model.nColumns;
        e.nColumns = columns;
        lists.push_back(cls);
        e.nClass = static_cast<int32_t>(cls.size());
        e.nCrossed = e.nClass;
        e.classVars = lists.back().data();
        e.crossed = e.classVars;
        effects.push_back(e);
        model.nColumns += columns;
        sync();
    }
    // Republishes array addresses and counts to the model and ctl. classVar does not call it, so a
    // new variable shows up at the next effect or build.
    void sync() {
        model.effects = effects.data();
        model.nEffects = static_cast<int32_t>(effects.size());
        model.classVars = classVars.data();
        model.nClass = static_cast<int32_t>(classVars.size());
        model.flags = LEV_FULL_RANK;
        ctl->design.model = &model;
        ctl->nSlopes = static_cast<uint32_t>(model.nColumns);
    }

    // An EXACT statement naming effects (the intercept by "Intercept").
    ExactStatement* statement(const std::vector<std::string>& effectNames, int8_t joint = 0,
                              uint32_t estimate = 0, double alpha = 0.05, int8_t oneSided = 0) {
        statementEffects.emplace_back();
        for (const std::string& n : effectNames) {
            EffectRec r{};
            names.push_back(n);
            r.name = names.back().data();
            r.nameLength = static_cast<uint32_t>(n.size());
            parsed.push_back(r);
            statementEffects.back().push_back(&parsed.back());
        }
        ExactStatement s{};
        // Taken after the loop, as the pointer list may move while it grows.
        s.effects = statementEffects.back().data();
        s.nEffects = static_cast<uint32_t>(effectNames.size());
        s.joint = joint;
        s.estimate = estimate;
        s.alpha = alpha;
        s.oneSided = oneSided;
        statements.push_back(s);
        // Appends at the tail so the linked list keeps call order; on the first call the tail is
        // the head pointer itself.
        ExactStatement** tail = &options.statements;
        while (*tail) tail = &(*tail)->next;
        *tail = &statements.back();
        return &statements.back();
    }

    // One analysis record: the design values, its count and response-level index.
    void record(const std::vector<double>& x, double count, int r) {
        // A record is the design values, the count twice, then the level: {1, 0}, 2, 0 is stored
        // as 1 0 2 2 0. Pass the same number of values each time, since nRecords divides the total
        // by this record's width.
        for (double v : x) records.push_back(v);
        records.push_back(count);
        records.push_back(count);
        records.push_back(r);
        // Set again on each call because the growing vector may have moved.
        ctl->recordsInMemory = records.data();
        ctl->nRecords = static_cast<double>(records.size() / (x.size() + 3));
    }

    ExactTestsHeader* build() {
        sync();
        logisxca(ctl);
        logisxc(ctl);
        return options.testsHeader;
    }
    ExactTest& test(int i) { return options.testsHeader->tests[i]; }
    std::vector<int32_t> parms(int i) { return {test(i).parms, test(i).parms + test(i).nparms}; }
};
