// The effect-list actions: zeffect and its helpers. The host's syntax processor calls zeffect
// for every step of an effect list (start of a statement, of an effect, each variable, each
// operator, the end of an operand and of an expression). The actions build one EffectRec per
// distinct effect, keep every effect of the run in one chain, name new effects, append them to
// the statement's current list and collect the model's continuous variables in the procedure
// statement's slot 1.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "design/effects.h"
#include "host/helpers.h"
#include "host/hostcalls.h"

namespace {

constexpr int32_t EFFECT_MSG_SET = 174;
constexpr int16_t STATUS_EFFECT_ERROR = 2000;
constexpr int32_t MSG_VARIABLE_BEYOND_LIMIT = 40;
constexpr int32_t MSG_TOO_MANY_EFFECTS = 41;
constexpr int32_t EXIT_NO_MEMORY = 1016;
constexpr int32_t POOL_FLAGS = 4096;
constexpr int16_t FIRST_ROOM = 10;
constexpr int16_t FIRST_VALUE_ROOM = 5;
constexpr int MAX_NAME_PARTS = 16;
constexpr const char LONG_NAME[] = "LONGNAME EFFECT";

// Which list of the procedure statement a variable belongs to.
enum ListKind { IN_NO_LIST = 0, IN_CONTINUOUS = 1, IN_CLASS = 2 };
// Lists of an EffectRec, as InsertElemInList numbers them.
enum RecList { REC_CONT = 1, REC_CROSS = 2, REC_NEST = 3, REC_NESTV = 4 };

// The procedure's module block and the parse pool that the effect records come from.
ModuleBlock* mb() { return v_global_gcb_anchor->task->procedureSlot; }
AllocatorObject* parsePool() { return v_global_gcb_anchor->parsePool; }

// Allocates and frees effect-record storage in the parse pool.
void* poolAlloc(size_t bytes) { return parsePoolAlloc(bytes); }
void poolFree(void* p, size_t bytes) {
    if (p) vmfree_handler(parsePool(), p, static_cast<long>(bytes), 4);
}

// True when the semantic actions are traced to the log; traceLine writes one trace line.
bool tracing() { return mb()->traceSemantics != 0; }
void traceLine(const std::string& line) { xpslog("%s", {hostText(line.c_str())}); }

// Logs a message of the effect messages' set and marks the statement as failed.
void effectError(int32_t number, HostArgs args = {}) {
    xpmlog(EFFECT_MSG_SET, number, args);
    mb()->parseStatus = STATUS_EFFECT_ERROR;
}

// The parse tree of the current statement, and its option slot `slot` (null when out of range).
StatementNode* root() { return mb()->parseRoot; }

OptionSlot* rootSlot(int slot) {
    StatementNode* r = root();
    if (!r || !r->options || slot < 0 || slot >= r->slotCount) return nullptr;
    return &r->options[slot];
}

// The number of entries of a list option (0 for none), and its variable numbers.
int32_t listCount(const OptionSlot* s) {
    return (s && s->kind == OPTION_LIST && s->entries) ? s->count : 0;
}
const int16_t* listVars(const OptionSlot* s) {
    return listCount(s) > 0 ? static_cast<const int16_t*>(s->entries) : nullptr;
}

// The variable number of the list entry at a position, or 0.
int32_t varAt(int slot, int32_t position) {
    const OptionSlot* s = rootSlot(slot);
    if (position < 0 || position >= listCount(s)) return 0;
    return listVars(s)[position];
}

// The name of a variable of the input data set (blank-trimmed), or "?" when unknown.
std::string varName(int32_t number) {
    VarDesc desc{};
    if (number <= 0 || xvname(mb()->inputDataSet, number, &desc) != 0) return "?";
    int32_t n = desc.nameLength > 0 ? desc.nameLength : wzstrip(desc.name, sizeof desc.name);
    if (n > static_cast<int32_t>(sizeof desc.name)) n = sizeof desc.name;
    return std::string(desc.name, static_cast<size_t>(wzstrip(desc.name, n)));
}

// The type of input variable `number` as the host describes it (1 numeric), or 0 when unknown.
int varType(int32_t number) {
    VarDesc desc{};
    if (number <= 0 || xvname(mb()->inputDataSet, number, &desc) != 0) return 0;
    return desc.type;
}

// The variable number of a name, or 0 after message 174/6.
int32_t FindVarNum(const char* text, int32_t length) {
    int32_t number = 0;
    if (!text || length <= 0 ||
        xvfind(mb()->inputDataSet, text, length, &number, 0) != 0 || number <= 0) {
        effectError(6, {hostText(text ? text : "", text ? length : 0)});
        return 0;
    }
    // The effect lists hold variable numbers of 16 bits.
    if (number > OPTION_LIST_LIMIT) {
        effectError(MSG_VARIABLE_BEYOND_LIMIT, {hostText(text, length), hostInt(number), hostInt(OPTION_LIST_LIMIT)});
        return 0;
    }
    return number;
}

// Which list of the procedure statement holds a variable, and its position there. A
// variable of neither list is appended to the mode slot's list. Returns IN_NO_LIST when the
// variable cannot be placed.
int FindListElem(EffectParseState* st, int32_t number, int16_t* position) {
    const OptionSlot* cls = rootSlot(EFFECT_SLOT_CLASS);
    int16_t v = static_cast<int16_t>(number);
    int32_t at = zlstmem(listVars(cls), listCount(cls), &v, sizeof v);
    if (at < listCount(cls)) {
        *position = static_cast<int16_t>(at);
        return IN_CLASS;
    }
    const OptionSlot* cont = rootSlot(EFFECT_SLOT_CONTINUOUS);
    at = zlstmem(listVars(cont), listCount(cont), &v, sizeof v);
    if (at < listCount(cont)) {
        *position = static_cast<int16_t>(at);
        return IN_CONTINUOUS;
    }
    OptionSlot* target = rootSlot(st->mode);
    if (!target || listCount(target) >= INT16_MAX) return IN_NO_LIST;
    *position = static_cast<int16_t>(listCount(target));
    if (AppendSlotEntry(target, &v, sizeof v, LIST_VARIABLES) != 0) return IN_NO_LIST;
    return st->mode == EFFECT_SLOT_CLASS ? IN_CLASS : IN_CONTINUOUS;
}

// Cuts the mode slot's list back to `count` entries.
void cutModeList(EffectParseState* st, int32_t count) {
    OptionSlot* s = rootSlot(st->mode);
    if (s && s->kind == OPTION_LIST && count >= 0 && count < s->count) s->count = count;
}

// ---------------------------------------------------------------------------------------
// Records.

// A new, empty effect record with a name buffer of at least the name limit.
EffectRec* newRecord(const EffectParseState* st) {
    EffectRec* r = static_cast<EffectRec*>(poolAlloc(sizeof(EffectRec)));
    int32_t room = st->nameLimit + 1 > 25 ? st->nameLimit + 1 : 25;
    r->name = static_cast<char*>(poolAlloc(static_cast<size_t>(room)));
    r->nameCapacity = static_cast<uint32_t>(room);
    return r;
}

// Returns an effect record and all of its lists to the parse pool.
void freeRecord(EffectRec* r) {
    if (!r) return;
    poolFree(r->cont, sizeof(int16_t) * static_cast<size_t>(r->capCont));
    poolFree(r->cross, sizeof(int16_t) * static_cast<size_t>(r->capCross));
    poolFree(r->nest, sizeof(int16_t) * static_cast<size_t>(r->capNest));
    poolFree(r->nestv, sizeof(int16_t) * static_cast<size_t>(r->capNestv));
    poolFree(r->values, EFFECT_VALUE_WIDTH * static_cast<size_t>(r->capValues));
    poolFree(r->name, r->nameCapacity);
    poolFree(r, sizeof *r);
}

// Makes room for one more entry of an int16 list (10 first, then doubling).
bool growList(int16_t** list, int16_t n, int16_t* cap) {
    if (n < *cap) return true;
    if (*cap >= INT16_MAX / 2) return false;
    int16_t room = *cap == 0 ? FIRST_ROOM : static_cast<int16_t>(*cap * 2);
    int16_t* bigger = static_cast<int16_t*>(poolAlloc(sizeof(int16_t) * static_cast<size_t>(room)));
    if (n > 0) std::memcpy(bigger, *list, sizeof(int16_t) * static_cast<size_t>(n));
    poolFree(*list, sizeof(int16_t) * static_cast<size_t>(*cap));
    *list = bigger;
    *cap = room;
    return true;
}

// Makes room for one more nesting value, doubling the area; false when it would grow too large.
bool growValues(EffectRec* r) {
    if (r->nValues < r->capValues) return true;
    if (r->capValues >= INT16_MAX / 2) return false;
    int16_t room = r->capValues == 0 ? FIRST_VALUE_ROOM : static_cast<int16_t>(r->capValues * 2);
    char* bigger = static_cast<char*>(poolAlloc(EFFECT_VALUE_WIDTH * static_cast<size_t>(room)));
    if (r->nValues > 0) std::memcpy(bigger, r->values, EFFECT_VALUE_WIDTH * static_cast<size_t>(r->nValues));
    poolFree(r->values, EFFECT_VALUE_WIDTH * static_cast<size_t>(r->capValues));
    r->values = bigger;
    r->capValues = room;
    return true;
}

// Inserts v into a list of n entries at position `at`, moving the later entries up.
void insertAt(int16_t* list, int16_t* n, int16_t at, int16_t v) {
    std::memmove(list + at + 1, list + at, sizeof(int16_t) * static_cast<size_t>(*n - at));
    list[at] = v;
    (*n)++;
}

// Inserts a variable position into one of the record's lists, keeping it ascending. The
// continuous list keeps duplicates side by side; the others take a position once. For a
// nesting variable with a value, an equal variable with another value marks the record's
// current as -1 (conflicting values).
void InsertElemInList(int16_t variable, EffectRec* r, int kind, const char* value) {
    int16_t** list;
    int16_t* n;
    int16_t* cap;
    switch (kind) {
        case REC_CONT: list = &r->cont; n = &r->nCont; cap = &r->capCont; break;
        case REC_CROSS: list = &r->cross; n = &r->nCross; cap = &r->capCross; break;
        case REC_NEST: list = &r->nest; n = &r->nNest; cap = &r->capNest; break;
        default: list = &r->nestv; n = &r->nNestv; cap = &r->capNestv; break;
    }
    int16_t at = 0;
    while (at < *n && (*list)[at] < variable) at++;
    if (kind == REC_CONT) {
        while (at < *n && (*list)[at] == variable) at++;
    } else if (at < *n && (*list)[at] == variable) {
        if (kind == REC_NESTV && value &&
            std::memcmp(r->values + EFFECT_VALUE_WIDTH * at, value, EFFECT_VALUE_WIDTH) != 0)
            r->current = -1;
        return;
    }
    if (!growList(list, *n, cap)) return;
    if (kind == REC_NESTV) {
        if (!growValues(r)) return;
        char* base = r->values + EFFECT_VALUE_WIDTH * at;
        std::memmove(base + EFFECT_VALUE_WIDTH, base,
                     EFFECT_VALUE_WIDTH * static_cast<size_t>(r->nValues - at));
        if (value) std::memcpy(base, value, EFFECT_VALUE_WIDTH);
        else std::memset(base, ' ', EFFECT_VALUE_WIDTH);
        r->nValues++;
    }
    insertAt(*list, n, at, variable);
}

// The number of continuous, crossed and nesting variables of a record, and whether it has any.
int variableCount(const EffectRec* r) { return r->nCont + r->nCross + r->nNest; }
bool hasVariables(const EffectRec* r) { return variableCount(r) + r->nNestv > 0; }

// A new record with the same variables, nesting values, type and name as `a`.
EffectRec* CopyEffect(const EffectParseState* st, const EffectRec* a) {
    EffectRec* c = newRecord(st);
    for (int16_t i = 0; i < a->nCont; i++) InsertElemInList(a->cont[i], c, REC_CONT, nullptr);
    for (int16_t i = 0; i < a->nCross; i++) InsertElemInList(a->cross[i], c, REC_CROSS, nullptr);
    for (int16_t i = 0; i < a->nNest; i++) InsertElemInList(a->nest[i], c, REC_NEST, nullptr);
    for (int16_t i = 0; i < a->nNestv; i++)
        InsertElemInList(a->nestv[i], c, REC_NESTV, a->values + EFFECT_VALUE_WIDTH * i);
    c->type = a->type;
    return c;
}

// Whether two ascending lists share an entry (a merge scan).
bool sharesEntry(const int16_t* a, int16_t na, const int16_t* b, int16_t nb) {
    int16_t i = 0, j = 0;
    while (i < na && j < nb) {
        if (a[i] == b[j]) return true;
        if (a[i] < b[j]) i++;
        else j++;
    }
    return false;
}

// The crossing of two effects: a copy of A with every variable of B; null when nesting
// values conflict or a variable would be both crossed and nesting.
EffectRec* CrossEffects(EffectParseState* st, const EffectRec* a, const EffectRec* b) {
    EffectRec* c = CopyEffect(st, a);
    for (int16_t i = 0; i < b->nCont; i++) InsertElemInList(b->cont[i], c, REC_CONT, nullptr);
    for (int16_t i = 0; i < b->nCross; i++) InsertElemInList(b->cross[i], c, REC_CROSS, nullptr);
    for (int16_t i = 0; i < b->nNest; i++) InsertElemInList(b->nest[i], c, REC_NEST, nullptr);
    for (int16_t i = 0; i < b->nNestv; i++)
        InsertElemInList(b->nestv[i], c, REC_NESTV, b->values + EFFECT_VALUE_WIDTH * i);
    if (b->type == 1 || b->type == 3) c->type = b->type;
    if (c->current == -1 || sharesEntry(c->cross, c->nCross, c->nest, c->nNest) ||
        sharesEntry(c->cross, c->nCross, c->nestv, c->nNestv)) {
        if (tracing()) traceLine("CrossEffects: discarded effect");
        freeRecord(c);
        return nullptr;
    }
    return c;
}

// True when two lists of variable positions are equal.
bool sameList(const int16_t* a, int16_t na, const int16_t* b, int16_t nb) {
    return na == nb && (na == 0 || std::memcmp(a, b, sizeof(int16_t) * static_cast<size_t>(na)) == 0);
}

// True when the statement being parsed is CONTRAST.
bool isContrastStatement() {
    StatementNode* node = mb()->currentNode;
    return node && std::memcmp(node->name, "CONTRAST", 8) == 0;
}

// Makes sure a record's name buffer holds `bytes`.
void nameRoom(EffectRec* r, size_t bytes) {
    if (bytes <= r->nameCapacity) return;
    char* bigger = static_cast<char*>(poolAlloc(bytes));
    poolFree(r->name, r->nameCapacity);
    r->name = bigger;
    r->nameCapacity = static_cast<uint32_t>(bytes);
}

// Replaces a record's name with `text`.
void setName(EffectRec* r, const std::string& text) {
    nameRoom(r, text.size() + 1);
    std::memcpy(r->name, text.c_str(), text.size() + 1);
    r->nameLength = static_cast<uint32_t>(text.size());
}

// The effect parser's state for the current statement.
EffectParseState* state() { return mb()->effectState; }

// The bytes that EqualEffects compares (outside a CONTRAST): equal keys, equal effects.
std::string effectKey(const EffectRec* r) {
    std::string key;
    auto add = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    for (const auto& [list, n] : {std::pair<const int16_t*, int16_t>{r->cont, r->nCont}, {r->cross, r->nCross},
                                  {r->nest, r->nNest}, {r->nestv, r->nNestv}}) {
        add(&n, sizeof n);
        if (n > 0) add(list, sizeof(int16_t) * static_cast<size_t>(n));
    }
    add(&r->nValues, sizeof r->nValues);
    if (r->nValues > 0) add(r->values, EFFECT_VALUE_WIDTH * static_cast<size_t>(r->nValues));
    add(&r->type, sizeof r->type);
    return key;
}

// The chain's effects by key, for the additions of one bar expansion.
using ChainIndex = std::unordered_map<std::string, EffectRec*>;

// Adds a record to the run's chain: 1 added at the tail; 0 equal to a chain member (*used is
// that member) or left out for the degree limit (*used null); -1 an error, the record freed.
// With an index of the chain (outside a CONTRAST) the member is looked up by key, and a record
// added is entered in it.
int AddEffToChain(EffectParseState* st, EffectRec* r, int mustExist, EffectRec** used, ChainIndex* index = nullptr) {
    *used = nullptr;
    bool contrast = isContrastStatement();
    if (tracing()) {
        char line[160];
        std::snprintf(line, sizeof line, "ADDEFF: Current effect ptr = *efa    = %12p", static_cast<void*>(r));
        traceLine(line);
        std::snprintf(line, sizeof line, "ADDEFF: Head ptr           = *efhead = %12p", static_cast<void*>(st->chainHead));
        traceLine(line);
        std::snprintf(line, sizeof line, "ADDEFF: Tail ptr           = *eftail = %12p", static_cast<void*>(st->chainTail));
        traceLine(line);
        traceLine("ADDEFF: Search the effect chain:");
    }
    if (index != nullptr && !contrast) {
        auto it = index->find(effectKey(r));
        *used = it != index->end() ? it->second : nullptr;
    } else {
        for (EffectRec* e = st->chainHead; e && !*used; e = e->next)
            if (EqualEffects(r, e, contrast)) *used = e;
    }
    if (*used) {
        if (tracing()) traceLine("Duplicate");
        return 0;
    }
    if (mustExist && hasVariables(r)) {
        FillEffName(r);
        effectError(2, {hostText(r->name)});
        cutModeList(st, st->savedCount);
        freeRecord(r);
        return -1;
    }
    if (st->noContinuous && r->type == 0 && r->nCont > 0) {
        FillEffName(r);
        effectError(3, {hostText(r->name)});
        freeRecord(r);
        return -1;
    }
    if (st->degreeLimit > 0 && variableCount(r) > st->degreeLimit) return 0;
    if (tracing()) traceLine("    New effect -- add it to the effect chain");
    r->next = nullptr;
    *st->chainTail = r;
    st->chainTail = &r->next;
    if (index != nullptr) index->emplace(effectKey(r), r);
    return 1;
}

// Appends a record to the current statement's current list. Outside CONTRAST, ESTIMATE and
// TEST a record already in the list is not appended again (a record just added to the chain,
// `fresh`, is in no list yet).
void AddEffToList(EffectRec* r, bool fresh = false) {
    StatementNode* node = mb()->currentNode;
    int16_t slot = mb()->currentSlot;
    if (!node || !node->options || slot < 0 || slot >= node->slotCount) return;
    OptionSlot* s = &node->options[slot];
    bool repeats = std::memcmp(node->name, "CONTRAST", 8) == 0 ||
                   std::memcmp(node->name, "ESTIMATE", 8) == 0 ||
                   std::memcmp(node->name, "TEST    ", 8) == 0;
    if (!repeats && !fresh && s->kind == OPTION_LIST && s->entries) {
        EffectRec* const* list = static_cast<EffectRec* const*>(s->entries);
        for (int32_t i = 0; i < s->count; i++)
            if (list[i] == r) return;
    }
    if (s->count >= OPTION_LIST_LIMIT) {
        effectError(MSG_TOO_MANY_EFFECTS, {hostInt(OPTION_LIST_LIMIT)});
        return;
    }
    if (AppendSlotEntry(s, &r, sizeof r, LIST_POINTERS) != 0) return;
    if (s->count == EFFECT_LIST_WARN) xpmlog(EFFECT_MSG_SET, 20, {hostInt(EFFECT_LIST_WARN - 1)});
}

// Adds a record to the chain and to the statement's list. A new record is named after the
// variable given (>= 0) or from its lists. Returns -1 on error.
int AddEffect(EffectParseState* st, EffectRec* r, int32_t variable, ChainIndex* index = nullptr) {
    EffectRec* used = nullptr;
    int added = AddEffToChain(st, r, st->mustExist, &used, index);
    if (added < 0) return -1;
    if (added == 0) {
        freeRecord(r);
        if (used) AddEffToList(used);
        return 0;
    }
    if (variable > 0) setName(r, varName(variable));
    else FillEffName(r);
    if (tracing()) PrintEffect(r);
    AddEffToList(r, true);
    return 0;
}

// Takes the operand list off the state, in order.
std::vector<EffectRec*> takeOperands(EffectParseState* st) {
    std::vector<EffectRec*> ops;
    for (EffectRec* e = st->barHead; e;) {
        EffectRec* next = e->next;
        e->next = nullptr;
        ops.push_back(e);
        e = next;
    }
    st->barHead = nullptr;
    st->barTail = &st->barHead;
    return ops;
}

// Forgets the operators seen in the expression and its degree limit.
void clearOperators(EffectParseState* st) {
    for (int16_t& k : st->operators) k = 0;
    st->degreeLimit = 0;
}


// True when a record has more variables than the @ degree limit allows.
bool overDegree(const EffectParseState* st, const EffectRec* r) {
    return st->degreeLimit > 0 && variableCount(r) > st->degreeLimit;
}

// How many effects the bar expansion of k different single variables gives up to the degree
// (0: no limit): the sum of the binomial coefficients C(k, 1) .. C(k, degree); -1 when the
// operands are not all different single variables, whose expansion must be counted by making it.
double barEffectCount(const std::vector<EffectRec*>& ops, int32_t degree) {
    for (size_t i = 0; i < ops.size(); i++) {
        if (variableCount(ops[i]) != 1) return -1;
        for (size_t j = 0; j < i; j++)
            if (EqualEffects(ops[i], ops[j], 0)) return -1;
    }
    const double k = static_cast<double>(ops.size());
    const double top = degree > 0 && degree < k ? degree : k;
    double total = 0, term = 1;
    for (double j = 1; j <= top; j++) {
        term = term * (k - j + 1) / j;
        total += term;
    }
    return total;
}

// The bar expansion: A|B|C gives A, B, A*B, C, A*C, B*C, A*B*C, each new operand crossed with
// every effect gathered before it, in order; effects above the @n degree are left out.
void AddBarEffects(EffectParseState* st) {
    std::vector<EffectRec*> ops = takeOperands(st);
    if (ops.empty()) {
        xebug("AddBarEffects: barhead is null");
        return;
    }
    if (barEffectCount(ops, st->degreeLimit) > OPTION_LIST_LIMIT) {
        effectError(MSG_TOO_MANY_EFFECTS, {hostInt(OPTION_LIST_LIMIT)});
        for (EffectRec* x : ops) freeRecord(x);
        return;
    }
    // The effects gathered, and their keys: a crossing equal to one gathered is not kept.
    std::vector<EffectRec*> work;
    std::unordered_set<std::string> gathered;
    auto inWork = [&gathered](const EffectRec* r) { return gathered.count(effectKey(r)) > 0; };
    for (size_t at = 0; at < ops.size(); at++) {
        EffectRec* x = ops[at];
        size_t before = work.size();
        if (inWork(x) || overDegree(st, x)) {
            // A repeated operand crosses nothing new: every crossing with it is there already.
            freeRecord(x);
            continue;
        }
        work.push_back(x);
        gathered.insert(effectKey(x));
        for (size_t i = 0; i < before; i++) {
            EffectRec* c = CrossEffects(st, work[i], x);
            if (!c) continue;
            if (inWork(c) || overDegree(st, c)) {
                freeRecord(c);
            } else {
                work.push_back(c);
                gathered.insert(effectKey(c));
            }
        }
        // An expansion past what a statement list can hold is an error, not a cut list.
        if (work.size() > static_cast<size_t>(OPTION_LIST_LIMIT)) {
            effectError(MSG_TOO_MANY_EFFECTS, {hostInt(OPTION_LIST_LIMIT)});
            for (size_t rest = at + 1; rest < ops.size(); rest++) freeRecord(ops[rest]);
            break;
        }
    }
    ChainIndex index;
    for (EffectRec* e = st->chainHead; e; e = e->next) index.emplace(effectKey(e), e);
    for (EffectRec* w : work) {
        if (mb()->parseStatus != 0) {
            freeRecord(w);
            continue;
        }
        AddEffect(st, w, -1, &index);
    }
}

// The one variable of a range operand: its list, position and variable number.
bool GetSimpleEff(const EffectRec* r, int* list, int16_t* position, int32_t* variable) {
    if (r->nCont + r->nCross + r->nNest + r->nNestv != 1) {
        effectError(7);
        return false;
    }
    if (r->nCont == 1) {
        *list = IN_CONTINUOUS;
        *position = r->cont[0];
        *variable = varAt(EFFECT_SLOT_CONTINUOUS, r->cont[0]);
    } else if (r->nCross == 1) {
        *list = IN_CLASS;
        *position = r->cross[0];
        *variable = varAt(EFFECT_SLOT_CLASS, r->cross[0]);
    } else {
        effectError(7);
        return false;
    }
    return true;
}

// Takes back a variable that a range operand appended to the mode slot's list, unless an
// effect of the chain uses that position or a later one.
void TruncDfltList(EffectParseState* st, int list, int16_t position) {
    bool modeList = (st->mode == EFFECT_SLOT_CONTINUOUS && list == IN_CONTINUOUS) ||
                    (st->mode == EFFECT_SLOT_CLASS && list == IN_CLASS);
    if (!modeList || position < st->savedCount) return;
    for (const EffectRec* e = st->chainHead; e; e = e->next) {
        const int16_t* l = list == IN_CONTINUOUS ? e->cont : e->cross;
        int16_t n = list == IN_CONTINUOUS ? e->nCont : e->nCross;
        for (int16_t i = 0; i < n; i++)
            if (l[i] >= position) return;
        if (list == IN_CLASS)
            for (int16_t i = 0; i < e->nNest; i++)
                if (e->nest[i] >= position) return;
    }
    cutModeList(st, position);
}

// The name of variable `number`, in upper case.
std::string upperName(int32_t number) {
    std::string s = varName(number);
    for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return s;
}

// Splits a name into its text prefix and trailing digits; false when it has no digits.
bool splitNumbered(const std::string& name, std::string* prefix, long* value, size_t* width) {
    size_t end = name.size();
    size_t start = end;
    while (start > 0 && std::isdigit(static_cast<unsigned char>(name[start - 1]))) start--;
    if (start == end || end - start > 9) return false;
    *prefix = name.substr(0, start);
    *value = std::stol(name.substr(start));
    *width = end - start;
    return true;
}

// The variables of a range between two named variables (kinds as the operator counts them),
// or of a whole type; false after a message when the range does not exist.
bool ExpandVarRange(int kind, int32_t first, int32_t second, std::vector<int32_t>* out) {
    DataSet* ds = mb()->inputDataSet;
    int32_t nvars = 0;
    if (xvallv(ds, &nvars) != 0) nvars = 0;
    if (kind == EOP_NUMERIC || kind == EOP_CHARACTER) {
        int want = kind == EOP_NUMERIC ? 1 : 2;
        for (int32_t v = 1; v <= nvars; v++)
            if (varType(v) == want) out->push_back(v);
        if (out->empty()) {
            effectError(31, {hostText(kind == EOP_NUMERIC ? "_NUMERIC_" : "_CHARACTER_")});
            return false;
        }
        return true;
    }
    std::string a = varName(first), b = varName(second);
    if (kind == EOP_DASH) {
        std::string pa, pb;
        long na = 0, nb = 0;
        size_t wa = 0, wb = 0;
        if (!splitNumbered(upperName(first), &pa, &na, &wa) ||
            !splitNumbered(upperName(second), &pb, &nb, &wb) || pa != pb || na > nb) {
            effectError(30, {hostText(a.c_str()), hostText(b.c_str())});
            return false;
        }
        std::string prefix = a.substr(0, pa.size());
        for (long i = na; i <= nb; i++) {
            std::string digits = std::to_string(i);
            if (wa == wb && digits.size() < wa) digits.insert(0, wa - digits.size(), '0');
            std::string name = prefix + digits;
            int32_t number = 0;
            if (xvfind(ds, name.c_str(), static_cast<int32_t>(name.size()), &number, 0) != 0 ||
                number <= 0) {
                effectError(6, {hostText(name.c_str())});
                return false;
            }
            out->push_back(number);
        }
        return true;
    }
    if (first > second) {
        effectError(32, {hostText(a.c_str()), hostText(b.c_str())});
        return false;
    }
    for (int32_t v = first; v <= second; v++) {
        if (kind == EOP_NUMERIC_RANGE && varType(v) != 1) continue;
        if (kind == EOP_CHAR_RANGE && varType(v) != 2) continue;
        out->push_back(v);
    }
    if (out->empty()) {
        effectError(31, {hostText((a + "-" + b).c_str())});
        return false;
    }
    return true;
}

// A range of variables: each variable of the expansion becomes an effect of its own.
void AddRangeEffects(EffectParseState* st, int kind) {
    std::vector<EffectRec*> ops = takeOperands(st);
    int32_t first = 0, second = 0;
    bool twoNames = kind >= EOP_DASH && kind <= EOP_CHAR_RANGE;
    bool ok = true;
    if (twoNames) {
        int list[2] = {0, 0};
        int16_t pos[2] = {0, 0};
        int32_t var[2] = {0, 0};
        if (ops.size() != 2) {
            effectError(7);
            ok = false;
        } else {
            ok = GetSimpleEff(ops[0], &list[0], &pos[0], &var[0]) &&
                 GetSimpleEff(ops[1], &list[1], &pos[1], &var[1]);
        }
        if (ok) {
            // The later position first, so that cutting it leaves the earlier one in place.
            int hi = pos[1] > pos[0] || list[1] != list[0] ? 1 : 0;
            TruncDfltList(st, list[hi], pos[hi]);
            TruncDfltList(st, list[1 - hi], pos[1 - hi]);
            first = var[0];
            second = var[1];
        }
    } else if (!ops.empty()) {
        effectError(4);
        ok = false;
    }
    for (EffectRec* e : ops) freeRecord(e);
    if (!ok) return;
    std::vector<int32_t> vars;
    if (!ExpandVarRange(kind, first, second, &vars)) return;
    for (int32_t v : vars) {
        EffectRec* r = newRecord(st);
        int16_t position = 0;
        int where = FindListElem(st, v, &position);
        if (where == IN_NO_LIST) {
            freeRecord(r);
            return;
        }
        InsertElemInList(position, r, where == IN_CLASS ? REC_CROSS : REC_CONT, nullptr);
        if (AddEffect(st, r, v) != 0 || mb()->parseStatus != 0) return;
    }
}

// Every variable that entered the continuous list in this statement must be numeric.
void checkContinuousNumeric(EffectParseState* st) {
    const OptionSlot* s = rootSlot(EFFECT_SLOT_CONTINUOUS);
    for (int32_t i = st->savedCount; i < listCount(s); i++) {
        int32_t v = listVars(s)[i];
        if (varType(v) != 1) {
            std::string name = varName(v);
            effectError(8, {hostText(name.c_str())});
            cutModeList(st, st->savedCount);
            return;
        }
    }
}

// Ends an effect expression: expands its bar operators, or the one range operator it uses;
// more than one kind of operator is an error.
void endExpression(EffectParseState* st) {
    int total = 0;
    for (int16_t k : st->operators) total += k;
    if (total == st->operators[EOP_BAR]) {
        AddBarEffects(st);
    } else if (total > 1) {
        effectError(4);
        for (EffectRec* e : takeOperands(st)) freeRecord(e);
    } else {
        int kind = 0;
        for (int k = 1; k < EFFECT_OPERATOR_KINDS; k++)
            if (st->operators[k] > 0) kind = k;
        AddRangeEffects(st, kind);
    }
    if (st->mode == EFFECT_SLOT_CONTINUOUS && mb()->parseStatus == 0) checkContinuousNumeric(st);
    clearOperators(st);
}

// A crossed (kind REC_CROSS) or nesting variable named by the token.
void addVariable(EffectParseState* st, const SyntaxToken* token, bool nesting) {
    if (!st->current) st->current = newRecord(st);
    int32_t v = token ? FindVarNum(token->text, token->length) : 0;
    if (v == 0) return;
    int16_t position = 0;
    int where = FindListElem(st, v, &position);
    if (where == IN_NO_LIST) {
        effectError(6, {hostText(token->text, token->length)});
        return;
    }
    if (nesting) {
        if (where != IN_CLASS) {
            effectError(1, {hostText(token->text, token->length)});
            return;
        }
        InsertElemInList(position, st->current, REC_NEST, nullptr);
        st->current->current = position;
        return;
    }
    InsertElemInList(position, st->current, where == IN_CLASS ? REC_CROSS : REC_CONT, nullptr);
    st->current->current = position;
}

// A nesting variable written name=value: the value of the statement's slot 9 moves the
// current nesting variable from nest to nestv.
void addNestingValue(EffectParseState* st) {
    EffectRec* r = st->current;
    if (!r || r->current < 0) return;
    StatementNode* node = mb()->currentNode;
    if (!node || !node->options || EFFECT_SLOT_NEST_VALUE >= node->slotCount) return;
    const OptionSlot& s = node->options[EFFECT_SLOT_NEST_VALUE];
    char value[EFFECT_VALUE_WIDTH];
    std::memset(value, ' ', sizeof value);
    if (s.kind == OPTION_TEXT && s.text) {
        wzstmov(s.text, s.textLength, value, EFFECT_VALUE_WIDTH);
    } else {
        char buf[32];
        int n = std::snprintf(buf, sizeof buf, "%16.12g", s.number);
        wzstmov(buf, n > 0 ? n : 0, value, EFFECT_VALUE_WIDTH);
        int32_t text = 0, offset = 0;
        wzstjls(value, EFFECT_VALUE_WIDTH, 'L', &text, &offset);
    }
    int16_t position = r->current;
    int16_t at = 0;
    while (at < r->nNest && r->nest[at] != position) at++;
    if (at < r->nNest) {
        std::memmove(r->nest + at, r->nest + at + 1, sizeof(int16_t) * static_cast<size_t>(r->nNest - at - 1));
        r->nNest--;
    }
    InsertElemInList(position, r, REC_NESTV, value);
    if (r->current == -1) {
        effectError(9, {hostText(varName(varAt(EFFECT_SLOT_CLASS, position)).c_str())});
        return;
    }
    r->current = position;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void* parsePoolAlloc(size_t bytes) {
    void* p = vmalcp_handler(parsePool(), bytes, POOL_FLAGS);
    if (!p) {
        xmemmsg();
        xexit(EXIT_NO_MEMORY);
        return nullptr;
    }
    std::memset(p, 0, bytes);
    return p;
}

int AppendSlotEntry(OptionSlot* slot, const void* entry, int32_t width, uint8_t listKind) {
    if (!slot || width <= 0) return 1;
    if (slot->kind != OPTION_LIST || !slot->entries) {
        slot->kind = OPTION_LIST;
        slot->listKind = listKind;
        slot->entryWidth = width;
        slot->count = 0;
        slot->capacity = 0;
        slot->entries = nullptr;
    }
    if (slot->entryWidth != width || slot->count >= OPTION_LIST_LIMIT) return 1;
    if (slot->count >= slot->capacity) {
        int32_t room = slot->capacity < FIRST_ROOM ? FIRST_ROOM : slot->capacity * 2;
        if (room > OPTION_LIST_LIMIT) room = OPTION_LIST_LIMIT;
        void* bigger = poolAlloc(static_cast<size_t>(room) * static_cast<size_t>(width));
        if (slot->count > 0)
            std::memcpy(bigger, slot->entries, static_cast<size_t>(slot->count) * static_cast<size_t>(width));
        slot->entries = bigger;
        slot->capacity = room;
    }
    std::memcpy(static_cast<char*>(slot->entries) + static_cast<size_t>(slot->count) * static_cast<size_t>(width),
                entry, static_cast<size_t>(width));
    slot->count++;
    slot->given = 1;
    return 0;
}

void zeffre(EffectParseState* st, EffectRec* record) {
    if (!record) return;
    if (st) {
        EffectRec** link = &st->chainHead;
        while (*link && *link != record) link = &(*link)->next;
        if (*link == record) {
            *link = record->next;
            if (st->chainTail == &record->next) st->chainTail = link;
        }
    }
    freeRecord(record);
}

int EqualEffects(const EffectRec* a, const EffectRec* b, int contrast) {
    if (!sameList(a->cont, a->nCont, b->cont, b->nCont) ||
        !sameList(a->cross, a->nCross, b->cross, b->nCross) ||
        !sameList(a->nest, a->nNest, b->nest, b->nNest) ||
        !sameList(a->nestv, a->nNestv, b->nestv, b->nNestv))
        return 0;
    if (a->nValues != b->nValues ||
        (a->nValues > 0 &&
         std::memcmp(a->values, b->values, EFFECT_VALUE_WIDTH * static_cast<size_t>(a->nValues)) != 0))
        return 0;
    if (a->type == b->type) return 1;
    return contrast && b->type == 3 ? 1 : 0;
}

// Names an effect from its variables: continuous and crossed names joined by "*", nesting
// names in parentheses; pieces are shortened one character at a time from the longest down
// until the name fits the limit, and a name that cannot fit is "LONGNAME EFFECT".
void FillEffName(EffectRec* r) {
    EffectParseState* st = state();
    int limit = st ? st->nameLimit : 20;
    if (r->type == 2) {
        setName(r, "ALL_PARM");
        return;
    }
    int parts = r->nCont + r->nCross + r->nNest + 2 * r->nNestv;
    if (parts > MAX_NAME_PARTS) {
        setName(r, LONG_NAME);
        xpmlog(EFFECT_MSG_SET, 10, {hostInt(limit)});
        return;
    }
    struct Piece {
        std::string text;
        bool shortenable;
        int role;   // 0 crossed, 1 nesting, 2 valued name, 3 value
    };
    std::vector<Piece> pieces;
    for (int16_t i = 0; i < r->nCont; i++)
        pieces.push_back({varName(varAt(EFFECT_SLOT_CONTINUOUS, r->cont[i])), true, 0});
    for (int16_t i = 0; i < r->nCross; i++)
        pieces.push_back({varName(varAt(EFFECT_SLOT_CLASS, r->cross[i])), true, 0});
    if (r->type == 1) pieces.push_back({"_RESPONSE_", false, 0});
    for (int16_t i = 0; i < r->nNest; i++)
        pieces.push_back({varName(varAt(EFFECT_SLOT_CLASS, r->nest[i])), true, 1});
    for (int16_t i = 0; i < r->nNestv; i++) {
        pieces.push_back({varName(varAt(EFFECT_SLOT_CLASS, r->nestv[i])), true, 2});
        const char* v = r->values + EFFECT_VALUE_WIDTH * i;
        pieces.push_back({std::string(v, static_cast<size_t>(wzstrip(v, EFFECT_VALUE_WIDTH))), false, 3});
    }
    if (pieces.empty()) {
        setName(r, "Intercept");
        return;
    }
    bool nesting = r->nNest + r->nNestv > 0;
    auto total = [&]() {
        size_t n = 0;
        for (const Piece& p : pieces) n += p.text.size() + 1;
        return nesting ? n : n - 1;
    };
    size_t longest = 0;
    for (const Piece& p : pieces)
        if (p.shortenable && p.text.size() > longest) longest = p.text.size();
    long level = static_cast<long>(longest) - 1;
    while (total() > static_cast<size_t>(limit)) {
        if (level < 1) {
            setName(r, LONG_NAME);
            xpmlog(EFFECT_MSG_SET, 10, {hostInt(limit)});
            return;
        }
        for (Piece& p : pieces) {
            if (total() <= static_cast<size_t>(limit)) break;
            if (p.shortenable && static_cast<long>(p.text.size()) > level)
                p.text.resize(static_cast<size_t>(level));
        }
        level--;
    }
    std::string name;
    size_t i = 0;
    for (; i < pieces.size() && pieces[i].role == 0; i++) name += pieces[i].text + "*";
    if (nesting) {
        if (!name.empty()) name.back() = '(';
        else name = "(";
        for (; i < pieces.size(); i++) {
            const Piece& p = pieces[i];
            if (p.role == 1) {
                name += p.text + "*";
            } else if (p.role == 2) {
                if (!name.empty() && name.back() == '*') name.back() = ' ';
                name += p.text + "=";
            } else {
                name += p.text + " ";
            }
        }
        name.back() = ')';
    } else if (!name.empty()) {
        name.pop_back();
    }
    setName(r, name);
}

void PrintEffect(const EffectRec* r) {
    traceLine(std::string("Effect ") + (r->name ? r->name : ""));
    if (r->type == 2) traceLine(" ALL_PARMS");
    if (r->type == 1) traceLine(" _RESPONSE_");
    auto list = [](const char* title, const int16_t* l, int16_t n) {
        std::string s = title;
        for (int16_t i = 0; i < n; i++) s += " " + std::to_string(l[i]);
        traceLine(s);
    };
    list(" Cont  vars:", r->cont, r->nCont);
    list(" Cross vars:", r->cross, r->nCross);
    list(" Nest  vars:", r->nest, r->nNest);
    list(" Nestv vars:", r->nestv, r->nNestv);
    std::string values = " Nestv values:";
    for (int16_t i = 0; i < r->nValues; i++)
        values += " " + std::string(r->values + EFFECT_VALUE_WIDTH * i, EFFECT_VALUE_WIDTH);
    traceLine(values);
}

// Runs one effect-list action (number, argument) for the token the syntax processor hands.
void zeffect(void*, const SyntaxToken* token, EffectActionCode action) {
    ModuleBlock* m = mb();
    EffectParseState* st = m ? m->effectState : nullptr;
    if (!st || m->parseStatus != 0) return;
    int16_t a = action.number, b = action.argument;
    if (a < 0 || a > EFA_FACTOR_SLOT) return;
    st->action = a;
    switch (a) {
        case EFA_STATEMENT_START:
            st->mustExist = b;
            st->savedCount = static_cast<int16_t>(listCount(rootSlot(st->mode)));
            for (EffectRec* e : takeOperands(st)) freeRecord(e);
            st->current = nullptr;
            clearOperators(st);
            break;
        case EFA_NO_CONTINUOUS:
            st->noContinuous = b;
            break;
        case EFA_EFFECT_START:
            st->current = newRecord(st);
            break;
        case EFA_CROSSED:
            addVariable(st, token, false);
            break;
        case EFA_NESTING:
            addVariable(st, token, true);
            break;
        case EFA_NESTING_VALUE:
            addNestingValue(st);
            break;
        case EFA_OPERATOR:
            if (!st->barHead) clearOperators(st);
            if (b >= 0 && b < EFFECT_OPERATOR_KINDS) st->operators[b]++;
            break;
        case EFA_OPERAND_END:
            if (!st->barHead) clearOperators(st);
            if (st->current) {
                st->current->next = nullptr;
                *st->barTail = st->current;
                st->barTail = &st->current->next;
                st->current = nullptr;
            }
            break;
        case EFA_DEGREE: {
            double n = token ? token->number : 0;
            // Range-checked before the conversion: a limit beyond any effect is no limit.
            if (!(n >= 1)) st->degreeLimit = 0;
            else if (n >= INT16_MAX) st->degreeLimit = INT16_MAX;
            else st->degreeLimit = static_cast<int16_t>(n);
            int counted = 0;
            for (int16_t k : st->operators) counted += k;
            if (counted == 0) {
                effectError(16);
                st->degreeLimit = 0;
            }
            break;
        }
        case EFA_ADD_EFFECT: {
            EffectRec* r = st->current ? st->current : newRecord(st);
            st->current = nullptr;
            EffectRec* used = nullptr;
            int added = AddEffToChain(st, r, st->mustExist, &used);
            if (added < 0) break;
            if (added == 0) {
                freeRecord(r);
                if (used) AddEffToList(used);
                break;
            }
            FillEffName(r);
            if (tracing()) PrintEffect(r);
            AddEffToList(r, true);
            break;
        }
        case EFA_EXPRESSION_END:
            if (st->current) {
                // An operand the grammar did not close still belongs to the expression.
                *st->barTail = st->current;
                st->barTail = &st->current->next;
                st->current = nullptr;
            }
            endExpression(st);
            break;
        case EFA_SET_TYPE:
            if (st->current) st->current->type = b;
            break;
        case EFA_CHAIN_EMPTY:
            if (st->chainHead) {
                static const char* const kinds[] = {"FACTORS", "CLASS", "DIRECT"};
                effectError(5, {hostText(kinds[(b >= 0 && b < 3) ? b : 0])});
            }
            break;
        case EFA_FACTOR_SLOT:
            st->factorSlot = b;
            break;
        default:
            break;
    }
}
