// System options with their defaults. MEMSIZE also sets the pools' memory limit; UTILMEM is
// the memory the utility files may hold.
#include "qev/options/options.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>

#include "qev/pools/pools.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

std::map<std::string, std::string> options;
std::string optionText;  // keeps the text that xoptcgt hands out alive

// What a system option's value must be.
enum OptionKind {
    OPTION_TEXT,      // any text
    OPTION_INTEGER,   // a whole number, brought into [least, most]
    OPTION_SIZE,      // a number of bytes with an optional K, M or G, brought into [least, most]
    OPTION_SIZE_MAX,  // a size as above, or MAX for no limit
    OPTION_YES_NO,    // YES or NO (also 1 or 0)
    OPTION_COLLATING, // a collating sequence the host holds: only ASCII, the default byte order
};

// The system options the host knows, with their defaults (null: none) and their ranges.
struct SystemOptionRow {
    const char* name;
    OptionKind kind;
    const char* defaultValue;
    double least;
    double most;
    std::string (*machineDefault)();   // a default that depends on the machine, or null
    bool unlisted;                     // accepted and read, but left out of the usage: it changes no output
};

constexpr double kNoBound = 9.0e18;

// A share of the physical memory, in bytes: the memory over `divisor` (1 GB when the system
// does not say).
int64_t physicalMemoryShare(int divisor) {
    long pages = ::sysconf(_SC_PHYS_PAGES), size = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || size <= 0) return int64_t{1} << 30;
    return static_cast<int64_t>(pages) * size / divisor;
}

// UTILMEM's default: 512M, or a quarter of the physical memory when that is less. The records
// of ordinary runs stay in memory; larger ones go to a temporary file, which the passes read
// from the system's file cache, so that a run's own memory stays near that of its data.
constexpr int64_t UTILITY_MEMORY_DEFAULT = int64_t{512} << 20;

std::string defaultUtilityMemory() { return std::to_string(std::min(UTILITY_MEMORY_DEFAULT, physicalMemoryShare(4))); }

// EXACTMEM's default: half the physical memory, the most one exact network may hold.
std::string defaultExactMemory() { return std::to_string(physicalMemoryShare(2)); }

// THREADS' default: the machine's cores.
std::string machineCores() { return std::to_string(std::max(1u, std::thread::hardware_concurrency())); }

const SystemOptionRow kSystemOptions[] = {
    {"DEBUG", OPTION_TEXT, "", 0, 0},
    {"VALIDVARNAME", OPTION_TEXT, "V7", 0, 0},
    {"PROBSIG", OPTION_INTEGER, "0", 0, 2, nullptr, true},
    {"FORMCHAR", OPTION_TEXT, "|----|+|---+=|-/\\<>*", 0, 0},
    {"SORTSEQ", OPTION_COLLATING, "", 0, 0},
    {"SORTSIZE", OPTION_SIZE_MAX, "67108864", 0, kNoBound},
    {"HOSTSORT", OPTION_YES_NO, nullptr, 0, 0},
    {"LINESIZE", OPTION_INTEGER, "132", 64, 256},
    {"PAGESIZE", OPTION_INTEGER, "60", 15, 32767},
    {"MEMSIZE", OPTION_SIZE, "0", 0, kNoBound},
    {"UTILMEM", OPTION_SIZE, nullptr, 0, kNoBound, defaultUtilityMemory},
    {"THREADS", OPTION_INTEGER, nullptr, 1, 256, machineCores},
    {"EXACTMEM", OPTION_SIZE, nullptr, 0, kNoBound, defaultExactMemory},
};

const SystemOptionRow* findOption(const std::string& key) {
    for (const SystemOptionRow& o : kSystemOptions)
        if (key == o.name) return &o;
    return nullptr;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// Reads a whole number or a size (a number with an optional K, M or G); false when the text
// is anything else.
bool readNumber(const std::string& text, bool size, double* value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    double v = size ? std::strtod(begin, &end) : static_cast<double>(std::strtoll(begin, &end, 10));
    if (end == begin || errno == ERANGE || !std::isfinite(v)) return false;
    if (size && *end) {
        switch (std::toupper(static_cast<unsigned char>(*end))) {
        case 'K': v *= 1024; break;
        case 'M': v *= 1024.0 * 1024; break;
        case 'G': v *= 1024.0 * 1024 * 1024; break;
        default: return false;
        }
        end++;
    }
    if (*end) return false;
    *value = v;
    return true;
}

bool isSize(const SystemOptionRow* row) {
    return row && (row->kind == OPTION_SIZE || row->kind == OPTION_SIZE_MAX);
}

// The number an option's text stands for: a size in bytes (MAX, where the option takes it, as
// kNoBound) or a whole number; false when the text is neither.
bool readOptionValue(const SystemOptionRow* row, const std::string& text, double* value) {
    if (row && row->kind == OPTION_SIZE_MAX && upper(text) == "MAX") {
        *value = kNoBound;
        return true;
    }
    return readNumber(text, isSize(row), value);
}

// A size with an optional K, M or G suffix; 0 when it is not one.
int64_t parseSize(const std::string& text) {
    double v = 0;
    if (!readNumber(text, true, &v) || !(v > 0)) return 0;
    return v >= kNoBound ? static_cast<int64_t>(kNoBound) : static_cast<int64_t>(v);
}

std::string boundText(double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.0f", v);
    return buf;
}

const char* hostXoptcgt(const char* name, int32_t* status) {
    std::string key = upper(name ? name : "");
    auto it = options.find(key);
    const SystemOptionRow* row = findOption(key);
    const bool hasDefault = row && (row->defaultValue || row->machineDefault);
    if (status) *status = (it != options.end() || hasDefault) ? 0 : 1;
    if (it != options.end()) optionText = it->second;
    else if (!hasDefault) optionText = "";
    else optionText = row->defaultValue ? row->defaultValue : row->machineDefault();
    return optionText.c_str();
}

int64_t utilityLimit = -1;   // UTILMEM in bytes; -1 until first asked

// A numeric option's value: a size in bytes, parsed here so that no module reads K, M or G
// itself (MAX: kNoBound), or a whole number. Status 1 when the option has no number.
double hostXoptigt(const char* name, int32_t* status) {
    const char* text = hostXoptcgt(name, status);
    double v = 0;
    if (!readOptionValue(findOption(upper(name ? name : "")), text, &v)) {
        if (status) *status = 1;
        return 0;
    }
    return v;
}

}  // namespace

OptionCheck checkSystemOption(const std::string& name, const std::string& value) {
    OptionCheck check;
    check.value = value;
    const SystemOptionRow* row = findOption(upper(name));
    if (!row) {
        check.ok = false;
        check.message = "the system option " + name + " is not known; the options are " + systemOptionNames();
        return check;
    }
    if (row->kind == OPTION_TEXT) return check;
    if (row->kind == OPTION_COLLATING) {
        std::string v = upper(value);
        v.erase(0, std::min(v.size(), v.find_first_not_of(' ')));
        v.erase(v.find_last_not_of(' ') + 1);
        if (v.empty() || v == "ASCII") return check;
        check.ok = false;
        check.message = "the system option " + std::string(row->name) + " names the collating sequence '" +
                        value + "', which the host does not hold (it holds ASCII, the default order)";
        return check;
    }
    if (row->kind == OPTION_YES_NO) {
        std::string v = upper(value);
        if (v == "YES" || v == "NO" || v == "1" || v == "0") return check;
        check.ok = false;
        check.message = "the system option " + std::string(row->name) + " takes YES or NO, not '" + value + "'";
        return check;
    }
    const bool size = isSize(row);
    double v = 0;
    if (!readOptionValue(row, value, &v)) {
        check.ok = false;
        check.message = "the system option " + std::string(row->name) +
                        (size ? std::string(" takes a number of bytes, optionally with K, M or G") +
                                     (row->kind == OPTION_SIZE_MAX ? ", or MAX" : "") + ", not '"
                              : " takes a whole number, not '") + value + "'";
        return check;
    }
    if (v < row->least || v > row->most) {
        const double nearest = v < row->least ? row->least : row->most;
        check.value = boundText(nearest);
        check.message = "The system option " + std::string(row->name) + "=" + value + " is " +
                        (v < row->least ? "below its least" : "above its greatest") + " value " +
                        check.value + "; " + check.value + " is used.";
    }
    return check;
}

std::string systemOptionNames() {
    std::string names;
    for (const SystemOptionRow& o : kSystemOptions)
        if (!o.unlisted) names += std::string(names.empty() ? "" : ", ") + o.name;
    return names;
}

void setSystemOption(const std::string& name, const std::string& value) {
    std::string key = upper(name);
    options[key] = value;
    if (key == "MEMSIZE") setMemoryLimit(parseSize(value));
    if (key == "UTILMEM") utilityLimit = parseSize(value);
}

std::string systemOption(const std::string& name) {
    int32_t status = 0;
    return hostXoptcgt(name.c_str(), &status);
}

void clearSystemOptions() {
    options.clear();
    setMemoryLimit(0);
    utilityLimit = -1;
}

int64_t utilityMemoryLimit() {
    if (utilityLimit < 0) utilityLimit = parseSize(systemOption("UTILMEM"));
    return utilityLimit;
}

int lineSize() {
    int v = std::atoi(systemOption("LINESIZE").c_str());
    return std::clamp(v, 64, 256);
}

int pageSize() {
    int v = std::atoi(systemOption("PAGESIZE").c_str());
    return std::clamp(v, 15, 32767);
}

void fillOptions(HostVector& v) {
    v.xoptcgt = hostXoptcgt;
    v.xoptigt = hostXoptigt;
}

}  // namespace qev
