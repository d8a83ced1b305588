// Runs parse over real statement text for the exact-analysis tests: a small data set in the
// library t, the control block with its pools, and the numbered messages logged.
#pragma once

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "exact/exact.h"
#include "frame/frame.h"
#include "frame/logicontrol.h"
#include "frame/parse.h"
#include "qev/syntax/syntax.h"
#include "tests/frame/frame_fixture.h"

struct ExactParseRun {
    std::unique_ptr<LogiControl> ctl = std::make_unique<LogiControl>();
    ModuleBlock mb{};
    int exitCode = -1;       // -1: parse returned
    std::vector<int> messages;

    bool has(int n) const { return std::find(messages.begin(), messages.end(), n) != messages.end(); }
    ExactOptions* options() const { return ctl->exactOptions; }
    int statementCount() const {
        int n = 0;
        for (ExactStatement* s = ctl->exactOptions ? ctl->exactOptions->statements : nullptr; s; s = s->next) n++;
        return n;
    }
};

// The data set t.d: numeric y x z w, all with simple values.
inline std::string exactDataDir() {
    static std::string dir = [] {
        std::string d = (std::filesystem::temp_directory_path() / ("qev_exact_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(d);
        std::ofstream(d + "/d.csv") << "y,x,z,w,c\n1,1,2,1,1\n0,2,3,2,2\n1,3,1,1,3\n0,0,4,1,1\n";
        return d;
    }();
    return dir;
}

inline ExactParseRun exactParse(const std::string& text) {
    ExactParseRun r;
    EXPECT_EQ(qev::setLibrary("t", exactDataDir()), "");
    ModuleBlock* saved = v_global_gcb_anchor->task->procedureSlot;
    v_global_gcb_anchor->task->procedureSlot = &r.mb;
    qev::setRunText(text, 1, 1);
    LogiControl* ctl = r.ctl.get();
    std::memset(ctl, 0, sizeof *ctl);
    logiDefaults(ctl);
    ctl->poolA = xmpoolc(nullptr, 1024, POOL_RUN_A);
    ctl->poolB = xmpoolc(nullptr, 1024, POOL_RUN_B);
    {
        MessageRecorder rec;
        r.exitCode = exitCodeOf([&] { parse(ctl); });
        r.messages = rec.numbers(372);
    }
    v_global_gcb_anchor->task->procedureSlot = saved;
    return r;
}
