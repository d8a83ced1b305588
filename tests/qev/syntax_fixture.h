// A small data set and helpers for running statements through the host's syntax processor.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "frame/grammar.h"
#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/syntax.h"

// Gives each test a temporary folder holding a two-row CSV as library t and a way to parse
// statements against it. run() passes the text to xsproc, which leaves the parse tree in mb, while
// the log ends up in logText. The accessors then walk from mb.parseRoot to a statement, pick an
// option slot and copy its entries into vectors for comparison. Tree and log describe the latest
// run only, so read them before running again.
class SyntaxFixture : public ::testing::Test {
protected:
    std::string dir;
    ModuleBlock mb{};
    // Kept outside mb, which run() overwrites, so its value carries over between the runs of one
    // test.
    uint32_t once = 0;
    std::string logText;

    void SetUp() override {
        qev::fillSyntax(*const_cast<HostVector*>(qev::hostGlobal()->vector));
        dir = (std::filesystem::temp_directory_path() / ("qev_syntax_" + std::to_string(::getpid()))).string();
        std::filesystem::create_directories(dir);
        // Numeric: y a1 a2 a3 b x01 x02; character: c g.
        std::ofstream(dir + "/small.csv") << "y,a1,a2,a3,c,b,g,x01,x02\n"
                                             "1,1,2,3,u,5,m,1,2\n0,2,3,4,v,6,n,2,3\n";
        // The stream above is a temporary, so the CSV is closed and complete before the library is
        // assigned.
        ASSERT_EQ(qev::setLibrary("t", dir), "");
    }
    void TearDown() override { std::filesystem::remove_all(dir); }

    // Runs the statements through xsproc alone (no statement check, no effect actions).
    int32_t run(const std::string& text, int32_t trace = 0) {
        mb = ModuleBlock{};
        mb.checkOnce = &once;
        qev::setRunText(text, 1, 1);
        return capturingLog([&] { return xsproc(tlogisg(), &mb, trace, nullptr, nullptr, nullptr); });
    }

    // Runs `body` with the log going to a file whose text then lands in logText.
    template <class Body>
    int32_t capturingLog(Body body) {
        // Each run of a test uses this same path, so a test that checks for absent text relies on
        // setLogFile starting the file afresh.
        std::string log = dir + "/log.txt";
        qev::setLogFile(log);
        int32_t rc = body();
        qev::setLogFile("");
        std::ifstream in(log);
        std::stringstream all;
        all << in.rdbuf();
        logText = all.str();
        return rc;
    }

    StatementNode* node(int index) {
        StatementNode* n = mb.parseRoot;
        for (int i = 0; n && i < index; i++) n = n->next;
        return n;
    }
    // Dereferences node() unchecked, so the statement at nodeIndex must exist.
    const OptionSlot& slot(int s, int nodeIndex = 0) { return node(nodeIndex)->options[s]; }

    std::vector<std::string> variableNames(const OptionSlot& sl) {
        std::vector<std::string> out;
        auto* numbers = static_cast<const int16_t*>(sl.entries);
        for (int i = 0; i < sl.count; i++) {
            VarDesc d{};
            if (xvname(mb.inputDataSet, numbers[i], &d) == 0) out.emplace_back(d.name, static_cast<size_t>(d.nameLength));
        }
        return out;
    }
    // The cast is unchecked: the caller must pick a slot whose entries are doubles, as codes()
    // needs 16-bit integers.
    static std::vector<double> numbers(const OptionSlot& sl) {
        auto* v = static_cast<const double*>(sl.entries);
        return std::vector<double>(v, v + sl.count);
    }
    static std::vector<int> codes(const OptionSlot& sl) {
        auto* v = static_cast<const int16_t*>(sl.entries);
        return std::vector<int>(v, v + sl.count);
    }
    static std::vector<std::string> names(const OptionSlot& sl) {
        std::vector<std::string> out;
        int previousLast = -1;
        // lastIndex runs over the whole list, not the chunk: chunks ending at 2 and 4 hold three
        // and two names. Within a chunk, each name is a length byte followed by its characters.
        for (auto* c = static_cast<const HostNameChunk*>(sl.entries); c; c = c->next) {
            int pos = 0;
            for (int i = previousLast + 1; i <= c->lastIndex; i++) {
                int len = c->names[pos];
                out.emplace_back(reinterpret_cast<const char*>(&c->names[pos + 1]), static_cast<size_t>(len));
                pos += 1 + len;
            }
            previousLast = c->lastIndex;
        }
        return out;
    }
};
