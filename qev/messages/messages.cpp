// Catalogue lookup, placeholder filling and the log.
#include "qev/messages/messages.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qev/output/output.h"
#include "qev/temporaries/temporaries.h"

namespace qev {

// Turns numbered catalogue entries and printf-like formats into text and writes that text to one
// shared log. Typed arguments become text in one place, then either the placeholder filler or the
// directive reader builds the line. Log text ends in logLine, which writes it, counts it by level
// and passes it on to be recorded for the output documents. The log file, its failure flag and the
// counts are shared state of the whole process, so a log file must be set before the first line
// meant for it. The procedure modules reach the same code through the function table filled at the
// end.
extern const CatalogEntry kCatalog[];
extern const int kCatalogSize;

namespace {

FILE* logFile = nullptr;
std::string logPath;
// Once set it stays set, even when another log file is opened; runProgram then raises the exit
// status to at least 5.
bool logWriteFailed = false;
// Indexed by MessageLevel, whose values run from 0 to 3; a new level needs a larger array. The
// counts are never reset, so runProgram compares the error count before and after a procedure.
int64_t levelCounts[4];

std::string argumentText(const HostArg& a) {
    char buf[64];
    switch (a.kind) {
    case HOST_ARG_INT:
        std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(a.value.i));
        return buf;
    case HOST_ARG_DOUBLE: {
        // The shortest text of 12 significant digits, with its exponent written as 1E-8.
        std::snprintf(buf, sizeof buf, "%.12g", a.value.d);
        // For 0.00000001, %.12g gives 1e-08: the mantissa is 1, the exponent text -08, its first
        // digit other than zero is 8, and the result is 1E-8. A plus sign is dropped, so 1e+20
        // becomes 1E20.
        std::string t = buf;
        size_t e = t.find('e');
        if (e != std::string::npos) {
            std::string mantissa = t.substr(0, e), exponent = t.substr(e + 1);
            char sign = exponent[0] == '-' ? '-' : 0;
            size_t digits = exponent.find_first_not_of("+-0");
            t = mantissa + "E" + (sign ? std::string(1, sign) : "") +
                (digits == std::string::npos ? "0" : exponent.substr(digits));
        }
        return t;
    }
    case HOST_ARG_TEXT:
        if (!a.value.text) return "";
        // A negative length marks a text that ends at a NUL; otherwise exactly that many bytes are
        // taken, and no NUL is needed.
        if (a.length < 0) return a.value.text;
        return std::string(a.value.text, static_cast<size_t>(a.length));
    case HOST_ARG_HANDLE:
        return textOfHandle(static_cast<const TextHandle*>(a.value.handle));
    }
    return "";
}

}  // namespace

const CatalogEntry* findMessage(int set, int number) {
    // A linear search in table order: if a set and number occurred twice, the first entry would
    // win.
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

// Copies the text in one pass, so a percent sign inside an argument is not expanded again. A
// placeholder beyond nargs vanishes, which is why args may be null when nargs is 0. Only one digit
// is read: %12 is argument 1 followed by the character 2. Unlike in formatDirectives, %% stays as
// two signs.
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

namespace {

// One directive's flags, width and precision, as printf reads them.
struct Directive {
    std::string flags;
    int width = -1;
    int precision = -1;
    bool widthNegative = false;
};

std::string padded(const std::string& text, const Directive& d) {
    // The width is a minimum: longer text is returned whole, never cut.
    if (d.width < 0 || static_cast<int>(text.size()) >= d.width) return text;
    std::string fill(static_cast<size_t>(d.width) - text.size(), ' ');
    bool left = d.flags.find('-') != std::string::npos;
    return left ? text + fill : fill + text;
}

// A double is cut toward zero, so 2.9 gives 2, and a missing argument counts as 0.
int64_t intOf(const HostArg* a) {
    if (!a) return 0;
    return a->kind == HOST_ARG_DOUBLE ? static_cast<int64_t>(a->value.d) : a->value.i;
}

double doubleOf(const HostArg* a) {
    if (!a) return 0;
    return a->kind == HOST_ARG_DOUBLE ? a->value.d : static_cast<double>(a->value.i);
}

}  // namespace

std::string formatDirectives(const char* format, int length, const HostArg* args, int nargs) {
    std::string out;
    if (!format) return out;
    size_t n = length < 0 ? std::strlen(format) : static_cast<size_t>(length);
    int next = 0;
    // Hands out the arguments strictly in order. When they run out it gives null, which the
    // conversions below turn into 0, a null pointer or empty text.
    auto take = [&]() -> const HostArg* { return next < nargs ? &args[next++] : nullptr; };
    for (size_t i = 0; i < n; i++) {
        char c = format[i];
        if (c != '%' || i + 1 >= n) {
            out += c;
            continue;
        }
        // Kept so that an unknown directive can be copied out unchanged from its percent sign.
        size_t start = i;
        size_t j = i + 1;
        if (format[j] == '%') {
            out += '%';
            i = j;
            continue;
        }
        // Must be tested before the width is read, or the digit of %1z would be taken for a width.
        // It uses up no argument.
        if (format[j] >= '1' && format[j] <= '3' && j + 1 < n && format[j + 1] == 'z') {
            char d = format[j];
            out += levelPrefix(d == '1' ? LEVEL_ERROR : d == '2' ? LEVEL_WARNING : LEVEL_NOTE);
            i = j + 1;
            continue;
        }
        Directive d;
        while (j < n && std::strchr("-+0 #", format[j])) d.flags += format[j++];
        if (j < n && format[j] == '*') {
            // The width takes an argument of its own, ahead of the value it applies to.
            d.width = static_cast<int>(intOf(take()));
            j++;
        } else {
            int w = 0;
            bool any = false;
            while (j < n && format[j] >= '0' && format[j] <= '9') {
                w = w * 10 + (format[j++] - '0');
                any = true;
            }
            if (any) d.width = w;
        }
        if (j < n && format[j] == '.') {
            j++;
            int p = 0;
            while (j < n && format[j] >= '0' && format[j] <= '9') p = p * 10 + (format[j++] - '0');
            d.precision = p;
        }
        while (j < n && (format[j] == 'l' || format[j] == 'h')) j++;
        // A directive cut off by the end of the format is dropped: "ab%5" gives "ab".
        if (j >= n) break;
        char conv = format[j];
        i = j;
        char buf[512];
        switch (conv) {
        case 'i':
        case 'd':
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(intOf(take())));
            out += padded(buf, d);
            break;
        case 'g':
        case 'f':
        case 'e': {
            // Only the plus flag and the precision go to snprintf; the width is left to padded, as
            // for the other conversions.
            std::string spec = "%" + std::string(d.flags.find('+') != std::string::npos ? "+" : "") +
                               (d.precision >= 0 ? "." + std::to_string(d.precision) : "") + conv;
            std::snprintf(buf, sizeof buf, spec.c_str(), doubleOf(take()));
            out += padded(buf, d);
            break;
        }
        case 's':
            // Here the star's number is a byte count and not a padding width: with 3 and "abcdef"
            // the output gains "abc". The text's own length field is not consulted.
            if (d.width >= 0 && format[i - 1] == '*') {
                // %*s: a length and a text that need not end at a NUL.
                const HostArg* text = take();
                if (text && text->value.text)
                    out.append(text->value.text, static_cast<size_t>(std::max(d.width, 0)));
            } else {
                const HostArg* a = take();
                out += padded(a ? argumentText(*a) : "", d);
            }
            break;
        case 'k': {
            const HostArg* a = take();
            out += padded(a ? argumentText(*a) : "", d);
            break;
        }
        case 'p': {
            const HostArg* a = take();
            std::snprintf(buf, sizeof buf, "%p", a ? a->value.handle : nullptr);
            out += padded(buf, d);
            break;
        }
        case 'n':
            // A new line.
            out += '\n';
            break;
        case 't': {
            // %Nt moves to column N of the current line; %+Nt moves N columns on.
            size_t lineStart = out.rfind('\n');
            // Columns are counted from the last new line in the text built so far. After "ab\ncde"
            // the column is 3; %10t has target 9 and adds 6 blanks, so the next character stands
            // in column 10, while %+4t adds 4. A target already passed adds nothing.
            size_t column = out.size() - (lineStart == std::string::npos ? 0 : lineStart + 1);
            int w = std::max(d.width, 0);
            size_t target = d.flags.find('+') != std::string::npos ? column + static_cast<size_t>(w)
                                                                    : static_cast<size_t>(w > 0 ? w - 1 : 0);
            if (target > column) out.append(target - column, ' ');
            break;
        }
        default:
            out.append(format + start, j - start + 1);
            break;
        }
    }
    return out;
}

// Closes the previous log file first, but never standard error. An empty path leaves logFile null,
// which logLine takes as standard error; the same holds after a failed open. The file is opened
// for writing from scratch, so its old content is lost.
bool setLogFile(const std::string& path, std::string* reason) {
    if (logFile && logFile != stderr) std::fclose(logFile);
    if (!path.empty()) removeStrayTemporariesBeside(path);
    logFile = path.empty() ? nullptr : std::fopen(path.c_str(), "w");
    logPath = path;
    if (!path.empty() && !logFile) {
        if (reason) *reason = std::strerror(errno);
        return false;
    }
    return true;
}

bool logFileFailed() { return logWriteFailed; }

int64_t logCount(MessageLevel level) { return levelCounts[level]; }

void logLine(MessageLevel level, const std::string& text) {
    FILE* f = logFile ? logFile : stderr;
    // Flushing after each line makes a failed write show up at the line concerned, and leaves the
    // log complete up to that line if the process dies.
    const bool written = std::fprintf(f, "%s%s\n", levelPrefix(level), text.c_str()) >= 0 && std::fflush(f) == 0;
    if (!written && !logWriteFailed) {
        // The log cannot say it itself: standard error does, once.
        logWriteFailed = true;
        std::fprintf(stderr, "qev: the log file %s cannot be written: %s\n",
                     logFile ? logPath.c_str() : "(standard error)", std::strerror(errno));
    }
    // Counting and recording happen even when the write failed, so return codes and the recorded
    // lines do not depend on the log file.
    levelCounts[level]++;
    recordLogLine(static_cast<int>(level), text);
}

int logMessage(int set, int number, const HostArg* args, int nargs) {
    const CatalogEntry* e = findMessage(set, number);
    if (!e) {
        // Logged at error level, so a missing message also raises the return code of the current
        // run to at least 4.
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

// Copies at most size bytes and returns how many; no NUL is added, so the caller must use the
// returned count. A text of 20 bytes with size 8 gives its first 8 and returns 8. An unknown
// message gives -1 without a log line.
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
    // The tests run left to right and stop at the terminating NUL, so a format shorter than three
    // characters is not read past its end.
    if (format && format[0] == '%' && format[1] >= '1' && format[1] <= '3' && format[2] == 'z') {
        level = format[1] == '1' ? LEVEL_ERROR : format[1] == '2' ? LEVEL_WARNING : LEVEL_NOTE;
        // Skips the level mark, since logLine writes the prefix itself and formatDirectives would
        // add it a second time.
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
    // Return codes are looked up as message numbers of set 2. The code's hexadecimal form is the
    // only argument, so 8 fills %1 with 0x00000008 and -1 with 0xFFFFFFFF.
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

// Sets just these five entries and leaves the rest of the table as it was.
void fillMessages(HostVector& v) {
    v.xpmlog = hostXpmlog;
    v.xpmstr = hostXpmstr;
    v.xpslog = hostXpslog;
    v.xpsout = hostXpsout;
    v.xprlog = hostXprlog;
}

}  // namespace qev
