// System options with their defaults. MEMSIZE also sets the pools' memory limit.
#include "qev/options/options.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <map>
#include <string>

#include <unistd.h>

#include "qev/pools/pools.h"
#include "qev/runtime/runtime.h"

namespace qev {

namespace {

std::map<std::string, std::string> options;
std::string optionText;  // keeps the text that xoptcgt hands out alive

// Half of the machine's memory, in bytes: the default budget of one exact network.
std::string halfOfMemory() {
    long pages = sysconf(_SC_PHYS_PAGES), size = sysconf(_SC_PAGE_SIZE);
    return pages > 0 && size > 0 ? std::to_string(static_cast<int64_t>(pages) * size / 2) : "";
}

const std::map<std::string, std::string>& defaults() {
    static const std::map<std::string, std::string> d = {
        {"LINESIZE", "132"}, {"PAGESIZE", "60"}, {"VALIDVARNAME", "V7"},
        {"PROBSIG", "0"}, {"FORMCHAR", "|----|+|---+=|-/\\<>*"}, {"SORTSEQ", ""},
        {"SORTSIZE", "67108864"}, {"DEBUG", ""}, {"MEMSIZE", "0"},
        {"EXACTMEM", halfOfMemory()},
    };
    return d;
}

std::string upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// A size with an optional K, M or G suffix.
int64_t parseSize(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end && *end) {
        switch (std::toupper(static_cast<unsigned char>(*end))) {
        case 'K': v *= 1024; break;
        case 'M': v *= 1024.0 * 1024; break;
        case 'G': v *= 1024.0 * 1024 * 1024; break;
        default: break;
        }
    }
    return v > 0 ? static_cast<int64_t>(v) : 0;
}

const char* hostXoptcgt(const char* name, int32_t* status) {
    std::string key = upper(name ? name : "");
    auto it = options.find(key);
    auto dit = defaults().find(key);
    if (status) *status = (it != options.end() || dit != defaults().end()) ? 0 : 1;
    optionText = it != options.end() ? it->second : dit != defaults().end() ? dit->second : "";
    return optionText.c_str();
}

double hostXoptigt(const char* name, int32_t* status) {
    const char* text = hostXoptcgt(name, status);
    char* end = nullptr;
    double v = std::strtod(text, &end);
    if (end == text) {
        if (status) *status = 1;
        return 0;
    }
    return v;
}

}  // namespace

void setSystemOption(const std::string& name, const std::string& value) {
    std::string key = upper(name);
    options[key] = value;
    if (key == "MEMSIZE") setMemoryLimit(parseSize(value));
}

std::string systemOption(const std::string& name) {
    int32_t status = 0;
    return hostXoptcgt(name.c_str(), &status);
}

void clearSystemOptions() {
    options.clear();
    setMemoryLimit(0);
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
