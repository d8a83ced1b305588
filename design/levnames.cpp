// Names and labels of design columns (from level texts and variable names) and the
// procedure's parameter-name tables.
#include "design/levnames.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "design/levalloc.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

// Gives each design column a short name and a readable label by finding which level of each CLASS
// variable the column stands for and joining those levels' texts with the continuous variables.
// ParmName drives the work: it gathers variables and levels in a temporary pool, has zmnprcl
// prepare a name and a label per level, then walks the effects column by column and copies the
// results to the request's pool. The level lookup depends on the column numbering of the design.
// VALIDVARNAME sets the name width and, through zmzname, the characters a name may hold.
constexpr char SEPARATOR[] = " * ";
constexpr int32_t SEPARATOR_LENGTH = 3;

struct NameClass;

// The chain serves zmnprcl while ParmName reaches levels by index, so the entries of one variable
// must stay one contiguous array.
struct NameLevel {
    NameLevel* next;
    char text[LEV_NAME_MAX + 1];
    char label[LEV_LABEL_MAX + 1];
    char shortName[LEV_NAME_MAX + 1];
    NameClass* owner;
};

struct NameClass {
    char name[LEV_NAME_MAX + 1];
    char label[LEV_LABEL_MAX + 1];
    int32_t nfl;                 // width of the variable's format, 0 without
    int32_t cprefix;             // -1: not given
    int32_t lprefix;
    int32_t nLevels;
    NameLevel* levels;           // entry j names digit j of the column tables
};

struct NameCont {
    char name[LEV_NAME_MAX + 1];
    char label[LEV_LABEL_MAX + 1];
};

// Which VALIDVARNAME is in force: 'V' for V6, 'A' for ANY, 0 otherwise.
char validVarName() {
    int32_t status = 0;
    const char* v = xoptcgt("VALIDVARNAME", &status);
    if (v == nullptr) return 0;
    int32_t n = wzstrip(v, wzstlen(v));
    if (wzstcmn(v, n, "V6", 2) == 0) return 'V';
    if (wzstcmn(v, n, "ANY", 3) == 0) return 'A';
    return 0;
}

// Copies at most `capacity` bytes of a text and ends it with a NUL.
void copyText(char* to, int32_t capacity, const char* from, int32_t length) {
    // The target needs capacity + 1 bytes for the NUL. A negative length gives an empty string.
    if (length > capacity) length = capacity;
    if (length < 0) length = 0;
    std::memcpy(to, from, static_cast<size_t>(length));
    to[length] = '\0';
}

// Appends at most `room` bytes of text to the NUL-terminated field of the capacity.
void append(char* to, int32_t capacity, const char* text, int32_t room) {
    int32_t have = static_cast<int32_t>(std::strlen(to));
    int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n > room) n = room;
    // Both limits apply: with capacity 32, 30 bytes present and room 5, a text of 4 bytes is cut
    // to 2.
    if (n > capacity - have) n = capacity - have;
    if (n <= 0) return;
    std::memcpy(to + have, text, static_cast<size_t>(n));
    to[have + n] = '\0';
}

// Drops the trailing blanks of a NUL-terminated text.
void trimRight(char* s) {
    size_t n = std::strlen(s);
    while (n > 0 && s[n - 1] == ' ') s[--n] = '\0';
}

// True for the characters that a variable name may hold: letters, digits and underscore.
bool isNameChar(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Level names, labels and short names of one CLASS variable.
void zmnprcl(NameClass* classes, int32_t n) {
    char mode = validVarName();
    int32_t width = mode == 'V' ? 8 : LEV_NAME_MAX;
    for (int32_t i = 0; i < n; i++) {
        NameClass& c = classes[i];
        int32_t nameLength = static_cast<int32_t>(std::strlen(c.name));
        // Without cprefix the variable name leaves room for the level: at width 8 and no format 6
        // bytes of it stay, at width 32 and format width 5 it is 27. A format wider than the name
        // gives a negative value, hence the clamp to 0.
        int32_t prefix = c.cprefix >= 0 ? c.cprefix : width - (c.nfl > 2 ? c.nfl : 2);
        if (prefix < 0) prefix = 0;
        if (prefix > nameLength) prefix = nameLength;
        for (NameLevel* l = c.levels; l != nullptr; l = l->next) {
            int32_t labelPart = static_cast<int32_t>(std::strlen(c.label));
            int32_t levelPart = static_cast<int32_t>(std::strlen(l->text));
            int32_t sep = 1;
            // A given lprefix cuts the variable's label alone; the level text is then limited by
            // append. An empty label also drops the blank, so the result does not start with one.
            if (c.lprefix >= 0) {
                if (labelPart > c.lprefix) labelPart = c.lprefix;
                if (labelPart == 0) sep = 0;
            } else if (labelPart + sep + levelPart > LEV_LABEL_MAX) {
                // With a capacity of 40, parts of 30 and 30 would become 20 and 19, which leaves
                // the blank its byte; parts of 35 and 10 would become 29 and 10, so the short part
                // stays whole.
                const int32_t half = LEV_LABEL_MAX / 2;
                if (labelPart > half && levelPart > half) {
                    labelPart = half;
                    levelPart = half - sep;
                } else if (labelPart > half) {
                    labelPart = LEV_LABEL_MAX - sep - levelPart;
                } else {
                    levelPart = LEV_LABEL_MAX - sep - labelPart;
                }
            }
            l->label[0] = '\0';
            append(l->label, LEV_LABEL_MAX, c.label, labelPart);
            if (sep) append(l->label, LEV_LABEL_MAX, " ", 1);
            append(l->label, LEV_LABEL_MAX, l->text, levelPart);

            char friendly[LEV_NAME_MAX + 1];
            std::memset(friendly, ' ', sizeof friendly);
            copyText(friendly, LEV_NAME_MAX, l->text, static_cast<int32_t>(std::strlen(l->text)));
            // Signs and points become letters before the validating call below, which would turn
            // both -1.5 and +1.5 into _1_5. Here they give N1D5 and P1D5 and stay distinct.
            zmzname(0, friendly, LEV_NAME_MAX, 0);
            char shortName[LEV_NAME_MAX + 1];
            copyText(shortName, LEV_NAME_MAX, c.name, prefix);
            append(shortName, LEV_NAME_MAX, friendly, LEV_NAME_MAX);
            // Prefix and level are validated as one name, so a digit starting the level text needs
            // no '_' behind a prefix. At width 8, TREATM followed by N1D5 is cut to TREATMN1.
            zmzname(0, shortName, static_cast<int32_t>(std::strlen(shortName)), 1);
            copyText(l->shortName, LEV_NAME_MAX, shortName, static_cast<int32_t>(std::strlen(shortName)));
        }
    }
}

}  // namespace

// Name width of the run: 8 under VALIDVARNAME=V6, else 32.
int32_t LevNameWidth() { return validVarName() == 'V' ? 8 : LEV_NAME_MAX; }

// Mode 0 (mode2 = 0): left-justifies the text, blanks it from its first NUL and writes a
// number's signs and point as letters (-1.5 becomes N1D5) unless VALIDVARNAME is ANY.
// mode2 != 0: makes the NUL-terminated text of the length a valid name of the run's width
// (other characters become '_', a leading digit gets a '_' before it). Returns the length.
int32_t zmzname(int32_t, char* text, int32_t length, int32_t mode2) {
    char vmode = validVarName();
    if (mode2 == 0) {
        for (int32_t i = 0; i < length; i++) {
            if (text[i] == '\0') {
                for (int32_t j = i; j < length; j++) text[j] = ' ';
                break;
            }
        }
        int32_t n = 0;
        wzstjls(text, length, 'L', &n, nullptr);
        text[n] = '\0';
        // A leading E is excluded because the character test below would take a text such as E-1
        // for a number; it does not look at the order of characters.
        if (vmode == 'A' || n == 0 || text[0] == 'E') return n;
        // One character outside the set leaves the whole text alone: 10-20 becomes 10N20, but
        // 10-20A is not touched. An exponent keeps its E, so 1E+5 gives 1EP5.
        for (int32_t i = 0; i < n; i++) {
            if (std::strchr("1234567890.-+E", text[i]) == nullptr) return n;
        }
        for (int32_t i = 0; i < n; i++) {
            if (text[i] == '+') text[i] = 'P';
            else if (text[i] == '-') text[i] = 'N';
            else if (text[i] == '.') text[i] = 'D';
        }
        return n;
    }
    int32_t width = vmode == 'V' ? 8 : LEV_NAME_MAX;
    int32_t n = static_cast<int32_t>(std::strlen(text));
    if (n > length) n = length;
    if (vmode != 'A') {
        for (int32_t i = 0; i < n; i++) {
            if (!isNameChar(text[i])) text[i] = '_';
        }
        if (n > 0 && text[0] >= '0' && text[0] <= '9') {
            // A text of LEV_NAME_MAX bytes gives up its last byte for the '_'. A shorter one grows
            // by a byte, which the caller's buffer must have.
            int32_t keep = n < LEV_NAME_MAX ? n : LEV_NAME_MAX - 1;
            std::memmove(text + 1, text, static_cast<size_t>(keep));
            text[0] = '_';
            n = keep + 1;
        }
    }
    // Cutting last makes the added '_' count towards the width: 12345678 becomes _1234567 at width
    // 8.
    if (n > width) n = width;
    text[n] = '\0';
    return n;
}

// Names and labels of every design column of the request's model.
int32_t ParmName(LevRegRequest* request) {
    LevModel* m = request->model;
    AllocatorObject* out = request->data->pool;
    int32_t p = m->nColumns;
    m->columnNames = levNew<char*>(out, static_cast<size_t>(p));
    m->columnLabels = levNew<char*>(out, static_cast<size_t>(p));
    // Returning before the work pool is created leaves nothing to release; both arrays are already
    // set.
    if (p == 0) return 0;
    AllocatorObject* work = levPool();
    bool fullRank = (m->flags & LEV_FULL_RANK) != 0;

    NameClass* classes = levNew<NameClass>(work, static_cast<size_t>(m->nClass));
    NameLevel** byLevel = levNew<NameLevel*>(work, static_cast<size_t>(m->nClass));   // entry j by level j
    NameLevel*** byDigit = levNew<NameLevel**>(work, static_cast<size_t>(m->nClass));  // by column digit
    for (int32_t i = 0; i < m->nClass; i++) {
        const LevVar& v = m->classVars[i];
        NameClass& c = classes[i];
        copyText(c.name, LEV_NAME_MAX, v.var->name, wzstrip(v.var->name, v.var->nameLength));
        int32_t labelLength = wzstrip(v.var->label, v.var->labelLength);
        if (labelLength > 0) copyText(c.label, LEV_LABEL_MAX, v.var->label, labelLength);
        else copyText(c.label, LEV_LABEL_MAX, c.name, static_cast<int32_t>(std::strlen(c.name)));
        c.nfl = v.var->formatWidth;
        // Zero and negative prefixes count as not given, so zmnprcl receives a positive length or
        // -1.
        c.cprefix = v.cprefix > 0 ? v.cprefix : -1;
        c.lprefix = v.lprefix > 0 ? v.lprefix : -1;
        int32_t n = v.nLevels;
        c.nLevels = n;
        NameLevel* levels = levNew<NameLevel>(work, static_cast<size_t>(n > 0 ? n : 1));
        // A full-rank column of these other codings does not stand for one level, so the entries
        // are called P1, P2 and so on instead of by level text.
        bool poly = fullRank && v.param != LEV_PARAM_EFFECT && v.param != LEV_PARAM_REFERENCE;
        for (int32_t j = 0; j < n; j++) {
            NameLevel& l = levels[j];
            l.owner = &c;
            if (poly) {
                std::snprintf(l.text, sizeof l.text, "P%d", static_cast<int>(j + 1));
            } else {
                const char* t = v.levelTexts + static_cast<size_t>(j) * LEV_TEXT;
                copyText(l.text, LEV_TEXT, t, wzstrip(t, LEV_TEXT));
            }
            l.next = j + 1 < n ? &levels[j + 1] : nullptr;
        }
        c.levels = n > 0 ? levels : nullptr;
        byLevel[i] = levels;
        // Under EFFECT and REFERENCE coding column digit j names the j-th level other than
        // the reference level, and the last digit the reference level.
        NameLevel** digits = levNew<NameLevel*>(work, static_cast<size_t>(n > 0 ? n : 1));
        // With three levels and reference 1, digits 0, 1, 2 lead to levels 0, 2, 1. LevBuildCoding
        // skips the reference in the same way, which keeps names and matrix columns in step.
        // Without levels ref is -1, and the n > 0 test below keeps it from being used.
        int32_t ref = v.ref >= 0 && v.ref < n ? v.ref : n - 1;
        int32_t k = 0;
        for (int32_t j = 0; j < n; j++) {
            if (!fullRank || poly) digits[j] = &levels[j];
            else if (j != ref) digits[k++] = &levels[j];
        }
        if (fullRank && !poly && n > 0) digits[k] = &levels[ref];
        byDigit[i] = digits;
    }
    // Runs once texts, labels and prefixes are complete, and before the column loop, which reads
    // the finished shortName and label.
    zmnprcl(classes, m->nClass);

    NameCont* conts = levNew<NameCont>(work, static_cast<size_t>(m->nCont));
    for (int32_t i = 0; i < m->nCont; i++) {
        const VarDesc* d = m->contVars[i].var;
        copyText(conts[i].name, LEV_NAME_MAX, d->name, wzstrip(d->name, d->nameLength));
        copyText(conts[i].label, LEV_LABEL_MAX, d->label, wzstrip(d->label, d->labelLength));
    }

    const NameLevel** parts = levNew<const NameLevel*>(work, static_cast<size_t>(m->nClass > 0 ? m->nClass : 1));
    for (int32_t e = 0; e < m->nEffects; e++) {
        const LevEffect& eff = m->effects[e];
        for (int32_t col = 0; col < eff.nColumns; col++) {
            int32_t column = eff.firstColumn + col;
            if (eff.nClass > 0) {
                if (!fullRank) {
                    const int32_t* row = eff.cells + static_cast<size_t>(col) * eff.nClass;
                    for (int32_t q = 0; q < eff.nClass; q++) parts[q] = &byLevel[eff.classVars[q]][row[q]];
                } else {
                    int64_t w = 1;
                    for (int32_t q = 0; q < eff.nCrossed; q++) {
                        const LevVar& v = m->classVars[eff.crossed[q]];
                        // Without an intercept the first crossed variable of the first effect has
                        // a column for each level rather than one fewer. The digit loop repeats
                        // this test, and the two must agree or columns get the wrong levels.
                        w *= (q == 0 && e == 0 && (m->flags & LEV_NO_INTERCEPT)) ? v.nLevels : v.nLevels - 1;
                    }
                    // Reads col as a mixed-radix number whose last variable runs fastest. Crossed
                    // variables of 3 and 4 levels have radices 2 and 3, so w is 6; with a nested
                    // variable of 2 levels, col 9 splits into crossed 3 and nested 1, giving
                    // crossed digits 1 and 0 and nested digit 1.
                    int64_t crossedIndex = col % w, nestedIndex = col / w;
                    for (int32_t q = eff.nCrossed - 1; q >= 0; q--) {
                        const LevVar& v = m->classVars[eff.crossed[q]];
                        bool indicator = q == 0 && e == 0 && (m->flags & LEV_NO_INTERCEPT);
                        int32_t radix = indicator ? v.nLevels : v.nLevels - 1;
                        int32_t digit = static_cast<int32_t>(crossedIndex % radix);
                        crossedIndex /= radix;
                        // Indicator columns follow level order and index byLevel; the others go
                        // through byDigit, which skips the reference level where the coding has
                        // one.
                        parts[q] = indicator ? &byLevel[eff.crossed[q]][digit] : byDigit[eff.crossed[q]][digit];
                    }
                    for (int32_t q = eff.nClass - 1; q >= eff.nCrossed; q--) {
                        const LevVar& v = m->classVars[eff.classVars[q]];
                        int32_t digit = static_cast<int32_t>(nestedIndex % v.nLevels);
                        nestedIndex /= v.nLevels;
                        parts[q] = &byLevel[eff.classVars[q]][digit];
                    }
                }
            }
            // zmname: CLASS parts first, then the continuous variables.
            char name[LEV_NAME_MAX + 1] = "";
            char label[LEV_LABEL_MAX + 1] = "";
            int32_t nParts = eff.nClass + eff.nCont;
            for (int32_t q = 0; q < eff.nClass; q++) {
                append(name, LEV_NAME_MAX, parts[q]->shortName, LEV_NAME_MAX);
                if (q > 0) append(label, LEV_LABEL_MAX, SEPARATOR, SEPARATOR_LENGTH);
                append(label, LEV_LABEL_MAX, parts[q]->label, LEV_LABEL_MAX);
            }
            for (int32_t k = 1; k <= eff.nCont; k++) {
                const NameCont& c = conts[eff.contVars[k - 1]];
                // Keeps one byte free for each continuous variable still to come: two names of 32
                // bytes with nothing before them get 31 and 1.
                int32_t room = LEV_NAME_MAX - static_cast<int32_t>(std::strlen(name)) - (eff.nCont - k);
                if (room > 0) append(name, LEV_NAME_MAX, c.name, room);
                // A lone continuous variable without a label leaves the column label empty. In a
                // product its name stands in, or the label would lack a factor.
                const char* part = c.label[0] != '\0' ? c.label : (nParts > 1 ? c.name : "");
                if (part[0] == '\0') continue;
                if (label[0] != '\0') append(label, LEV_LABEL_MAX, SEPARATOR, SEPARATOR_LENGTH);
                append(label, LEV_LABEL_MAX, part, LEV_LABEL_MAX);
            }
            // The first column of the first effect is the intercept unless the model has none, so
            // the text assembled above is replaced.
            if (column == 0 && !(m->flags & LEV_NO_INTERCEPT) && e == 0) {
                std::strcpy(name, "Intercept");
                std::strcpy(label, "Intercept");
            }
            trimRight(name);
            trimRight(label);
            size_t nl = std::strlen(name), ll = std::strlen(label);
            // The texts must be copied out, since the buffers are local and the work pool is
            // deleted at the end.
            m->columnNames[column] = levNew<char>(out, nl + 1);
            std::memcpy(m->columnNames[column], name, nl + 1);
            m->columnLabels[column] = levNew<char>(out, ll + 1);
            std::memcpy(m->columnLabels[column], label, ll + 1);
        }
    }
    xmpoold(work);
    return 0;
}
