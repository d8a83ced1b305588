// Values of the data-set service: missing values of each kind, names without case, formats
// and formatted values, and the texts of the service's messages.
#include <cstdio>
#include <cstring>

#include "qev/datasets/number_format.h"
#include "qev/datasets/store.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"
#include "qev/text/utf8.h"

namespace qev {

namespace {
// Packs the kind of a missing value into the bits of a NaN, finds variables by name through an
// index kept in the data set, and turns values and messages into text. parseFormatText splits a
// format into the name, width and decimals that formatText writes back and the formatted-value
// functions read for each value. Row numbers are not checked here, so callers pass only rows the
// variable holds.
constexpr uint64_t kMissingBits = 0xFFFF000000000000ull;
}  // namespace

// The kind's low byte goes into bits 40 to 47: kind 0 gives 0xFFFF000000000000, kind -1 gives
// 0xFFFFFF0000000000. Each result is a NaN, so == cannot tell kinds apart; missingKind reads the
// bits instead.
double missingOfKind(int kind) {
    uint64_t bits = kMissingBits | (static_cast<uint64_t>(static_cast<uint8_t>(kind)) << 40);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// Sign-extends the byte, so 0xFF comes back as -1. Meaningful only for a missing value: 1.0 also
// yields 0, the kind of ".".
int missingKind(double x) {
    uint64_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return static_cast<int8_t>(static_cast<uint8_t>(bits >> 40));
}

std::string missingText(double x) {
    int kind = missingKind(x);
    if (kind == 1) return "._";
    // Kind -1 gives 'A' and kind -26 gives 'A' + 25, which is 'Z'.
    if (kind <= -1 && kind >= -26) return std::string(".") + static_cast<char>('A' - kind - 1);
    return ".";
}

namespace {

// The results point into the strings of `args`, so they may be used only while the caller's list
// lives.
std::vector<HostArg> textArgs(std::initializer_list<std::string> args) {
    std::vector<HostArg> typed;
    for (const std::string& a : args) {
        HostArg h{};
        h.kind = HOST_ARG_TEXT;
        h.length = static_cast<int32_t>(a.size());
        h.value.text = a.data();
        typed.push_back(h);
    }
    return typed;
}

constexpr int kShownCharacters = 40;

}  // namespace

std::string shownText(std::string_view text) {
    const size_t cut = prefixOfWidth(text, kShownCharacters);
    return cut < text.size() ? std::string(text.substr(0, cut)) + "..." : std::string(text);
}

std::string hostMessageText(int number, std::initializer_list<std::string> args) {
    const CatalogEntry* entry = findMessage(MESSAGE_SET_HOST, number);
    std::vector<HostArg> typed = textArgs(args);
    if (!entry) return "Host message 1/" + std::to_string(number) + " is missing from the catalogues.";
    return formatMessage(*entry, typed.data(), static_cast<int>(typed.size()));
}

void logHostMessage(int number, std::initializer_list<std::string> args) {
    std::vector<HostArg> typed = textArgs(args);
    logMessage(MESSAGE_SET_HOST, number, typed.data(), static_cast<int>(typed.size()));
}

// Changes only ASCII letters, whatever the locale; other bytes, such as those of accented letters,
// must match exactly.
std::string upperName(std::string_view name) {
    std::string s(name);
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

// Indexes the variables added since the last call, then looks the name up. This changes the index
// even through a const data set, so calls on one data set must not overlap.
int findVariable(const DataSet& ds, std::string_view name) {
    std::string wanted = upperName(name);
    for (int attempt = 0; attempt < 2; attempt++) {
        if (attempt > 0 || ds.namesIndexed > ds.variables.size()) {
            // Starts afresh when variables were removed or the first pass met a stale entry.
            ds.nameIndex.clear();
            ds.namesIndexed = 0;
        }
        for (; ds.namesIndexed < ds.variables.size(); ds.namesIndexed++)
            ds.nameIndex.emplace(upperName(ds.variables[ds.namesIndexed].name), static_cast<int>(ds.namesIndexed));
        auto it = ds.nameIndex.find(wanted);
        if (it == ds.nameIndex.end()) return -1;
        // The names changed under the index (they should not): index them again.
        if (upperName(ds.variables[static_cast<size_t>(it->second)].name) == wanted) return it->second;
    }
    return -1;
}

std::string_view characterValue(const Variable& v, int64_t row) {
    size_t b = static_cast<size_t>(v.offsets[static_cast<size_t>(row)]);
    size_t e = static_cast<size_t>(v.offsets[static_cast<size_t>(row) + 1]);
    return std::string_view(v.text).substr(b, e - b);
}

// Leaves `v` untouched unless the whole text is accepted. "8.3" gives no name, width 8 and 3
// decimals; "BEST12" passes without its period, "BEST" does not.
bool parseFormatText(std::string_view text, Variable& v) {
    std::string s = upperName(text);
    size_t i = 0;
    if (i < s.size() && s[i] == '$') i++;
    while (i < s.size() && ((s[i] >= 'A' && s[i] <= 'Z') || s[i] == '_')) i++;
    std::string name = s.substr(0, i);
    int width = 0, decimals = 0;
    // Both digit loops stop once past their limit, so a long run of digits cannot overflow an int;
    // the range check below then rejects it.
    size_t digits = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && width <= 32767) width = width * 10 + (s[i++] - '0');
    bool widthGiven = i > digits;
    if (i < s.size() && s[i] == '.') {
        i++;
        while (i < s.size() && s[i] >= '0' && s[i] <= '9' && decimals <= 99) decimals = decimals * 10 + (s[i++] - '0');
    } else if (!widthGiven) {
        return false;  // neither a width nor a period: not a format
    }
    if (i != s.size() || width > 32767 || decimals > 31) return false;
    if (name.empty() && !widthGiven) return false;
    bool character = !name.empty() && name[0] == '$';
    if (!widthGiven) width = character ? 0 : 12;
    // Decimals must leave room for the point: 4.3 passes, 3.3 does not.
    if (!character && (width > 32 || (decimals > 0 && decimals >= width))) return false;
    v.formatName = name;
    v.formatWidth = width;
    v.formatDecimals = decimals;
    return true;
}

// Zero width and decimals are left out, so "8.0" comes back as "8." and "BEST." as "BEST12.".
std::string formatText(const Variable& v) {
    if (v.formatName.empty() && v.formatWidth == 0) return "";
    std::string s = v.formatName;
    if (v.formatWidth) s += std::to_string(v.formatWidth);
    s += '.';
    if (v.formatDecimals) s += std::to_string(v.formatDecimals);
    return s;
}

std::string_view formattedText(const Variable& v, int64_t row) {
    std::string_view text = characterValue(v, row);
    if (v.formatWidth > 0 && text.size() > static_cast<size_t>(v.formatWidth))
        text = text.substr(0, static_cast<size_t>(v.formatWidth));
    return text;
}

std::string formattedNumber(const Variable& v, double x) {
    if (v.formatWidth == 0) return formatDefaultNumber(x);
    if ((v.formatName.empty() || v.formatName == "F") && !isMissing(x)) {
        // w.d: fixed with d decimals, right-aligned in w; the default format when too wide.
        char buf[64];
        int n = std::snprintf(buf, sizeof buf, "%.*f", v.formatDecimals, x);
        // snprintf returns the full length even when it cuts the text, so a number too long for
        // `buf` also exceeds the width, at most 32 from parseFormatText, and falls through.
        if (n > 0 && n <= v.formatWidth) return buf;
    }
    return formatDefaultNumber(x, v.formatWidth);
}

std::string formattedValue(const Variable& v, int64_t row) {
    if (!v.numeric) return std::string(formattedText(v, row));
    return formattedNumber(v, v.numbers[static_cast<size_t>(row)]);
}

}  // namespace qev
