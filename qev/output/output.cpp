// The output layer's runs and destinations: each run of a procedure collects its items; the
// listing is written as items finish, the HTML page and the JSON document when the program
// ends (each to a temporary name first, then renamed). A destination that cannot be opened or
// written is logged with the system's reason, and qev ends with an exit status that says so.
#include "qev/output/output.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/output/listing.h"
#include "qev/output/objects.h"
#include "qev/output/render.h"
#include "qev/output/texthandles.h"
#include "qev/runtime/runtime.h"
#include "qev/temporaries/temporaries.h"

namespace qev {

namespace {

constexpr int kMessageOutputFile = 301;      // set 1: an output file cannot be written
constexpr int kMessageOutputFileOpen = 302;  // set 1: an output file cannot be opened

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

bool outputFileFailed = false;

void logOutputFileFailure(int number, const std::string& path, const std::string& reason) {
    logHostMessage(number, {path, reason});
    outputFileFailed = true;
}

// A path where something other than a regular file stands (a device, a pipe) is written
// directly; a file is written to a temporary beside it and renamed into place.
bool writesInPlace(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
}

bool writeWhole(const std::string& path, const std::string& text) {
    std::string reason;
    bool ok;
    if (writesInPlace(path)) {
        FILE* f = std::fopen(path.c_str(), "wb");
        ok = f && std::fwrite(text.data(), 1, text.size(), f) == text.size() && std::fflush(f) == 0;
        if (!ok) reason = std::strerror(errno);
        if (f && std::fclose(f) != 0 && ok) {
            reason = std::strerror(errno);
            ok = false;
        }
    } else {
        ok = writeFileWhole(path, text);
        if (!ok) reason = std::strerror(errno);
    }
    if (!ok) logOutputFileFailure(kMessageOutputFile, path, reason);
    return ok;
}

// Whether a document can go to the path: a temporary beside it can be made, or something that
// is not a regular file stands there and opens for writing.
bool documentCanBeWritten(const std::string& path, std::string* reason) {
    bool ok;
    if (writesInPlace(path)) {
        FILE* f = std::fopen(path.c_str(), "ab");
        ok = f != nullptr;
        if (!ok) *reason = std::strerror(errno);
        if (f) std::fclose(f);
        return ok;
    }
    TemporaryFile temporary;
    ok = createTemporaryFile(path, &temporary);
    if (!ok) *reason = std::strerror(errno);
    removeTemporaryFile(&temporary);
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

bool openOutputDestinations() {
    bool ok = true;
    std::string reason;
    for (const std::string* path : {&destinations.listingPath, &destinations.htmlPath, &destinations.jsonPath})
        if (!path->empty() && *path != "-") removeStrayTemporariesBeside(*path);
    if (!listingOpen(&reason)) {
        logOutputFileFailure(kMessageOutputFileOpen, destinations.listingPath, reason);
        ok = false;
    }
    for (const std::string* path : {&destinations.htmlPath, &destinations.jsonPath}) {
        if (path->empty() || documentCanBeWritten(*path, &reason)) continue;
        logOutputFileFailure(kMessageOutputFileOpen, *path, reason);
        ok = false;
    }
    return ok;
}

bool outputFilesFailed() { return outputFileFailed; }

void finishOutput() {
    if (runActive()) endRunOutput();
    std::string reason;
    if (!listingFinish(&reason))
        logOutputFileFailure(kMessageOutputFile,
                             destinations.listingPath.empty() ? "(standard output)" : destinations.listingPath, reason);
    if (!destinations.htmlPath.empty()) writeWhole(destinations.htmlPath, htmlDocument(destinations.programName));
    if (!destinations.jsonPath.empty()) writeWhole(destinations.jsonPath, jsonDocument());
}

void fillOutput(HostVector& v) {
    fillObjects(v);
    fillTextHandles(v);
}

}  // namespace qev
