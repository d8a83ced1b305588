// A small stand-in for a BY group's data input in the fit tests: reads a reference case's
// data.csv, codes its design by hand (continuous columns and reference-coded CLASS levels),
// writes the analysis records in memory and gives the control block every work area a fit
// uses.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/parmvector.h"
#include "core/records.h"
#include "design/levmodel.h"
#include "fit/fit.h"
#include "numerics/numerics.h"

namespace fittest {

struct Csv {
    std::vector<std::string> names;
    std::vector<std::vector<std::string>> rows;

    int column(const std::string& name) const {
        for (size_t i = 0; i < names.size(); i++)
            if (names[i] == name) return static_cast<int>(i);
        return -1;
    }
};

inline std::vector<std::string> splitLine(const std::string& line) {
    std::vector<std::string> out;
    std::string cell;
    std::stringstream in(line);
    while (std::getline(in, cell, ',')) out.push_back(cell);
    if (!line.empty() && line.back() == ',') out.push_back("");
    return out;
}

inline Csv loadCsv(const std::string& path) {
    Csv csv;
    std::ifstream in(path);
    std::string line;
    if (std::getline(in, line)) csv.names = splitLine(line);
    while (std::getline(in, line))
        if (!line.empty()) csv.rows.push_back(splitLine(line));
    return csv;
}

inline std::string caseDir(const std::string& name) {
    return std::string(QEV_REFERENCE_DIR) + "/cases/" + name;
}

inline nlohmann::json loadExpected(const std::string& name) {
    std::ifstream in(caseDir(name) + "/expected.json");
    return nlohmann::json::parse(in);
}

// One design term: a continuous column, or the indicator of one CLASS level.
struct Term {
    std::string column;
    std::string level;   // empty: continuous
};

enum ResponseKind { BINARY_DESCENDING, EVENTS_TRIALS, ORDINAL };

struct DesignSpec {
    ResponseKind kind;
    std::string response;     // binary / ordinal response, or the events column
    std::string trials;       // events/trials
    int levels;               // response levels (ordinal codes 1 .. levels)
    std::vector<Term> terms;
    std::string offset, weight, freq;
};

// The records and every work area of one BY group, owned by the harness.
struct Group {
    LogiControl ctl{};
    std::vector<double> records;
    std::vector<double> beta, work, info, cov, start, passWork, sweepWork, sweepDiag;
    std::vector<double> levelFreq, levelWeight, columnStats, recordBuffer;
    std::vector<char> mask, result, result2, parmStatus, effectStatus;
    LevModel model{};
    std::vector<LevEffect> effects;
    int k = 1, p = 0, n = 1;
};

inline bool missingCell(const std::string& s) { return s.empty() || s == "."; }

// Reads the case's data into analysis records and prepares the control block with the
// defaults of a run (ridging, GCONV, MAXITER 25, SINGULAR 1e-12).
inline void buildGroup(Group& g, const std::string& caseName, const DesignSpec& spec,
                       uint32_t link) {
    Csv csv = loadCsv(caseDir(caseName) + "/data.csv");
    g.k = spec.kind == ORDINAL ? spec.levels - 1 : 1;
    g.p = static_cast<int>(spec.terms.size());
    g.n = g.k + g.p;
    const bool hasOffset = !spec.offset.empty();
    const int q = g.p + (hasOffset ? 1 : 0);
    const int length = q + 3;
    g.levelFreq.assign(g.k + 2, 0.0);
    g.levelWeight.assign(g.k + 2, 0.0);
    std::vector<double> sum(g.p, 0.0), sumsq(g.p, 0.0);
    double totalW = 0.0, totalC = 0.0;

    auto value = [&](const std::vector<std::string>& row, const std::string& name) {
        int c = csv.column(name);
        return missingCell(row[c]) ? NAN : std::stod(row[c]);
    };
    auto write = [&](const std::vector<double>& x, double off, double c, double w, int r) {
        for (double v : x) g.records.push_back(v);
        if (hasOffset) g.records.push_back(off);
        g.records.push_back(c);
        g.records.push_back(w);
        g.records.push_back(r);
        g.levelFreq[r] += c;
        g.levelWeight[r] += w;
    };
    for (const auto& row : csv.rows) {
        std::vector<double> x;
        bool usable = true;
        for (const Term& t : spec.terms) {
            int c = csv.column(t.column);
            if (missingCell(row[c])) usable = false;
            else if (t.level.empty()) x.push_back(std::stod(row[c]));
            else x.push_back(row[c] == t.level ? 1.0 : 0.0);
        }
        double off = hasOffset ? value(row, spec.offset) : 0.0;
        double wt = spec.weight.empty() ? 1.0 : value(row, spec.weight);
        double fr = spec.freq.empty() ? 1.0 : std::floor(value(row, spec.freq));
        if (!usable || std::isnan(off) || !(wt > 0.0) || !(fr >= 1.0)) continue;
        if (spec.kind == EVENTS_TRIALS) {
            double e = value(row, spec.response), t = value(row, spec.trials);
            if (t - e > 0) write(x, off, fr * (t - e), fr * wt * (t - e), 1);
            if (e > 0) write(x, off, fr * e, fr * wt * e, 0);
            for (int j = 0; j < g.p; j++) {
                sum[j] += fr * wt * t * x[j];
                sumsq[j] += fr * wt * t * x[j] * x[j];
            }
            totalW += fr * wt * t;
            totalC += fr * t;
        } else {
            double y = value(row, spec.response);
            int r = spec.kind == BINARY_DESCENDING ? (y == 1.0 ? 0 : 1) : static_cast<int>(y) - 1;
            write(x, off, fr, fr * wt, r);
            for (int j = 0; j < g.p; j++) {
                sum[j] += fr * wt * x[j];
                sumsq[j] += fr * wt * x[j] * x[j];
            }
            totalW += fr * wt;
            totalC += fr;
        }
    }
    for (int j = 0; j <= g.k; j++) {
        g.levelFreq[g.k + 1] += g.levelFreq[j];
        g.levelWeight[g.k + 1] += g.levelWeight[j];
    }

    // Column statistics as the data input leaves them: no continuous-variable slots here
    // (the model below has none), the offset slot, p means, p standard deviations.
    g.columnStats.assign(1 + 2 * g.p + 1, 0.0);
    for (int j = 0; j < g.p; j++) {
        double mean = sum[j] / totalW;
        double css = sumsq[j] - mean * sum[j];
        g.columnStats[1 + j] = mean;
        g.columnStats[1 + g.p + j] = std::sqrt(std::fabs(css) / (totalC - 1.0));
    }
    g.effects.assign(g.p, LevEffect{});
    for (int j = 0; j < g.p; j++) {
        g.effects[j].firstColumn = j;
        g.effects[j].nColumns = 1;
    }
    g.model.nColumns = g.p;
    g.model.nEffects = g.p;
    g.model.effects = g.effects.data();

    const int64_t bordered = borderedSize(g.n);
    g.beta.assign(g.n, 0.0);
    g.start.assign(g.n, 0.0);
    g.work.assign(5 * g.n, 0.0);
    g.info.assign(bordered, 0.0);
    g.cov.assign(bordered, 0.0);
    g.passWork.assign(logiPassWorkSize(g.k, g.p), 0.0);
    g.sweepWork.assign(g.n + 1, 0.0);
    g.sweepDiag.assign(g.n + 1, 0.0);
    g.mask.assign(g.n + 1, SWEPT);
    g.result.assign(g.n + 1, NOT_SWEPT);
    g.result2.assign(g.n + 1, NOT_SWEPT);
    g.parmStatus.assign(2 * g.n, STATUS_INCLUDED);
    g.effectStatus.assign(g.p + 1, STATUS_INCLUDED);
    g.recordBuffer.assign(length + 7, 0.0);

    LogiControl& c = g.ctl;
    c.nIntercepts = g.k;
    c.nSlopes = g.p;
    c.responseLevels = g.k + 1;
    c.hasOffset = hasOffset;
    c.hasWeight = !spec.weight.empty();
    c.hasFreq = !spec.freq.empty();
    c.eventsTrials = spec.kind == EVENTS_TRIALS;
    c.link = link;
    c.linkFn = logiLinkFn(link);
    c.weightFactor = 1.0;
    c.nRecords = static_cast<double>(g.records.size() / length);
    c.totalFreq = totalC;
    c.recordsInMemory = g.records.data();
    c.currentRecord = g.recordBuffer.data() + 1;
    c.levelFreq = g.levelFreq.data();
    c.levelWeight = g.levelWeight.data();
    c.columnStats = g.columnStats.data();
    c.design.model = &g.model;
    c.beta = g.beta.data();
    c.startVector = g.start.data();
    c.workVectors = g.work.data();
    c.information = g.info.data();
    c.covariance = g.cov.data();
    c.passWork = g.passWork.data();
    c.sweepWork = g.sweepWork.data();
    c.sweepDiagonal = g.sweepDiag.data();
    c.sweepMask = g.mask.data();
    c.sweepResult = g.result.data();
    c.sweepResult2 = g.result2.data();
    c.parmStatus = g.parmStatus.data();
    c.effectStatus = g.effectStatus.data();
    c.maxIter = 25;
    c.maxHalvings = 50;
    c.convergeMask = CONV_GCONV;
    c.gconv = 1e-8;
    c.xconv = 1e-4;
    c.singular = 1e-12;
    c.ridging = RIDGE_RELATIVE;
    c.maxProb = 0.75;
}

// The link transform of a probability, written here from its definition.
inline double linkOf(uint32_t link, double c) {
    switch (link) {
    case LINK_NORMIT: {
        // Φ⁻¹ by bisection on erfc: slow and plain, independent of the library's quantile.
        double lo = -40.0, hi = 40.0;
        for (int i = 0; i < 200; i++) {
            double mid = 0.5 * (lo + hi);
            if (0.5 * std::erfc(-mid / std::sqrt(2.0)) < c) lo = mid;
            else hi = mid;
        }
        return 0.5 * (lo + hi);
    }
    case LINK_CLOGLOG: return std::log(-std::log(1.0 - c));
    default: return std::log(c / (1.0 - c));
    }
}

// The intercept-only estimates without an offset: each intercept the link of the
// cumulative weight share of the levels up to it; slopes 0.
inline void closedFormStart(Group& g) {
    double cum = 0.0, total = g.levelWeight[g.k + 1];
    for (int j = 0; j < g.k; j++) {
        cum += g.levelWeight[j];
        g.start[j] = linkOf(g.ctl.link, cum / total);
    }
    for (int j = g.k; j < g.n; j++) g.start[j] = 0.0;
    for (int j = 0; j < g.n; j++) g.beta[j] = g.start[j];
}

inline bool closeRel(double got, double want, double rel) {
    return std::fabs(got - want) <= rel * std::fabs(want);
}

}  // namespace fittest
