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

#include "core/logicontrol.h"
#include "exact/exact.h"
#include "frame/frame.h"
#include "frame/parse.h"
#include "qev/syntax/syntax.h"
#include "tests/frame/frame_fixture.h"

struct ExactParseRun : ParseRun {
    explicit ExactParseRun(ParseRun&& run) : ParseRun(std::move(run)) {}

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
    EXPECT_EQ(qev::setLibrary("t", exactDataDir()), "");
    return ExactParseRun(runParse(text));
}
