// Text helpers of the output document.
#include "qev/output/document.h"

#include <cctype>

namespace qev {

// Trims blanks and finds template variables by a linear, case-insensitive scan, with no state of
// its own; only the space character counts as blank, so tabs and newlines stay, and a text of
// nothing but blanks becomes empty.
std::string trimRight(const std::string& s) {
    size_t n = s.find_last_not_of(' ');
    return n == std::string::npos ? "" : s.substr(0, n + 1);
}

std::string trimBoth(const std::string& s) {
    size_t a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

const TemplateValue* findTemplateVariable(const TemplateVariables& vars, const std::string& name) {
    for (const auto& v : vars) {
        if (v.first.size() != name.size()) continue;
        bool same = true;
        for (size_t i = 0; i < name.size() && same; i++)
            same = std::tolower(static_cast<unsigned char>(v.first[i])) ==
                   std::tolower(static_cast<unsigned char>(name[i]));
        // The first match wins; the pointer leads into vars and lasts only while that vector is
        // unchanged.
        if (same) return &v.second;
    }
    return nullptr;
}

}  // namespace qev
