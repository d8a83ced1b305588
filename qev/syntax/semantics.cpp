// The semantic routine of the syntax processor: carries out the grammar's action types on the
// tokens of a recognised statement, building statement nodes with their flag bits and option
// slots, lists of codes, variables, numbers, texts and names, opening data sets, setting BY
// variables, and handing the effect-list actions to the module's routine.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>

#include "qev/datasets/datasets.h"
#include "qev/messages/messages.h"
#include "qev/runtime/runtime.h"
#include "qev/syntax/processor.h"

namespace qev {

namespace {

constexpr int MESSAGE_SET_SYNTAX = 20;

enum SyntaxMessage {
    MSG_OUT_OF_RANGE_LOW = 4,
    MSG_OUT_OF_RANGE = 5,
    MSG_VARIABLE_NOT_FOUND = 6,
    MSG_VARIABLE_LIST = 7,
    MSG_DATA_SET = 8,
    MSG_NUMBER_LIST = 9,
    MSG_LIST_TOO_LONG = 10,
    MSG_NOT_AFTER_PROCEDURE = 12,
    MSG_OPTIONS_UNUSED = 13,
    MSG_NAME_RANGE = 15,
    MSG_BAD_ACTION = 16,
    MSG_NO_INPUT = 17,
    MSG_VARIABLE_BEYOND_LIMIT = 1101,
};

// A token kept beyond its event.
struct KeptToken {
    // Set by keep() so that its text pointer refers to the string below, not to the buffer the
    // event came with.
    SyntaxToken token{};
    std::string text;

    // A token with no text is kept as an empty string, so later code can read text without testing
    // for null.
    void keep(const SyntaxToken& t) {
        token = t;
        text.assign(t.text ? t.text : "", t.text ? static_cast<size_t>(t.length) : 0);
        token.text = text.c_str();
    }
};

// A variable as the lookups need it. The upper-case copy makes name matching independent of case,
// and number is the host's own count from 1, which is what the lists store; it is not the position
// in the vector.
struct Variable {
    std::string name;
    std::string upper;
    int number = 0;
    bool numeric = true;
};

std::string upper(std::string s) {
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (auto& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string numberText(double v) {
    char buffer[40];
    // Twelve significant digits hide binary rounding in messages: 0.1 + 0.2 shows as 0.3.
    std::snprintf(buffer, sizeof buffer, "%.12g", v);
    return buffer;
}

bool isNumberToken(int16_t t) {
    // Dates, times and datetimes count as numbers too, so they pass through the same range checks
    // and lists as plain numbers.
    return t == TERM_INT || t == TERM_NBR || t == TERM_DATE || t == TERM_TIME ||
           t == TERM_DATETIME;
}

// Everything carried from one event to the next. Some of it belongs to one statement and is reset
// by clearStatement; the node chain, the last token and the variable cache last from
// beginSemantics to endSemantics.
struct State {
    ModuleBlock* mb = nullptr;
    int32_t trace = 0;
    std::string statementName;
    int statementLine = 1;
    // The end of the node chain, where #3 links the next node.
    StatementNode* tail = nullptr;
    // The node whose slots and flags the actions address. #2 can point it back at the root without
    // moving tail.
    StatementNode* record = nullptr;
    // Set by #1 and used up by the #3 that creates the root.
    bool nextIsRoot = false;
    // Token events come before the actions that use them, so #23, #25 and #39 read their value
    // here, and most errors are placed here.
    KeptToken last;

    // A value that the next token supplies (types 6, 7, 9).
    int pendingType = 0;
    // Kind 1 waits for a number and kind 3 for a text; the width matters only for lists of texts.
    int pendingSlot = 0, pendingKind = 0, pendingWidth = 0;
    // Armed by #20 for the next number only; takeNumber disarms it.
    bool rangeActive = false, rangeHasHigh = false;
    double rangeLow = 0, rangeHigh = 0;
    bool negate = false;

    // -1 means that no list is current; slotOf turns that into a null slot.
    int listSlot = -1;                   // the current list (type 8)
    // True between reading a free-standing number and the #19 that uses it, so that one number
    // cannot fill two parts of an element.
    bool haveNumber = false;
    double lastNumber = 0;
    KeptToken numberToken;
    // The parts of one element such as 1 TO 10 BY 2, collected by #19 until its kind 4 produces
    // the values.
    double elementStart = 0, elementEnd = 0, elementStep = 1;
    bool elementTo = false, elementBy = false;
    std::vector<KeptToken> names;        // names of the variable-list element being read

    // While dataSetActive is set, tokens belong to the data-set name or its options and do not
    // reach waiting values or lists.
    bool dataSetActive = false, dataSetOptions = false;
    std::string dataSetName, dataSetOptionText;
    KeptToken dataSetToken;

    int nameSlot = -1;
    bool nameUpper = false;
    // It is also the start of a numbered range that #25 closes later.
    std::string lastName;                // the name appended last

    std::vector<ByVariableSpec> by;
    bool byNotSorted = false, byDescending = false;
    // How many entries of the current list already have a BY specification; byAction continues
    // from here.
    int byMark = 0;

    // Looked up once per data set, so repeated name searches do not ask the host again.
    std::map<DataSet*, std::vector<Variable>> variables;

    // Run by beginStatement and by #4. It leaves record, tail, nextIsRoot, the last token and the
    // variable cache alone, so nodes already built stay linked and addressable.
    void clearStatement() {
        pendingType = 0;
        rangeActive = negate = false;
        listSlot = -1;
        haveNumber = false;
        names.clear();
        dataSetActive = dataSetOptions = false;
        nameSlot = -1;
        by.clear();
        byNotSorted = byDescending = false;
        byMark = 0;
    }
};

// There is one state at a time; semanticEvent refuses events while this is null.
State* active = nullptr;

const HostVector& vec() { return *hostGlobal()->vector; }

// Returns 1 after logging, so a caller can report and give up the statement in one return.
int fail(const SyntaxToken& at, int number, std::initializer_list<std::string> texts) {
    statementMessage(at.line, at.column, number, texts);
    return 1;
}

int badAction(State& s, const SemanticAction& a, const std::string& why) {
    // Rebuilds the action as the trace shows it: type 6 with parameters 3 and 1 becomes "#6:3,1".
    std::string name = "#" + std::to_string(a.type);
    for (int i = 0; i < a.count; i++) name += (i ? "," : ":") + std::to_string(a.params[i]);
    return fail(s.last.token, MSG_BAD_ACTION, {name, why});
}

void traceLine(const std::string& text) { logLine(LEVEL_PLAIN, "SEM: " + text); }

// ---- Slots and lists -------------------------------------------------------------------

OptionSlot* slotOf(State& s, int slot) {
    // A missing node, a negative number such as an unset listSlot, and a number past the node's
    // slots all give null, so callers have one case to test.
    if (!s.record || slot < 0 || slot >= s.record->slotCount) return nullptr;
    return &s.record->options[slot];
}

size_t entryWidth(uint8_t listKind, int width) {
    switch (listKind) {
    case LIST_CODES:
    case LIST_VARIABLES: return sizeof(int16_t);
    case LIST_NUMBERS: return sizeof(double);
    // One byte more than the text width, for the terminating zero that tokenEvent adds.
    case LIST_TEXTS: return static_cast<size_t>(width) + 1;
    default: return sizeof(void*);
    }
}

// Makes a slot a list of the given kind (a list already there keeps its entries).
bool makeList(OptionSlot* slot, uint8_t listKind, int width = 0) {
    // Continuing a list of the same kind is what lets several elements, or a repeated option, add
    // to one list.
    if (slot->kind == OPTION_LIST && slot->listKind == listKind) return true;
    // Entries of another kind would be read with the wrong width, so a filled list is never
    // converted; an empty list, or a slot that is no list yet, may be.
    if (slot->kind == OPTION_LIST && slot->count > 0) return false;
    slot->kind = OPTION_LIST;
    slot->listKind = listKind;
    slot->count = 0;
    // With no capacity, the first append allocates the array, so an empty list costs no storage.
    slot->capacity = 0;
    slot->entries = nullptr;
    slot->entryWidth = static_cast<int32_t>(entryWidth(listKind, width));
    slot->given = 1;
    return true;
}

int append(State& s, OptionSlot* slot, const void* entry) {
    // Tested before growing. Below this line count is under the limit, which the growth step
    // relies on.
    if (slot->count >= OPTION_LIST_LIMIT) return fail(s.last.token, MSG_LIST_TOO_LONG, {});
    if (slot->count == slot->capacity) {
        // Room grows 8, 16, 32 and so on, cut off at the limit. As count is still below the limit,
        // even the cut-off room has a place for the new entry.
        int32_t room = slot->capacity ? slot->capacity * 2 : 8;
        room = std::min(room, OPTION_LIST_LIMIT);
        void* bigger = parseAllocate(static_cast<size_t>(room) * static_cast<size_t>(slot->entryWidth));
        // The first growth has no old array, and memcpy must not be given a null source.
        if (slot->count) std::memcpy(bigger, slot->entries,
                                     static_cast<size_t>(slot->count) * static_cast<size_t>(slot->entryWidth));
        slot->entries = bigger;
        slot->capacity = room;
    }
    // Copies entryWidth bytes whatever the entry is, so the caller must pass a value of the list's
    // own kind and full width.
    std::memcpy(static_cast<char*>(slot->entries) +
                    static_cast<size_t>(slot->count) * static_cast<size_t>(slot->entryWidth),
                entry, static_cast<size_t>(slot->entryWidth));
    slot->count++;
    slot->given = 1;
    return 0;
}

int appendCode(State& s, OptionSlot* slot, int value) {
    // Entries are 16 bits wide. This does not check the range or make the list; variableElement
    // tests its numbers against the limit first, and the other callers make sure of a code list.
    int16_t code = static_cast<int16_t>(value);
    return append(s, slot, &code);
}

int appendNumber(State& s, OptionSlot* slot, double value) {
    // Makes the list on first use, so #7 and #24 can add numbers without a #8 before them.
    if (!makeList(slot, LIST_NUMBERS)) return 1;
    return append(s, slot, &value);
}

const char* keepText(const std::string& text) {
    // The copy is in the parse pool because the token's text is replaced at the next token event,
    // while the node goes on pointing to it.
    char* copy = static_cast<char*>(parseAllocate(text.size() + 1));
    std::memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

void storeText(OptionSlot* slot, const std::string& text) {
    // Replaces what the slot held: when an option is repeated, the last text stands.
    slot->given = 1;
    slot->kind = OPTION_TEXT;
    slot->text = keepText(text);
    slot->textLength = static_cast<int32_t>(text.size());
}

void storeNumber(OptionSlot* slot, double value) {
    slot->given = 1;
    slot->kind = OPTION_NUMBER;
    slot->number = value;
}

// Appends a name to a host name list (a chain of chunks in the parse-time pool).
int appendName(State& s, OptionSlot* slot, const std::string& name) {
    // The length goes into one signed byte in front of the name, which holds at most 127.
    if (name.size() > 127) return fail(s.last.token, MSG_NAME_RANGE, {name, "the name is too long"});
    if (slot->count >= OPTION_LIST_LIMIT) return fail(s.last.token, MSG_LIST_TOO_LONG, {});
    // Names are not an array: entries points to the first chunk, and new names go into the last
    // one.
    auto* chunk = static_cast<HostNameChunk*>(slot->entries);
    while (chunk && chunk->next) chunk = chunk->next;
    // hostWord counts the bytes of the chunk's names area in use.
    if (!chunk || chunk->hostWord + 1 + name.size() > static_cast<size_t>(HOST_NAME_CHUNK_AREA)) {
        // A name is never split. It needs its length byte and all its characters in one chunk, so
        // a name of 4 characters that finds only 4 bytes left starts a new chunk.
        auto* fresh = static_cast<HostNameChunk*>(parseAllocate(sizeof(HostNameChunk)));
        if (chunk) chunk->next = fresh;
        else slot->entries = fresh;
        chunk = fresh;
    }
    // A length byte followed by the characters, with no terminator: AB is stored as 2, A, B.
    chunk->names[chunk->hostWord] = static_cast<signed char>(name.size());
    std::memcpy(&chunk->names[chunk->hostWord + 1], name.data(), name.size());
    chunk->hostWord += static_cast<uint32_t>(1 + name.size());
    // Taken before count goes up, so it is the index, from 0, of the last name in this chunk,
    // counted over the whole list.
    chunk->lastIndex = static_cast<int16_t>(slot->count);
    slot->count++;
    s.lastName = name;
    slot->given = 1;
    return 0;
}

// ---- Variables of the input data set ----------------------------------------------------

const std::vector<Variable>& variablesOf(State& s, DataSet* ds) {
    auto it = s.variables.find(ds);
    if (it != s.variables.end()) return it->second;
    // A reference into a std::map stays valid when other data sets are added, so callers may hold
    // the result while they look up more names.
    std::vector<Variable>& out = s.variables[ds];
    int32_t n = 0;
    // A data set that cannot be counted is treated as having no variables, and that empty answer
    // is cached as well.
    if (vec().xvallv(ds, &n) != 0) n = 0;
    for (int32_t i = 1; i <= n; i++) {
        VarDesc d{};
        // An unreadable variable is left out, which is why a vector index plus 1 need not equal
        // the variable's number.
        if (vec().xvname(ds, i, &d) != 0) continue;
        Variable v;
        v.name.assign(d.name, static_cast<size_t>(std::clamp(d.nameLength, 0, 32)));
        v.upper = upper(v.name);
        v.number = i;
        // Type 1 is numeric; every other type is handled as character.
        v.numeric = d.type == 1;
        out.push_back(v);
    }
    return out;
}

std::string dataSetName(DataSet* ds) {
    struct {
        int16_t length;
        char text[256];
    } info{};
    // The name only fills a message, so a question mark is enough when the host cannot give it.
    if (vec().xoinfo(ds, DSINFO_NAME, &info) != 0) return "?";
    // The clamp keeps the length within the 256 bytes of text, whatever length came back.
    return std::string(info.text, static_cast<size_t>(std::clamp<int16_t>(info.length, 0, 255)));
}

int findVariable(State& s, DataSet* ds, const KeptToken& name) {
    const auto& vars = variablesOf(s, ds);
    // Both sides are compared in upper case, while the message shows the name as the user wrote
    // it.
    std::string u = upper(name.text);
    for (size_t i = 0; i < vars.size(); i++)
        if (vars[i].upper == u) return static_cast<int>(i);
    // Logged here, so callers just return when they get -1. A result of 0 or more is an index into
    // variablesOf, not a variable number.
    fail(name.token, MSG_VARIABLE_NOT_FOUND, {name.text, dataSetName(ds)});
    return -1;
}

// Splits a name into its prefix and trailing digits; false when it has no digits.
bool numberedName(const std::string& name, std::string* prefix, std::string* digits) {
    size_t k = name.size();
    while (k > 0 && std::isdigit(static_cast<unsigned char>(name[k - 1]))) k--;
    // Both parts must be there: x12 splits into x and 12, but x and 12 on their own are refused.
    if (k == name.size() || k == 0) return false;
    *prefix = name.substr(0, k);
    *digits = name.substr(k);
    // Nine digits at most, so that std::stol in numberedRange cannot overflow, even where long has
    // 32 bits.
    return digits->size() <= 9;
}

// The names of a numbered range first-last (x1-x3: x1 x2 x3; leading zeros are kept).
bool numberedRange(const std::string& first, const std::string& last,
                   std::vector<std::string>* out, std::string* why) {
    std::string p1, d1, p2, d2;
    if (!numberedName(first, &p1, &d1) || !numberedName(last, &p2, &d2)) {
        *why = "both names must end in a number";
        return false;
    }
    // The prefixes may differ in case; the names made below all take the first one's spelling, so
    // X1-x3 gives X1, X2, X3.
    if (upper(p1) != upper(p2)) {
        *why = "the names must have the same prefix";
        return false;
    }
    long n1 = std::stol(d1), n2 = std::stol(d2);
    if (n1 > n2) {
        *why = "the first number is larger than the second";
        return false;
    }
    // Checked before the loop, so that a range like x1-x999999999 does not build a huge list of
    // names first.
    if (n2 - n1 >= OPTION_LIST_LIMIT) {
        *why = "the range is too long";
        return false;
    }
    // Only a leading zero in the first name asks for padding: x08-x10 gives x08, x09, x10, while
    // x8-x10 gives x8, x9, x10.
    bool padded = d1.size() > 1 && d1[0] == '0';
    for (long i = n1; i <= n2; i++) {
        std::string digits = std::to_string(i);
        if (padded && digits.size() < d1.size()) digits.insert(0, d1.size() - digits.size(), '0');
        out->push_back(p1 + digits);
    }
    return true;
}

// Appends the variables of one variable-list element to the current list.
int variableElement(State& s, int kind) {
    DataSet* ds = s.mb->inputDataSet;
    // Taken out before any check, so that an element in error leaves no names behind for the next
    // one.
    std::vector<KeptToken> names = std::move(s.names);
    s.names.clear();
    OptionSlot* list = slotOf(s, s.listSlot);
    if (!list || list->listKind != LIST_VARIABLES) return fail(s.last.token, MSG_BAD_ACTION,
                                                            {"#10", "no variable list is current"});
    if (!ds) {
        // Without an input data set nothing can be looked up; the procedure reports that.
        return 0;
    }
    const auto& vars = variablesOf(s, ds);
    std::vector<int> found;   // indexes into vars
    // Counted from the end: the element uses the last one or two names collected, and this test
    // protects the indexing below.
    auto need = [&](size_t n) { return names.size() >= n; };
    switch (kind) {
    case 1:
    case 6:
        if (!need(1)) return fail(s.last.token, MSG_BAD_ACTION, {"#10", "no name"});
        break;
    case 2: case 3: case 4: case 5:
        if (!need(2)) return fail(s.last.token, MSG_BAD_ACTION, {"#10", "a range needs two names"});
        break;
    default:
        break;
    }
    // By kind: 1 is a single name, 2 a numbered range, 3 to 5 a range by position in the data set
    // (all, numeric only, character only), 6 a name prefix, and 7 to 9 all numeric, all character
    // and all variables.
    switch (kind) {
    case 1: {
        int i = findVariable(s, ds, names.back());
        if (i < 0) return 1;
        found.push_back(i);
        break;
    }
    case 2: {
        const KeptToken& a = names[names.size() - 2];
        const KeptToken& b = names.back();
        std::vector<std::string> wanted;
        std::string why;
        if (!numberedRange(a.text, b.text, &wanted, &why))
            return fail(a.token, MSG_VARIABLE_LIST, {a.text + "-" + b.text, why});
        for (const std::string& w : wanted) {
            // Keeps the position of the range's first name but carries the generated name, so a
            // missing x2 in x1-x3 is named in the message and located at x1.
            KeptToken t = a;
            t.text = w;
            int i = findVariable(s, ds, t);
            if (i < 0) return 1;
            found.push_back(i);
        }
        break;
    }
    case 3: case 4: case 5: {
        const KeptToken& a = names[names.size() - 2];
        const KeptToken& b = names.back();
        int i = findVariable(s, ds, a);
        if (i < 0) return 1;
        int j = findVariable(s, ds, b);
        if (j < 0) return 1;
        // Order here is the order in the data set, not the alphabet, and equal ends are allowed
        // and give one variable.
        if (i > j)
            return fail(a.token, MSG_VARIABLE_LIST,
                        {a.text + "--" + b.text, a.text + " comes after " + b.text + " in the data set"});
        for (int k = i; k <= j; k++) {
            // The end points are filtered too: with A numeric, B character and C numeric, kind 4
            // from A to C gives A and C, and kind 5 gives B.
            if (kind == 4 && !vars[static_cast<size_t>(k)].numeric) continue;
            if (kind == 5 && vars[static_cast<size_t>(k)].numeric) continue;
            found.push_back(k);
        }
        break;
    }
    case 6: {
        // compare() looks at no more than the prefix's length, and a variable name shorter than
        // the prefix cannot match.
        std::string prefix = upper(names.back().text);
        for (size_t k = 0; k < vars.size(); k++)
            if (vars[k].upper.compare(0, prefix.size(), prefix) == 0) found.push_back(static_cast<int>(k));
        if (found.empty())
            return fail(names.back().token, MSG_VARIABLE_LIST,
                        {names.back().text + ":", "no variable begins with " + names.back().text});
        break;
    }
    // Finding nothing is no error here, unlike a prefix without a match; the list is then left as
    // it was.
    case 7: case 8: case 9:
        for (size_t k = 0; k < vars.size(); k++)
            if (kind == 9 || vars[k].numeric == (kind == 7)) found.push_back(static_cast<int>(k));
        break;
    default:
        return fail(s.last.token, MSG_BAD_ACTION, {"#10", "unknown element kind"});
    }
    for (int k : found) {
        // The lists hold variable numbers of 16 bits.
        const auto& v = vars[static_cast<size_t>(k)];
        if (v.number > OPTION_LIST_LIMIT)
            return fail(names.empty() ? s.last.token : names.back().token, MSG_VARIABLE_BEYOND_LIMIT,
                        {v.name, std::to_string(v.number), std::to_string(OPTION_LIST_LIMIT)});
        // Entries go in as found, with no test for duplicates, so a variable named twice is listed
        // twice.
        if (appendCode(s, list, v.number)) return 1;
    }
    if (s.trace & 1) {
        std::string text;
        for (int k : found) text += " " + vars[static_cast<size_t>(k)].name;
        traceLine("slot " + std::to_string(s.listSlot) + " variables" + text);
    }
    return 0;
}

// ---- Numbers ------------------------------------------------------------------------------

// The value of a number token after negation and the range check.
int takeNumber(State& s, const SyntaxToken& t, double* value) {
    // The sign is applied before the range check: with a range of 1 to 10, a minus followed by 5
    // is tested as -5 and refused.
    double v = s.negate ? -t.number : t.number;
    bool ranged = s.rangeActive;
    // Sign and range hold for one number only. They are cleared before the check, so a number out
    // of range does not pass them on to the next.
    s.negate = false;
    s.rangeActive = false;
    if (ranged && (v < s.rangeLow || (s.rangeHasHigh && v > s.rangeHigh))) {
        if (s.rangeHasHigh)
            return fail(t, MSG_OUT_OF_RANGE, {numberText(v), numberText(s.rangeLow), numberText(s.rangeHigh)});
        return fail(t, MSG_OUT_OF_RANGE_LOW, {numberText(v), numberText(s.rangeLow)});
    }
    *value = v;
    return 0;
}

int numberElement(State& s, int kind, const SemanticAction& a) {
    OptionSlot* list = slotOf(s, s.listSlot);
    switch (kind) {
    case 1: case 2: case 3:
        // Kinds 1, 2 and 3 file the number read last as start, end and step; kind 4 then turns
        // them into values.
        if (!s.haveNumber) return badAction(s, a, "no number was read");
        // A new start forgets TO and BY of the element before, so kind 1 has to come first in each
        // element.
        if (kind == 1) s.elementStart = s.lastNumber, s.elementTo = s.elementBy = false;
        if (kind == 2) s.elementEnd = s.lastNumber, s.elementTo = true;
        if (kind == 3) s.elementStep = s.lastNumber, s.elementBy = true;
        s.haveNumber = false;
        return 0;
    case 5:
        // The grammar sends kind 5 for a step that is not a number, so this kind does nothing but
        // report it.
        return fail(s.last.token, MSG_NUMBER_LIST,
                    {"BY " + s.last.text, "the step must be a number"});
    case 4:
        break;
    default:
        return badAction(s, a, "unknown number-list element");
    }
    if (!list || !makeList(list, LIST_NUMBERS)) return badAction(s, a, "no number list is current");
    // Without TO the element is a single value.
    if (!s.elementTo) return appendNumber(s, list, s.elementStart);
    double start = s.elementStart, end = s.elementEnd;
    double step = s.elementBy ? s.elementStep : 1;
    std::string element = numberText(start) + " TO " + numberText(end) +
                          (s.elementBy ? " BY " + numberText(step) : "");
    if (step == 0) return fail(s.numberToken.token, MSG_NUMBER_LIST, {element, "the step is 0"});
    double span = (end - start) / step;
    // The span is negative when the step points the wrong way: 10 TO 1 without BY has step 1 and
    // span -9.
    if (span < 0)
        return fail(s.numberToken.token, MSG_NUMBER_LIST,
                    {element, "the step does not lead from the first value to the last"});
    // The small addition absorbs rounding in the division. For 0 TO 0.3 BY 0.1 the quotient falls
    // just under 3, which would lose the last value; with it there are 4. For 1 TO 10 BY 4 the
    // span is 2.25, giving the 3 values 1, 5 and 9.
    double count = std::floor(span + 1e-9) + 1;
    // Compared as a double, before the conversion to long, so an enormous count cannot overflow;
    // an element that is too long adds none of its values.
    if (count + list->count > OPTION_LIST_LIMIT) return fail(s.numberToken.token, MSG_LIST_TOO_LONG, {});
    for (long i = 0; i < static_cast<long>(count); i++) {
        // Computed from the start each time, so that rounding errors do not add up as they would
        // with repeated addition.
        double v = start + static_cast<double>(i) * step;
        if (appendNumber(s, list, v)) return 1;
    }
    return 0;
}

// ---- Data sets ----------------------------------------------------------------------------

std::string defaultOutputName() {
    // Tries DATA1, DATA2 and so on, and returns the first whose CSV file cannot be opened for
    // reading.
    for (int n = 1;; n++) {
        std::string name = "DATA" + std::to_string(n);
        DataSetLocation where;
        std::string error;
        // A name that cannot be located also ends the search, which would otherwise go on without
        // end.
        if (!locateDataSet(name, where, error)) return name;
        FILE* f = std::fopen(where.csvPath.c_str(), "r");
        if (!f) return name;
        std::fclose(f);
    }
}

int openDataSet(State& s, OptionSlot* slot, int direction) {
    // The name is complete, so the tokens that follow go to values and lists again.
    s.dataSetActive = false;
    const SyntaxToken& at = s.dataSetToken.token;
    // Options after the name are only reported, not applied, and the data set is still opened.
    if (!s.dataSetOptionText.empty())
        statementMessage(at.line, at.column, MSG_OPTIONS_UNUSED, {s.dataSetOptionText});
    std::string error;
    DataSet* ds = direction == 1 ? openInputDataSet(s.dataSetName, error)
                                 : createOutputDataSet(s.dataSetName, error);
    if (s.trace & 1) traceLine("data set " + s.dataSetName + (ds ? " opened" : " not opened"));
    if (!ds) {
        statementMessage(at.line, at.column, MSG_DATA_SET, {error});
        // An input data set that cannot be opened is marked given but absent, so that the
        // procedure reports it (and the host's default input does not quietly take its place);
        // an output data set that cannot be created is a statement error.
        if (direction != 1) return 1;
        slot->given = 1;
        slot->kind = OPTION_DATASET;
        slot->dataSet = nullptr;
        return 0;
    }
    slot->given = 1;
    slot->kind = OPTION_DATASET;
    slot->dataSet = ds;
    return 0;
}

int defaultDataSet(State& s, OptionSlot* slot, int direction) {
    // A slot already marked given is left alone. That includes one that DATA= marked given without
    // a data set, so the default does not replace a failed choice.
    if (!slot->given) {
        std::string error;
        DataSet* ds = nullptr;
        if (direction == 1) {
            // The task's default input comes first, then the one known by name. With neither,
            // there is no message here and the slot stays not given.
            ds = hostGlobal()->task->defaultInput;
            if (!ds && !defaultInputName().empty()) {
                ds = openDefaultInput(error);
                if (!ds) {
                    // Reported here; the slot is marked given but absent, as for DATA=.
                    statementMessage(s.statementLine, 1, MSG_DATA_SET, {error});
                    slot->given = 1;
                    slot->kind = OPTION_DATASET;
                    slot->dataSet = nullptr;
                }
            }
        } else {
            ds = createOutputDataSet(defaultOutputName(), error);
            if (!ds) {
                statementMessage(s.statementLine, 1, MSG_DATA_SET, {error});
                return 1;
            }
        }
        if (ds) {
            slot->given = 1;
            slot->kind = OPTION_DATASET;
            slot->dataSet = ds;
        }
    }
    // This sets the input data set for an explicit DATA= as well as for the default, because #17
    // only fills the slot. #18 therefore has to come before the actions that look variables up:
    // #10, #29 and #39.
    if (direction == 1) s.mb->inputDataSet = slot->dataSet;
    return 0;
}

// ---- BY lists -----------------------------------------------------------------------------

int byAction(State& s, int kind) {
    OptionSlot* list = slotOf(s, s.listSlot);
    // Kinds 2 and 3 note DESCENDING and NOTSORTED, kind 1 turns newly listed variables into
    // specifications, and kind 0 hands all of them to the data set at the end.
    switch (kind) {
    case 2: s.byDescending = true; return 0;
    case 3: s.byNotSorted = true; return 0;
    case 1: {
        // Without an input data set #10 has added no variables, so there is nothing to convert.
        if (!list || !s.mb->inputDataSet) return 0;
        const auto& vars = variablesOf(s, s.mb->inputDataSet);
        auto* numbers = static_cast<const int16_t*>(list->entries);
        // Only the entries added since the last call, so each variable gets one specification and
        // its own direction.
        for (int i = s.byMark; i < list->count; i++) {
            ByVariableSpec spec;
            // The list holds numbers, but the data set's BY setting takes names, so each number is
            // turned back into its name.
            for (const Variable& v : vars)
                if (v.number == numbers[i]) spec.name = v.name;
            // DESCENDING covers only the first variable of the element after it: DESCENDING x1-x3
            // sorts x1 downwards and x2 and x3 upwards.
            spec.descending = s.byDescending && i == s.byMark;
            s.by.push_back(spec);
        }
        s.byDescending = false;
        s.byMark = list->count;
        return 0;
    }
    case 0: {
        if (!s.mb->inputDataSet || s.by.empty()) return 0;
        std::string error = setByVariables(s.mb->inputDataSet, s.by, s.byNotSorted);
        if (s.trace & 1) traceLine("BY variables: " + std::to_string(s.by.size()) +
                                   (s.byNotSorted ? " NOTSORTED" : ""));
        if (!error.empty()) return fail(s.last.token, MSG_DATA_SET, {error});
        return 0;
    }
    default:
        return 0;
    }
}

// ---- Tokens ---------------------------------------------------------------------------------

int tokenEvent(State& s, const SyntaxToken& t) {
    // Done before any branch, because actions and error messages rely on the last token even when
    // nothing below uses it.
    s.last.keep(t);
    if (s.dataSetActive) {
        if (s.dataSetOptions) {
            // Options arrive as one raw token, kept as text for the message in openDataSet.
            if (t.terminal == TERM_RAW) s.dataSetOptionText = s.last.text;
            return 0;
        }
        // Only the first suitable token gives the name; later ones are passed over until #17 ends
        // the name.
        if (s.dataSetName.empty() &&
            (t.terminal == TERM_NAMEX || t.terminal == TERM_COMPOUND || t.terminal == TERM_QS ||
             t.terminal == TERM_VLITERAL || t.terminal == TERM_QEVDS)) {
            if (t.terminal == TERM_QS) {
                // A quoted name gets its quotes back, with inner ones doubled, so it's becomes
                // 'it''s' and still differs from a plain name.
                std::string quoted = "'";
                for (char c : s.last.text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
                s.dataSetName = quoted + "'";
            } else {
                s.dataSetName = s.last.text;
            }
            s.dataSetToken = s.last;
        }
        return 0;
    }
    if (s.pendingType) {
        OptionSlot* slot = slotOf(s, s.pendingSlot);
        if (!slot) return fail(t, MSG_BAD_ACTION, {"#" + std::to_string(s.pendingType), "no such slot"});
        bool number = isNumberToken(t.terminal);
        bool text = t.terminal == TERM_NAMEX || t.terminal == TERM_QS || t.terminal == TERM_KEYWORD ||
                    t.terminal == TERM_VLITERAL;
        if (s.pendingKind == 1 && number) {
            double v = 0;
            if (takeNumber(s, t, &v)) return 1;
            // #6 stores a single number, replacing an earlier one, while #7 adds to a list.
            if (s.pendingType == 6) storeNumber(slot, v);
            else if (appendNumber(s, slot, v)) return 1;
            if (s.trace & 1) traceLine("slot " + std::to_string(s.pendingSlot) + " number " + numberText(v));
            s.pendingType = 0;
            return 0;
        }
        if (s.pendingKind == 3 && text) {
            if (s.pendingType == 6) {
                storeText(slot, s.last.text);
            } else {
                if (!makeList(slot, LIST_TEXTS, s.pendingWidth)) return fail(t, MSG_BAD_ACTION, {"#7", "not a text list"});
                // Cut or padded with blanks to the fixed width, then ended with a zero: at width
                // 8, ABC becomes ABC, five blanks and the zero, 9 bytes in all, which is the
                // list's entry width.
                std::string entry = s.last.text.substr(0, static_cast<size_t>(s.pendingWidth));
                entry.resize(static_cast<size_t>(s.pendingWidth), ' ');
                entry.push_back('\0');
                if (append(s, slot, entry.data())) return 1;
            }
            if (s.trace & 1) traceLine("slot " + std::to_string(s.pendingSlot) + " text " + s.last.text);
            s.pendingType = 0;
            return 0;
        }
        return 0;   // punctuation before the value
    }
    if (isNumberToken(t.terminal)) {
        // No slot is waiting, so the number is held for the #19 that says which part of an element
        // it is.
        if (takeNumber(s, t, &s.lastNumber)) return 1;
        s.haveNumber = true;
        s.numberToken = s.last;
        return 0;
    }
    if (t.terminal == TERM_NAMEX || t.terminal == TERM_VLITERAL) {
        OptionSlot* list = slotOf(s, s.listSlot);
        // Names are collected only for a variable list; for other uses the actions read the last
        // token.
        if (list && list->listKind == LIST_VARIABLES) s.names.push_back(s.last);
    }
    return 0;
}

// ---- Actions ---------------------------------------------------------------------------------

StatementNode* newNode(State& s, int lastSlot) {
    // The pool returns zeroed memory, so the flags, the next pointer and every slot start out
    // empty without further code.
    auto* node = static_cast<StatementNode*>(parseAllocate(sizeof(StatementNode)));
    node->slotCount = static_cast<int16_t>(lastSlot + 1);
    node->options = static_cast<OptionSlot*>(
        parseAllocate(sizeof(OptionSlot) * static_cast<size_t>(lastSlot + 1)));
    std::memset(node->name, ' ', sizeof node->name);
    // The name field is padded with blanks and takes at most 8 characters of the statement name.
    std::memcpy(node->name, s.statementName.data(), std::min<size_t>(8, s.statementName.size()));
    node->line = s.statementLine;
    return node;
}

// The parameter i of an action, 0 when it has fewer.
int16_t actionParam(const SemanticAction& a, int i) { return i < a.count ? a.params[i] : int16_t{0}; }

// #3: a new statement node of p0 + 1 slots, the root when #1 came before, else chained after
// the last node.
int newStatementNode(State& s, const SemanticAction& a) {
    ModuleBlock* mb = s.mb;
    const int16_t slots = actionParam(a, 0);
    if (slots < 0 || slots > 255) return badAction(s, a, "slot count");
    StatementNode* node = newNode(s, slots);
    if (s.nextIsRoot) {
        // There can be only one root in a module block, so a second one is refused.
        if (mb->parseRoot) return fail(s.last.token, MSG_NOT_AFTER_PROCEDURE, {s.statementName});
        mb->parseRoot = node;
        s.nextIsRoot = false;
    } else if (!mb->parseRoot) {
        return fail(s.last.token, MSG_NOT_AFTER_PROCEDURE, {s.statementName});
    } else {
        StatementNode* tail = s.tail ? s.tail : mb->parseRoot;
        tail->next = node;
    }
    s.tail = node;
    // Slot and flag actions after this address the new node, and the module block is kept in step.
    s.record = node;
    mb->currentNode = node;
    return 0;
}

// #6, #7 and #9: the following value goes to slot p0 as kind p1 (#7 with texts of width p2);
// after #9 the next name is a variable, which #10 places.
int awaitValue(State& s, const SemanticAction& a) {
    if (a.type != 9 && !slotOf(s, actionParam(a, 0))) return badAction(s, a, "no such slot");
    s.pendingType = a.type;
    s.pendingSlot = actionParam(a, 0);
    s.pendingKind = actionParam(a, 1);
    // At least 1, so that a text entry always has room for a character; for anything but #7 with
    // texts the width is 0.
    s.pendingWidth = a.type == 7 && actionParam(a, 1) == 3 ? std::max<int>(1, actionParam(a, 2)) : 0;
    if (a.type == 9) s.pendingType = 0;   // the next name is the variable: see #10
    return 0;
}

// #8: slot p0 becomes the current list, of codes, variables, numbers or pointers by p1.
int startList(State& s, const SemanticAction& a) {
    OptionSlot* slot = slotOf(s, actionParam(a, 0));
    if (!slot) return badAction(s, a, "no such slot");
    const int16_t p1 = actionParam(a, 1);
    // A p1 other than 1, 3 or 4 gives a list of pointers.
    uint8_t kind = p1 == 1 ? LIST_CODES : p1 == 3 ? LIST_VARIABLES : p1 == 4 ? LIST_NUMBERS : LIST_POINTERS;
    if (!makeList(slot, kind)) return badAction(s, a, "the slot holds another kind of list");
    s.listSlot = actionParam(a, 0);
    s.mb->currentSlot = static_cast<int16_t>(actionParam(a, 0));
    // Names and numbers read before the list began do not belong to its first element.
    s.names.clear();
    s.haveNumber = false;
    return 0;
}

// #25: the last name into the current name list; with p0 = 2 it closes a numbered range, and
// the names after the last one appended, up to this one, go in.
int nameElement(State& s, const SemanticAction& a) {
    OptionSlot* list = slotOf(s, s.nameSlot);
    if (!list) return badAction(s, a, "no name list was started");
    // Takes the token read last, so the action has to follow its name directly.
    std::string name = s.nameUpper ? upper(s.last.text) : s.last.text;
    if (actionParam(a, 0) != 2) return appendName(s, list, name);
    // The range starts at the name already in the list. After x1, closing with x3 generates x1,
    // x2, x3 and appends only x2 and x3, which is why the loop begins at 1.
    std::string first = s.lastName;
    std::vector<std::string> wanted;
    std::string why;
    if (!numberedRange(first, name, &wanted, &why))
        return fail(s.last.token, MSG_NAME_RANGE, {first + "-" + name, why});
    for (size_t i = 1; i < wanted.size(); i++) {
        std::string w = wanted[i];
        if (s.nameUpper) w = upper(w);
        if (appendName(s, list, w)) return 1;
    }
    return 0;
}

int actionEvent(State& s, const SemanticAction& a) {
    auto p = [&](int i) -> int16_t { return actionParam(a, i); };
    if (s.trace & 1) {
        std::string name = "#" + std::to_string(a.type);
        for (int i = 0; i < a.count; i++) name += (i ? "," : ":") + std::to_string(a.params[i]);
        traceLine(name);
    }
    // A value waited for is given up when any other action comes first.
    if (a.type != 20 && a.type != 21 && a.type != 30) s.pendingType = 0;
    ModuleBlock* mb = s.mb;
    switch (a.type) {
    case 1:
        s.nextIsRoot = true;
        return 0;
    case 2:
        if (!mb->parseRoot)
            return fail(s.last.token, MSG_NOT_AFTER_PROCEDURE, {s.statementName});
        // The nodes keep their chain: tail does not move, so a later #3 still adds at the end.
        s.record = mb->parseRoot;
        mb->currentNode = s.record;
        return 0;
    case 3:
        return newStatementNode(s, a);
    case 4:
        s.clearStatement();
        return 0;
    case 5:
        if (!s.record || p(0) < 0 || p(0) >= STATEMENT_FLAG_BYTES * 8) return badAction(s, a, "flag bit");
        // Bits count from the high end of each byte: bit 0 is 0x80 of byte 0, and bit 10 is 0x20
        // of byte 1.
        s.record->flags[p(0) / 8] |= static_cast<uint8_t>(0x80u >> (p(0) % 8));
        return 0;
    case 6: case 7: case 9:
        return awaitValue(s, a);
    case 8:
        return startList(s, a);
    case 10:
        return variableElement(s, p(0));
    case 15:
        // From here until #17, tokens are taken for the data-set name; clearing the name lets the
        // next suitable token supply it.
        s.dataSetActive = true;
        s.dataSetOptions = false;
        s.dataSetName.clear();
        s.dataSetOptionText.clear();
        return 0;
    case 17: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot || !s.dataSetActive) return badAction(s, a, "no data-set name");
        return openDataSet(s, slot, p(1));
    }
    case 18: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot) return badAction(s, a, "no such slot");
        return defaultDataSet(s, slot, p(1));
    }
    case 19:
        return numberElement(s, p(0), a);
    case 20:
        s.rangeActive = true;
        s.rangeLow = p(0);
        // With one parameter the range has only a lower bound.
        s.rangeHasHigh = a.count > 1;
        s.rangeHigh = p(1);
        return 0;
    case 21:
        // Toggled rather than set, so two minus signs cancel out.
        s.negate = !s.negate;
        return 0;
    case 22: {
        OptionSlot* list = slotOf(s, s.listSlot);
        if (!list || list->listKind != LIST_CODES) return badAction(s, a, "no code list is current");
        // The code goes in with its sign reversed: parameter 3 is stored as -3.
        return appendCode(s, list, -p(0));
    }
    case 23: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot) return badAction(s, a, "no such slot");
        storeText(slot, s.last.text);
        return 0;
    }
    case 24: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot) return badAction(s, a, "no such slot");
        // The number comes from the grammar's own parameter, not from a token.
        return appendNumber(s, slot, p(1));
    }
    case 25:
        return nameElement(s, a);
    case 26: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot || !makeList(slot, LIST_NAMES)) return badAction(s, a, "not a name list");
        s.nameSlot = p(0);
        s.nameUpper = p(1) != 0;
        return 0;
    }
    case 29:
        return byAction(s, p(0));
    case 30:
        return 0;   // tokenizer modes are applied while the statement is matched
    case 31: {
        OptionSlot* target = slotOf(s, p(0));
        OptionSlot* counted = slotOf(s, p(1));
        if (!target || !counted || !makeList(target, LIST_CODES)) return badAction(s, a, "no such list");
        // Records how many entries another slot's list has at this moment; a slot that is no list
        // counts as 0.
        return appendCode(s, target, counted->kind == OPTION_LIST ? counted->count : 0);
    }
    case 33: {
        OptionSlot* slot = slotOf(s, p(0));
        if (!slot) return badAction(s, a, "no such slot");
        storeNumber(slot, p(1));
        return 0;
    }
    case 36:
        // Parameter 1 starts the options, and any other value returns to reading the name.
        s.dataSetOptions = p(0) == 1;
        return 0;
    case 39: {
        // The effect-list actions need the input data set to look their variables up.
        if (!mb->effectAction || !mb->inputDataSet) return 0;
        auto routine = reinterpret_cast<EffectActionFn>(mb->effectAction);
        // The routine gets the last token and both parameters as its code; its outcome does not
        // affect the statement.
        routine(nullptr, &s.last.token, EffectActionCode{p(0), p(1)});
        return 0;
    }
    default:
        return badAction(s, a, "this action type is not carried out by the processor");
    }
}

}  // namespace

void statementMessage(int line, int column, int number, std::initializer_list<std::string> texts) {
    std::vector<HostArg> args;
    // These copies own the characters that the arguments point to, so they must live until
    // logMessage returns.
    std::vector<std::string> kept(texts);
    // Line and column always come first, so the texts of a message begin at its third argument.
    args.push_back(HostArg{HOST_ARG_INT, 0, {}});
    args.back().value.i = line;
    args.push_back(HostArg{HOST_ARG_INT, 0, {}});
    args.back().value.i = column;
    for (const std::string& t : kept) {
        HostArg a{HOST_ARG_TEXT, static_cast<int32_t>(t.size()), {}};
        a.value.text = t.c_str();
        args.push_back(a);
    }
    logMessage(MESSAGE_SET_SYNTAX, number, args.data(), static_cast<int>(args.size()));
}

void* parseAllocate(size_t bytes) {
    // The general allocator stands in when the host has no parse pool.
    AllocatorObject* pool = hostGlobal()->parsePool ? hostGlobal()->parsePool : hostGlobal()->allocator;
    // A request for no bytes asks for one, so that null can only mean failure.
    void* p = pool->allocate(pool, bytes ? bytes : 1, 0);
    // Leaves by exception, so callers use the result without testing it.
    if (!p) throw RunExit{1016};
    std::memset(p, 0, bytes ? bytes : 1);
    return p;
}

void beginSemantics(ModuleBlock* mb, int32_t traceFlags, const SourceText*) {
    // A state left over from an earlier call is dropped first, so nothing from it carries over.
    delete active;
    active = new State;
    active->mb = mb;
    active->trace = traceFlags;
}

void endSemantics() {
    delete active;
    active = nullptr;
}

void beginStatement(const std::string& name, int line) {
    if (!active) return;
    active->clearStatement();
    active->statementName = name;
    active->statementLine = line;
    // Until #2 or #3 picks a node, slotOf finds no slots, so a statement cannot write into the
    // node of the one before.
    active->record = nullptr;
}

int32_t semanticEvent(ModuleBlock* mb, const SemanticAction* action, const SyntaxToken* token) {
    // An event outside beginSemantics and endSemantics, or for another module block, counts as an
    // error.
    if (!active || active->mb != mb) return 1;
    if (action) return actionEvent(*active, *action);
    if (!token) return 0;
    return tokenEvent(*active, *token);
}

}  // namespace qev
