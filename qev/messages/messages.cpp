// Catalogue lookup, placeholder filling and the log.
#include "qev/messages/messages.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qev/output/output.h"

namespace qev {

extern const CatalogEntry kCatalog[];
extern const int kCatalogSize;

namespace {

FILE* logFile = nullptr;
int64_t levelCounts[4];

std::string argumentText(const HostArg& a) {
    char buf[64];
    switch (a.kind) {
    case HOST_ARG_INT:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.i));
        return buf;
    case HOST_ARG_DOUBLE:
        std::snprintf(buf, sizeof buf, "%.12g", a.value.d);
        return buf;
    case HOST_ARG_TEXT:
        if (!a.value.text) return "";
        if (a.length < 0) return a.value.text;
        return std::string(a.value.text, static_cast<size_t>(a.length));
    case HOST_ARG_HANDLE:
        return textOfHandle(static_cast<const TextHandle*>(a.value.handle));
    }
    return "";
}

}  // namespace

const CatalogEntry* findMessage(int set, int number) {
    for (int i = 0; i < kCatalogSize; i++)
        if (kCatalog[i].set == set && kCatalog[i].number == number) return &kCatalog[i];
    return nullptr;
}

const CatalogEntry* catalogEntries(int* count) {
    *count = kCatalogSize;
    return kCatalog;
}

const char* levelPrefix(MessageLevel level) {
    switch (level) {
    case LEVEL_NOTE: return "NOTE: ";
    case LEVEL_WARNING: return "WARNING: ";
    case LEVEL_ERROR: return "ERROR: ";
    default: return "";
    }
}

std::string formatMessage(const CatalogEntry& entry, const HostArg* args, int nargs) {
    std::string out;
    for (const char* p = entry.text; *p; p++) {
        if (*p == '%' && p[1] >= '1' && p[1] <= '9') {
            int k = p[1] - '1';
            if (k < nargs) out += argumentText(args[k]);
            p++;
        } else {
            out += *p;
        }
    }
    return out;
}

std::string formatDirectives(const char* format, int length, const HostArg* args, int nargs) {
    std::string out;
    if (!format) return out;
    size_t n = length < 0 ? std::strlen(format) : static_cast<size_t>(length);
    int next = 0;
    auto take = [&]() -> const HostArg* { return next < nargs ? &args[next++] : nullptr; };
    for (size_t i = 0; i < n; i++) {
        char c = format[i];
        if (c != '%' || i + 1 >= n) {
            out += c;
            continue;
        }
        char d = format[++i];
        if (d == '%') {
            out += '%';
        } else if (d >= '1' && d <= '3' && i + 1 < n && format[i + 1] == 'z') {
            i++;
            out += levelPrefix(d == '1' ? LEVEL_ERROR : d == '2' ? LEVEL_WARNING : LEVEL_NOTE);
        } else if (d == '*' && i + 1 < n && format[i + 1] == 's') {
            i++;
            const HostArg* len = take();
            const HostArg* text = take();
            if (len && text && text->value.text) {
                int64_t l = len->kind == HOST_ARG_INT ? len->value.i : 0;
                if (l < 0) l = 0;
                out.append(text->value.text, static_cast<size_t>(l));
            }
        } else if (d == 'i' || d == 'd' || d == 's' || d == 'g' || d == 'k') {
            const HostArg* a = take();
            if (a) out += argumentText(*a);
        } else {
            out += '%';
            out += d;
        }
    }
    return out;
}

void setLogFile(const std::string& path) {
    if (logFile && logFile != stderr) std::fclose(logFile);
    logFile = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
}

int64_t logCount(MessageLevel level) { return levelCounts[level]; }

void logLine(MessageLevel level, const std::string& text) {
    FILE* f = logFile ? logFile : stderr;
    std::fprintf(f, "%s%s\n", levelPrefix(level), text.c_str());
    std::fflush(f);
    levelCounts[level]++;
    recordLogLine(static_cast<int>(level), text);
}

int logMessage(int set, int number, const HostArg* args, int nargs) {
    const CatalogEntry* e = findMessage(set, number);
    if (!e) {
        logLine(LEVEL_ERROR, "Message " + std::to_string(set) + "/" + std::to_string(number) +
                                 " is missing from the host's catalogues.");
        return -1;
    }
    logLine(e->level, formatMessage(*e, args, nargs));
    return 0;
}

namespace {

int32_t hostXpmlog(int32_t set, int32_t number, const HostArg* args, int32_t nargs) {
    return logMessage(set, number, args, nargs);
}

int32_t hostXpmstr(char* buffer, int32_t size, int32_t set, int32_t number, const HostArg* args,
                   int32_t nargs) {
    const CatalogEntry* e = findMessage(set, number);
    if (!e || !buffer || size <= 0) return -1;
    std::string text = formatMessage(*e, args, nargs);
    int32_t n = static_cast<int32_t>(std::min<size_t>(text.size(), static_cast<size_t>(size)));
    std::memcpy(buffer, text.data(), static_cast<size_t>(n));
    return n;
}

// A literal line: a leading %1z, %2z or %3z gives its level.
int32_t hostXpslog(const char* format, const HostArg* args, int32_t nargs) {
    MessageLevel level = LEVEL_PLAIN;
    if (format && format[0] == '%' && format[1] >= '1' && format[1] <= '3' && format[2] == 'z') {
        level = format[1] == '1' ? LEVEL_ERROR : format[1] == '2' ? LEVEL_WARNING : LEVEL_NOTE;
        format += 3;
    }
    logLine(level, formatDirectives(format, -1, args, nargs));
    return 0;
}

int32_t hostXpsout(const char* format, const HostArg* args, int32_t nargs) {
    printLine(formatDirectives(format, -1, args, nargs));
    return 0;
}

void hostXprlog(int32_t code) {
    const CatalogEntry* e = findMessage(2, code);
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<uint32_t>(code));
    if (e) {
        HostArg a{};
        a.kind = HOST_ARG_TEXT;
        a.length = -1;
        a.value.text = hex;
        logLine(e->level, formatMessage(*e, &a, 1));
    } else {
        logLine(LEVEL_ERROR, std::string("A host routine failed with code ") + hex + ".");
    }
}

}  // namespace

void fillMessages(HostVector& v) {
    v.xpmlog = hostXpmlog;
    v.xpmstr = hostXpmstr;
    v.xpslog = hostXpslog;
    v.xpsout = hostXpsout;
    v.xprlog = hostXprlog;
}

}  // namespace qev
