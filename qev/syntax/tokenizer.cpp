// Token classes of the statement language: names, quoted strings, integers, numbers, date,
// time and datetime literals, missing values, name literals, compound and catalogue names,
// formats, punctuation and the end of a statement.
#include "qev/syntax/tokenizer.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "qev/runtime/runtime.h"

namespace qev {

namespace {

// Turns statement text into tokens one at a time, keeping nothing between calls. scanToken skips
// blanks and comments, looks at the first character and hands over to the scanner of that class,
// which sets terminal, end, text and value. Callers go on from the token's end, as splitStatements
// does until it meets ENDJB. Input that fits no class becomes a TERM_UNKNOWN token with an error
// text and an end past its start, so scanning can continue. Offsets are bytes in SourceText, whose
// setText must run before position can turn them into lines and columns.
bool nameStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool nameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// The semicolon is absent because scanToken has turned it into ENDJB before this list is
// consulted. The dot and the dollar sign begin other classes; a dollar sign with no name behind it
// ends up in scanUnknown.
const char PUNCTUATION[] = "()*+,-/:=@{|}";

// Skips blanks and /* */ comments; an unclosed comment stops the skip where it opens.
size_t skipBlanks(const std::string& s, size_t i, size_t limit, bool* unclosedComment) {
    for (;;) {
        while (i < limit && std::isspace(static_cast<unsigned char>(s[i]))) i++;
        if (i + 1 < limit && s[i] == '/' && s[i + 1] == '*') {
            size_t close = s.find("*/", i + 2);
            if (close == std::string::npos || close + 2 > limit) {
                *unclosedComment = true;
                return i;
            }
            i = close + 2;
            continue;
        }
        return i;
    }
}

// A quoted string starting at i: its content, and the offset after the closing quote (npos
// when it is not closed before the limit). Doubled quotes stand for one.
size_t scanQuoted(const std::string& s, size_t i, size_t limit, std::string* content) {
    char quote = s[i];
    content->clear();
    size_t j = i + 1;
    while (j < limit) {
        // In 'it''s' the pair in the middle adds one quote and the scan goes on, giving it's. A
        // lone quote, or one that is last before the limit, closes the string.
        if (s[j] == quote) {
            if (j + 1 < limit && s[j + 1] == quote) {
                content->push_back(quote);
                j += 2;
                continue;
            }
            return j + 1;
        }
        content->push_back(s[j]);
        j++;
    }
    return std::string::npos;
}

// Expects upper case, which parseDate provides; 0 means no such month.
int monthNumber(const std::string& m) {
    static const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                   "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    for (int i = 0; i < 12; i++)
        if (m == months[i]) return i + 1;
    return 0;
}

// Days from 1960-01-01 to a civil date (proleptic Gregorian).
int64_t daysFrom1960(int64_t y, int m, int d) {
    // January and February are counted to the year before, so the leap day is the last day of the
    // shifted year and needs no case of its own.
    y -= m <= 2;
    // Integer division truncates toward zero, so negative years are moved down first to land in
    // the right 400-year era.
    int64_t era = (y >= 0 ? y : y - 399) / 400;
    int64_t yoe = y - era * 400;
    // Months count from March as 0, which makes January 10: (153 * 10 + 2) / 5 = 306 days of the
    // shifted year lie before 1 January.
    int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days1970 = era * 146097 + doe - 719468;
    // From 1960 to 1970 there are ten years of 365 days plus the leap days of 1960, 1964 and 1968,
    // which makes 3653.
    return days1970 + 3653;
}

// Reads a date such as 5jan2024 from the start of t. Text after the year is not judged here: *used
// tells dateLiteralValue where the date stopped. Both results are written on success only.
bool parseDate(const std::string& t, size_t* used, double* days) {
    size_t i = 0;
    int d = 0, nd = 0;
    while (i < t.size() && digit(t[i]) && nd < 2) d = d * 10 + (t[i++] - '0'), nd++;
    if (nd == 0 || i + 3 > t.size()) return false;
    std::string mon = t.substr(i, 3);
    for (auto& c : mon) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    int m = monthNumber(mon);
    if (m == 0) return false;
    i += 3;
    int64_t y = 0;
    int ny = 0;
    while (i < t.size() && digit(t[i]) && ny < 4) y = y * 10 + (t[i++] - '0'), ny++;
    // Two-digit years cover 1920 to 2019: 19 gives 2019 and 20 gives 1920. A missing year, or one
    // of one or three digits, is refused.
    if (ny == 2) y += y < 20 ? 2000 : 1900;
    else if (ny != 4) return false;
    static const int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    // The table gives February 29 days, so other years need the extra test: 29FEB2024 passes and
    // 29FEB2023 fails.
    if (d < 1 || d > monthDays[m - 1] || (m == 2 && d == 29 && !leap)) return false;
    *used = i;
    *days = static_cast<double>(daysFrom1960(y, m, d));
    return true;
}

// Needs hours and minutes; seconds, their fraction and a closing AM or PM are optional. Hours have
// no upper bound, so 30:00 gives 108000 seconds.
bool parseTime(const std::string& t, double* seconds) {
    double parts[3] = {0, 0, 0};
    size_t i = 0;
    int n = 0;
    while (n < 3) {
        size_t start = i;
        while (i < t.size() && (digit(t[i]) || (n == 2 && t[i] == '.'))) i++;
        // An empty part fails, so neither 10: nor :30 is a time.
        if (i == start) return false;
        parts[n++] = std::atof(t.substr(start, i - start).c_str());
        if (i < t.size() && t[i] == ':') {
            i++;
            continue;
        }
        break;
    }
    if (n < 2) return false;
    std::string rest = t.substr(i);
    while (!rest.empty() && rest.front() == ' ') rest.erase(rest.begin());
    for (auto& c : rest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // 12 PM stays 12 and 12 AM becomes 0, while 1:30 PM becomes 13:30, or 48600 seconds.
    if (rest == "PM" && parts[0] < 12) parts[0] += 12;
    else if (rest == "AM" && parts[0] == 12) parts[0] = 0;
    else if (!rest.empty() && rest != "AM" && rest != "PM") return false;
    if (parts[1] >= 60 || parts[2] >= 60) return false;
    *seconds = parts[0] * 3600 + parts[1] * 60 + parts[2];
    return true;
}

}  // namespace

// A date must use up its whole text, whereas a datetime passes what follows its separator to
// parseTime. A terminal other than time or date takes the datetime path.
bool dateLiteralValue(const std::string& text, int16_t terminal, double* value) {
    if (terminal == TERM_TIME) return parseTime(text, value);
    size_t used = 0;
    double days = 0;
    if (!parseDate(text, &used, &days)) return false;
    if (terminal == TERM_DATE) {
        *value = days;
        return used == text.size();
    }
    // One colon or blank parts date and time. In 02JAN1960:00:01 the date ends at offset 9 and is
    // day 1, so the value is 86400 + 60 = 86460 seconds.
    if (used >= text.size() || (text[used] != ':' && text[used] != ' ')) return false;
    double seconds = 0;
    if (!parseTime(text.substr(used + 1), &seconds)) return false;
    *value = days * 86400 + seconds;
    return true;
}

void SourceText::setText(const std::string& value, int line, int column) {
    text = value;
    firstLine = line;
    firstColumn = column;
    // The first line starts at 0 even in an empty text, so position finds a line start at or
    // before the offset it is given.
    lineStarts.assign(1, 0);
    for (size_t i = 0; i < text.size(); i++)
        if (text[i] == '\n') lineStarts.push_back(i + 1);
}

void SourceText::position(size_t offset, int* line, int* column) const {
    auto it = std::upper_bound(lineStarts.begin(), lineStarts.end(), offset);
    size_t index = static_cast<size_t>(it - lineStarts.begin()) - 1;
    *line = firstLine + static_cast<int>(index);
    *column = static_cast<int>(offset - lineStarts[index]) + 1 + (index == 0 ? firstColumn - 1 : 0);
}

namespace {

// Raw text: everything up to the parenthesis that closes the one already read, quotes
// respected, and not past a semicolon.
Token scanRaw(const std::string& s, size_t offset, size_t limit) {
    Token t;
    size_t i = offset;
    int depth = 0;
    std::string content;
    while (i < limit) {
        char c = s[i];
        if (c == '\'' || c == '"') {
            size_t after = scanQuoted(s, i, limit, &content);
            // An unclosed quote takes the raw text up to the limit, semicolons included.
            i = after == std::string::npos ? limit : after;
            continue;
        }
        if (c == '(') depth++;
        if (c == ')') {
            // In a(b)c) the inner pair takes depth to 1 and back to 0, so the parenthesis at
            // offset 5 stops the scan. It stays unread and becomes the next token.
            if (depth == 0) break;
            depth--;
        }
        if (c == ';') break;
        i++;
    }
    t.terminal = TERM_RAW;
    t.begin = offset;
    t.end = i;
    t.text = s.substr(offset, i - offset);
    return t;
}

// A quoted string at i, or the date, time, datetime or name literal that a suffix letter makes
// of it.
void scanQuotedLiteral(const std::string& s, size_t i, size_t limit, Token& t) {
    size_t after = scanQuoted(s, i, limit, &t.text);
    if (after == std::string::npos) {
        t.terminal = TERM_UNKNOWN;
        t.end = limit;
        t.error = "The quoted string is not closed.";
        return;
    }
    // A suffix letter makes a literal of another class: 'x'd 't 'dt 'n.
    size_t k = after;
    // Three characters are gathered, one more than the longest suffix, so that 'x'dtm is not
    // mistaken for a datetime. With no match the string ends at its quote, and dtm is left for the
    // next token.
    std::string suffix;
    while (k < limit && nameChar(s[k]) && suffix.size() < 3)
        suffix.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(s[k++]))));
    bool suffixEnds = k >= limit || !nameChar(s[k]);
    t.terminal = TERM_QS;
    t.end = after;
    if (suffixEnds && (suffix == "D" || suffix == "T" || suffix == "DT")) {
        t.terminal = suffix == "D" ? TERM_DATE : suffix == "T" ? TERM_TIME : TERM_DATETIME;
        t.end = k;
        if (!dateLiteralValue(t.text, t.terminal, &t.number)) {
            // The end already lies behind the suffix, so a bad literal is passed over as one
            // token.
            t.error = "The literal '" + t.text + "'" + suffix + " is not a valid " +
                      (suffix == "D" ? "date" : suffix == "T" ? "time" : "datetime") + ".";
            t.terminal = TERM_UNKNOWN;
        }
    } else if (suffixEnds && suffix == "N") {
        t.terminal = TERM_VLITERAL;
        t.end = k;
        if (t.text.empty() || t.text.size() > static_cast<size_t>(MAX_NAME_LENGTH)) {
            t.terminal = TERM_UNKNOWN;
            t.error = "A name literal must have 1 to 32 characters.";
        }
    }
}

// An integer or a number at i, with its value.
void scanNumber(const std::string& s, size_t i, size_t limit, Token& t) {
    size_t j = i;
    bool real = false;
    while (j < limit && digit(s[j])) j++;
    if (j < limit && s[j] == '.') {
        real = true;
        j++;
        while (j < limit && digit(s[j])) j++;
    }
    if (j < limit && (s[j] == 'e' || s[j] == 'E')) {
        // An exponent counts once a digit follows it: 1e5 is one number, while 2else gives the
        // integer 2 and then the name else.
        size_t k = j + 1;
        if (k < limit && (s[k] == '+' || s[k] == '-')) k++;
        if (k < limit && digit(s[k])) {
            real = true;
            j = k;
            while (j < limit && digit(s[j])) j++;
        }
    }
    // A dot or an exponent alone decides the class, so 1e2 is NBR although its value is whole.
    t.terminal = real ? TERM_NBR : TERM_INT;
    t.end = j;
    t.text = s.substr(i, j - i);
    t.number = std::strtod(t.text.c_str(), nullptr);
    // strtod returns infinity for a text such as 1e999, which must not pass as a value.
    if (!std::isfinite(t.number)) {
        t.terminal = TERM_UNKNOWN;
        t.error = "The number " + t.text + " is too large.";
    }
}

// A missing value at i: . .A to .Z ._
void scanMissing(const std::string& s, size_t i, size_t limit, Token& t) {
    size_t j = i + 1;
    // The letter belongs to the token when no name character follows: .A is one missing value, but
    // .AB is a bare dot and then the name AB.
    if (j < limit && (std::isalpha(static_cast<unsigned char>(s[j])) || s[j] == '_') &&
        (j + 1 >= limit || !nameChar(s[j + 1])))
        j++;
    t.terminal = TERM_MISSING;
    t.end = j;
    t.text = s.substr(i, j - i);
    // The number is the same for each spelling; which letter was written can be read from the
    // text.
    t.number = missingValue();
}

// A name at i, a compound name lib.member, a catalogue name lib.catalog.entry or a format name.
void scanName(const std::string& s, size_t i, size_t limit, Token& t) {
    const char c = s[i];
    size_t j = i + (c == '$' ? 1 : 0);
    while (j < limit && nameChar(s[j])) j++;
    if (c != '$' && j < limit && s[j] == '$') j++;   // a keyword's second spelling
    t.terminal = TERM_NAMEX;
    // lib.member and lib.catalog.entry; name. (a format)
    int dots = 0;
    // A dot joins names if a name start follows it: a.b is COMPOUND, a.b.c is CATNAME, and a.b.c.d
    // stops after c. In best12.2 a digit follows, so the loop does not run and the format case
    // below takes the dot.
    while (c != '$' && j < limit && s[j] == '.' && j + 1 < limit && nameStart(s[j + 1]) &&
           dots < 2) {
        j += 2;
        while (j < limit && nameChar(s[j])) j++;
        dots++;
    }
    if (dots == 1) t.terminal = TERM_COMPOUND;
    if (dots == 2) t.terminal = TERM_CATNAME;
    if (dots == 0 && j < limit && s[j] == '.') {
        j++;
        while (j < limit && digit(s[j])) j++;
        t.terminal = TERM_FMT;
    }
    t.end = j;
    t.text = s.substr(i, j - i);
    // A leading or trailing dollar sign counts toward the length.
    if (t.terminal == TERM_NAMEX && t.text.size() > static_cast<size_t>(MAX_NAME_LENGTH)) {
        t.terminal = TERM_UNKNOWN;
        t.error = "The name " + t.text + " is longer than 32 characters.";
    }
}

// A character at i that no token begins with: an error token that shows it.
void scanUnknown(char c, size_t i, Token& t) {
    t.terminal = TERM_UNKNOWN;
    t.end = i + 1;
    t.text = std::string(1, c);
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
        // A control byte (a NUL among them) is shown by its code, so that messages stay texts.
        static const char hex[] = "0123456789ABCDEF";
        t.text = std::string("\\x") + hex[byte >> 4] + hex[byte & 15];
    }
    t.error = "The character " + t.text + " is not part of the statement language.";
}

}  // namespace

Token scanToken(const SourceText& source, size_t offset, size_t limit, int mode) {
    const std::string& s = source.text;
    // The scanners index the text up to the limit without a check of their own, so it must not
    // exceed the size.
    limit = std::min(limit, s.size());
    // Raw mode returns before blanks are skipped, so leading blanks and comments stay in the raw
    // text.
    if (mode == MODE_RAW_PARENTHESES) return scanRaw(s, offset, limit);

    Token t;
    bool unclosed = false;
    size_t i = skipBlanks(s, offset, limit, &unclosed);
    t.begin = i;
    if (unclosed) {
        t.terminal = TERM_UNKNOWN;
        t.end = limit;
        t.error = "The comment is not closed with */.";
        return t;
    }
    if (i >= limit || s[i] == ';') {
        t.terminal = TERM_ENDJB;
        // A semicolon is part of its token, whereas at the limit the token is empty;
        // splitStatements tells the two apart by comparing begin with the limit.
        t.end = i < limit ? i + 1 : i;
        return t;
    }
    const char c = s[i];
    if (c == '\'' || c == '"') {
        scanQuotedLiteral(s, i, limit, t);
    } else if (digit(c) || (c == '.' && i + 1 < limit && digit(s[i + 1]))) {
        scanNumber(s, i, limit, t);
    } else if (c == '.') {
        scanMissing(s, i, limit, t);
    } else if (nameStart(c) || (c == '$' && i + 1 < limit && nameStart(s[i + 1]))) {
        scanName(s, i, limit, t);
    } else if (c != '\0' && std::strchr(PUNCTUATION, c)) {  // strchr finds the terminating NUL too
        t.terminal = TERM_PUNCT;
        t.punct = c;
        t.end = i + 1;
        t.text = std::string(1, c);
    } else {
        scanUnknown(c, i, t);
    }
    return t;
}

std::vector<StatementRange> splitStatements(const SourceText& source) {
    std::vector<StatementRange> out;
    size_t limit = source.text.size();
    size_t pos = 0;
    while (pos < limit) {
        Token first = scanToken(source, pos, limit, MODE_NORMAL);
        if (first.begin >= limit) break;
        if (first.terminal == TERM_ENDJB) {  // an empty statement
            pos = first.end;
            continue;
        }
        // The star has this meaning as a statement's first token; further on it is plain
        // punctuation.
        if (first.terminal == TERM_PUNCT && first.punct == '*') {
            // A comment statement runs to the next ";" whatever it holds.
            size_t semi = source.text.find(';', first.end);
            pos = semi == std::string::npos ? limit : semi + 1;
            continue;
        }
        StatementRange r;
        r.begin = first.begin;
        size_t at = first.end;
        for (;;) {
            Token t = scanToken(source, at, limit, MODE_NORMAL);
            if (t.terminal == TERM_ENDJB) {
                // ENDJB begins at the semicolon or the limit, so blanks and comments ahead of it
                // remain in the range.
                r.end = t.begin;
                r.terminated = t.begin < limit;
                pos = t.end;
                break;
            }
            at = t.end;
        }
        out.push_back(r);
    }
    return out;
}

SyntaxToken toSyntaxToken(const SourceText& source, const Token& token) {
    SyntaxToken st{};
    st.terminal = token.terminal;
    st.punct = token.punct;
    source.position(token.begin, &st.line, &st.column);
    // The record borrows the token's buffer, so the token must outlive it unchanged. The length
    // goes along because a quoted string may contain NUL bytes.
    st.text = token.text.c_str();
    st.length = static_cast<int32_t>(token.text.size());
    st.number = token.number;
    return st;
}

// Returns string literals, so the caller frees nothing; a code without a case gives UNKNOWN.
const char* terminalName(int16_t terminal) {
    switch (terminal) {
    case TERM_ENDJB: return "ENDJB";
    case TERM_NAMEX: return "NAMEX";
    case TERM_QS: return "QS";
    case TERM_INT: return "INT";
    case TERM_NBR: return "NBR";
    case TERM_COMPOUND: return "COMPOUND";
    case TERM_FMT: return "FMT";
    case TERM_DATE: return "DATE";
    case TERM_TIME: return "TIME";
    case TERM_DATETIME: return "DATETIME";
    case TERM_MISSING: return "MISSING";
    case TERM_VLITERAL: return "VLITERAL";
    case TERM_CATNAME: return "CATNAME";
    case TERM_QEVDS: return "QEVDS";
    case TERM_PUNCT: return "PUNCT";
    case TERM_KEYWORD: return "KEYWORD";
    case TERM_RAW: return "RAW";
    default: return "UNKNOWN";
    }
}

}  // namespace qev
