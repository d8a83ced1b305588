// The output layer's runs and destinations: each run of a procedure collects its items; the
// listing is written as items finish, the HTML page and the JSON document when the program
// ends (each to a temporary name first, then renamed).
#include "qev/output/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qev/messages/messages.h"
#include "qev/output/listing.h"
#include "qev/output/objects.h"
#include "qev/output/render.h"
#include "qev/output/texthandles.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

constexpr int kMessageOutputFile = 301;  // set 1: an output file cannot be written

OutputDestinations destinations;
std::vector<std::unique_ptr<OutRun>> runs;
std::vector<std::unique_ptr<OutItem>> pendingLog;  // log lines before the first run

bool runActive() { return !runs.empty() && !runs.back()->ended; }

OutRun& startRun(const std::string& procedure, int number) {
    runs.push_back(std::make_unique<OutRun>());
    OutRun& r = *runs.back();
    r.procedure = procedure;
    r.number = number;
    for (auto& line : pendingLog) r.items.push_back(std::move(line));
    pendingLog.clear();
    return r;
}

bool writeWhole(const std::string& path, const std::string& text) {
    std::string temporary = path + ".tmp";
    FILE* f = std::fopen(temporary.c_str(), "wb");
    bool ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (f && std::fclose(f) != 0) ok = false;
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) ok = false;
    if (!ok) {
        std::string reason = std::strerror(errno);
        std::remove(temporary.c_str());
        HostArg args[2]{};
        args[0].kind = args[1].kind = HOST_ARG_TEXT;
        args[0].length = args[1].length = -1;
        args[0].value.text = path.c_str();
        args[1].value.text = reason.c_str();
        logMessage(MESSAGE_SET_HOST, kMessageOutputFile, args, 2);
    }
    return ok;
}

}  // namespace

const std::vector<std::unique_ptr<OutRun>>& outputRuns() { return runs; }

OutRun& currentRun() {
    if (!runActive()) startRun("", static_cast<int>(runs.size()) + 1);
    return *runs.back();
}

void setOutputDestinations(const OutputDestinations& d) {
    destinations = d;
    listingSetDestination(d.listingPath);
}

void keepItemsForDocuments(bool keep) { keepRunItems(keep); }

void beginByGroup(const std::string& line, std::vector<ByValue> values) {
    static int64_t groups = 0;
    auto g = std::make_shared<ByGroup>();
    g->number = ++groups;
    g->line = line;
    g->values = std::move(values);
    setCurrentByGroup(std::move(g));
}

void endByGroups() { setCurrentByGroup(nullptr); }

void recordLogLine(int level, const std::string& text) {
    if (!runItemsKept()) return;
    auto line = newItem(ITEM_LOG);
    line->level = level;
    line->text = text;
    if (runActive()) currentContainer().push_back(std::move(line));
    else if (!runs.empty()) runs.back()->items.push_back(std::move(line));
    else pendingLog.push_back(std::move(line));
}

void printLine(const std::string& text) {
    if (text == "\f") {
        listingNewPage();
        return;
    }
    currentRun();
    if (runItemsKept()) {
        auto line = newItem(ITEM_PRINT);
        line->text = text;
        currentContainer().push_back(std::move(line));
    }
    listingLine(text);
}

void recordRunFact(const std::string& key, double value) {
    OutRun& r = runActive() || runs.empty() ? currentRun() : *runs.back();
    for (auto& f : r.facts)
        if (f.first == key) {
            f.second = value;
            return;
        }
    r.facts.emplace_back(key, value);
}

void beginRunOutput(const std::string& procedureName, int runNumber) {
    if (runActive()) endRunOutput();
    startRun(procedureName, runNumber);
    listingBeginRun();
}

void endRunOutput() {
    releaseRunObjects();
    releaseTextHandles();
    if (runActive()) runs.back()->ended = true;
}

void finishOutput() {
    if (runActive()) endRunOutput();
    listingFinish();
    if (!destinations.htmlPath.empty()) writeWhole(destinations.htmlPath, htmlDocument(destinations.programName));
    if (!destinations.jsonPath.empty()) writeWhole(destinations.jsonPath, jsonDocument());
}

void fillOutput(HostVector& v) {
    fillObjects(v);
    fillTextHandles(v);
}

}  // namespace qev
