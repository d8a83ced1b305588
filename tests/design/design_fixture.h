// Small data sets and hand-built statement lists for the design library's tests: a CSV file
// written to a temporary folder and opened through the host's data-set service, a statement
// node whose slots hold the continuous, CLASS and effect lists, and a design request over it.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <deque>
#include <vector>

#include <gtest/gtest.h>

#include "design/effects.h"
#include "design/levmodel.h"
#include "design/levreg.h"
#include "host/hostcalls.h"
#include "qev/datasets/datasets.h"

struct DesignFixture {
    std::filesystem::path folder;
    DataSet* ds = nullptr;
    std::vector<int16_t> contNumbers, classNumbers;
    std::vector<EffectRec*> effectList;
    // Deques: the effect records point into their elements, which must not move.
    std::deque<std::vector<int16_t>> keep;
    std::deque<std::string> names;
    OptionSlot slots[6] = {};
    StatementNode node = {};
    LevModel model = {};
    LevDataAccess data = {};
    LevRegRequest request = {};

    explicit DesignFixture(const std::string& csv) {
        char pattern[] = "/tmp/qev-design-XXXXXX";
        folder = ::mkdtemp(pattern);
        std::string path = (folder / "d.csv").string();
        FILE* f = std::fopen(path.c_str(), "w");
        std::fputs(csv.c_str(), f);
        std::fclose(f);
        std::string error;
        ds = qev::openInputDataSet("'" + path + "'", error);
        EXPECT_NE(ds, nullptr) << error;
    }
    ~DesignFixture() {
        for (EffectRec* e : effectList) delete e;
        std::filesystem::remove_all(folder);
    }

    int16_t number(const char* name) {
        int32_t n = 0;
        EXPECT_EQ(xvfind(ds, name, static_cast<int32_t>(std::strlen(name)), &n, 0), 0u) << name;
        return static_cast<int16_t>(n);
    }
    // Adds an effect: positions in the continuous list, crossed and nested CLASS positions.
    void effect(const char* name, std::vector<int16_t> cont, std::vector<int16_t> cross,
                std::vector<int16_t> nest = {}) {
        EffectRec* e = new EffectRec{};
        keep.push_back(std::move(cont));
        e->cont = keep.back().data();
        e->nCont = static_cast<int16_t>(keep.back().size());
        keep.push_back(std::move(cross));
        e->cross = keep.back().data();
        e->nCross = static_cast<int16_t>(keep.back().size());
        keep.push_back(std::move(nest));
        e->nest = keep.back().data();
        e->nNest = static_cast<int16_t>(keep.back().size());
        names.emplace_back(name);
        e->name = names.back().data();
        e->nameLength = static_cast<uint32_t>(names.back().size());
        effectList.push_back(e);
    }
    // Builds the model from the lists (variables named in data-set order of the lists).
    void build(const std::vector<const char*>& cont, const std::vector<const char*>& cls,
               bool fullRank = true, bool noIntercept = false) {
        for (const char* c : cont) contNumbers.push_back(number(c));
        for (const char* c : cls) classNumbers.push_back(number(c));
        auto list = [](OptionSlot& s, void* entries, size_t n, uint8_t kind) {
            s.given = 1;
            s.kind = OPTION_LIST;
            s.listKind = kind;
            s.count = static_cast<int32_t>(n);
            s.entries = entries;
        };
        list(slots[1], contNumbers.data(), contNumbers.size(), LIST_VARIABLES);
        list(slots[2], classNumbers.data(), classNumbers.size(), LIST_VARIABLES);
        list(slots[5], effectList.data(), effectList.size(), LIST_POINTERS);
        node.options = slots;
        node.slotCount = 6;
        ASSERT_EQ(zlevmod(&model, ds, 1, 2, &node, 5, noIntercept ? 1 : 0, fullRank ? 1 : 0), 0);
        model.flags |= LEV_NO_ORDER_NOTE;
    }
    // Runs the design set-up over the whole data set.
    int32_t setUp() {
        data.dataSet = ds;
        data.pool = v_global_gcb_anchor->parsePool;
        request.data = &data;
        request.model = &model;
        model.flags |= LEV_ACROSS_BY;
        return zlevrgi(&request);
    }
    LevVar& cls(int i) { return model.classVars[i]; }
    std::string level(int v, int i) {
        std::string t(model.classVars[v].levelTexts + 16 * i, 16);
        return t.substr(0, t.find_last_not_of(' ') + 1);
    }
    // Design rows of every observation, in data order (usable or not), with their bits.
    std::vector<std::vector<double>> rows(std::vector<int32_t>* bits = nullptr) {
        std::vector<std::vector<double>> out;
        request.GetInit(&request);
        while (request.GetNext(&request)) {
            int32_t b = zlevrgd(&request, nullptr, nullptr, nullptr);
            std::vector<double> row(static_cast<size_t>(model.nColumns));
            if (b == 0) zlevrgx(&request, nullptr, nullptr, row.data());
            if (bits) bits->push_back(b);
            out.push_back(row);
        }
        return out;
    }
};
